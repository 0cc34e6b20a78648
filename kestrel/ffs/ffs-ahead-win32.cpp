// Windows threads for decoding ahead.
#include <windows.h>

#include "ffs/ffs-ahead-platform.h"

namespace {
CRITICAL_SECTION lock;
CONDITION_VARIABLE conditions[2] = {CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT};
// Initialized dynamically, so the critical section exists before main can take the lock.
const bool lockMade = (InitializeCriticalSection(&lock), true);

struct Start {
    void (*run)(void*);
    void* argument;
};

DWORD WINAPI threadMain(void* p) {
    // The new thread owns this heap block: it copies both pointers out, then frees it before run
    // starts.
    const Start start = *static_cast<Start*>(p);
    HeapFree(GetProcessHeap(), 0, p);
    start.run(start.argument);
    return 0;
}
}  // namespace

int32_t aheadCores() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int32_t(info.dwNumberOfProcessors) : 1;
}

int64_t aheadFreeMemory() {
    MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx fails unless dwLength holds the structure's size beforehand.
    status.dwLength = sizeof(status);
    return GlobalMemoryStatusEx(&status) ? int64_t(status.ullAvailPhys) : -1;
}

void* aheadThreadStart(void (*run)(void*), void* argument) {
    (void)lockMade;
    Start* start = static_cast<Start*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Start)));
    if (start == nullptr) return nullptr;
    *start = Start{run, argument};
    HANDLE thread = CreateThread(nullptr, 0, threadMain, start, 0, nullptr);
    // No thread will free the block, so it is freed here; after a success only threadMain may
    // touch it.
    if (thread == nullptr) HeapFree(GetProcessHeap(), 0, start);
    return thread;
}

void aheadThreadJoin(void* thread) {
    // CloseHandle does not wait for the thread to end, hence the order.
    WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
    CloseHandle(static_cast<HANDLE>(thread));
}

void aheadLock() { EnterCriticalSection(&lock); }
void aheadUnlock() { LeaveCriticalSection(&lock); }
// Unlocks and sleeps as one atomic step, so a wake sent under the lock after the caller tested its
// state is not lost.
void aheadWait(AheadCondition condition) { SleepConditionVariableCS(&conditions[condition], &lock, INFINITE); }
void aheadWakeOne(AheadCondition condition) { WakeConditionVariable(&conditions[condition]); }
void aheadWakeAll(AheadCondition condition) { WakeAllConditionVariable(&conditions[condition]); }
