// The archive reader.
//
// The reader keeps the open file, the directory and the flags in one
// module-level record, the process's one open archive. Lookups search the directory in memory; the file
// position matters only for turbo reading, every other path seeks first.
//
// Damaged archives: the open refuses a header whose directory can't be
// there (no entries, more than the search can address, or not fitting in
// the file); a lookup refuses a record or a stored size that points
// outside the file. Positions are 64-bit so that a file beyond 2 GiB is
// handled as far as the 32-bit offsets of the format reach.
//
// Names and paths in messages are printed with a precision of 1000 so that
// no log line outgrows the log's line buffer (a longer line is a fatal
// report); every real name prints whole.
#include "ffs/ffs.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs-cmp3/ffs-cmp3.h"
#include "str/str.h"

namespace {

struct FfsReader {
    FILE* file;
    uint64_t fileSize;
    uint32_t count;
    uint32_t flags;
    FfsDirEntry* directory;  // count records; present exactly while open
    // The file position as the reader sees it, and where the stream really
    // is. Seeks only set the first; a read moves the stream when the two
    // differ, so the peek's seek back and a seek to where the stream
    // already is cost nothing (each is a system call on some platforms).
    uint64_t position;
    uint64_t streamPosition;
    // The last block a file made of parts was read from, decoded: the
    // next file of the same block needs no decode.
    uint32_t blockNumber;
    uint8_t* block;  // blockSize bytes (tracked), or null
    int32_t blockSize;
    FfsIntegrity integrity;  // what the last open's integrity check found
    uint64_t bytesRead;      // archive bytes read since the process began (ffsBytesRead)
};

// The process's one open archive: the reader's calls are process-wide by
// design (ffsOpen opens "the" archive, the setup program's own, and every
// read names an entry of it), so its state is a process record, like the
// debug log and tracked memory, not something a caller holds.
FfsReader reader = {nullptr, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0, kFfsNoRecord, 0};

// Lends decoded blocks to the reads in pieces (ffsSetBlockSource), or null.
FfsBlockSource blockSource = nullptr;

// ---- File helpers: each fails when no file is open ----------------------

// On Windows through fsetpos, whose position is the file's 64-bit offset in
// the system's C library: its _fseeki64 is missing from older systems, and
// the runtime's stand-in for it is bigger than these few lines.
int streamSeek(uint64_t position) {
#if defined(_WIN32)
    const fpos_t at = fpos_t(position);
    const int ok = std::fsetpos(reader.file, &at) == 0;
#else
    const int ok = fseeko(reader.file, off_t(position), SEEK_SET) == 0;
#endif
    if (ok) reader.streamPosition = position;
    return ok;
}

int fileSeek(uint64_t position) {
    if (reader.file == nullptr || position > uint64_t(INT64_MAX)) return 0;
    reader.position = position;
    return 1;
}

int fileTell(uint64_t* position) {
    if (reader.file == nullptr) return 0;
    *position = reader.position;
    return 1;
}

int fileRead(void* buffer, uint32_t n) {
    if (reader.file == nullptr) return 0;
    if (reader.position != reader.streamPosition && !streamSeek(reader.position)) return 0;
    const size_t got = std::fread(buffer, 1, n, reader.file);
    reader.bytesRead += got;
    reader.position += got;
    reader.streamPosition = reader.position;
    return got == n;
}

int fileReadLe32(uint32_t* value) {
    uint8_t bytes[4];
    if (!fileRead(bytes, 4)) return 0;
    *value = readLe32(bytes);
    return 1;
}

int fileSizeOfOpenFile(uint64_t* size) {
    if (reader.file == nullptr) return 0;
#if defined(_WIN32)
    // Nothing was written through the stream: its end is the file's length.
    const int64_t end = _filelengthi64(_fileno(reader.file));
#else
    if (fseeko(reader.file, 0, SEEK_END) != 0) return 0;
    const int64_t end = ftello(reader.file);
#endif
    if (end < 0) return 0;
    *size = uint64_t(end);
    return streamSeek(0) && fileSeek(0);
}

void closeFile() {
    if (reader.file != nullptr) std::fclose(reader.file);
    reader.file = nullptr;
    reader.fileSize = 0;
    reader.position = reader.streamPosition = 0;
}

// Reads n bytes and puts the file position back.
int ffsPeek(void* buffer, uint32_t n) {
    uint64_t at = 0;
    if (!fileTell(&at)) return 0;
    const int got = fileRead(buffer, n);
    const int back = fileSeek(at);
    return got && back;
}

// ---- Directory ----------------------------------------------------------

// Binary search with a 16.16 fixed-point step rounded to the nearest entry
// at each probe. Returns the index, or -1 when the CRC is not present.
int32_t ffsSearch(uint32_t crc) {
    const int32_t count = int32_t(reader.count);
    int32_t index = int32_t(reader.count >> 1);
    // (index + 0.5) / 2 in 16.16; from 65,536 entries on this no longer
    // fits and every search fails, as the format intends.
    int32_t step = int32_t((uint32_t(index) << 16) + 0x8000u) >> 1;
    do {
        if (index < 0 || index >= count) return -1;
        const uint32_t probed = reader.directory[index].nameCrc;
        if (crc == probed) return step > 0 ? index : -1;
        const int32_t move = int32_t(uint32_t(step) + 0x8000u) >> 16;
        if (crc > probed) {
            index += move;
        } else {
            index -= move;
        }
        step >>= 1;
    } while (step > 0);
    return -1;
}

// Positions the file at the first stored byte of the entry `crc`.
int ffsLocate(uint32_t crc, uint32_t* storedSize) {
    if (reader.directory == nullptr) return 0;
    uint32_t stored = 0;
    uint64_t dataAt = 0;
    bool found = false;

    if (reader.flags & FFS_FLAG_TURBO) {
        uint64_t at = 0;
        uint32_t there = 0;
        if (fileTell(&at) && fileReadLe32(&there) && there == crc && fileReadLe32(&stored)) {
            dataAt = at + kFfsEntryHeaderSize;
            found = true;
        } else {
            // Not read in stored order: the directory serves from now on.
            reader.flags &= ~uint32_t(FFS_FLAG_TURBO);
        }
    }

    if (!found) {
        const int32_t index = ffsSearch(crc);
        if (index < 0) return 0;
        const uint64_t offset = reader.directory[index].offset;
        if (offset + kFfsEntryHeaderSize > reader.fileSize) {
            debugPrint("FFS: Entry %x outside the file (offset %u)\n", unsigned(crc), unsigned(offset));
            return 0;
        }
        uint32_t there = 0;
        if (!fileSeek(offset) || !fileReadLe32(&there) || there != crc) {
            debugPrint("FFS: Pos Fail %x != %x\n", unsigned(crc), unsigned(there));
            return 0;
        }
        if (!fileReadLe32(&stored)) return 0;
        dataAt = offset + kFfsEntryHeaderSize;
    }

    if (stored == 0) return 0;  // an entry with no stored bytes counts as missing
    if (uint64_t(stored) > reader.fileSize - dataAt) {
        debugPrint("FFS: Entry %x runs past the end of the file (%u bytes)\n", unsigned(crc),
                   unsigned(stored));
        return 0;
    }
    *storedSize = stored;
    return 1;
}

// The size the caller will receive for entry `crc`, and its stored size.
int sizeOfEntry(uint32_t crc, uint32_t* storedSize, int32_t* size) {
    uint32_t stored = 0;
    if (!ffsLocate(crc, &stored)) return 0;
    uint8_t peek[kFfsPeekSize];
    if (!ffsPeek(peek, kFfsPeekSize)) {
        debugPrint("Unable to peek into compressed data\n");
        return 0;
    }
    uint32_t value = stored;
    if (const int type = ffsCodedType(peek, kFfsPeekSize)) {
        if (!ffsCodedSize(type, peek, kFfsPeekSize, &value)) {
            debugPrint("Unable to get size from compressed data type %d\n", type);
            return 0;
        }
    } else if (ffsHasTag(peek, kFfsPeekSize, kFfsPartsTag)) {
        value = readLe32(peek + 4);
    }
    // A size no buffer can be made for (0, or beyond 2 GiB) is damage.
    if (int32_t(value) <= 0) {
        debugPrint("FFS: Entry %x has no usable size (%u)\n", unsigned(crc), unsigned(value));
        return 0;
    }
    *storedSize = stored;
    *size = int32_t(value);
    return 1;
}

int readParts(const uint8_t* record, uint32_t stored, const char* name, void* buffer, int32_t size);

// Reads entry `crc` into buffer, decoding it; `name` is for the messages.
// A block (partsAllowed false) holds content, never parts of blocks.
int readEntry(uint32_t crc, const char* name, void* buffer, int32_t size, bool partsAllowed = true) {
    uint32_t stored = 0;
    if (!ffsLocate(crc, &stored)) return 0;
    if (stored > uint32_t(INT32_MAX)) {
        debugPrint("Unable to read from file '%.1000s'\n", name);
        return 0;
    }
    uint8_t* temporary = static_cast<uint8_t*>(MEMORY_ALLOC(int32_t(stored)));
    int ok = 0;
    if (!fileRead(temporary, stored)) {
        debugPrint("Unable to read from file '%.1000s'\n", name);
    } else if (const int type = ffsCodedType(temporary, stored)) {
        uint32_t headerSize = 0;
        if (!ffsCodedSize(type, temporary, stored, &headerSize)) {
            debugPrint("Unable to get size from compressed data type %d\n", type);
        } else if (int32_t(headerSize) != size) {
            debugPrint("Memory size not the same for compressed (%d != %d)\n", int(headerSize), int(size));
        } else if (!ffsDecodeCoded(type, temporary, stored, buffer, size, nullptr, nullptr)) {
            debugPrint("Failed to decompress file\n");
        } else {
            ok = 1;
        }
    } else if (ffsHasTag(temporary, stored, kFfsPartsTag)) {
        if (partsAllowed) {
            ok = readParts(temporary, stored, name, buffer, size);
        } else {
            debugPrint("FFS: Block '%.1000s' is made of parts itself\n", name);
        }
    } else if (stored != uint32_t(size)) {
        debugPrint("Incompatible sizes (%d != %d)\n", int(stored), int(size));
    } else {
        std::memcpy(buffer, temporary, stored);
        ok = 1;
    }
    MEMORY_FREE(&temporary, int32_t(stored));
    return ok;
}

void dropBlock() {
    if (reader.block != nullptr) MEMORY_FREE(&reader.block, reader.blockSize);
    reader.blockSize = 0;
    reader.blockNumber = 0;
}

// Block `number` decoded into the reader's cache. A block larger than the
// memory left (its stored bytes and its content held at once) fails like a
// damaged one: the memory limit is fatal.
int loadBlock(uint32_t number, const char* name) {
    if (reader.block != nullptr && reader.blockNumber == number) return 1;
    dropBlock();
    char blockName[kFfsBlockNameSize];
    ffsBlockName(number, blockName);
    uint32_t crc = 0, stored = 0;
    int32_t size = 0;
    if (!ffsNameHash(blockName, &crc) || !sizeOfEntry(crc, &stored, &size)) {
        debugPrint("FFS: Block %u of '%.1000s' missing\n", unsigned(number), name);
        return 0;
    }
    const MemoryStatistics memory = memoryStatistics();
    if (int64_t(memory.bytesInUse) + int64_t(stored) + size > int64_t(memory.limit)) {
        debugPrint("FFS: Block %u of '%.1000s' too large (%d bytes)\n", unsigned(number), name, int(size));
        return 0;
    }
    uint8_t* block = static_cast<uint8_t*>(MEMORY_ALLOC(size));
    if (!readEntry(crc, blockName, block, size, false)) {
        MEMORY_FREE(&block, size);
        return 0;
    }
    reader.block = block;
    reader.blockSize = size;
    reader.blockNumber = number;
    return 1;
}

// A file made of parts of blocks: each part copied out of its block's
// content. The record's lengths add up to its size, so the parts fill the
// buffer exactly.
int readParts(const uint8_t* record, uint32_t stored, const char* name, void* buffer, int32_t size) {
    uint32_t count = 0;
    if (!ffsPartsValid(record, stored, &count)) {
        debugPrint("FFS: Parts of '%.1000s' damaged\n", name);
        return 0;
    }
    if (int32_t(readLe32(record + 4)) != size) {
        debugPrint("Memory size not the same for compressed (%d != %d)\n", int(readLe32(record + 4)), int(size));
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t k = 0; k < count; ++k) {
        const FfsPart part = ffsPartAt(record, k);
        if (!loadBlock(part.block, name)) return 0;
        if (part.offset > uint32_t(reader.blockSize) || part.length > uint32_t(reader.blockSize) - part.offset) {
            debugPrint("FFS: Part %u of '%.1000s' lies outside block %u\n", unsigned(k), name, unsigned(part.block));
            return 0;
        }
        std::memcpy(out, reader.block + part.offset, part.length);
        out += part.length;
    }
    return 1;
}

// ---- Reading in pieces ------------------------------------------------------

// A read in pieces: the stored bytes still to come, and what went wrong.
struct PieceRead {
    uint32_t left;         // stored bytes not yet read
    bool short_;           // the file ended before them
    FfsPieceWriter write;  // the caller's
    void* context;
    bool stopped;          // the caller's writer refused
};

uint32_t readPiece(void* context, uint8_t* buffer, uint32_t capacity) {
    PieceRead& r = *static_cast<PieceRead*>(context);
    const uint32_t n = r.left < capacity ? r.left : capacity;
    if (n == 0) return 0;
    if (!fileRead(buffer, n)) {
        r.short_ = true;
        r.left = 0;
        return 0;
    }
    r.left -= n;
    return n;
}

int writePiece(void* context, const uint8_t* bytes, uint32_t length) {
    PieceRead& r = *static_cast<PieceRead*>(context);
    if (length == 0) return 1;
    if (!r.write(r.context, bytes, length)) {
        r.stopped = true;
        return 0;
    }
    return 1;
}

static_assert(kFfsPieceMemoryType3 >= int32_t(kFfsPieceSize + kCmp3HistoryMost + sizeof(Cmp3State) + 0x400),
              "a type-3 read in pieces fits its ceiling");

// One part of a file made of parts, a piece at a time: the block as the
// source lends it, or decoded here (one block in memory at a time).
int writePartPieces(const uint8_t* record, uint32_t stored, uint32_t k, const char* name, FfsPieceWriter write,
                    void* context) {
    const FfsPart part = ffsPartAt(record, k);
    const uint8_t* content = nullptr;
    int32_t contentSize = 0;
    int ok = 1;
    if (blockSource == nullptr || !blockSource(record, stored, k, &content, &contentSize)) {
        ok = loadBlock(part.block, name);
        content = reader.block;
        contentSize = reader.blockSize;
    }
    if (ok && (part.offset > uint32_t(contentSize) || part.length > uint32_t(contentSize) - part.offset)) {
        debugPrint("FFS: Part %u of '%.1000s' lies outside block %u\n", unsigned(k), name, unsigned(part.block));
        ok = 0;
    }
    for (uint32_t at = 0; ok && at < part.length;) {
        const uint32_t n = part.length - at < kFfsPieceSize ? part.length - at : kFfsPieceSize;
        ok = write(context, content + part.offset + at, n);
        at += n;
    }
    return ok;
}

// A file made of parts, in pieces: its record of `stored` bytes (at the
// archive's position) read and checked, then each part handed out.
int readPartsPieces(const char* name, uint32_t stored, int32_t size, FfsPieceWriter write, void* context) {
    uint8_t* record = static_cast<uint8_t*>(MEMORY_ALLOC(int32_t(stored)));
    int ok = fileRead(record, stored);
    if (!ok) debugPrint("Unable to read from file '%.1000s'\n", name);
    uint32_t count = 0;
    if (ok && !ffsPartsValid(record, stored, &count)) {
        debugPrint("FFS: Parts of '%.1000s' damaged\n", name);
        ok = 0;
    }
    if (ok && int32_t(readLe32(record + 4)) != size) {
        debugPrint("Memory size not the same for compressed (%d != %d)\n", int(readLe32(record + 4)), int(size));
        ok = 0;
    }
    for (uint32_t k = 0; ok && k < count; ++k) ok = writePartPieces(record, stored, k, name, write, context);
    if (blockSource != nullptr && count > 0) {
        const uint8_t* content = nullptr;
        int32_t contentSize = 0;
        blockSource(record, stored, count, &content, &contentSize);
    }
    MEMORY_FREE(&record, int32_t(stored));
    return ok;
}

// A coded stream (type 1, 2 or 3) decoded in pieces, its stored bytes read
// through input (kFfsPieceSize bytes) once its header's size matches.
int decodePieces(int type, const uint8_t* head, uint32_t headSize, const char* name, int32_t size, PieceRead* r,
                 uint8_t* input) {
    uint32_t headerSize = 0;
    if (!ffsCodedSize(type, head, headSize, &headerSize)) {
        debugPrint("Unable to get size from compressed data type %d\n", type);
        return 0;
    }
    if (int32_t(headerSize) != size) {
        debugPrint("Memory size not the same for compressed (%d != %d)\n", int(headerSize), int(size));
        return 0;
    }
    // Types 1 and 2: a piece and its history. Type 3: its history, whole
    // 16-byte steps of it (the ring's), but at least a piece, and no more
    // than the entry.
    uint32_t windowBytes = kFfsPieceSize + kFfsPieceHistory;
    const uint32_t history = type == 3 ? cmp3History(head, headSize) : 0;
    if (type == 3) {
        const uint32_t ring = (history + 15) & ~15u;
        windowBytes = ring > kFfsPieceSize ? ring : kFfsPieceSize;
        if (windowBytes > uint32_t(size)) windowBytes = uint32_t(size) > 0 ? uint32_t(size) : 1;
    }
    const int32_t windowSize = int32_t(windowBytes);
    uint8_t* window = nullptr;
    int ok = 0;
    if (history > kCmp3HistoryMost) {
        // The dictionary and the size are both beyond the ceiling.
        debugPrint("FFS: Dictionary of '%.1000s' is %u bytes, more than the %u a read in pieces holds\n", name,
                   unsigned(readLe32(head + 9)), unsigned(kCmp3HistoryMost));
        r->stopped = true;  // reported
    } else {
        window = static_cast<uint8_t*>(MEMORY_ALLOC(windowSize));
        FfsPieces pieces{readPiece, writePiece, r, input, kFfsPieceSize, window, windowBytes};
        if (type == 1) {
            ok = cmp1DecompressPieces(&pieces, uint32_t(size));
        } else if (type == 2) {
            Cmp2State* state = cmp2StateCreate();
            ok = cmp2DecompressPieces(state, &pieces, uint32_t(size));
            cmp2StateDestroy(&state);
        } else {
            Cmp3State* state = static_cast<Cmp3State*>(MEMORY_ALLOC(int32_t(sizeof(Cmp3State))));
            ok = cmp3DecompressPieces(state, &pieces, uint32_t(size));
            MEMORY_FREE(&state, int32_t(sizeof(Cmp3State)));
        }
    }
    if (window != nullptr) MEMORY_FREE(&window, windowSize);
    // A type-2 stream reads zeros past a cut: the cut is the failure.
    if (r->short_) {
        debugPrint("Unable to read from file '%.1000s'\n", name);
        ok = 0;
    } else if (!ok && !r->stopped) {
        debugPrint("Failed to decompress file\n");
    }
    return ok;
}

// A stored (uncoded) entry copied through input a piece at a time.
int copyPieces(uint32_t stored, const char* name, int32_t size, PieceRead* r, uint8_t* input) {
    if (stored != uint32_t(size)) {
        debugPrint("Incompatible sizes (%d != %d)\n", int(stored), int(size));
        return 0;
    }
    int ok = 1;
    while (ok && r->left > 0) {
        const uint32_t n = readPiece(r, input, kFfsPieceSize);
        ok = n > 0 && writePiece(r, input, n);
    }
    if (r->short_) debugPrint("Unable to read from file '%.1000s'\n", name);
    return ok;
}

// readEntry in pieces: the same checks, in the same order, with the same
// messages; the stored bytes pass through a buffer of kFfsPieceSize.
int readEntryPieces(uint32_t crc, const char* name, int32_t size, FfsPieceWriter write, void* context) {
    uint32_t stored = 0;
    if (!ffsLocate(crc, &stored)) return 0;
    if (stored > uint32_t(INT32_MAX)) {
        debugPrint("Unable to read from file '%.1000s'\n", name);
        return 0;
    }
    // The stream header, type 3's in full (it names the history a decode
    // in pieces keeps).
    uint8_t head[kCmp3HeaderSize] = {};
    const uint32_t headSize = stored < kCmp3HeaderSize ? stored : kCmp3HeaderSize;
    if (!ffsPeek(head, headSize)) {
        debugPrint("Unable to read from file '%.1000s'\n", name);
        return 0;
    }
    if (ffsHasTag(head, headSize, kFfsPartsTag)) return readPartsPieces(name, stored, size, write, context);
    const int type = ffsCodedType(head, headSize);
    PieceRead r{stored, false, write, context, false};
    const int32_t inputSize = int32_t(kFfsPieceSize);
    uint8_t* input = static_cast<uint8_t*>(MEMORY_ALLOC(inputSize));
    const int ok = type != 0 ? decodePieces(type, head, headSize, name, size, &r, input)
                             : copyPieces(stored, name, size, &r, input);
    MEMORY_FREE(&input, inputSize);
    return ok;
}

// plainReadFile in pieces.
int plainReadFilePieces(const char* name, int32_t size, FfsPieceWriter write, void* context) {
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return 0;
    const int32_t inputSize = int32_t(kFfsPieceSize);
    uint8_t* input = static_cast<uint8_t*>(MEMORY_ALLOC(inputSize));
    uint32_t left = size >= 0 ? uint32_t(size) : 0;
    int ok = size >= 0;
    bool readFailed = size < 0;
    while (ok && left > 0) {
        const uint32_t n = left < kFfsPieceSize ? left : kFfsPieceSize;
        if (std::fread(input, 1, n, f) != n) {
            readFailed = true;
            ok = 0;
        } else {
            ok = write(context, input, n);
            left -= n;
        }
    }
    if (readFailed) debugPrint("Unable to read from file '%.1000s'\n", name);
    MEMORY_FREE(&input, inputSize);
    std::fclose(f);
    return ok;
}

// ffsLocate and sizeOfEntry without their messages or their turbo
// reading: with the file at the entry's stored bytes, their count, the
// size they decode to and whether they are a parts record. The caller
// puts the position back.
int sizeQuietly(uint32_t crc, uint32_t* storedSize, uint32_t* size, bool* parts) {
    const int32_t index = ffsSearch(crc);
    if (index < 0) return 0;
    const uint64_t offset = reader.directory[index].offset;
    uint32_t there = 0, stored = 0;
    int ok = offset + kFfsEntryHeaderSize <= reader.fileSize && fileSeek(offset) && fileReadLe32(&there) &&
             there == crc && fileReadLe32(&stored) && stored >= uint32_t(kFfsPeekSize) && stored <= uint32_t(INT32_MAX) &&
             uint64_t(stored) <= reader.fileSize - offset - kFfsEntryHeaderSize;
    uint8_t head[kFfsStreamHeaderSize] = {};
    uint32_t value = stored;
    ok = ok && ffsPeek(head, kFfsStreamHeaderSize);
    *parts = ok && ffsHasTag(head, kFfsStreamHeaderSize, kFfsPartsTag);
    const int type = ok ? ffsCodedType(head, kFfsStreamHeaderSize) : 0;
    if (type != 0) ok = ffsCodedSize(type, head, kFfsStreamHeaderSize, &value);
    else if (*parts) value = readLe32(head + 4);
    *storedSize = stored;
    *size = value;
    return ok && int32_t(value) > 0;
}

// sizeQuietly and the stored bytes, for ffsReadStoredQuietly; the position
// is put back.
int readStoredQuietly(uint32_t crc, int64_t limit, uint8_t** storedBytes, uint32_t* storedSize, int32_t* size) {
    uint64_t back = 0;
    if (!fileTell(&back)) return 0;
    uint32_t stored = 0, value = 0;
    bool parts = false;
    int ok = sizeQuietly(crc, &stored, &value, &parts);
    uint8_t* bytes = nullptr;
    // Too large to take whole: left to the usual read, which reads it in
    // pieces, before a byte more is read. (A file made of parts is a small
    // record; its blocks are decoded ahead by their own rule.)
    ok = ok && (parts || int64_t(stored) + int64_t(value) <= limit);
    if (ok) {
        bytes = static_cast<uint8_t*>(MEMORY_ALLOC(int32_t(stored)));
        ok = fileRead(bytes, stored);
    }
    // The size query peeks at kFfsPeekSize bytes, which may run past a
    // shorter entry: such entries are left to the usual read, so that the
    // first bytes looked at are the same.
    ok = ok && int32_t(value) > 0;
    fileSeek(back);
    if (!ok) {
        if (bytes != nullptr) MEMORY_FREE(&bytes, int32_t(stored));
        return 0;
    }
    *storedBytes = bytes;
    *storedSize = stored;
    *size = int32_t(value);
    return 1;
}

// ---- File-system fall-back ---------------------------------------------

int plainFileSize(const char* name, int32_t* size) {
#if defined(_WIN32)
    struct _stati64 st;
    if (_stati64(name, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return 0;
#else
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
#endif
    if (st.st_size < 0 || uint64_t(st.st_size) > uint64_t(INT32_MAX)) {
        debugPrint("File '%.1000s' is too large to read\n", name);
        return 0;
    }
    *size = int32_t(st.st_size);
    return 1;
}

int plainReadFile(const char* name, void* buffer, int32_t size) {
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return 0;
    const int ok = size >= 0 && std::fread(buffer, 1, size_t(size), f) == size_t(size);
    if (!ok) debugPrint("Unable to read from file '%.1000s'\n", name);
    std::fclose(f);
    return ok;
}

// Refuses the header just read: logs nothing more, closes, fails.
int refuseOpen() {
    closeFile();
    reader.count = 0;
    reader.flags = 0;
    return 0;
}

// ---- Finding the archive and checking its integrity ----------------------

// Finds the trailer in front of `end` (where a signed file's certificate
// table begins, else the file's size) and the tag it points at. Signing an
// archive of an older tool may have put up to 7 zero bytes of padding in
// front of the table; those are skipped. Sets *start and moves *end to just
// behind the trailer.
int findTrailer(const char* path, bool isSigned, uint64_t* end, uint64_t* start) {
    uint32_t firstTrailer = 0;
    bool anyValid = false;
    const uint64_t dataEnd = *end;
    for (uint64_t skip = 0; skip <= (isSigned ? kFfsFileAlignment - 1 : 0) && skip + kFfsTrailerSize <= dataEnd;
         ++skip) {
        const uint64_t at = dataEnd - skip;
        uint8_t pad = 0;
        if (skip > 0 && (!fileSeek(at) || !fileRead(&pad, 1) || pad != 0)) break;
        uint32_t trailer = 0;
        uint8_t tag[kFfsTagSize] = {0, 0, 0, 0};
        if (!fileSeek(at - kFfsTrailerSize) || !fileReadLe32(&trailer)) break;
        if (skip == 0) firstTrailer = trailer;
        if (!ffsTrailerValid(trailer, at)) continue;
        anyValid = true;
        if (fileSeek(trailer) && fileRead(tag, kFfsTagSize) && ffsHasTag(tag, kFfsTagSize, kFfsArchiveTag)) {
            *start = trailer;
            *end = at;
            return 1;
        }
    }
    if (!anyValid) {
        debugPrint("File '%.1000s' doesn't contain FFS data!\n", path);
    } else {
        debugPrint("FFS Does not contain proper tag (Read %d from %d)!!!\n", int(firstTrailer),
                   int(uint32_t(dataEnd - kFfsTrailerSize)));
    }
    return 0;
}

const char* const kRegionNames[] = {"stub", "header or directory", "entries"};

// Keeps the outcome of the integrity check; whether the open goes on.
// `inspecting` (ffsOpenInspect only) lets a failed check pass.
int integrityResult(FfsIntegrity outcome, bool inspecting) {
    reader.integrity = outcome;
    return outcome == kFfsNoRecord || outcome == kFfsIntact || inspecting;
}

// The integrity check: the record just before the trailer, demanded by its
// tag there or by FFS_FLAG_INTEGRITY, and every byte in front of it read
// once under the CRC of its region. An archive with neither is one of an
// older tool and opens unchecked.
int checkIntegrity(const char* path, uint64_t start, uint64_t end, const FfsPeLayout& pe, bool inspecting) {
    uint64_t recordAt = 0;
    uint8_t bytes[kFfsRecordSize + kFfsTrailerSize] = {};
    const bool hasTrailer = ffsNeedsTrailer(start);
    const bool placed = ffsRecordPosition(start, end, reader.count, &recordAt);
    FfsIntegrityRecord record = {};
    const bool tagged = placed && fileSeek(recordAt) &&
                        fileRead(bytes, kFfsRecordSize + (hasTrailer ? kFfsTrailerSize : 0)) &&
                        ffsReadRecord(bytes, &record);
    if (!tagged && !(reader.flags & FFS_FLAG_INTEGRITY)) {
        debugPrint("FFS: '%.1000s' has no integrity record; its data are not checked\n", path);
        return integrityResult(kFfsNoRecord, inspecting);
    }
    if (!tagged || record.size != kFfsRecordSize || record.start != start ||
        record.recordCrc != ffsRecordCrc(bytes, hasTrailer ? bytes + kFfsRecordSize : nullptr)) {
        debugPrint("FFS: Integrity record of '%.1000s' missing or damaged\n", path);
        return integrityResult(kFfsRecordDamaged, inspecting);
    }
    const bool isSigned = ffsIsSigned(pe);
    const uint64_t bounds[] = {start, start + kFfsHeaderSize + uint64_t(kFfsDirEntrySize) * reader.count, recordAt};
    const uint32_t expected[] = {isSigned ? record.signedStubCrc : record.stubCrc, record.headCrc, record.bodyCrc};
    uint32_t crc[3] = {0, 0, 0};
    const uint32_t chunkSize = 1u << 16;
    uint8_t* chunk = static_cast<uint8_t*>(MEMORY_ALLOC(int32_t(chunkSize)));
    uint64_t at = 0;
    int ok = fileSeek(0);
    for (int region = 0; ok && region < 3; ++region) {
        while (at < bounds[region]) {
            const uint32_t n = uint32_t(bounds[region] - at < chunkSize ? bounds[region] - at : chunkSize);
            if (!fileRead(chunk, n)) {
                ok = 0;
                break;
            }
            if (region == 0 && isSigned) ffsMaskSigningFields(pe, at, chunk, n);
            crc[region] = crc32Continue(crc[region], chunk, n);
            at += n;
        }
    }
    MEMORY_FREE(&chunk, int32_t(chunkSize));
    if (!ok) {
        debugPrint("FFS: Integrity check could not read '%.1000s'\n", path);
        return integrityResult(kFfsRecordDamaged, inspecting);
    }
    for (int region = 0; region < 3; ++region) {
        if (crc[region] != expected[region]) {
            debugPrint("FFS: Integrity check failed in '%.1000s': %s damaged\n", path, kRegionNames[region]);
            return integrityResult(FfsIntegrity(kFfsStubDamaged + region), inspecting);
        }
    }
    return integrityResult(kFfsIntact, inspecting);
}

// ---- Opening: the steps of ffsOpen ----------------------------------------

// Opens the file and learns its size; refuses while an archive is open.
int openFile(const char* path) {
    if (reader.directory != nullptr) {
        debugPrint("FFS: Archive already open, '%.1000s' not opened\n", path);
        return 0;
    }
    cmp2Create();
    reader.integrity = kFfsNoRecord;
    reader.file = std::fopen(path, "rb");
    reader.position = reader.streamPosition = 0;
    if (reader.file == nullptr) {
        debugPrint("Couldn't open flat file '%.1000s'!\n", path);
        return 0;
    }
    uint64_t fileSize = 0;
    if (!fileSizeOfOpenFile(&fileSize)) {
        debugPrint("File '%.1000s' doesn't contain FFS data!\n", path);
        return refuseOpen();
    }
    reader.fileSize = fileSize;
    return 1;
}

// Where the archive's header lies: at position 0 (a bare archive) or where
// the trailer says. The PE headers say whether the file is signed, and so
// where its own data end; an archive at position 0 is no program and never
// signed. Sets *end to where the archive's data end.
int locateArchive(const char* path, FfsPeLayout* pe, uint64_t* start, uint64_t* end) {
    uint8_t head[kFfsPeHeadSize];
    const uint32_t headSize = uint32_t(reader.fileSize < kFfsPeHeadSize ? reader.fileSize : kFfsPeHeadSize);
    *start = 0;
    *end = reader.fileSize;
    if (!fileRead(head, headSize)) {
        debugPrint("FFS: Can't read the head of '%.1000s'\n", path);
        return 0;
    }
    if (ffsHasTag(head, headSize, kFfsArchiveTag)) return 1;
    *pe = ffsPeLayoutOf(head, headSize);
    if (!ffsDataEnd(*pe, reader.fileSize, end)) {
        debugPrint("FFS: Certificate table of '%.1000s' doesn't end the file (offset %u, %u bytes)\n", path,
                   unsigned(pe->certificateOffset), unsigned(pe->certificateSize));
        return 0;
    }
    return findTrailer(path, ffsIsSigned(*pe), end, start);
}

// Reads the header at `start`: the entry count, its complement and the
// flags. Refuses a directory that can't be there: no entries, more than the
// search can address, or more than fits in front of `end`.
int readHeader(const char* path, uint64_t start, uint64_t end, uint32_t* count, uint32_t* flags) {
    uint32_t complement = 0;
    if (!fileSeek(start + kFfsTagSize)) return 0;
    if (!fileReadLe32(count) || !fileReadLe32(&complement) || !fileReadLe32(flags)) {
        debugPrint("FFS: Header cut short in '%.1000s'\n", path);
        return 0;
    }
    if (*count != ~complement) {
        debugPrint("FFS: CMatch Fail %d != %d\n", int(*count), int(~complement));
        return 0;
    }
    if (*count == 0 || *count > kFfsMaxEntries || end < start + kFfsHeaderSize ||
        uint64_t(*count) * kFfsDirEntrySize > end - start - kFfsHeaderSize) {
        debugPrint("FFS: Directory of %u entries doesn't fit in '%.1000s'\n", unsigned(*count), path);
        return 0;
    }
    return 1;
}

// Reads the directory of `count` records behind the header into a tracked
// block of count * kFfsDirEntrySize bytes, or returns null. Records are
// stored little-endian; they are decoded in place.
FfsDirEntry* readDirectory(const char* path, uint32_t count) {
    const int32_t directoryBytes = int32_t(count * kFfsDirEntrySize);
    uint8_t* raw = static_cast<uint8_t*>(MEMORY_ALLOC(directoryBytes));
    if (!fileRead(raw, uint32_t(directoryBytes))) {
        MEMORY_FREE(&raw, directoryBytes);
        debugPrint("FFS: Directory cut short in '%.1000s'\n", path);
        return nullptr;
    }
    FfsDirEntry* directory = reinterpret_cast<FfsDirEntry*>(raw);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t nameCrc = readLe32(raw + i * kFfsDirEntrySize);
        const uint32_t offset = readLe32(raw + i * kFfsDirEntrySize + 4);
        directory[i].nameCrc = nameCrc;
        directory[i].offset = offset;
    }
    return directory;
}

// ffsOpen and ffsOpenInspect: the file, the archive's place in it, its
// header and directory, the integrity check (`inspecting` lets a failed
// one pass).
int openArchive(const char* path, bool inspecting) {
    CHECK_POINTER(path);
    if (!openFile(path)) return 0;
    FfsPeLayout pe = {false, 0, 0, 0, 0, 0};
    uint64_t start = 0, end = 0;
    uint32_t count = 0, flags = 0;
    if (!locateArchive(path, &pe, &start, &end) || !readHeader(path, start, end, &count, &flags)) {
        return refuseOpen();
    }
    FfsDirEntry* directory = readDirectory(path, count);
    if (directory == nullptr) return refuseOpen();
    reader.count = count;
    reader.flags = flags;
    if (!checkIntegrity(path, start, end, pe, inspecting)) {
        MEMORY_FREE(&directory, int32_t(count * kFfsDirEntrySize));
        return refuseOpen();
    }
    // Entries lie in front of the record and the trailer; a record or size
    // pointing at those or at a signature is damage like one outside.
    reader.fileSize = end;
    reader.directory = directory;
    fileSeek(start + kFfsHeaderSize + count * kFfsDirEntrySize);
    debugPrint("Flat/Fast File System Initialized...\n");
    return 1;
}

}  // namespace

int ffsCodedType(const void* bytes, uint32_t length) {
    const FfsStoredType type = ffsStoredType(bytes, length);
    return type == kFfsParts ? 0 : int(type);
}

int ffsCodedSize(int type, const void* bytes, uint32_t length, uint32_t* size) {
    if (bytes == nullptr || length < kFfsStreamHeaderSize || type < kFfsType1 || type > kFfsType3) return 0;
    *size = ffsStreamSize(FfsStoredType(type), static_cast<const uint8_t*>(bytes));
    return 1;
}

int ffsDecodeCoded(int type, const void* bytes, uint32_t length, void* output, int32_t size, Cmp2State* cmp2,
                   Cmp3State* cmp3) {
    if (type == 1) return cmp1Decompress(bytes, length, output, uint32_t(size)) ? 1 : 0;
    if (type == 2) {
        return (cmp2 != nullptr ? cmp2DecompressWith(cmp2, bytes, length, output, uint32_t(size))
                                : cmp2Decompress(bytes, length, output, uint32_t(size)))
                   ? 1
                   : 0;
    }
    if (cmp3 != nullptr) return cmp3Decompress(cmp3, bytes, length, output, uint32_t(size)) ? 1 : 0;
    Cmp3State* state = static_cast<Cmp3State*>(MEMORY_ALLOC(int32_t(sizeof(Cmp3State))));
    const int ok = cmp3Decompress(state, bytes, length, output, uint32_t(size));
    MEMORY_FREE(&state, int32_t(sizeof(Cmp3State)));
    return ok ? 1 : 0;
}

int ffsNameHash(const char* name, uint32_t* crc) {
    CHECK_POINTER(name);
    CHECK_POINTER(crc);
    char copy[kFfsNameSize];
    if (!stringCopy(copy, name)) {
        debugPrint("FFS: Name too long (%d characters)\n", int(stringLength(name)));
        return 0;
    }
    if (reader.flags & FFS_FLAG_NOCASE) stringUpper(copy);
    *crc = crc32(copy, size_t(stringLength(copy)));
    return 1;
}

int ffsOpen(const char* path) {
    return openArchive(path, false);
}

int ffsOpenInspect(const char* path) {
    return openArchive(path, true);
}

FfsIntegrity ffsIntegrity() { return reader.integrity; }

int ffsClose() {
    if (reader.directory != nullptr) {
        closeFile();
        MEMORY_FREE(&reader.directory, int32_t(reader.count * kFfsDirEntrySize));
    }
    dropBlock();
    reader.count = 0;
    reader.flags = 0;
    cmp2Destroy();
    debugPrint("Flat/Fast File System Removed...\n");
    return 1;
}

int ffsFileSize(const char* name, int32_t* size) {
    CHECK_POINTER(name);
    CHECK_POINTER(size);
    if (reader.directory == nullptr) return plainFileSize(name, size);
    uint32_t crc = 0, stored = 0;
    if (!ffsNameHash(name, &crc)) return 0;
    return sizeOfEntry(crc, &stored, size);
}

void ffsSetBlockSource(FfsBlockSource source) { blockSource = source; }

int ffsReadFilePieces(const char* name, int32_t size, FfsPieceWriter write, void* context) {
    CHECK_POINTER(name);
    CHECK_POINTER(reinterpret_cast<const void*>(write));
    if (reader.directory == nullptr) return plainReadFilePieces(name, size, write, context);
    uint32_t crc = 0;
    if (!ffsNameHash(name, &crc)) return 0;
    return readEntryPieces(crc, name, size, write, context);
}

int ffsReadFile(const char* name, void* buffer, int32_t size) {
    CHECK_POINTER(name);
    CHECK_POINTER(buffer);
    if (reader.directory == nullptr) return plainReadFile(name, buffer, size);
    uint32_t crc = 0;
    if (!ffsNameHash(name, &crc)) return 0;
    return readEntry(crc, name, buffer, size);
}

int ffsReadStoredQuietly(const char* name, int64_t limit, uint8_t** stored, uint32_t* storedSize, int32_t* size) {
    CHECK_POINTER(name);
    if (reader.directory == nullptr) return 0;
    char copy[kFfsNameSize];
    if (stringLength(name) >= kFfsNameSize || !stringCopy(copy, name)) return 0;
    if (reader.flags & FFS_FLAG_NOCASE) stringUpper(copy);
    return readStoredQuietly(crc32(copy, size_t(stringLength(copy))), limit, stored, storedSize, size);
}

int ffsBlockSizeQuietly(uint32_t number, uint32_t* storedSize, int32_t* size) {
    CHECK_POINTER(storedSize);
    CHECK_POINTER(size);
    uint64_t back = 0;
    if (reader.directory == nullptr || !fileTell(&back)) return 0;
    char name[kFfsBlockNameSize];
    ffsBlockName(number, name);
    uint32_t crc = 0, stored = 0, value = 0;
    bool parts = false;
    const int ok = ffsNameHash(name, &crc) && sizeQuietly(crc, &stored, &value, &parts) && !parts;
    fileSeek(back);
    if (!ok) return 0;
    *storedSize = stored;
    *size = int32_t(value);
    return 1;
}

uint64_t ffsBytesRead() { return reader.bytesRead; }

int ffsReadBlockQuietly(uint32_t number, uint8_t** stored, uint32_t* storedSize, int32_t* size) {
    CHECK_POINTER(stored);
    if (reader.directory == nullptr) return 0;
    char name[kFfsBlockNameSize];
    ffsBlockName(number, name);
    if (!ffsReadStoredQuietly(name, INT64_MAX, stored, storedSize, size)) return 0;  // blocks keep their own budget
    if (ffsHasTag(*stored, *storedSize, kFfsPartsTag)) {
        MEMORY_FREE(stored, int32_t(*storedSize));
        return 0;
    }
    return 1;
}

uint32_t ffsEntryCount() {
    return reader.directory != nullptr ? reader.count : 0;
}

int ffsEntryAt(uint32_t index, uint32_t* nameCrc, uint32_t* offset) {
    CHECK_POINTER(nameCrc);
    CHECK_POINTER(offset);
    if (reader.directory == nullptr || index >= reader.count) return 0;
    *nameCrc = reader.directory[index].nameCrc;
    *offset = reader.directory[index].offset;
    return 1;
}

uint32_t ffsFlags() {
    return reader.flags;
}

int ffsEntryInfo(uint32_t nameCrc, uint32_t* storedSize, int32_t* size) {
    CHECK_POINTER(storedSize);
    CHECK_POINTER(size);
    return sizeOfEntry(nameCrc, storedSize, size);
}

int ffsReadStored(uint32_t nameCrc, void* buffer, uint32_t storedSize) {
    CHECK_POINTER(buffer);
    uint32_t stored = 0;
    if (!ffsLocate(nameCrc, &stored)) return 0;
    if (stored != storedSize) {
        debugPrint("Incompatible sizes (%d != %d)\n", int(stored), int(storedSize));
        return 0;
    }
    if (!fileRead(buffer, stored)) {
        debugPrint("Unable to read from file '%08x'\n", unsigned(nameCrc));
        return 0;
    }
    return 1;
}

int ffsFileSizeCrc(uint32_t nameCrc, int32_t* size) {
    CHECK_POINTER(size);
    uint32_t stored = 0;
    return sizeOfEntry(nameCrc, &stored, size);
}

int ffsReadFileCrc(uint32_t nameCrc, void* buffer, int32_t size) {
    CHECK_POINTER(buffer);
    char name[16];
    stringFormat(name, sizeof name, "%08x", unsigned(nameCrc));
    return readEntry(nameCrc, name, buffer, size);
}

int ffsReadFileCrcPieces(uint32_t nameCrc, int32_t size, FfsPieceWriter write, void* context) {
    CHECK_POINTER(reinterpret_cast<const void*>(write));
    char name[16];
    stringFormat(name, sizeof name, "%08x", unsigned(nameCrc));
    return readEntryPieces(nameCrc, name, size, write, context);
}
