// The archive writer: stub bytes, then the archive laid out as ffs-format.h
// draws it, then the integrity record and the trailer behind a non-empty
// stub. Behind the last entry comes padding when it is shorter than the
// reader's 16-byte peek, and more so that the file ends on 8 bytes.
//
// Offsets count from the first byte of the stub, so the archive can only be
// used where it was written: behind exactly this stub.
#include "ffs-writer/ffs-writer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/core.h"

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t bytes[4];
    writeLe32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}

StoredKind kindOf(FfsStoredType type) {
    return type == kFfsType1   ? StoredKind::type1
           : type == kFfsType2 ? StoredKind::type2
           : type == kFfsType3 ? StoredKind::type3
           : type == kFfsParts ? StoredKind::parts
                               : StoredKind::plain;
}

struct Placed {
    uint32_t crc;
    const ArchiveEntry* entry;
    StoredKind kind;  // resolved: never detect
};

bool fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

// Checks a compressed stream's header: its tag and a decoded size the
// decoders accept (positive as a signed 32-bit number).
bool checkStream(const ArchiveEntry& e, StoredKind kind, std::string& error) {
    const std::vector<uint8_t>& s = e.stored;
    const FfsStoredType type = kind == StoredKind::type1 ? kFfsType1 : kind == StoredKind::type2 ? kFfsType2 : kFfsType3;
    const char* name = kind == StoredKind::type1 ? "type-1" : kind == StoredKind::type2 ? "type-2" : "type-3";
    if (ffsStoredType(s.data(), s.size()) != type) {
        return fail(error, "entry '" + e.name + "' is not a " + name + " stream (tag missing)");
    }
    if (s.size() < kFfsStreamHeaderSize) {
        return fail(error, "entry '" + e.name + "': " + name + " stream cut short in its header");
    }
    int32_t size = static_cast<int32_t>(ffsStreamSize(type, s.data()));
    if (size <= 0) {
        return fail(error, "entry '" + e.name + "': " + name + " stream announces no data");
    }
    return true;
}

// Appends to an image that ends with the archive's last entry (or its
// padding) the zero bytes that end the file on kFfsFileAlignment, the
// integrity record and the trailer; sets FFS_FLAG_INTEGRITY first, since
// the header's CRC covers the flags.
void sealImage(std::vector<uint8_t>& image, size_t start) {
    const bool trailer = ffsNeedsTrailer(start);
    const size_t tail = kFfsRecordSize + (trailer ? kFfsTrailerSize : 0);
    const size_t padding = (kFfsFileAlignment - (image.size() + tail) % kFfsFileAlignment) % kFfsFileAlignment;
    image.insert(image.end(), padding, uint8_t(0));
    const size_t flagsAt = start + 12;
    writeLe32(&image[flagsAt], readLe32(&image[flagsAt]) | FFS_FLAG_INTEGRITY);

    const uint32_t count = readLe32(&image[start + 4]);
    const size_t headEnd = start + kFfsHeaderSize + size_t(kFfsDirEntrySize) * count;
    std::vector<uint8_t> masked(image.begin(), image.begin() + long(start));
    ffsMaskSigningFields(ffsPeLayoutOf(masked.data(), masked.size()), 0, masked.data(), masked.size());
    FfsIntegrityRecord record = {};
    record.size = kFfsRecordSize;
    record.start = uint32_t(start);
    record.stubCrc = crc32(image.data(), start);
    record.signedStubCrc = crc32(masked.data(), masked.size());
    record.headCrc = crc32(image.data() + start, headEnd - start);
    record.bodyCrc = crc32(image.data() + headEnd, image.size() - headEnd);
    uint8_t bytes[kFfsRecordSize + kFfsTrailerSize];
    writeLe32(bytes + kFfsRecordSize, uint32_t(start));
    ffsWriteRecord(record, trailer ? bytes + kFfsRecordSize : nullptr, bytes);
    image.insert(image.end(), bytes, bytes + tail);
}

}  // namespace

