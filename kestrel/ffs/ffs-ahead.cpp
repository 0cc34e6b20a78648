// Decoding ahead. The queue is a ring of kFfsAheadMaxQueued jobs in the
// order announced; the caller's thread fills and empties it, the workers
// take the oldest job still waiting. One lock guards the job and block
// states; the bytes of a job or block belong to whoever set it decoding
// until it is done.
//
// A file made of parts of blocks (ffs-format.h) is a job with nothing to
// decode of its own: its blocks sit in a table of their own, each decoded
// once for every file of it, and the job is ready when they are. Blocks
// are meant to be read in their numbered order, so the workers decode the
// lowest-numbered waiting block first, and the blocks after the highest
// one named so far are decoded before any file names them (as far as the
// budget allows, one per worker): that is what puts every core to work on
// a run of small files, whose queue of 64 files rarely reaches past one
// block. A block no queued file names any more, with a number below the
// highest named, is freed: its files have been taken.
//
// A file whose blocks do not fit the budget at once (a large file cut into
// blocks) is taken block by block: the take decodes each part's block,
// while the workers decode the next ones as far as the memory allows.
//
// A file larger than kFfsAheadWholeMost is not put together at all: the
// take keeps its parts record as the stream, and the reader's read in
// pieces asks for each part's block (lendBlock), which gives back the
// blocks of the parts before it and sets the workers on the next ones, as
// far as the budget allows. The memory stays the budget's whatever the
// file's size, and the blocks decode on as many cores as it holds blocks.
//
// A job or block the caller reaches while no worker has started it is
// decoded on the caller's thread (with the program's decoder state, and a
// type-3 state of its own): nobody waits for a worker to become free.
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

enum JobState : int32_t { JOB_SELF, JOB_WAITING, JOB_DECODING, JOB_DONE, JOB_PARTS, JOB_PARTS_LATER };

struct Job {
    char name[kFfsNameSize];
    JobState state;
    int32_t ok;           // for JOB_DONE: the decode succeeded
    uint8_t* stored;      // stored bytes (tracked), storedSize of them; for parts the record
    uint32_t storedSize;
    uint8_t* output;      // decoded bytes (tracked), a block of max(size, 1); null for parts
    int32_t size;
};

// A block of the archive, decoded for the files made of its parts.
struct Block {
    uint32_t number;  // 0: a free slot
    JobState state;   // JOB_WAITING, JOB_DECODING or JOB_DONE
    int32_t ok;
    uint8_t* stored;
    uint32_t storedSize;
    uint8_t* output;  // size bytes
    int32_t size;
    int32_t users;    // parts of queued files (or of the file being taken) that name it
};

// The file being read in pieces with its blocks lent to the reader: its
// parts record (tracked, counted in waitingBytes) and which of its parts
// hold a user of their block, [released, acquired).
struct Stream {
    uint8_t* record;
    uint32_t recordSize;
    uint32_t count;
    uint32_t released;
    uint32_t acquired;
};

// The sizes of a block as the archive gives them, kept while it waits for
// room (number 0: none).
struct BlockSize {
    uint32_t number;
    bool known;  // the block is there and can be decoded ahead
    uint32_t storedSize;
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
    bool callerWaiting;  // the caller waits for a job or block to be done
    int32_t budget;
    int32_t waitingBytes;  // stored plus decoded bytes of the queued jobs and the blocks
    int32_t first, count;  // the queue: jobs[first], ... count of them, ring order
    int32_t workerCount;
    uint32_t highestNamed;    // the highest block a file named so far
    uint32_t nextGuess;       // the next block to decode before it is named
    bool noMoreBlocks;        // nextGuess is not in the archive
    Job jobs[kFfsAheadMaxQueued];
    Block blocks[kFfsAheadMaxBlocks];
    Worker workers[kFfsAheadMaxThreads];
    Cmp3State* callerCmp3;  // for what the caller decodes itself
    Stream stream;
    BlockSize sized;  // the block acquireBlock sized last
};

