// Decoding ahead: while the caller writes one archive entry, worker threads
// decode the next ones into tracked memory, so that an installation waits
// for the decoders only as long as one core cannot keep up.
//
// The caller announces the entries in the order it will take them
// (ffsAheadQueue) and takes them in that order (ffsAheadTake). Nothing here
// logs: an entry that cannot be decoded ahead (missing, damaged, too large
// for the budget, or named out of order) is simply not given, and the
// caller reads it the usual way (ffsFileSize, ffsReadFile), which reports
// it at that entry exactly as without decoding ahead.
//
// A file made of parts of blocks (ffs-format.h) costs one decode of each
// block for all its files, and the blocks after the ones named so far are
// decoded before they are named, so that a run of small files keeps every
// worker busy; a file whose blocks do not fit at once is put together block
// by block when it is taken, or when larger than kFfsAheadWholeMost read in
// pieces with its blocks lent to the reader. Nothing is queued behind a
// file whose blocks do not fit at once: the budget is its own.
//
// Every block is allocated and freed, and every archive byte read, on the
// caller's thread; the workers only decode, and what they call keeps no
// writable state of its own: the type-1 decoder none at all, the type-2
// decoder a state per worker (cmp2DecompressWith), a plain entry a copy.
// The job records are shared under the module's one lock. Workers need the
// diagnostics lock (debugOpen), which the decoders' pointer checks take.
// Every function here is the caller's thread's alone.
#pragma once

#include <cstdint>

constexpr int32_t kFfsAheadMaxThreads = 8;
// Bytes waiting, stored plus decoded: kFfsAheadBudget, which holds three
// blocks of 32 MiB (six of 16 MiB) with their stored bytes, so that they
// decode while the caller writes; a quarter of the physical memory free at
// the start when that is less, but not below kFfsAheadBudgetLeast; never
// more than half the memory limit.
constexpr int32_t kFfsAheadBudget = 128 << 20;
constexpr int32_t kFfsAheadBudgetLeast = 8 << 20;
constexpr int32_t kFfsAheadMaxQueued = 64;     // entries waiting
constexpr int32_t kFfsAheadMaxBlocks = 32;     // blocks of files made of parts, decoded or waiting
// The largest file made of parts that ffsAheadTake puts together whole. A
// larger one is not given: the caller reads it with ffsReadFilePieces,
// which takes its blocks from decoding ahead (ffsSetBlockSource), the next
// ones decoded on the workers as far as the budget allows, so that one
// large file decodes on every core in memory that does not grow with it.
constexpr int32_t kFfsAheadWholeMost = 4 << 20;

// The budget for a memory limit of `limit` bytes and `freeMemory` bytes of
// physical memory free (-1: not known), by the rule above.
int32_t ffsAheadBudgetFor(int32_t limit, int64_t freeMemory);
// Starts the workers: `threads` of them, or one per core (at most
// kFfsAheadMaxThreads) for 0, with the budget ffsAheadBudgetFor gives for
// the tracked memory's limit and the memory free now. With an archive open
// only.
int ffsAheadBegin(int32_t threads);
// As ffsAheadBegin, with a budget of the caller's (for tests).
int ffsAheadBeginWithBudget(int32_t threads, int32_t budget);
// Announces the next entry. 0 when it was not queued because the budget or
// the queue is full (announce it again after the next take) or because it
// cannot be decoded ahead (it is then queued as "read it yourself").
int ffsAheadQueue(const char* name);
// Number of entries announced and not yet taken.
int32_t ffsAheadPending();
// The oldest announced entry, which must be `name`: 1 with its bytes in a
// tracked block of max(size, 1) bytes that the caller frees; 0 when the
// caller must read it the usual way.
int ffsAheadTake(const char* name, uint8_t** buffer, int32_t* size);
// Stops the workers and frees everything not taken. Always 1.
int ffsAheadEnd();