uint32_t archiveNameCrc(const std::string& name, uint32_t flags) {
    std::string hashed = name;
    if (flags & FFS_FLAG_NOCASE) {
        // The reader's upper-casing: only 'a'..'z' change.
        for (char& c : hashed) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
    }
    return crc32(hashed.data(), hashed.size());
}

bool writeArchive(const std::vector<uint8_t>& stub, std::vector<ArchiveEntry> entries,
                  uint32_t flags, std::vector<uint8_t>& out, std::string& error) {
    if (entries.empty()) return fail(error, "an archive needs at least one entry");
    if (entries.size() > kFfsMaxEntries) {
        return fail(error, "too many entries: " + std::to_string(entries.size()) +
                               " (the reader finds at most 65535)");
    }
    if (ffsHasTag(stub.data(), stub.size(), kFfsArchiveTag)) {
        return fail(error, "the stub begins with \"" FFS_ARCHIVE_TAG "\" and would be read as the archive");
    }

    std::vector<Placed> placed;
    placed.reserve(entries.size());
    for (const ArchiveEntry& e : entries) {
        if (e.name.empty()) return fail(error, "an entry has an empty name");
        if (e.name.find('\0') != std::string::npos) {
            return fail(error, "entry name contains a zero byte");
        }
        if (e.name.size() > size_t(kFfsNameSize - 1)) {
            return fail(error, "entry name longer than 319 bytes: '" + e.name.substr(0, 40) + "...'");
        }
        if (e.stored.empty()) {
            return fail(error, "entry '" + e.name + "' is empty (the reader takes an empty entry for a missing one)");
        }
        if (e.stored.size() > UINT32_MAX) {
            return fail(error, "entry '" + e.name + "' is larger than 4 GiB");
        }
        StoredKind kind = e.kind;
        if (kind == StoredKind::detect) {
            kind = kindOf(ffsStoredType(e.stored.data(), e.stored.size()));
        }
        if (kind == StoredKind::plain) {
            if (ffsIsStream(e.stored.data(), e.stored.size())) {
                return fail(error, "plain entry '" + e.name +
                                       "' begins with \"" FFS_TYPE1_TAG "\" or \"" FFS_TYPE2_TAG "\" and would be read as compressed; store it compressed");
            }
        } else if (kind == StoredKind::parts) {
            uint32_t parts = 0;
            if (!ffsPartsValid(e.stored.data(), e.stored.size(), &parts)) {
                return fail(error, "entry '" + e.name + "' is not a sound parts record");
            }
        } else if (!checkStream(e, kind, error)) {
            return false;
        }
        placed.push_back(Placed{archiveNameCrc(e.name, flags), &e, kind});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.crc < b.crc; });
    for (size_t k = 1; k < placed.size(); ++k) {
        if (placed[k].crc == placed[k - 1].crc) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(placed[k].crc));
            const std::string& a = placed[k - 1].entry->name;
            const std::string& b = placed[k].entry->name;
            if (a == b) return fail(error, "entry '" + a + "' appears twice");
            return fail(error, "entries '" + a + "' and '" + b + "' have the same name CRC " + hex);
        }
    }

    // Sizes: every offset, every stored size and the trailer are 32-bit.
    const uint64_t start = stub.size();
    uint64_t total = start + kFfsHeaderSize + kFfsDirEntrySize * uint64_t(placed.size());
    for (const Placed& p : placed) total += kFfsEntryHeaderSize + p.entry->stored.size();
    const size_t lastSize = placed.back().entry->stored.size();
    const size_t padding = lastSize < size_t(kFfsPeekSize) ? size_t(kFfsPeekSize) - lastSize : 0;
    total += padding + kFfsFileAlignment + kFfsRecordSize;
    const bool trailer = ffsNeedsTrailer(start);
    if (trailer) total += kFfsTrailerSize;
    if (total > UINT32_MAX) {
        return fail(error, "the installer would be larger than 4 GiB (" + std::to_string(total) + " bytes)");
    }

    std::vector<uint8_t> image;
    image.reserve(static_cast<size_t>(total));
    image.insert(image.end(), stub.begin(), stub.end());
    const uint32_t count = static_cast<uint32_t>(placed.size());
    image.insert(image.end(), kFfsArchiveTag, kFfsArchiveTag + kFfsTagSize);
    put32(image, count);
    put32(image, ~count);
    put32(image, flags);
    uint64_t offset = start + kFfsHeaderSize + kFfsDirEntrySize * uint64_t(count);
    for (const Placed& p : placed) {
        put32(image, p.crc);
        put32(image, static_cast<uint32_t>(offset));
        offset += kFfsEntryHeaderSize + p.entry->stored.size();
    }
    std::vector<size_t> storedAt;
    storedAt.reserve(placed.size());
    for (const Placed& p : placed) {
        put32(image, p.crc);
        put32(image, static_cast<uint32_t>(p.entry->stored.size()));
        storedAt.push_back(image.size());
        image.insert(image.end(), p.entry->stored.begin(), p.entry->stored.end());
    }
    image.insert(image.end(), padding, uint8_t(0));
    sealImage(image, start);

    // The size query looks at 16 bytes from an entry's start, which for an
    // entry of fewer than 4 bytes reach into the next header: a short plain
    // entry must not form a tag with them either.
    for (size_t k = 0; k < placed.size(); ++k) {
        if (placed[k].kind != StoredKind::plain) continue;
        if (ffsIsStream(image.data() + storedAt[k], image.size() - storedAt[k])) {
            return fail(error, "plain entry '" + placed[k].entry->name +
                                   "' reads as \"" FFS_TYPE1_TAG "\" or \"" FFS_TYPE2_TAG "\" together with the bytes behind it; store it compressed");
        }
    }

    out.insert(out.end(), image.begin(), image.end());
    return true;
}