// The read-ahead of the process's one open archive (ffs.cpp): a process
// record, as the archive is.
Ahead ahead;

int32_t blockOf(int32_t size) { return size > 0 ? size : 1; }

Cmp3State* newCmp3State() { return static_cast<Cmp3State*>(MEMORY_ALLOC(int32_t(sizeof(Cmp3State)))); }

// A decode as the reader does it but without its messages: a failure is
// reported when the caller reads the entry itself. A null type-2 state is
// the program's own (the caller's thread).
int decodeStored(const uint8_t* stored, uint32_t storedSize, uint8_t* output, int32_t size, Cmp2State* cmp2,
                 Cmp3State* cmp3) {
    if (const int type = ffsCodedType(stored, storedSize)) {
        uint32_t announced = 0;
        return ffsCodedSize(type, stored, storedSize, &announced) && int32_t(announced) == size &&
               ffsDecodeCoded(type, stored, storedSize, output, size, cmp2, cmp3);
    }
    if (ffsHasTag(stored, storedSize, kFfsPartsTag) || storedSize != uint32_t(size)) return 0;
    std::memcpy(output, stored, storedSize);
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

// The lowest-numbered waiting block, or null. Under the lock.
Block* nextWaitingBlock() {
    Block* found = nullptr;
    for (Block& b : ahead.blocks) {
        if (b.number != 0 && b.state == JOB_WAITING && (found == nullptr || b.number < found->number)) found = &b;
    }
    return found;
}

void workerMain(void* argument) {
    Worker* self = static_cast<Worker*>(argument);
    aheadLock();
    for (;;) {
        if (ahead.stopping) break;
        if (Block* block = nextWaitingBlock()) {
            block->state = JOB_DECODING;
            aheadUnlock();
            const int ok = decodeStored(block->stored, block->storedSize, block->output, block->size, self->cmp2,
                                        self->cmp3);
            aheadLock();
            block->ok = ok;
            block->state = JOB_DONE;
            if (ahead.callerWaiting) aheadWakeOne(kAheadDone);
            continue;
        }
        Job* job = nextWaiting();
        if (job == nullptr) {
            aheadWait(kAheadWork);
            continue;
        }
        job->state = JOB_DECODING;
        aheadUnlock();
        const int ok = decodeStored(job->stored, job->storedSize, job->output, job->size, self->cmp2, self->cmp3);
        aheadLock();
        job->ok = ok;
        job->state = JOB_DONE;
        if (ahead.callerWaiting) aheadWakeOne(kAheadDone);
    }
    aheadUnlock();
}

// ---- Blocks (the caller's thread) -------------------------------------------

Block* findBlock(uint32_t number) {
    for (Block& b : ahead.blocks) {
        if (b.number == number) return &b;
    }
    return nullptr;
}

// Frees a block that no worker decodes (its slot is emptied under the lock,
// so no worker takes it up in between).
void freeBlock(Block& b) {
    aheadLock();
    Block gone = b;
    b = Block{};
    aheadUnlock();
    MEMORY_FREE(&gone.stored, int32_t(gone.storedSize));
    MEMORY_FREE(&gone.output, blockOf(gone.size));
    ahead.waitingBytes -= int32_t(gone.storedSize) + blockOf(gone.size);
}

// Frees the blocks whose files have all been taken: none names them and a
// higher one has been named. A block a worker decodes is left for later.
void freeUsedBlocks() {
    for (Block& b : ahead.blocks) {
        if (b.number == 0 || b.users > 0 || b.number >= ahead.highestNamed) continue;
        aheadLock();
        const bool decoding = b.state == JOB_DECODING;
        aheadUnlock();
        if (!decoding) freeBlock(b);
    }
}

enum Acquired { kAcquired, kNoRoomNow, kNotAhead };

enum Room { kStrict, kLoose, kNeededNow };

// Block `number` in the table, one more user counted when `named`; made
// and set waiting when missing. kNoRoomNow when it does not fit the budget
// or the memory (half of it for kStrict, else all but what the program's
// own reads may need; kNeededNow, for the block the caller waits for,
// ignores the budget) or the table is full; kNotAhead when it cannot be
// decoded ahead at all.
Acquired acquireBlock(uint32_t number, bool named, Room room) {
    if (Block* b = findBlock(number)) {
        if (named) ++b->users;
        return kAcquired;
    }
    Block* slot = findBlock(0);
    if (slot == nullptr) return kNoRoomNow;
    // Sized before a byte of it is read: a block refused for want of room
    // is asked for again with every file announced while the budget is
    // full, and reading it each time would cost a block per file.
    if (ahead.sized.number != number) {
        ahead.sized.number = number;
        ahead.sized.known = ffsBlockSizeQuietly(number, &ahead.sized.storedSize, &ahead.sized.size) != 0;
    }
    if (!ahead.sized.known) return kNotAhead;
    const int64_t need = int64_t(ahead.sized.storedSize) + blockOf(ahead.sized.size);
    const MemoryStatistics memory = memoryStatistics();
    const int64_t most = room == kStrict ? int64_t(memory.limit) / 2 : int64_t(memory.limit) - (int64_t(memory.limit) >> 3);
    const bool overBudget = room != kNeededNow && ahead.waitingBytes + need > ahead.budget;
    if (need > ahead.budget) return kNotAhead;
    if (overBudget || int64_t(memory.bytesInUse) + need > most) return kNoRoomNow;
    uint8_t* stored = nullptr;
    uint32_t storedSize = 0;
    int32_t size = 0;
    if (!ffsReadBlockQuietly(number, &stored, &storedSize, &size)) return kNotAhead;
    if (int64_t(storedSize) + blockOf(size) != need) {  // not as sized: left to the usual read
        MEMORY_FREE(&stored, int32_t(storedSize));
        return kNotAhead;
    }
    uint8_t* output = static_cast<uint8_t*>(MEMORY_ALLOC(blockOf(size)));
    ahead.waitingBytes += int32_t(need);
    aheadLock();
    slot->stored = stored;
    slot->storedSize = storedSize;
    slot->output = output;
    slot->size = size;
    slot->ok = 0;
    slot->users = named ? 1 : 0;
    slot->state = JOB_WAITING;
    slot->number = number;
    aheadWakeOne(kAheadWork);
    aheadUnlock();
    return kAcquired;
}

void releaseBlockUser(uint32_t number) {
    if (Block* b = findBlock(number)) {
        if (b->users > 0) --b->users;
    }
}

// The blocks after the highest named, one per worker, decoded before a
// file names them.
void guessAhead() {
    if (ahead.nextGuess <= ahead.highestNamed) ahead.nextGuess = ahead.highestNamed + 1;
    while (!ahead.noMoreBlocks && ahead.nextGuess <= ahead.highestNamed + uint32_t(ahead.workerCount)) {
        const Acquired got = acquireBlock(ahead.nextGuess, false, kStrict);
        if (got == kNoRoomNow) return;
        if (got == kNotAhead) {
            ahead.noMoreBlocks = true;
            return;
        }
        ++ahead.nextGuess;
    }
}

// Waits for block `b` to be decoded, decoding it here when no worker has
// started it. 1 when its content is good.
int awaitBlock(Block& b) {
    aheadLock();
    const bool mine = b.state == JOB_WAITING;
    if (mine) b.state = JOB_DECODING;
    while (!mine && b.state == JOB_DECODING) {
        ahead.callerWaiting = true;
        aheadWait(kAheadDone);
        ahead.callerWaiting = false;
    }
    aheadUnlock();
    if (mine) {
        const int ok = decodeStored(b.stored, b.storedSize, b.output, b.size, nullptr, ahead.callerCmp3);
        aheadLock();
        b.ok = ok;
        b.state = JOB_DONE;
        aheadUnlock();
    }
    return b.ok;
}

// Copies part `part` out of its block; 0 when it lies outside.
int copyPart(const Block& b, const FfsPart& part, uint8_t* to) {
    if (part.offset > uint32_t(b.size) || part.length > uint32_t(b.size) - part.offset) return 0;
    std::memcpy(to, b.output + part.offset, part.length);
    return 1;
}

// A file made of parts whose blocks are all in the table: waits for them
// and puts the parts together. The users of its blocks are given back.
int takeParts(const Job& job, uint8_t* output) {
    uint32_t count = 0;
    ffsPartsValid(job.stored, job.storedSize, &count);  // checked when queued
    int ok = 1;
    uint8_t* to = output;
    for (uint32_t k = 0; k < count; ++k) {
        const FfsPart part = ffsPartAt(job.stored, k);
        Block* b = findBlock(part.block);
        ok = ok && b != nullptr && awaitBlock(*b) && copyPart(*b, part, to);
        to += part.length;
        releaseBlockUser(part.block);
    }
    return ok;
}

// A file whose blocks did not fit at once: block by block, the next ones
// decoded by the workers as far as the memory allows.
int takePartsLater(const Job& job, uint8_t* output) {
    uint32_t count = 0;
    ffsPartsValid(job.stored, job.storedSize, &count);
    uint8_t* to = output;
    for (uint32_t k = 0; k < count; ++k) {
        const FfsPart part = ffsPartAt(job.stored, k);
        if (part.block > ahead.highestNamed) ahead.highestNamed = part.block;
        freeUsedBlocks();
        // This part's block first, then those of the next parts.
        for (uint32_t next = k; next < count && next < k + 1 + uint32_t(ahead.workerCount); ++next) {
            const uint32_t number = ffsPartAt(job.stored, next).block;
            if (findBlock(number) != nullptr) continue;
            if (acquireBlock(number, false, next == k ? kNeededNow : kLoose) != kAcquired) break;
        }
        Block* b = findBlock(part.block);
        if (b == nullptr || !awaitBlock(*b) || !copyPart(*b, part, to)) return 0;
        to += part.length;
    }
    return 1;
}

// Ends the read in pieces: the users of its blocks given back, its record
// freed. Its blocks go with the next freeUsedBlocks.
void endStream() {
    Stream& s = ahead.stream;
    if (s.record == nullptr) return;
    for (; s.released < s.acquired; ++s.released) releaseBlockUser(ffsPartAt(s.record, s.released).block);
    MEMORY_FREE(&s.record, int32_t(s.recordSize));
    ahead.waitingBytes -= int32_t(s.recordSize);
    s = Stream{};
}

// The reader's block source (ffsSetBlockSource) while decoding ahead runs.
int lendBlock(const uint8_t* record, uint32_t recordSize, uint32_t k, const uint8_t** content, int32_t* size) {
    Stream& s = ahead.stream;
    // Only the file taken last, and only while it is read.
    if (s.record == nullptr || recordSize != s.recordSize || std::memcmp(record, s.record, recordSize) != 0) return 0;
    if (k >= s.count) {
        endStream();
        freeUsedBlocks();
        return 0;
    }
    for (; s.released < k && s.released < s.acquired; ++s.released)
        releaseBlockUser(ffsPartAt(s.record, s.released).block);
    s.released = k;
    if (s.acquired < k) s.acquired = k;
    const FfsPart part = ffsPartAt(s.record, k);
    if (part.block > ahead.highestNamed) ahead.highestNamed = part.block;
    freeUsedBlocks();
    // This part's block, then those of the next parts, one per worker.
    for (; s.acquired < s.count && s.acquired <= k + uint32_t(ahead.workerCount); ++s.acquired) {
        const Room room = s.acquired == k ? kNeededNow : kLoose;
        if (acquireBlock(ffsPartAt(s.record, s.acquired).block, true, room) != kAcquired) break;
    }
    if (s.acquired == k) return 0;  // the reader decodes it itself
    // The blocks of the files after it, once its last block is on its way.
    if (s.acquired == s.count) guessAhead();
    Block* b = findBlock(part.block);
    if (b == nullptr || !awaitBlock(*b)) return 0;
    *content = b->output;
    *size = b->size;
    return 1;
}

void releaseJob(Job& job) {
    if (job.state == JOB_PARTS) {
        uint32_t count = 0;
        ffsPartsValid(job.stored, job.storedSize, &count);
        for (uint32_t k = 0; k < count; ++k) releaseBlockUser(ffsPartAt(job.stored, k).block);
    }
    if (job.stored != nullptr) MEMORY_FREE(&job.stored, int32_t(job.storedSize));
    if (job.output != nullptr) MEMORY_FREE(&job.output, blockOf(job.size));
    if (job.state == JOB_PARTS || job.state == JOB_PARTS_LATER) {
        ahead.waitingBytes -= int32_t(job.storedSize);
    } else if (job.state != JOB_SELF) {
        ahead.waitingBytes -= int32_t(job.storedSize) + blockOf(job.size);
    }
    job.state = JOB_SELF;
}

// Queues the parts record `stored` of a file: its blocks into the table.
// 0 when they do not fit now while other files wait (announce it again
// later); otherwise 1 with the job's state set (JOB_SELF when it cannot be
// decoded ahead, the record then freed).
int queueParts(Job& job, uint8_t* stored, uint32_t storedSize, int32_t size) {
    uint32_t count = 0;
    if (!ffsPartsValid(stored, storedSize, &count)) {
        MEMORY_FREE(&stored, int32_t(storedSize));
        return 1;
    }
    freeUsedBlocks();
    Acquired got = kAcquired;
    uint32_t k = 0;
    for (; k < count && got == kAcquired; ++k) got = acquireBlock(ffsPartAt(stored, k).block, true, kStrict);
    if (got != kAcquired) {
        for (uint32_t undo = 0; undo + 1 < k; ++undo) releaseBlockUser(ffsPartAt(stored, undo).block);
        freeUsedBlocks();
        if (got == kNoRoomNow && ahead.count > 0) {
            MEMORY_FREE(&stored, int32_t(storedSize));
            return 0;
        }
    }
    job.stored = stored;
    job.storedSize = storedSize;
    job.size = size;
    job.state = got == kAcquired ? JOB_PARTS : JOB_PARTS_LATER;
    ahead.waitingBytes += int32_t(storedSize);
    if (got == kAcquired) {
        for (k = 0; k < count; ++k) {
            const uint32_t number = ffsPartAt(stored, k).block;
            if (number > ahead.highestNamed) ahead.highestNamed = number;
        }
        guessAhead();
    }
    return 1;
}

}  // namespace

