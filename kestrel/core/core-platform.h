// The platform seam of the core library: the few pieces that differ between
// Windows (core-win32.cpp) and POSIX (core-posix.cpp). Private to the core.
#pragma once

#include <cstddef>

// The recursive diagnostics lock. Before lockCreate and after lockClose,
// lockTake and lockRelease do nothing. lockRelease without a matching take
// does nothing either.
void platformLockCreate();
void platformLockClose();
void platformLockTake();
void platformLockRelease();

// The default report box (MessageBoxA on Windows, stderr on POSIX).
void platformReportBox(const char* text, const char* caption);

// The console sink: opened once with its title, then written without any
// newline translation. Failures are silent.
void platformConsoleOpen(const char* title);
void platformConsoleWrite(const char* text, size_t length);

// The process's full command line as the system gives it (never null).
const char* platformCommandLine();
