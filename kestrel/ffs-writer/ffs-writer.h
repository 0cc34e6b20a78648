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

// Appends stub + archive + integrity record + trailer (the trailer only
// when the stub is not empty) to `out`, the whole a multiple of 8 bytes. Returns false with a message in `error` on two names with
// the same CRC, a plain entry that begins with a stream tag, an empty
// entry, or sizes beyond the 32-bit format. A last plain entry shorter than
// the reader's 16-byte peek is padded behind it so it can still be sized.
//
// Also refused, because the reader could not use the result: no entries
// (its directory allocation of 0 bytes is fatal), more than 65,535 entries,
// an empty name, a name with a zero byte or longer than 319 bytes, a stream
// whose header is cut short or announces a size of 0 or less, a stream of
// another kind than `kind` says, and a stub that itself begins with the archive tag
// (the reader would take the stub for the archive). On failure `out` is
// left as it was.
bool writeArchive(const std::vector<uint8_t>& stub, std::vector<ArchiveEntry> entries,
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
