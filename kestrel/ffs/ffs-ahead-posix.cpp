// The C++ library's threads for decoding ahead (host builds).
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "ffs/ffs-ahead-platform.h"

namespace {
std::mutex lock;
// Indexed by AheadCondition: kAheadWork is 0, kAheadDone is 1. The _any form is needed because
// std::condition_variable waits only on a std::unique_lock.
std::condition_variable_any conditions[2];  // wait on the plain mutex
}  // namespace

int32_t aheadCores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int32_t(n) : 1;
}

int64_t aheadFreeMemory() {
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Widened before multiplying, so a 32-bit long cannot overflow: 1048576 pages of 4096 bytes
    // give 4 GiB.
    return pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : -1;
}

void* aheadThreadStart(void (*run)(void*), void* argument) {
    return new std::thread(run, argument);
}

void aheadThreadJoin(void* thread) {
    std::thread* t = static_cast<std::thread*>(thread);
    // Destroying a std::thread that is still joinable calls std::terminate, so the join comes
    // before the delete.
    t->join();
    delete t;
}

void aheadLock() { lock.lock(); }
void aheadUnlock() { lock.unlock(); }
void aheadWait(AheadCondition condition) { conditions[condition].wait(lock); }
void aheadWakeOne(AheadCondition condition) { conditions[condition].notify_one(); }
void aheadWakeAll(AheadCondition condition) { conditions[condition].notify_all(); }
