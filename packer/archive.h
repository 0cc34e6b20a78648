// The archive writer: an archive of named entries appended to a stub of any
// size (possibly empty), with the directory sorted by name CRC, absolute
// offsets and the 4-byte trailer. The layout is drawn in doc/archive.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kArchiveDefaultFlags = 0x6;  // names upper-cased, compression used

struct ArchiveEntry {
    std::string name;             // as the installer asks for it
    std::vector<uint8_t> stored;  // the stored bytes: plain content or an FFC stream
};

// CRC of a name as the reader hashes it (upper-cased when flags has 0x2).
uint32_t archiveNameCrc(const std::string& name, uint32_t flags);

// Appends stub + archive + trailer (the trailer only when the stub is not
// empty) to `out`. Returns false with a message in `error` on two names with
// the same CRC, a plain entry that begins with "FFC!" or "FFC@", an empty
// entry, or sizes beyond the 32-bit format. A last plain entry shorter than
// the reader's 16-byte peek is padded behind it so it can still be sized.
bool writeArchive(const std::vector<uint8_t>& stub, std::vector<ArchiveEntry> entries,
                  uint32_t flags, std::vector<uint8_t>& out, std::string& error);
