// The threads of ffs-ahead.cpp: ffs-ahead-win32.cpp (system threads, a
// critical section and two condition variables) and ffs-ahead-posix.cpp (the
// C++ library's) for the host's tests and tools.
#pragma once

#include <cstdint>

// Processors of the machine (at least 1).
int32_t aheadCores();
// Physical memory not in use, in bytes; -1 when the system does not say.
int64_t aheadFreeMemory();
// Starts a thread running run(argument); null when none could be made.
void* aheadThreadStart(void (*run)(void*), void* argument);
// Waits for the thread to end and releases it.
void aheadThreadJoin(void* thread);
// The one lock of the module and its two conditions: work for the workers
// (a job to decode, or the end), done for the caller (a job decoded).
enum AheadCondition { kAheadWork, kAheadDone };
void aheadLock();
void aheadUnlock();
// Releases the lock while waiting for a wake of that condition; holds it
// again after (a wake may also come without one: callers test their state).
void aheadWait(AheadCondition condition);
// Wakes one waiter of the condition, or all of them.
void aheadWakeOne(AheadCondition condition);
void aheadWakeAll(AheadCondition condition);
