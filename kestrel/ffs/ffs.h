// The archive reader: files by name out of the archive appended to a file
// (the installer's own executable), or from the file system when no
// archive is open. One archive at a time per process. The format (tags,
// records, flags, limits) is ffs-format.h.
//
// Every call returns 1 for success and 0 for failure; failures are written
// to the debug log. Damaged archives (a directory that does not fit in the
// file, records or stored sizes pointing outside it) make the open or the
// affected read fail; the archive stays usable for the other entries.
//
// Concurrency: the open archive is the process's one reader record, so every
// call belongs to one thread at a time (the installer's). Decoding ahead
// (ffs-ahead.h) reads through it on that thread too and hands only stored
// bytes to its workers.
#pragma once

#include <cstdint>

#include "ffs/ffs-format.h"

// Opens the archive in the file `path`: at position 0, or at the position
// the trailer gives (the file's last four bytes, or in a signed file the
// four in front of the certificate table). An archive with an integrity
// record opens only when every byte it covers is intact. Must not be
// called while one is open.
int ffsOpen(const char* path);
// Closes the archive (if any) and frees the decoder state. Always 1.
int ffsClose();
// The size `name` will have when read: decoded size for compressed entries.
int ffsFileSize(const char* name, int32_t* size);
// Reads `name` into buffer; size must be exactly the size from ffsFileSize.
int ffsReadFile(const char* name, void* buffer, int32_t size);

// ---- Reading in pieces ------------------------------------------------------
// An entry of any size, read and decoded a piece at a time in a fixed
// amount of tracked memory and handed to `write` in order: for entries too
// large to hold whole. The same checks and log lines as ffsReadFile; size
// must be the one ffsFileSize gave. When `write` returns 0 the read stops
// and fails without a message of its own (the writer reports its failure).
// On any failure `write` may already have had part of the entry.
typedef int (*FfsPieceWriter)(void* context, const uint8_t* bytes, uint32_t length);
constexpr uint32_t kFfsPieceSize = 1u << 20;  // stored bytes read at a time; decoded bytes written at a time
// The tracked memory a read in pieces holds, whatever the entry's size: the
// input buffer, the decoder's window (a piece and its history) and the
// type-2 decoder's tree (under 16 KiB with the allocator's guards).
constexpr int32_t kFfsPieceMemory = int32_t(kFfsPieceSize + kFfsPieceSize + kFfsPieceHistory + 0x4000);
// A type-3 entry's read holds instead the input buffer, a window of the
// stream's history (its dictionary or its size, whichever is smaller; at
// least a piece) and the decoder's state (28 KiB). The history is at most
// 32 MiB (ffs-cmp3.h, kCmp3HistoryMost), so this is the ceiling whatever
// the entry's size; a stream that names more is refused, with a log line
// naming the entry and the dictionary, before anything is decoded.
constexpr int32_t kFfsPieceMemoryType3 = int32_t(kFfsPieceSize + (32u << 20) + 0x8000);
int ffsReadFilePieces(const char* name, int32_t size, FfsPieceWriter write, void* context);

// Decoded blocks for the reads in pieces of files made of parts: decoding
// ahead (ffs-ahead.h) lends the blocks its workers decoded, so that the
// blocks of one large file decode on every core. Asked for part k of the
// parts `record` (recordSize bytes, checked by ffsPartsValid): 1 with the
// content of that part's block, valid until the next call; 0 when the
// reader is to decode it itself (which then reports what it finds). Called
// once more with k equal to the part count when the read ends, however it
// ends. On the reader's thread, like every call here.
typedef int (*FfsBlockSource)(const uint8_t* record, uint32_t recordSize, uint32_t k, const uint8_t** content,
                              int32_t* size);
// Sets the source (null: none, the reader decodes every block itself).
void ffsSetBlockSource(FfsBlockSource source);

// For decoding ahead (ffs-ahead.h): the stored bytes of `name` in a new
// tracked block of *storedSize bytes, and the size the entry decodes to as
// ffsFileSize gives it; 0 without reading when the stored bytes and the
// decoded ones together would pass `limit` bytes. Logs nothing and leaves the reader as it was (its
// position, turbo reading). 0 with no archive open or anything amiss: the
// caller then reads the entry the usual way, which reports what it finds.
int ffsReadStoredQuietly(const char* name, int64_t limit, uint8_t** stored, uint32_t* storedSize, int32_t* size);

// The same for block `number` ("|block N|", ffs-format.h), the home of
// parts of files; 0 also when the block is made of parts itself.
int ffsReadBlockQuietly(uint32_t number, uint8_t** stored, uint32_t* storedSize, int32_t* size);

// The CRC under which `name` is stored in the open archive (upper-cased
// first when the archive has FFS_FLAG_NOCASE; exact bytes with none open).
// A name longer than kFfsNameSize - 1 characters is refused with 0.
int ffsNameHash(const char* name, uint32_t* crc);

// ---- Coded streams (types 1, 2 and 3) -------------------------------------
// For the reader and decoding ahead: one place that tells the types apart.
struct Cmp2State;
struct Cmp3State;
// The type of the coded stream in `bytes`, by the tag at their start: 1, 2
// or 3; 0 for anything else (bytes stored as they are, a parts record).
int ffsCodedType(const void* bytes, uint32_t length);
// The size that the header of a coded stream of `type` announces.
int ffsCodedSize(int type, const void* bytes, uint32_t length, uint32_t* size);
// Decodes a coded stream of `type` into exactly `size` bytes with the
// caller's decoder states; without them a type-2 decode uses the decoder's
// own and a type-3 decode takes a state for the one decode. 1 or 0. Threads
// may decode at once when each passes states of its own.
int ffsDecodeCoded(int type, const void* bytes, uint32_t length, void* output, int32_t size, Cmp2State* cmp2,
                   Cmp3State* cmp3);

// ---- For tools that inspect an archive (list, verify) --------------------
// Entries are known only by their name CRC. These calls locate entries the
// same way the reads above do (and so also end turbo reading).

// What the last open's integrity check found.
enum FfsIntegrity : int {
    kFfsNoRecord = 0,       // none demanded (an older tool's archive), or no archive reached
    kFfsIntact,
    kFfsRecordDamaged,      // demanded but missing, or the record or trailer damaged
    kFfsStubDamaged,
    kFfsHeadDamaged,        // header or directory
    kFfsBodyDamaged,        // the entries
};
// Opens like ffsOpen but lets a failed integrity check pass, so a tool can
// say what else is wrong; ffsIntegrity tells the outcome. Never for
// installing.
int ffsOpenInspect(const char* path);
FfsIntegrity ffsIntegrity();

// Number of directory records of the open archive; 0 when none is open.
uint32_t ffsEntryCount();
// The index-th directory record (from 0, in directory order).
int ffsEntryAt(uint32_t index, uint32_t* nameCrc, uint32_t* offset);
// The flags word of the open archive, as currently in effect.
uint32_t ffsFlags();
// Stored size of the entry `nameCrc` and the size it decodes to.
int ffsEntryInfo(uint32_t nameCrc, uint32_t* storedSize, int32_t* size);
// The stored bytes of the entry, exactly storedSize of them.
int ffsReadStored(uint32_t nameCrc, void* buffer, uint32_t storedSize);
// ffsFileSize / ffsReadFile of an entry given by its CRC.
int ffsFileSizeCrc(uint32_t nameCrc, int32_t* size);
int ffsReadFileCrc(uint32_t nameCrc, void* buffer, int32_t size);
int ffsReadFileCrcPieces(uint32_t nameCrc, int32_t size, FfsPieceWriter write, void* context);
