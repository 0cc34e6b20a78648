// Decoding ahead. The queue is a ring of kFfsAheadMaxQueued jobs in the
// order announced; the caller's thread fills and empties it, the workers
// take the oldest job still waiting. One lock guards the job states; the
// bytes of a job belong to whoever set it decoding until it is done.
//
// A job the caller reaches while no worker has started it is decoded on the
// caller's thread (with the program's decoder state): nobody waits for a
// worker to become free.
#include "ffs/ffs-ahead.h"

#include <cstring>

#include "core/core.h"
#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs-cmp3/ffs-cmp3.h"
#include "ffs/ffs-ahead-platform.h"
#include "ffs/ffs.h"
#include "str/str.h"

namespace {

enum JobState : int32_t { JOB_SELF, JOB_WAITING, JOB_DECODING, JOB_DONE };

struct Job {
    char name[kFfsNameSize];
    JobState state;
    int32_t ok;           // for JOB_DONE: the decode succeeded
    uint8_t* stored;      // stored bytes (tracked), storedSize of them
    uint32_t storedSize;
    uint8_t* output;      // decoded bytes (tracked), a block of max(size, 1)
    int32_t size;
};

struct Worker {
    void* thread;
    Cmp2State* cmp2;
    Cmp3State* cmp3;
};

struct Ahead {
    bool running;
    bool stopping;
    bool callerWaiting;  // the caller waits for a job to be done
    int32_t budget;
    int32_t waitingBytes;  // stored plus decoded bytes of the queued jobs
    int32_t first, count;  // the queue: jobs[first], ... count of them, ring order
    int32_t workerCount;
    Job jobs[kFfsAheadMaxQueued];
    Worker workers[kFfsAheadMaxThreads];
    Cmp3State* callerCmp3;  // for the jobs the caller decodes itself
};

Ahead ahead;

int32_t blockOf(int32_t size) { return size > 0 ? size : 1; }

// The decode of a job, as the reader does it but without its messages: a
// failure is reported when the caller reads the entry itself. A null state
// is the program's own (the caller's thread).
int decodeJob(const Job& job, Cmp2State* cmp2, Cmp3State* cmp3) {
    uint32_t announced = 0;
    if (cmp1Check(job.stored, job.storedSize)) {
        return cmp1Size(job.stored, job.storedSize, &announced) && int32_t(announced) == job.size &&
               cmp1Decompress(job.stored, job.storedSize, job.output, uint32_t(job.size));
    }
    if (cmp2Check(job.stored, job.storedSize)) {
        return cmp2Size(job.stored, job.storedSize, &announced) && int32_t(announced) == job.size &&
               (cmp2 != nullptr ? cmp2DecompressWith(cmp2, job.stored, job.storedSize, job.output, uint32_t(job.size))
                                : cmp2Decompress(job.stored, job.storedSize, job.output, uint32_t(job.size)));
    }
    if (cmp3Check(job.stored, job.storedSize)) {
        return cmp3Size(job.stored, job.storedSize, &announced) && int32_t(announced) == job.size &&
               cmp3Decompress(cmp3, job.stored, job.storedSize, job.output, uint32_t(job.size));
    }
    if (job.storedSize != uint32_t(job.size)) return 0;
    std::memcpy(job.output, job.stored, job.storedSize);
    return 1;
}

// The oldest waiting job, or null. Under the lock.
Job* nextWaiting() {
    for (int32_t k = 0; k < ahead.count; ++k) {
        Job& job = ahead.jobs[(ahead.first + k) % kFfsAheadMaxQueued];
        if (job.state == JOB_WAITING) return &job;
    }
    return nullptr;
}

void workerMain(void* argument) {
    Worker* self = static_cast<Worker*>(argument);
    aheadLock();
    for (;;) {
        if (ahead.stopping) break;
        Job* job = nextWaiting();
        if (job == nullptr) {
            aheadWait(kAheadWork);
            continue;
        }
        job->state = JOB_DECODING;
        aheadUnlock();
        const int ok = decodeJob(*job, self->cmp2, self->cmp3);
        aheadLock();
        job->ok = ok;
        job->state = JOB_DONE;
        if (ahead.callerWaiting) aheadWakeOne(kAheadDone);
    }
    aheadUnlock();
}

Cmp3State* newCmp3State() { return static_cast<Cmp3State*>(MEMORY_ALLOC(int32_t(sizeof(Cmp3State)))); }

void releaseJob(Job& job) {
    if (job.stored != nullptr) MEMORY_FREE(&job.stored, int32_t(job.storedSize));
    if (job.output != nullptr) MEMORY_FREE(&job.output, blockOf(job.size));
    if (job.state != JOB_SELF) ahead.waitingBytes -= int32_t(job.storedSize) + blockOf(job.size);
    job.state = JOB_SELF;
}

}  // namespace

int ffsAheadBegin(int32_t threads) {
    const int32_t limit = memoryStatistics().limit;
    return ffsAheadBeginWithBudget(threads, limit / 4 < kFfsAheadBudget ? limit / 4 : kFfsAheadBudget);
}