int32_t ffsAheadBudgetFor(int32_t limit, int64_t freeMemory) {
    int64_t budget = kFfsAheadBudget;
    if (freeMemory >= 0 && freeMemory / 4 < budget) budget = freeMemory / 4;
    if (budget < kFfsAheadBudgetLeast) budget = kFfsAheadBudgetLeast;
    if (limit / 2 < budget) budget = limit / 2;
    return int32_t(budget);
}

int ffsAheadBegin(int32_t threads) {
    return ffsAheadBeginWithBudget(threads, ffsAheadBudgetFor(memoryStatistics().limit, aheadFreeMemory()));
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
    ahead.highestNamed = 0;
    ahead.nextGuess = 1;
    ahead.noMoreBlocks = false;
    for (Block& b : ahead.blocks) b = Block{};
    ahead.callerCmp3 = newCmp3State();
    ahead.stream = Stream{};
    ahead.sized = BlockSize{};
    ffsSetBlockSource(lendBlock);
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
    if (ahead.count > 0) {
        aheadLock();
        const bool later = ahead.jobs[(ahead.first + ahead.count - 1) % kFfsAheadMaxQueued].state == JOB_PARTS_LATER;
        aheadUnlock();
        if (later) return 0;  // its blocks have the budget to themselves
    }
    Job job{};
    job.state = JOB_SELF;
    // Too long a name is the usual read's to report.
    const bool named = stringLength(name) < kFfsNameSize && stringCopy(job.name, name);
    uint32_t storedSize = 0;
    int32_t size = 0;
    uint8_t* stored = nullptr;
    // An entry larger than the whole budget is never decoded ahead: it is
    // not even read here (the usual read takes it in pieces).
    if (named && ffsReadStoredQuietly(name, ahead.budget, &stored, &storedSize, &size)) {
        if (ffsHasTag(stored, storedSize, kFfsPartsTag)) {
            if (!queueParts(job, stored, storedSize, size)) return 0;
        } else {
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
    if (!ahead.running) return 0;
    endStream();  // the read in pieces of the file before is over
    if (ahead.count == 0) return 0;
    Job& job = ahead.jobs[ahead.first];
    const bool ours = std::strcmp(job.name, name) == 0;
    int given = 0;
    // The workers look at every queued job's state under the lock; only the
    // caller sets the parts states, but it reads and writes under it too.
    aheadLock();
    const JobState state = job.state;
    aheadUnlock();
    if ((state == JOB_PARTS || state == JOB_PARTS_LATER) && ours && job.size > kFfsAheadWholeMost) {
        // Read in pieces by the caller, its blocks lent (lendBlock); the
        // users of the blocks, when it holds them, go with the parts.
        uint32_t count = 0;
        ffsPartsValid(job.stored, job.storedSize, &count);
        ahead.stream = Stream{job.stored, job.storedSize, count, 0, state == JOB_PARTS ? count : 0};
        job.stored = nullptr;
        aheadLock();
        job.state = JOB_SELF;  // the record's bytes stay counted until endStream
        aheadUnlock();
    } else if (state == JOB_PARTS || state == JOB_PARTS_LATER) {
        // The file's bytes come together here, in a block of the caller's.
        const MemoryStatistics memory = memoryStatistics();
        // A file larger than the budget is left to the usual read, which
        // takes it in pieces.
        if (ours && blockOf(job.size) <= ahead.budget &&
            int64_t(memory.bytesInUse) + blockOf(job.size) <= int64_t(memory.limit) - (memory.limit >> 3)) {
            uint8_t* output = static_cast<uint8_t*>(MEMORY_ALLOC(blockOf(job.size)));
            const int ok = state == JOB_PARTS ? takeParts(job, output) : takePartsLater(job, output);
            // takeParts gave back the users of the blocks; releaseJob must not.
            aheadLock();
            job.state = JOB_PARTS_LATER;
            aheadUnlock();
            if (ok) {
                *buffer = output;
                *size = job.size;
                given = 1;
            } else {
                MEMORY_FREE(&output, blockOf(job.size));
            }
        }
    } else {
        aheadLock();
        const bool mine = job.state == JOB_WAITING;
        if (mine) job.state = JOB_DECODING;
        while (!mine && job.state == JOB_DECODING) {
            ahead.callerWaiting = true;
            aheadWait(kAheadDone);
            ahead.callerWaiting = false;
        }
        aheadUnlock();
        if (mine) job.ok = decodeStored(job.stored, job.storedSize, job.output, job.size, nullptr, ahead.callerCmp3);
        aheadLock();
        if (mine) job.state = JOB_DONE;
        aheadUnlock();
        if (job.state == JOB_DONE && job.ok && ours) {
            *buffer = job.output;
            *size = job.size;
            job.output = nullptr;
            given = 1;
        }
    }
    aheadLock();
    ahead.first = (ahead.first + 1) % kFfsAheadMaxQueued;
    --ahead.count;
    aheadUnlock();
    releaseJob(job);
    freeUsedBlocks();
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
    ahead.workerCount = 0;
    ffsSetBlockSource(nullptr);
    endStream();
    while (ahead.count > 0) {
        releaseJob(ahead.jobs[ahead.first]);
        ahead.first = (ahead.first + 1) % kFfsAheadMaxQueued;
        --ahead.count;
    }
    for (Block& b : ahead.blocks) {
        if (b.number != 0) freeBlock(b);
    }
    MEMORY_FREE(&ahead.callerCmp3, int32_t(sizeof(Cmp3State)));
    ahead.running = false;
    return 1;
}
