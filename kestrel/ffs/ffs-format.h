// The archive format: the one definition its reader (ffs), both decoders
// (ffs-cmp1, ffs-cmp2) and its writer (the packer) include. Constants and
// inline rules only, no state. All integers are 32-bit unsigned
// little-endian; offsets are absolute positions in the file that holds
// the archive (counted from the first byte of the stub).
//
//   0            stub (any size; absent when the archive is a file of its own)
//   start +  0   "FFS!"                                  header, 16 bytes
//   start +  4   count
//   start +  8   NOT count
//   start + 12   flags (FFS_FLAG_*)
//   start + 16   count x { nameCrc, offset }             directory, sorted by
//                                                        nameCrc (unsigned)
//   offset[i]    { nameCrc, storedSize } stored bytes    entries, back to back,
//                                                        in directory order
//   size - 4     start                                   trailer, only behind a stub
//
// Stored bytes that begin with a stream tag are a compressed stream with
// an 8-byte header; anything else is the plain content:
//
//   0  "FFC!"  type 1 (ffs-cmp1)   4  decoded size
//   0  "FFC@"  type 2 (ffs-cmp2)   4  NOT decoded size
//
// doc/archive.md and doc/streams.md draw the format in full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core.h"  // kMemoryMaximum, the setup program's memory limit

// ---- Tags ------------------------------------------------------------------

// Spelled out once here; messages and help texts that name a tag use the
// macros, code uses the arrays (four bytes and the literal's terminator).
#define FFS_ARCHIVE_TAG "FFS!"
#define FFS_TYPE1_TAG "FFC!"
#define FFS_TYPE2_TAG "FFC@"

constexpr size_t kFfsTagSize = 4;
using FfsTag = char[kFfsTagSize + 1];
constexpr FfsTag kFfsArchiveTag = FFS_ARCHIVE_TAG;
constexpr FfsTag kFfsType1Tag = FFS_TYPE1_TAG;
constexpr FfsTag kFfsType2Tag = FFS_TYPE2_TAG;

// ---- Sizes -----------------------------------------------------------------

constexpr uint32_t kFfsHeaderSize = 16;        // tag, count, NOT count, flags
constexpr uint32_t kFfsDirEntrySize = 8;       // nameCrc, offset
constexpr uint32_t kFfsEntryHeaderSize = 8;    // nameCrc, storedSize
constexpr uint32_t kFfsTrailerSize = 4;        // the archive's start
constexpr uint32_t kFfsStreamHeaderSize = 8;   // tag, size field

// ---- Flags (only the lowest byte is ever tested) --------------------------

enum : uint32_t {
    FFS_FLAG_TURBO = 0x1,        // try the entry at the current position first
    FFS_FLAG_NOCASE = 0x2,       // names are upper-cased before hashing
    FFS_FLAG_COMPRESSION = 0x4,  // informational; each entry's tag decides
};

// ---- Records ---------------------------------------------------------------

struct FfsDirEntry {
    uint32_t nameCrc;
    uint32_t offset;  // absolute position of the entry's FfsEntryHeader
};

struct FfsEntryHeader {
    uint32_t nameCrc;
    uint32_t storedSize;
};

// ---- Limits the reader puts on an archive it can use ----------------------

constexpr int kFfsNameSize = 320;           // names of at most 319 characters
constexpr uint32_t kFfsMaxEntries = 65535;  // the directory search fails from 65,536 on
constexpr int kFfsPeekSize = 16;            // bytes looked at by the size query

// While an entry is read the setup program holds its stored bytes and its
// content at once, both in tracked memory of at most kMemoryMaximum bytes.
constexpr bool ffsFitsMemory(uint64_t storedSize, uint64_t size) {
    return storedSize + size <= uint64_t(kMemoryMaximum);
}

// ---- Little-endian numbers -------------------------------------------------

constexpr uint32_t ffsReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void ffsWriteLe32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

// ---- Tags and stream headers -----------------------------------------------

// Whether the n bytes begin with the tag (false for null or fewer than 4).
inline bool ffsHasTag(const void* bytes, size_t n, const FfsTag& tag) {
    if (bytes == nullptr || n < kFfsTagSize) return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t k = 0; k < kFfsTagSize; ++k) {
        if (p[k] != uint8_t(tag[k])) return false;
    }
    return true;
}

// How stored bytes are read, decided by their first four bytes alone: a
// plain entry that begins with a stream tag would be taken as compressed.
enum FfsStoredType : int { kFfsPlain = 0, kFfsType1 = 1, kFfsType2 = 2 };

inline FfsStoredType ffsStoredType(const void* bytes, size_t n) {
    return ffsHasTag(bytes, n, kFfsType1Tag)   ? kFfsType1
           : ffsHasTag(bytes, n, kFfsType2Tag) ? kFfsType2
                                               : kFfsPlain;
}

inline bool ffsIsStream(const void* bytes, size_t n) { return ffsStoredType(bytes, n) != kFfsPlain; }

// The decoded size a stream header of `type` announces: bytes 4..7 as they
// are for type 1, their bitwise NOT for type 2. `header` holds at least
// kFfsStreamHeaderSize bytes.
constexpr uint32_t ffsStreamSize(FfsStoredType type, const uint8_t* header) {
    return type == kFfsType2 ? ~ffsReadLe32(header + 4) : ffsReadLe32(header + 4);
}

// Writes the 8-byte header of a stream of `type` (type 1 or 2) decoding to
// `size` bytes.
inline void ffsWriteStreamHeader(FfsStoredType type, uint32_t size, uint8_t* header) {
    const char* tag = type == kFfsType2 ? kFfsType2Tag : kFfsType1Tag;
    for (size_t k = 0; k < kFfsTagSize; ++k) header[k] = uint8_t(tag[k]);
    ffsWriteLe32(header + 4, type == kFfsType2 ? ~size : size);
}

// ---- The trailer -----------------------------------------------------------

// An archive whose tag is not at position 0 starts where the file's last
// four bytes say; 0 and values at or beyond the file's size point nowhere.
constexpr bool ffsTrailerValid(uint64_t start, uint64_t fileSize) {
    return start != 0 && start < fileSize;
}

// The writer puts a trailer behind an archive exactly when it does not
// start at position 0 (there is a stub in front of it).
constexpr bool ffsNeedsTrailer(uint64_t start) { return start != 0; }
