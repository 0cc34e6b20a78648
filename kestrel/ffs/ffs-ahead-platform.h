// The threads of ffs-ahead.cpp: ffs-ahead-win32.cpp (system threads, a
// critical section and a condition variable) and ffs-ahead-posix.cpp (the
// C++ library's) for the host's tests and tools.
#pragma once

#include <cstdint>

// Processors of the machine (at least 1).
int32_t aheadCores();
// Starts a thread running run(argument); null when none could be made.
void* aheadThreadStart(void (*run)(void*), void* argument);
// Waits for the thread to end and releases it.
void aheadThreadJoin(void* thread);
// The one lock of the module and its one condition.
void aheadLock();
void aheadUnlock();
// Releases the lock while waiting for aheadWakeAll; holds it again after.
void aheadWait();
void aheadWakeAll();