int ffsAheadBeginWithBudget(int32_t threads, int32_t budget) {
    if (ahead.running) ffsAheadEnd();
    if (threads <= 0) threads = aheadCores();
    if (threads > kFfsAheadMaxThreads) threads = kFfsAheadMaxThreads;
    if (ffsEntryCount() == 0) threads = 0;  // no archive: every entry is read the usual way
    ahead.running = true;
    ahead.stopping = false;
    ahead.callerWaiting = false;
    ahead.budget = budget;
    ahead.waitingBytes = 0;
    ahead.first = ahead.count = 0;
    ahead.workerCount = 0;
    ahead.callerCmp3 = newCmp3State();
    for (int32_t k = 0; k < threads; ++k) {
        Worker& w = ahead.workers[ahead.workerCount];
        w.cmp2 = cmp2StateCreate();
        w.cmp3 = newCmp3State();
        w.thread = aheadThreadStart(workerMain, &w);
        if (w.thread == nullptr) {
            cmp2StateDestroy(&w.cmp2);
            MEMORY_FREE(&w.cmp3, int32_t(sizeof(Cmp3State)));
            break;
        }
        ++ahead.workerCount;
    }
    return 1;
}

int ffsAheadQueue(const char* name) {
    CHECK_POINTER(name);
    if (!ahead.running || ahead.count == kFfsAheadMaxQueued) return 0;
    Job job{};
    job.state = JOB_SELF;
    // Too long a name is the usual read's to report.
    const bool named = stringLength(name) < kFfsNameSize && stringCopy(job.name, name);
    uint32_t storedSize = 0;
    int32_t size = 0;
    uint8_t* stored = nullptr;
    if (named && ffsReadStoredQuietly(name, &stored, &storedSize, &size)) {
        const int64_t need = int64_t(storedSize) + blockOf(size);
        const MemoryStatistics memory = memoryStatistics();
        const bool fits = ahead.waitingBytes + need <= ahead.budget &&
                          int64_t(memory.bytesInUse) + need <= int64_t(memory.limit) / 2;
        if (!fits && ahead.count > 0) {
            // Room comes back as the caller takes entries.
            MEMORY_FREE(&stored, int32_t(storedSize));
            return 0;
        }
        if (fits) {
            job.stored = stored;
            job.storedSize = storedSize;
            job.size = size;
            job.output = static_cast<uint8_t*>(MEMORY_ALLOC(blockOf(size)));
            job.state = JOB_WAITING;
            ahead.waitingBytes += int32_t(need);
        } else {
            MEMORY_FREE(&stored, int32_t(storedSize));  // larger than the budget: read when reached
        }
    }
    aheadLock();
    ahead.jobs[(ahead.first + ahead.count) % kFfsAheadMaxQueued] = job;
    ++ahead.count;
    // One job wakes one worker; a busy worker takes the next job itself.
    if (job.state == JOB_WAITING) aheadWakeOne(kAheadWork);
    aheadUnlock();
    return 1;
}

int32_t ffsAheadPending() {
    return ahead.running ? ahead.count : 0;
}

int ffsAheadTake(const char* name, uint8_t** buffer, int32_t* size) {
    CHECK_POINTER(name);
    CHECK_POINTER(buffer);
    CHECK_POINTER(size);
    if (!ahead.running || ahead.count == 0) return 0;
    Job& job = ahead.jobs[ahead.first];
    aheadLock();
    const bool mine = job.state == JOB_WAITING;
    if (mine) job.state = JOB_DECODING;
    while (!mine && job.state == JOB_DECODING) {
        ahead.callerWaiting = true;
        aheadWait(kAheadDone);
        ahead.callerWaiting = false;
    }
    aheadUnlock();
    if (mine) job.ok = decodeJob(job, nullptr, ahead.callerCmp3) ? 1 : 0;
    aheadLock();
    if (mine) job.state = JOB_DONE;
    ahead.first = (ahead.first + 1) % kFfsAheadMaxQueued;
    --ahead.count;
    aheadUnlock();
    int given = 0;
    if (job.state == JOB_DONE && job.ok && std::strcmp(job.name, name) == 0) {
        *buffer = job.output;
        *size = job.size;
        job.output = nullptr;
        given = 1;
    }
    releaseJob(job);
    return given;
}

int ffsAheadEnd() {
    if (!ahead.running) return 1;
    aheadLock();
    ahead.stopping = true;
    aheadWakeAll(kAheadWork);
    aheadUnlock();
    for (int32_t k = 0; k < ahead.workerCount; ++k) {
        aheadThreadJoin(ahead.workers[k].thread);
        cmp2StateDestroy(&ahead.workers[k].cmp2);
        MEMORY_FREE(&ahead.workers[k].cmp3, int32_t(sizeof(Cmp3State)));
    }
    MEMORY_FREE(&ahead.callerCmp3, int32_t(sizeof(Cmp3State)));
    ahead.workerCount = 0;
    while (ahead.count > 0) {
        releaseJob(ahead.jobs[ahead.first]);
        ahead.first = (ahead.first + 1) % kFfsAheadMaxQueued;
        --ahead.count;
    }
    ahead.running = false;
    return 1;
}
