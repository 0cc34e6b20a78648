// The archive format: the one definition its reader (ffs), both decoders
// (ffs-cmp1, ffs-cmp2), their encoders and its writer (ffs-writer) include. Constants and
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
//   record       "FFV!" size start stubCrc signedStubCrc  integrity record, 32 bytes,
//                headCrc bodyCrc recordCrc                 just before the trailer
//   end - 4      start                                   trailer, only behind a stub
//   end          certificate table                       only in a signed file
//
// `end` is the file's size, or in a signed file where the certificate
// table named by the PE header's security directory begins.
//
// Stored bytes that begin with a stream tag are a compressed stream with
// an 8-byte header; anything else is the plain content:
//
//   0  "FFC!"  type 1 (ffs-cmp1)   4  decoded size
//   0  "FFC@"  type 2 (ffs-cmp2)   4  NOT decoded size
//   0  "FFC#"  type 3 (ffs-cmp3)   4  decoded size    8  properties, dictionary size
//
// Stored bytes that begin with the parts tag hold no content of their own:
// the file is made of parts of blocks, each block an entry of its own
// named "|block N|" (N = 1, 2, ..., in the order the packer wrote them,
// which is the order the files are meant to be read in; no file can bear
// such a name) whose decoded content holds several small files back to
// back, or one piece of a large file:
//
//   0  "FFB#"  4  decoded size (the parts' lengths added)  8  part count
//   12 count x { block number, offset in the block's content, length }
//
// doc/archive.md and doc/streams.md draw the format in full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/byte-order.h"  // readLe16, readLe32, writeLe32
#include "core/core.h"  // kMemoryMaximum, the setup program's memory limit

// ---- Tags ------------------------------------------------------------------

// Spelled out once here; messages and help texts that name a tag use the
// macros, code uses the arrays (four bytes and the literal's terminator).
#define FFS_ARCHIVE_TAG "FFS!"
#define FFS_TYPE1_TAG "FFC!"
#define FFS_TYPE2_TAG "FFC@"
#define FFS_TYPE3_TAG "FFC#"
#define FFS_PARTS_TAG "FFB#"
#define FFS_RECORD_TAG "FFV!"

constexpr size_t kFfsTagSize = 4;
using FfsTag = char[kFfsTagSize + 1];
constexpr FfsTag kFfsArchiveTag = FFS_ARCHIVE_TAG;
constexpr FfsTag kFfsType1Tag = FFS_TYPE1_TAG;
constexpr FfsTag kFfsType2Tag = FFS_TYPE2_TAG;
constexpr FfsTag kFfsType3Tag = FFS_TYPE3_TAG;
constexpr FfsTag kFfsPartsTag = FFS_PARTS_TAG;
constexpr FfsTag kFfsRecordTag = FFS_RECORD_TAG;

// ---- Sizes -----------------------------------------------------------------

constexpr uint32_t kFfsHeaderSize = 16;        // tag, count, NOT count, flags
constexpr uint32_t kFfsDirEntrySize = 8;       // nameCrc, offset
constexpr uint32_t kFfsEntryHeaderSize = 8;    // nameCrc, storedSize
constexpr uint32_t kFfsTrailerSize = 4;        // the archive's start
constexpr uint32_t kFfsStreamHeaderSize = 8;   // tag, size field
constexpr uint32_t kFfsRecordSize = 32;        // the integrity record
// Both stream types carry the decoded size as a positive signed 32-bit
// number: a stream holds 1 to kFfsMaxStreamSize bytes.
constexpr size_t kFfsMaxStreamSize = 0x7FFFFFFF;
// A finished file ends on this boundary, so that signing appends its
// certificate table right behind the trailer, with no padding between.
constexpr uint32_t kFfsFileAlignment = 8;

// ---- Flags (only the lowest byte is ever tested) --------------------------

