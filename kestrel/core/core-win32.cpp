// Windows side of the core's platform seam: a critical section as the
// recursive lock, MessageBoxA as the report box, a console of our own, and
// GetCommandLineA.
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "core/core-platform.h"

namespace {
// The lock is taken by every pointer check and memory call, so it must be
// cheap: a critical section stays in the process (a kernel mutex costs a
// round trip to the system, under Wine to the wineserver, on every take).
// A critical section must not be left by a thread that does not hold it,
// so the holder and its depth are kept to make such a release do nothing.
CRITICAL_SECTION lockSection;
bool lockCreated = false;
volatile DWORD lockOwner = 0;  // thread holding the lock; 0 when free
LONG lockDepth = 0;            // the holder's takes not yet released
HANDLE consoleHandle = INVALID_HANDLE_VALUE;
}  // namespace

void platformLockCreate() {
    if (lockCreated) DeleteCriticalSection(&lockSection);
    InitializeCriticalSection(&lockSection);
    lockOwner = 0;
    lockDepth = 0;
    lockCreated = true;
}

void platformLockClose() {
    if (!lockCreated) return;
    lockCreated = false;
    DeleteCriticalSection(&lockSection);
    lockOwner = 0;
    lockDepth = 0;
}

void platformLockTake() {
    if (!lockCreated) return;
    EnterCriticalSection(&lockSection);
    lockOwner = GetCurrentThreadId();
    ++lockDepth;
}

void platformLockRelease() {
    if (!lockCreated || lockOwner != GetCurrentThreadId() || lockDepth == 0) return;
    if (--lockDepth == 0) lockOwner = 0;
    LeaveCriticalSection(&lockSection);
}

void platformReportBox(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_ICONERROR);
}

void platformConsoleOpen(const char* title) {
    AllocConsole();  // fails when the process has one already: use that one
    consoleHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    SetConsoleTitleA(title);
}

void platformConsoleWrite(const char* text, size_t length) {
    if (consoleHandle == INVALID_HANDLE_VALUE || consoleHandle == nullptr) return;
    DWORD written = 0;
    WriteFile(consoleHandle, text, static_cast<DWORD>(length), &written, nullptr);
}

const char* platformCommandLine() {
    const char* line = GetCommandLineA();
    return line != nullptr ? line : "";
}

// The C++ runtime routes vsnprintf to the compiler runtime's own printf,
// which with its floating-point support is about a third of a shipped
// program. The setup program and the uninstaller format only texts and
// integers, which the system's C library formats the same way: they are
// linked with --wrap=__mingw_vsnprintf, so that their calls land here.
// The C99 promise is kept on top of _vsnprintf, which neither terminates a
// text that fills the buffer nor tells the length of one that does not
// fit: the text is always terminated and the full length returned
// (_vscprintf counts it). A program linked without the option never calls
// this.
//
// _vscprintf comes from the import library made from msvcrt-imports.def:
// the runtime's own import library carries a stand-in for systems whose
// C library lacks it, which costs more than the wrapper itself.
extern "C" int __cdecl __wrap___mingw_vsnprintf(char* buffer, size_t size, const char* format,
                                                va_list args) {
    if (size == 0 || buffer == nullptr) return _vscprintf(format, args);
    va_list again;
    va_copy(again, args);
    int length = _vsnprintf(buffer, size, format, args);
    if (length < 0 || static_cast<size_t>(length) == size) {
        buffer[size - 1] = '\0';
        length = _vscprintf(format, again);
    }
    va_end(again);
    return length;
}
