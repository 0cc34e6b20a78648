// The archive writer: an archive of named entries appended to a stub of any
// size (possibly empty), with the directory sorted by name CRC, absolute
// offsets and the 4-byte trailer. The layout is ffs-format.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffs/ffs-format.h"

constexpr uint32_t kArchiveDefaultFlags = FFS_FLAG_NOCASE | FFS_FLAG_COMPRESSION;  // 0x6

// What an entry's stored bytes are. The reader tells them apart by their
// first four bytes only, so a plain file must not begin with a stream's tag.
enum class StoredKind : uint8_t {
    detect,  // taken from the tag (ffsStoredType)
    plain,   // the file's own bytes; refused if they would read as a stream
    type1,   // an encodeType1 stream
    type2,   // an encodeType2 stream
    type3,   // an encodeType3 stream
    parts,   // a parts record: the file is made of parts of blocks
};

struct ArchiveEntry {
    std::string name;             // as the installer asks for it
    std::vector<uint8_t> stored;  // the stored bytes: plain content or an FFC stream
    StoredKind kind = StoredKind::detect;  // pass `plain` for a file's own bytes
};

// CRC of a name as the reader hashes it (upper-cased when flags has 0x2).
uint32_t archiveNameCrc(const std::string& name, uint32_t flags);

// ---- Writing an archive one entry at a time --------------------------------
//
// The archive is written front to back: the stub, the header and a
// directory of zeros, then the entries in directory order (by name CRC), each
// handed over once and not kept; finish() writes the directory over its
// zeros, the padding, the integrity record and the trailer. Memory stays at
// the stub and 8 bytes per entry, whatever the entries' sizes.

// Where the archive's bytes go: appended at the end, or written over bytes
// already appended (the directory, at finish).
struct ArchiveSink {
    virtual ~ArchiveSink() = default;
    virtual bool append(const uint8_t* bytes, size_t size) = 0;
    virtual bool overwrite(uint64_t at, const uint8_t* bytes, size_t size) = 0;
};

// The names of an archive in the order it stores them (by name CRC), checked
// before anything is written: at least one name and at most kFfsMaxEntries,
// none empty, none with a zero byte or longer than kFfsNameSize - 1 bytes,
// no two with the same CRC. False with a message naming the limit and the
// name. `order[k]` is the index in `names` of the k-th stored entry.
bool planArchive(const std::vector<std::string>& names, uint32_t flags, std::vector<size_t>& order,
                 std::string& error);

class ArchiveWriter {
public:
    // Writes the stub, the header and the directory's place. `names` in
    // the order of planArchive (already checked). The stub must not begin
    // with the archive tag (the reader would take it for the archive).
    bool begin(ArchiveSink& sink, const std::vector<uint8_t>& stub, const std::vector<std::string>& names,
               uint32_t flags, std::string& error);
    // The next entry in planned order. Refuses an empty entry, a plain one
    // that would read as a stream (also together with the bytes behind a
    // short one), a stream whose header is cut short, announces 0 bytes or
    // is of another kind than `kind` says, and an entry with which the file
    // would pass 4 GiB (its offsets and sizes are 32-bit): the message names
    // the entry.
    bool add(const uint8_t* stored, size_t size, StoredKind kind, std::string& error);
    // The same for stored bytes read in pieces of at most kPieceSize from
    // `read` (which returns how many it gave, 0 when it can't): an entry of
    // any size passes through one piece's memory.
    static constexpr size_t kPieceSize = size_t(1) << 20;
    bool addFrom(uint64_t size, StoredKind kind, size_t (*read)(void* context, uint8_t* buffer, size_t capacity),
                 void* context, std::string& error);
    // After the last entry: directory, padding, record, trailer.
    bool finish(std::string& error);
    // Bytes appended so far (the stub's included).
    uint64_t size() const { return end_; }

private:
    bool put(const uint8_t* bytes, size_t size, std::string& error);
    ArchiveSink* sink_ = nullptr;
    std::vector<uint8_t> stub_;
    std::vector<std::string> names_;
    std::vector<uint32_t> crcs_;
    std::vector<uint32_t> offsets_;
    uint32_t flags_ = 0;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    uint32_t bodyCrc_ = 0;
    size_t next_ = 0;
    size_t lastSize_ = 0;
    // A plain entry of fewer than 4 bytes, which the size query reads
    // together with the bytes behind it, and the bytes behind it so far.
    std::string shortName_;
    std::vector<uint8_t> shortBytes_;
};

// Appends stub + archive + integrity record + trailer (the trailer only
// when the stub is not empty) to `out`, the whole a multiple of 8 bytes,
// through planArchive and ArchiveWriter: refused for what they refuse (an
// empty archive, too many entries, bad names, two names with the same CRC,
// bad entries, more than 4 GiB). A last plain entry shorter than the
// reader's 16-byte peek is padded behind it so it can still be sized. On
// failure `out` is left as it was.
bool writeArchive(const std::vector<uint8_t>& stub, const std::vector<ArchiveEntry>& entries,
                  uint32_t flags, std::vector<uint8_t>& out, std::string& error);

// Where a file's own data end: its size, or in a signed file where the
// certificate table begins (0 when the PE header names a table that does
// not end the file).
size_t archiveDataEnd(const std::vector<uint8_t>& file);
// Where the archive appended to a file starts, or 0 when the file carries
// none (an archive at position 0 gives 0 too: it has no stub).
size_t archiveStartOf(const std::vector<uint8_t>& file);
// Whether the file is an archive or carries one appended.
bool carriesArchive(const std::vector<uint8_t>& file);

// Writes the integrity record of a file carrying an archive behind a stub
// anew, after a change to the stub (its brand): replaces the record, or
// adds one to an archive of an older tool. The caller has checked the old
// record first; a signed file is refused (its signature would break).
bool resealArchive(std::vector<uint8_t>& file, std::string& error);

// The same questions of a file read in pieces (an installer of up to
// 4 GiB is never held): `read` copies n bytes from offset `at`, false when
// it can't.
struct ImageSource {
    uint64_t size;
    bool (*read)(void* context, uint64_t at, uint8_t* buffer, size_t n);
    void* context;
};
uint64_t archiveDataEnd(const ImageSource& file);
uint64_t archiveStartOf(const ImageSource& file);
bool carriesArchive(const ImageSource& file);
// resealArchive of a file read in pieces: the new file goes to `sink`
// (appended), its stub (the bytes before the archive) replaced by `stub`,
// of the same size; the archive's bytes pass a piece at a time.
bool resealArchive(const ImageSource& file, const std::vector<uint8_t>& stub, ArchiveSink& sink, std::string& error);