enum : uint32_t {
    FFS_FLAG_TURBO = 0x1,        // try the entry at the current position first
    FFS_FLAG_NOCASE = 0x2,       // names are upper-cased before hashing
    FFS_FLAG_COMPRESSION = 0x4,  // informational; each entry's tag decides
    FFS_FLAG_INTEGRITY = 0x8,    // an integrity record must be present and hold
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
// The largest entry: a stream's limit, which the reader puts on a plain
// entry as well.
constexpr uint32_t kFfsMaxEntrySize = uint32_t(kFfsMaxStreamSize);

// While an entry is read whole (ffsReadFile) the setup program holds its
// stored bytes and its content at once, both in tracked memory of at most
// kMemoryMaximum bytes. Product files (FILE LIST) larger than that are read
// in pieces (ffsReadFilePieces); the script, the uninstaller, fonts and
// texts are read whole.
constexpr bool ffsFitsMemory(uint64_t storedSize, uint64_t size) {
    return storedSize + size <= uint64_t(kMemoryMaximum);
}

// ---- Decoding in pieces ------------------------------------------------------
//
// An entry too large to hold whole is decoded a piece at a time: the stored
// bytes come from `read` into the caller's input buffer, the decoded bytes
// go out through `write` from the caller's window, which also holds the
// history the decoder copies from. Both buffers are the caller's, so the
// memory a decode needs is theirs and does not grow with the entry.
struct FfsPieces {
    // Up to `capacity` more stored bytes (the stream's header first) into
    // buffer; the count, 0 at the end of the stored bytes.
    uint32_t (*read)(void* context, uint8_t* buffer, uint32_t capacity);
    // The next `length` decoded bytes, in order; 0 stops the decode.
    int (*write)(void* context, const uint8_t* bytes, uint32_t length);
    void* context;
    uint8_t* input;           // at least kFfsPieceInputMinimum bytes
    uint32_t inputCapacity;
    uint8_t* window;          // at least kFfsPieceWindowMinimum bytes
    uint32_t windowCapacity;
};
// Type 1's longest operand is 65,535 bytes; its copies reach 65,535 bytes
// back and write at most 65,535 bytes at once.
constexpr uint32_t kFfsPieceInputMinimum = 0x10000;
constexpr uint32_t kFfsPieceHistory = 0x10000;
constexpr uint32_t kFfsPieceWindowMinimum = kFfsPieceHistory + 0x10000;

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
enum FfsStoredType : int { kFfsPlain = 0, kFfsType1 = 1, kFfsType2 = 2, kFfsType3 = 3, kFfsParts = 4 };

inline FfsStoredType ffsStoredType(const void* bytes, size_t n) {
    return ffsHasTag(bytes, n, kFfsType1Tag)   ? kFfsType1
           : ffsHasTag(bytes, n, kFfsType2Tag) ? kFfsType2
           : ffsHasTag(bytes, n, kFfsType3Tag) ? kFfsType3
           : ffsHasTag(bytes, n, kFfsPartsTag) ? kFfsParts
                                               : kFfsPlain;
}

inline bool ffsIsStream(const void* bytes, size_t n) { return ffsStoredType(bytes, n) != kFfsPlain; }

// The decoded size a stream header of `type` announces: bytes 4..7 as they
// are for types 1 and 3 and for parts, their bitwise NOT for type 2. `header` holds at least
// kFfsStreamHeaderSize bytes.
constexpr uint32_t ffsStreamSize(FfsStoredType type, const uint8_t* header) {
    return type == kFfsType2 ? ~readLe32(header + 4) : readLe32(header + 4);
}

// Writes the 8-byte header of a stream of `type` (type 1, 2 or 3) decoding
// to `size` bytes.
inline void ffsWriteStreamHeader(FfsStoredType type, uint32_t size, uint8_t* header) {
    const char* tag = type == kFfsType2 ? kFfsType2Tag : type == kFfsType3 ? kFfsType3Tag : kFfsType1Tag;
    for (size_t k = 0; k < kFfsTagSize; ++k) header[k] = uint8_t(tag[k]);
    writeLe32(header + 4, type == kFfsType2 ? ~size : size);
}

// ---- Files made of parts of blocks ------------------------------------------

constexpr uint32_t kFfsPartsHeaderSize = 12;  // tag, decoded size, part count
constexpr uint32_t kFfsPartSize = 12;         // block number, offset, length
constexpr uint32_t kFfsMaxParts = 4096;
constexpr int kFfsBlockNameSize = 24;         // "|block 4294967295|" and its terminator

struct FfsPart {
    uint32_t block;   // from 1
    uint32_t offset;  // in the block's decoded content
    uint32_t length;  // at least 1
};

// The name of block `number`: "|block N|".
inline void ffsBlockName(uint32_t number, char (&name)[kFfsBlockNameSize]) {
    char digits[11];
    int n = 0;
    do {
        digits[n++] = char('0' + number % 10);
        number /= 10;
    } while (number != 0);
    const char prefix[] = "|block ";
    int at = 0;
    for (const char* p = prefix; *p; ++p) name[at++] = *p;
    while (n > 0) name[at++] = digits[--n];
    name[at++] = '|';
    name[at] = 0;
}

// Whether the n stored bytes are a sound parts record: the tag, 1 to
// kFfsMaxParts parts filling the bytes exactly, every part of a block from
// 1 on and at least 1 byte long, the lengths adding up to the decoded size
// (a positive signed 32-bit number) without overflow. *count gets the parts.
inline bool ffsPartsValid(const uint8_t* bytes, size_t n, uint32_t* count) {
    if (!ffsHasTag(bytes, n, kFfsPartsTag) || n < kFfsPartsHeaderSize) return false;
    const uint32_t size = readLe32(bytes + 4), parts = readLe32(bytes + 8);
    if (int32_t(size) <= 0 || parts == 0 || parts > kFfsMaxParts ||
        n != kFfsPartsHeaderSize + uint64_t(parts) * kFfsPartSize)
        return false;
    uint64_t total = 0;
    for (uint32_t k = 0; k < parts; ++k) {
        const uint8_t* p = bytes + kFfsPartsHeaderSize + k * kFfsPartSize;
        const uint32_t length = readLe32(p + 8);
        if (readLe32(p) == 0 || length == 0) return false;
        total += length;
    }
    if (total != size) return false;
    *count = parts;
    return true;
}

// The k-th part of a record ffsPartsValid accepted.
inline FfsPart ffsPartAt(const uint8_t* bytes, uint32_t k) {
    const uint8_t* p = bytes + kFfsPartsHeaderSize + k * kFfsPartSize;
    return FfsPart{readLe32(p), readLe32(p + 4), readLe32(p + 8)};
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

// ---- The integrity record --------------------------------------------------

// 32 bytes just before the trailer (at the end when there is none), so that
// it is found without the header or the directory: the record's tag there
// or FFS_FLAG_INTEGRITY in the header demands the check, and one damaged
// byte can remove only one of the two. The regions, each under its own CRC:
//   stub    [0, start)                 with the signing fields as zeros in
//                                      signedStubCrc (a signed file only)
//   head    [start, start + 16 + 8 x count)   header and directory
//   body    [head's end, the record)   every entry and the padding
//   record  its first 28 bytes, then the trailer (recordCrc)
struct FfsIntegrityRecord {
    uint32_t size;  // kFfsRecordSize; anything else is refused
    uint32_t start;  // the archive's start, the trailer's value
    uint32_t stubCrc;
    uint32_t signedStubCrc;
    uint32_t headCrc;
    uint32_t bodyCrc;
    uint32_t recordCrc;
};

enum : uint32_t {
    kFfsRecordSizeAt = 4,
    kFfsRecordStartAt = 8,
    kFfsRecordStubAt = 12,
    kFfsRecordSignedStubAt = 16,
    kFfsRecordHeadAt = 20,
    kFfsRecordBodyAt = 24,
    kFfsRecordCrcAt = 28,
};

// Where the record lies in a file whose archive starts at `start` and
// whose data end at `end`; false when it can't lie behind the directory.
constexpr bool ffsRecordPosition(uint64_t start, uint64_t end, uint32_t count, uint64_t* at) {
    const uint64_t behind = (start != 0 ? kFfsTrailerSize : 0) + kFfsRecordSize;
    const uint64_t headEnd = start + kFfsHeaderSize + uint64_t(kFfsDirEntrySize) * count;
    if (end < behind || end - behind < headEnd) return false;
    *at = end - behind;
    return true;
}

// The record's CRC: its first 28 bytes, then the trailer's 4 (none when the
// archive has no trailer).
inline uint32_t ffsRecordCrc(const uint8_t* record, const uint8_t* trailer) {
    const uint32_t crc = crc32(record, kFfsRecordCrcAt);
    return trailer != nullptr ? crc32Continue(crc, trailer, kFfsTrailerSize) : crc;
}

// The 32 bytes of `r` with its recordCrc computed (r.recordCrc is ignored).
inline void ffsWriteRecord(const FfsIntegrityRecord& r, const uint8_t* trailer, uint8_t* out) {
    for (size_t k = 0; k < kFfsTagSize; ++k) out[k] = uint8_t(kFfsRecordTag[k]);
    writeLe32(out + kFfsRecordSizeAt, r.size);
    writeLe32(out + kFfsRecordStartAt, r.start);
    writeLe32(out + kFfsRecordStubAt, r.stubCrc);
    writeLe32(out + kFfsRecordSignedStubAt, r.signedStubCrc);
    writeLe32(out + kFfsRecordHeadAt, r.headCrc);
    writeLe32(out + kFfsRecordBodyAt, r.bodyCrc);
    writeLe32(out + kFfsRecordCrcAt, ffsRecordCrc(out, trailer));
}

// Reads the 32 bytes at `bytes`; false when they do not begin with the tag.
inline bool ffsReadRecord(const uint8_t* bytes, FfsIntegrityRecord* r) {
    if (!ffsHasTag(bytes, kFfsRecordSize, kFfsRecordTag)) return false;
    r->size = readLe32(bytes + kFfsRecordSizeAt);
    r->start = readLe32(bytes + kFfsRecordStartAt);
    r->stubCrc = readLe32(bytes + kFfsRecordStubAt);
    r->signedStubCrc = readLe32(bytes + kFfsRecordSignedStubAt);
    r->headCrc = readLe32(bytes + kFfsRecordHeadAt);
    r->bodyCrc = readLe32(bytes + kFfsRecordBodyAt);
    r->recordCrc = readLe32(bytes + kFfsRecordCrcAt);
    return true;
}

// ---- The stub as a Windows program (signing) -------------------------------

// What the archive's formats need of the stub's PE headers: where signing
// writes (the checksum and data directory 4, the security directory) and
// the certificate table it names. The headers must lie in the file's first
// kFfsPeHeadSize bytes; the reader reads no more to find them.
constexpr uint32_t kFfsPeHeadSize = 1024;
constexpr uint16_t kFfsPeMachineI386 = 0x14C;
constexpr uint16_t kFfsPeMagic32 = 0x10B;

struct FfsPeLayout {
    bool pe32;              // "MZ", "PE\0\0" and a PE32 optional header with 5+ directories
    uint16_t machine;
    uint32_t checksumAt;    // file offset of the optional header's CheckSum
    uint32_t securityAt;    // file offset of data directory 4 (8 bytes)
    uint32_t certificateOffset;  // data directory 4: a file offset, not an RVA
    uint32_t certificateSize;
};

inline FfsPeLayout ffsPeLayoutOf(const uint8_t* head, size_t n) {
    FfsPeLayout pe = {false, 0, 0, 0, 0, 0};
    if (n < 0x40 || head[0] != 'M' || head[1] != 'Z') return pe;
    const uint32_t at = readLe32(head + 0x3C);
    const uint32_t optional = at + 24;  // "PE\0\0" and the 20-byte file header
    if (at > kFfsPeHeadSize || uint64_t(optional) + 136 > n) return pe;
    if (head[at] != 'P' || head[at + 1] != 'E' || head[at + 2] != 0 || head[at + 3] != 0) return pe;
    const uint16_t optionalSize = readLe16(head + at + 20);
    const uint16_t magic = readLe16(head + optional);
    if (magic != kFfsPeMagic32 || optionalSize < 136 || readLe32(head + optional + 92) < 5) return pe;
    pe.pe32 = true;
    pe.machine = readLe16(head + at + 4);
    pe.checksumAt = optional + 64;
    pe.securityAt = optional + 128;
    pe.certificateOffset = readLe32(head + pe.securityAt);
    pe.certificateSize = readLe32(head + pe.securityAt + 4);
    return pe;
}

// Where a file's own data end: at its size when it is not signed (the
// security directory is empty), else where the certificate table begins.
// The table must end the file, start on an 8-byte boundary behind the
// headers and hold at least its own 8-byte header; anything else is
// damage (false).
constexpr bool ffsDataEnd(const FfsPeLayout& pe, uint64_t fileSize, uint64_t* end) {
    if (!pe.pe32 || (pe.certificateOffset == 0 && pe.certificateSize == 0)) {
        *end = fileSize;
        return true;
    }
    if (pe.certificateSize < 8 || pe.certificateOffset % 8 != 0 || pe.certificateOffset < pe.securityAt + 8 ||
        uint64_t(pe.certificateOffset) + pe.certificateSize != fileSize) {
        return false;
    }
    *end = pe.certificateOffset;
    return true;
}

constexpr bool ffsIsSigned(const FfsPeLayout& pe) { return pe.pe32 && pe.certificateSize != 0; }

// Zeroes the bytes of the signing fields (checksum, security directory)
// that fall into bytes[0, n), which sit at file offset `at`.
inline void ffsMaskSigningFields(const FfsPeLayout& pe, uint64_t at, uint8_t* bytes, size_t n) {
    const uint32_t fields[][2] = {{pe.checksumAt, 4}, {pe.securityAt, 8}};
    for (const auto& f : fields) {
        for (uint32_t k = 0; k < f[1]; ++k) {
            const uint64_t p = uint64_t(f[0]) + k;
            if (p >= at && p < at + n) bytes[p - at] = 0;
        }
    }
}