size_t archiveDataEnd(const std::vector<uint8_t>& file) {
    if (ffsHasTag(file.data(), file.size(), kFfsArchiveTag)) return file.size();
    uint64_t end = 0;
    const FfsPeLayout pe = ffsPeLayoutOf(file.data(), std::min(file.size(), size_t(kFfsPeHeadSize)));
    return ffsDataEnd(pe, file.size(), &end) ? size_t(end) : 0;
}

size_t archiveStartOf(const std::vector<uint8_t>& file) {
    if (file.size() < kFfsTagSize + kFfsHeaderSize) return 0;
    if (ffsHasTag(file.data(), file.size(), kFfsArchiveTag)) return 0;
    const size_t n = archiveDataEnd(file);
    if (n < kFfsTagSize + kFfsHeaderSize) return 0;
    const uint32_t start = readLe32(&file[n - kFfsTrailerSize]);
    // The tag must lie before the trailer itself.
    if (!ffsTrailerValid(start, n - kFfsTrailerSize)) return 0;
    if (!ffsHasTag(&file[start], n - start, kFfsArchiveTag)) return 0;
    return start;
}

bool carriesArchive(const std::vector<uint8_t>& file) {
    return archiveStartOf(file) != 0 || ffsHasTag(file.data(), file.size(), kFfsArchiveTag);
}

bool resealArchive(std::vector<uint8_t>& file, std::string& error) {
    const size_t start = archiveStartOf(file);
    if (start == 0) return fail(error, "no archive behind a stub found");
    const FfsPeLayout pe = ffsPeLayoutOf(file.data(), std::min(file.size(), size_t(kFfsPeHeadSize)));
    if (ffsIsSigned(pe)) return fail(error, "the file is signed");
    size_t end = file.size() - kFfsTrailerSize;
    const uint32_t count = readLe32(&file[start + 4]);
    uint64_t recordAt = 0;
    FfsIntegrityRecord record = {};
    if (ffsRecordPosition(start, file.size(), count, &recordAt) && ffsReadRecord(&file[size_t(recordAt)], &record)) {
        end = size_t(recordAt);
    }
    file.resize(end);
    sealImage(file, start);
    return true;
}
