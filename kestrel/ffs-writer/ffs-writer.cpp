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
#include <cstring>
#include <string>

#include "core/core.h"

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t bytes[4];
    writeLe32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}

// The archive's header: the tag, the entry count, its complement, the flags.
std::vector<uint8_t> archiveHead(uint32_t count, uint32_t flags) {
    // The fields land at fixed places that the rest of the file relies on: the count at byte 4,
    // its complement at 8 and the flags at 12. An archive of 3 entries stores 3 and then
    // 0xFFFFFFFC.
    std::vector<uint8_t> head(kFfsArchiveTag, kFfsArchiveTag + kFfsTagSize);
    put32(head, count);
    put32(head, ~count);
    put32(head, flags);
    return head;
}

// A type that is none of the four named ones counts as plain, so detection has an answer for
// whatever bytes come in.
StoredKind kindOf(FfsStoredType type) {
    return type == kFfsType1   ? StoredKind::type1
           : type == kFfsType2 ? StoredKind::type2
           : type == kFfsType3 ? StoredKind::type3
           : type == kFfsParts ? StoredKind::parts
                               : StoredKind::plain;
}

// Gives false so that a caller can set the message and leave in one statement.
bool fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

// Checks a compressed stream's header: its tag and a decoded size the
// decoders accept (positive as a signed 32-bit number).
bool checkStream(const std::string& entry, const uint8_t* s, size_t n, StoredKind kind, std::string& error) {
    // The caller has already settled detect, plain and parts, so what is neither type1 nor type2
    // here is taken as type-3.
    const FfsStoredType type = kind == StoredKind::type1 ? kFfsType1 : kind == StoredKind::type2 ? kFfsType2 : kFfsType3;
    const char* name = kind == StoredKind::type1 ? "type-1" : kind == StoredKind::type2 ? "type-2" : "type-3";
    if (ffsStoredType(s, n) != type) {
        return fail(error, "entry '" + entry + "' is not a " + name + " stream (tag missing)");
    }
    // Comes before the size is read: a stream can be long enough for its tag and still end before
    // its size field.
    if (n < kFfsStreamHeaderSize) {
        return fail(error, "entry '" + entry + "': " + name + " stream cut short in its header");
    }
    // The cast turns an announced size of 0x80000000 or more into a negative number, so the one
    // comparison below refuses those together with 0.
    int32_t size = static_cast<int32_t>(ffsStreamSize(type, s));
    if (size <= 0) {
        return fail(error, "entry '" + entry + "': " + name + " stream announces no data");
    }
    return true;
}

// The integrity record and the trailer of an image whose bytes up to the
// record are known by their CRCs (the stub's given whole).
void recordBytes(const std::vector<uint8_t>& stub, uint64_t start, uint32_t headCrc, uint32_t bodyCrc,
                 bool trailer, uint8_t (&bytes)[kFfsRecordSize + kFfsTrailerSize]) {
    // The stub gets two CRCs: one of its bytes as they are and one of a copy passed through
    // ffsMaskSigningFields. The masking changes the bytes it is given, so it works on the copy.
    std::vector<uint8_t> masked = stub;
    ffsMaskSigningFields(ffsPeLayoutOf(masked.data(), masked.size()), 0, masked.data(), masked.size());
    FfsIntegrityRecord record = {};
    record.size = kFfsRecordSize;
    record.start = uint32_t(start);
    record.stubCrc = crc32(stub.data(), stub.size());
    record.signedStubCrc = crc32(masked.data(), masked.size());
    record.headCrc = headCrc;
    record.bodyCrc = bodyCrc;
    // The trailer's bytes are filled in before ffsWriteRecord is handed them. They are set even
    // when no trailer is wanted; the callers then append only the record's part of the array.
    writeLe32(bytes + kFfsRecordSize, uint32_t(start));
    ffsWriteRecord(record, trailer ? bytes + kFfsRecordSize : nullptr, bytes);
}

// Zero bytes that end a file on kFfsFileAlignment once `tail` more follow.
size_t alignmentPadding(uint64_t size, size_t tail) {
    // The outer remainder turns a full step into none. With an alignment of 8, a size and tail of
    // 1005 together leave a remainder of 5 and need 3 zeros, while 1008 leaves 0 and needs 0, not
    // 8.
    return size_t((kFfsFileAlignment - (size + tail) % kFfsFileAlignment) % kFfsFileAlignment);
}

// Appends to an image that ends with the archive's last entry (or its
// padding) the zero bytes that end the file on kFfsFileAlignment, the
// integrity record and the trailer; sets FFS_FLAG_INTEGRITY first, since
// the header's CRC covers the flags.
void sealImage(std::vector<uint8_t>& image, size_t start) {
    const bool trailer = ffsNeedsTrailer(start);
    const size_t tail = kFfsRecordSize + (trailer ? kFfsTrailerSize : 0);
    image.insert(image.end(), alignmentPadding(image.size(), tail), uint8_t(0));
    const size_t flagsAt = start + 12;
    writeLe32(&image[flagsAt], readLe32(&image[flagsAt]) | FFS_FLAG_INTEGRITY);

    const uint32_t count = readLe32(&image[start + 4]);
    const size_t headEnd = start + kFfsHeaderSize + size_t(kFfsDirEntrySize) * count;
    const std::vector<uint8_t> stub(image.begin(), image.begin() + long(start));
    uint8_t bytes[kFfsRecordSize + kFfsTrailerSize];
    recordBytes(stub, start, crc32(image.data() + start, headEnd - start),
                crc32(image.data() + headEnd, image.size() - headEnd), trailer, bytes);
    image.insert(image.end(), bytes, bytes + tail);
}

// The whole archive in memory.
struct MemorySink : ArchiveSink {
    // Holds the image from the stub's first byte on, so an offset in the archive is also an index
    // in here.
    std::vector<uint8_t> bytes;
    bool append(const uint8_t* b, size_t n) override {
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
    bool overwrite(uint64_t at, const uint8_t* b, size_t n) override {
        // Written as a subtraction so that a large `at` plus n can't wrap around. Overwriting does
        // not extend the image: the bytes must have been appended before.
        if (at > bytes.size() || n > bytes.size() - at) return false;
        std::copy(b, b + n, bytes.begin() + long(at));
        return true;
    }
};

// Most bytes that follow the last entry: the peek's padding, the alignment,
// the record and the trailer.
constexpr uint64_t kMostTail = kFfsPeekSize + kFfsFileAlignment + kFfsRecordSize + kFfsTrailerSize;

}  // namespace

// The CRC an entry is filed under, in the directory and in its own header. It depends on
// FFS_FLAG_NOCASE, so planning and writing must be given the same flags, or the order planned is
// not the order of the CRCs written.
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

// Fills `order` with indices into `names`, sorted by name CRC, and refuses what the format can't
// tell apart. When it fails `order` is empty. The caller passes the names to ArchiveWriter::begin
// in this order and adds the entries in the same one.
bool planArchive(const std::vector<std::string>& names, uint32_t flags, std::vector<size_t>& order,
                 std::string& error) {
    order.clear();
    if (names.empty()) return fail(error, "an archive needs at least one entry");
    if (names.size() > kFfsMaxEntries) {
        return fail(error, "too many entries: " + std::to_string(names.size()) + ", from '" +
                               names[kFfsMaxEntries] + "' on (the archive holds at most 65535)");
    }
    std::vector<uint32_t> crcs;
    crcs.reserve(names.size());
    for (const std::string& name : names) {
        if (name.empty()) return fail(error, "an entry has an empty name");
        if (name.find('\0') != std::string::npos) return fail(error, "entry name contains a zero byte");
        if (name.size() > size_t(kFfsNameSize - 1)) {
            return fail(error, "entry name longer than 319 bytes (the archive's limit): '" + name.substr(0, 40) +
                                   "...'");
        }
        crcs.push_back(archiveNameCrc(name, flags));
    }
    order.resize(names.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Equal CRCs end up side by side, so comparing neighbours is enough to find every clash. The
    // stable sort keeps the given order among them, so the message names the earlier entry first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return crcs[a] < crcs[b]; });
    for (size_t k = 1; k < order.size(); ++k) {
        if (crcs[order[k]] != crcs[order[k - 1]]) continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crcs[order[k]]));
        // References into `names`, not into `order`, so they outlive the clear below.
        const std::string& a = names[order[k - 1]];
        const std::string& b = names[order[k]];
        order.clear();
        // The same name twice gets a message of its own. With FFS_FLAG_NOCASE, "a.txt" and "A.txt"
        // also share a CRC, but as different strings they are reported by the message after this
        // one.
        if (a == b) return fail(error, "entry '" + a + "' appears twice");
        return fail(error, "entries '" + a + "' and '" + b + "' have the same name CRC " + hex);
    }
    return true;
}

// Appends to the sink and moves end_ along, so that end_ stays the offset at which the next byte
// lands; addFrom takes the entries' offsets from it. It also finishes the check of a plain entry
// shorter than a tag, which addFrom leaves open in shortName_ and shortBytes_.
bool ArchiveWriter::put(const uint8_t* bytes, size_t size, std::string& error) {
    // An empty piece, such as an empty stub or no padding, doesn't reach the sink.
    if (size == 0) return true;
    if (!shortName_.empty()) {
        // The size query reads a short entry's first four bytes together
        // with what follows it: they must not form a tag either.
        const size_t take = std::min(size, kFfsTagSize - shortBytes_.size());
        // For a plain entry of 2 bytes this takes 2 more, the first two of the next entry's header
        // and so of its name CRC. If the four form a stream's tag, the write is refused before
        // that header reaches the sink.
        shortBytes_.insert(shortBytes_.end(), bytes, bytes + take);
        if (shortBytes_.size() == kFfsTagSize) {
            if (ffsIsStream(shortBytes_.data(), shortBytes_.size())) {
                return fail(error, "plain entry '" + shortName_ +
                                       "' reads as \"" FFS_TYPE1_TAG "\" or \"" FFS_TYPE2_TAG "\" together with the bytes behind it; store it compressed");
            }
            shortName_.clear();
        }
    }
    if (!sink_->append(bytes, size)) return fail(error, "cannot write the installer (disk full?)");
    end_ += size;
    return true;
}

// Writes the stub, the header and a blank directory; then come one add or addFrom per name and at
// last finish. The names must already be in planArchive's order: only their number is checked
// here. The sink is kept by pointer and has to live until finish is done.
bool ArchiveWriter::begin(ArchiveSink& sink, const std::vector<uint8_t>& stub, const std::vector<std::string>& names,
                          uint32_t flags, std::string& error) {
    if (names.empty() || names.size() > kFfsMaxEntries) return fail(error, "the entries were not planned");
    if (ffsHasTag(stub.data(), stub.size(), kFfsArchiveTag)) {
        return fail(error, "the stub begins with \"" FFS_ARCHIVE_TAG "\" and would be read as the archive");
    }
    // Reckoned in 64 bits, with the largest possible tail added, so that start_ and the
    // directory's end fit the format's 32-bit fields. addFrom repeats the check for each entry.
    const uint64_t first = uint64_t(stub.size()) + kFfsHeaderSize + uint64_t(kFfsDirEntrySize) * names.size();
    if (first + kMostTail > UINT32_MAX) {
        return fail(error, "the installer would be larger than 4 GiB (the stub has " + std::to_string(stub.size()) +
                               " bytes)");
    }
    sink_ = &sink;
    // The stub is kept whole because finish needs its bytes again for the record's two stub CRCs.
    stub_ = stub;
    names_ = names;
    // The flag is set from the start, since the header's CRC covers the flags and finish builds
    // the header again from flags_.
    flags_ = flags | FFS_FLAG_INTEGRITY;
    start_ = stub.size();
    end_ = 0;
    next_ = 0;
    bodyCrc_ = 0;
    shortName_.clear();
    crcs_.clear();
    for (const std::string& name : names) crcs_.push_back(archiveNameCrc(name, flags));
    offsets_.assign(names.size(), 0);
    const uint32_t count = uint32_t(names.size());
    std::vector<uint8_t> head = archiveHead(count, flags_);
    // The offsets aren't known yet, so zeros hold the directory's place. finish overwrites the
    // header and directory with exactly as many bytes.
    head.resize(head.size() + size_t(kFfsDirEntrySize) * count, 0);  // the directory, at finish
    return put(stub.data(), stub.size(), error) && put(head.data(), head.size(), error);
}

namespace {

struct MemoryReader {
    const uint8_t* bytes;
    size_t left;
};

// Gives 0 once the bytes are used up, which addFrom takes as a failed read. Together with the size
// that add passes, the two run out at the same moment.
size_t readMemory(void* context, uint8_t* buffer, size_t capacity) {
    MemoryReader& m = *static_cast<MemoryReader*>(context);
    const size_t n = std::min(capacity, m.left);
    std::memcpy(buffer, m.bytes, n);
    m.bytes += n;
    m.left -= n;
    return n;
}

}  // namespace

bool ArchiveWriter::add(const uint8_t* stored, size_t size, StoredKind kind, std::string& error) {
    // The reader can live on the stack: addFrom uses the context only during the call and does not
    // keep it.
    MemoryReader m{stored, size};
    return addFrom(uint64_t(size), kind, readMemory, &m, error);
}

// Writes the next planned entry: its header (name CRC and stored size), then its bytes as `read`
// hands them out. The size has to be known beforehand because the header goes out first. The entry
// takes its name from its place in the plan, so entries added in another order would be filed
// under each other's names.
bool ArchiveWriter::addFrom(uint64_t size, StoredKind kind, size_t (*read)(void*, uint8_t*, size_t), void* context,
                            std::string& error) {
    if (next_ >= names_.size()) return fail(error, "more entries than planned");
    const std::string& name = names_[next_];
    if (size == 0) {
        return fail(error, "entry '" + name + "' is empty (the reader takes an empty entry for a missing one)");
    }
    const uint64_t after = end_ + kFfsEntryHeaderSize + size;
    // Testing `size` by itself as well covers sizes so large that the sum in `after` would wrap
    // around.
    if (size > UINT32_MAX || after + kMostTail > UINT32_MAX) {
        return fail(error, "the installer would be larger than 4 GiB (the archive's offsets are 32-bit) with entry '" +
                               name + "': " + std::to_string(after + kMostTail) + " bytes");
    }
    // The first piece decides the kind and must pass its checks before a
    // byte is written.
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(size, kPieceSize)));
    // `read` may give less than it was asked for, so the piece is filled in a loop. The checks
    // below then see the whole first piece however the source divides its bytes. A count of 0 or
    // one above the space left ends the entry with an error.
    size_t got = 0;
    while (got < piece.size()) {
        const size_t n = read(context, piece.data() + got, piece.size() - got);
        if (n == 0 || n > piece.size() - got) return fail(error, "entry '" + name + "': its bytes cannot be read");
        got += n;
    }
    if (kind == StoredKind::detect) kind = kindOf(ffsStoredType(piece.data(), piece.size()));
    if (kind == StoredKind::plain) {
        // An entry declared plain is still checked by its first bytes, because a reader goes by
        // the tag and not by what the caller declared.
        if (ffsIsStream(piece.data(), piece.size())) {
            return fail(error, "plain entry '" + name +
                                   "' begins with \"" FFS_TYPE1_TAG "\" or \"" FFS_TYPE2_TAG "\" and would be read as compressed; store it compressed");
        }
    } else if (kind == StoredKind::parts) {
        uint32_t parts = 0;
        // ffsPartsValid needs the whole record at once, so a parts record longer than one piece is
        // refused.
        if (piece.size() != size || !ffsPartsValid(piece.data(), piece.size(), &parts)) {
            return fail(error, "entry '" + name + "' is not a sound parts record");
        }
    } else if (!checkStream(name, piece.data(), piece.size(), kind, error)) {
        return false;
    }
    // The offset is that of the entry's header, not of its data, and must be taken before the puts
    // below move end_.
    offsets_[next_] = uint32_t(end_);
    uint8_t header[kFfsEntryHeaderSize];
    writeLe32(header, crcs_[next_]);
    writeLe32(header + 4, uint32_t(size));
    if (!put(header, sizeof header, error)) return false;
    // bodyCrc_ runs over everything between the directory and the record: entry headers, stored
    // bytes and the final padding. Each put in here is therefore followed by its share of the CRC.
    bodyCrc_ = crc32Continue(bodyCrc_, header, sizeof header);
    if (!put(piece.data(), piece.size(), error)) return false;
    bodyCrc_ = crc32Continue(bodyCrc_, piece.data(), piece.size());
    // Set only after the entry's own bytes have gone through put, which would otherwise count them
    // as the bytes behind the entry.
    if (kind == StoredKind::plain && size < kFfsTagSize) {
        // Checked once the bytes behind it are known.
        shortName_ = name;
        shortBytes_.assign(piece.begin(), piece.end());
    }
    // The rest goes through the same buffer, so an entry of any size needs the memory of one
    // piece. An entry that fitted the first piece skips the loop. A failure in here leaves a part
    // of the entry in the sink.
    for (uint64_t left = size - piece.size(); left > 0;) {
        const size_t want = size_t(std::min<uint64_t>(left, piece.size()));
        const size_t n = read(context, piece.data(), want);
        if (n == 0 || n > want) return fail(error, "entry '" + name + "': its bytes cannot be read");
        if (!put(piece.data(), n, error)) return false;
        bodyCrc_ = crc32Continue(bodyCrc_, piece.data(), n);
        left -= n;
    }
    // finish needs the last entry's size to tell how far the reader's peek would run past it.
    lastSize_ = size_t(size);
    ++next_;
    return true;
}

// Completes the image in an order the checksums dictate: the padding closes the body's CRC, the
// finished directory gives the head's CRC, and only then can the record be made from both.
bool ArchiveWriter::finish(std::string& error) {
    // A null sink_ means that begin did not get as far as accepting the plan.
    if (sink_ == nullptr || next_ != names_.size()) return fail(error, "fewer entries than planned");
    const bool trailer = ffsNeedsTrailer(start_);
    const size_t tail = kFfsRecordSize + (trailer ? kFfsTrailerSize : 0);
    // The size query peeks 16 bytes from the last entry's start.
    size_t padding = lastSize_ < size_t(kFfsPeekSize) ? size_t(kFfsPeekSize) - lastSize_ : 0;
    // The alignment is reckoned from where the first padding ends. A last entry of 5 bytes needs
    // 11 zeros for the peek; if the file would then end at 1005 bytes, 3 more make it 1008, so 14
    // are written.
    padding += alignmentPadding(end_ + padding, tail);
    const std::vector<uint8_t> zeros(padding, 0);
    if (!put(zeros.data(), zeros.size(), error)) return false;
    if (!shortName_.empty()) {
        // Nothing but zeros behind it: it can't form a tag.
        shortName_.clear();
    }
    bodyCrc_ = crc32Continue(bodyCrc_, zeros.data(), zeros.size());

    // The same header as in begin, now followed by the real directory: a name CRC and an offset
    // for each entry, in planned order.
    std::vector<uint8_t> head = archiveHead(uint32_t(names_.size()), flags_);
    for (size_t k = 0; k < names_.size(); ++k) {
        put32(head, crcs_[k]);
        put32(head, offsets_[k]);
    }
    // Goes straight to the sink and not through put, since nothing is added at the end and end_
    // must stay as it is.
    if (!sink_->overwrite(start_, head.data(), head.size())) return fail(error, "cannot write the installer's directory");
    uint8_t bytes[kFfsRecordSize + kFfsTrailerSize];
    recordBytes(stub_, start_, crc32(head.data(), head.size()), bodyCrc_, trailer, bytes);
    return put(bytes, tail, error);
}

// Builds the image in a sink of its own and appends it to `out` only when all has succeeded, so a
// failure leaves `out` as it was. Bytes already in `out` are kept in front of the image.
bool writeArchive(const std::vector<uint8_t>& stub, const std::vector<ArchiveEntry>& entries,
                  uint32_t flags, std::vector<uint8_t>& out, std::string& error) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const ArchiveEntry& e : entries) names.push_back(e.name);
    std::vector<size_t> order;
    if (!planArchive(names, flags, order, error)) return false;
    std::vector<std::string> planned;
    planned.reserve(order.size());
    for (size_t k : order) planned.push_back(names[k]);
    MemorySink sink;
    ArchiveWriter writer;
    if (!writer.begin(sink, stub, planned, flags, error)) return false;
    // Must follow the same `order` as `planned`, because the writer matches entries to names by
    // position alone.
    for (size_t k : order) {
        const ArchiveEntry& e = entries[k];
        if (!writer.add(e.stored.data(), e.stored.size(), e.kind, error)) return false;
    }
    if (!writer.finish(error)) return false;
    out.insert(out.end(), sink.bytes.begin(), sink.bytes.end());
    return true;
}

namespace {

// Reads at a given place, all n bytes or nothing. It shares its name with the sequential reader
// above; the type of the function pointer each is passed as picks the right one.
bool readMemory(void* context, uint64_t at, uint8_t* buffer, size_t n) {
    const auto& file = *static_cast<const std::vector<uint8_t>*>(context);
    if (at > file.size() || n > file.size() - at) return false;
    std::memcpy(buffer, file.data() + at, n);
    return true;
}

// The source borrows the vector and notes its size now, so the vector must outlive it and keep its
// size meanwhile. The cast only fits the pointer into the context's type: readMemory turns it back
// into a const vector.
ImageSource sourceOf(const std::vector<uint8_t>& file) {
    return ImageSource{file.size(), readMemory, const_cast<std::vector<uint8_t>*>(&file)};
}

// A place too near the file's end and a failed read both count as no tag.
bool startsWithArchiveTag(const ImageSource& file, uint64_t at) {
    uint8_t tag[kFfsTagSize];
    return at <= file.size && file.size - at >= kFfsTagSize && file.read(file.context, at, tag, sizeof tag) &&
           ffsHasTag(tag, sizeof tag, kFfsArchiveTag);
}

FfsPeLayout peLayoutOf(const ImageSource& file) {
    // Only the first kFfsPeHeadSize bytes are read, or the whole file when it is shorter. After a
    // failed read the layout is worked out from no bytes at all.
    std::vector<uint8_t> head(size_t(std::min<uint64_t>(file.size, kFfsPeHeadSize)));
    if (!file.read(file.context, 0, head.data(), head.size())) head.clear();
    return ffsPeLayoutOf(head.data(), head.size());
}

}  // namespace

// Where the archive's data stops, which need not be the file's end. A file that starts with the
// archive tag has no stub to examine and ends at its size. 0 means that ffsDataEnd found no end.
uint64_t archiveDataEnd(const ImageSource& file) {
    if (startsWithArchiveTag(file, 0)) return file.size;
    uint64_t end = 0;
    return ffsDataEnd(peLayoutOf(file), file.size, &end) ? end : 0;
}

// Finds the archive through the trailer at the end of the data, which holds the archive's start. 0
// stands both for no archive and for one at the very start of the file; carriesArchive tells the
// two apart.
uint64_t archiveStartOf(const ImageSource& file) {
    if (file.size < kFfsTagSize + kFfsHeaderSize) return 0;
    if (startsWithArchiveTag(file, 0)) return 0;
    const uint64_t n = archiveDataEnd(file);
    // Also catches the 0 of archiveDataEnd, and keeps the subtraction of the trailer's size below
    // from wrapping around.
    if (n < kFfsTagSize + kFfsHeaderSize) return 0;
    uint8_t trailer[kFfsTrailerSize];
    if (!file.read(file.context, n - kFfsTrailerSize, trailer, sizeof trailer)) return 0;
    const uint32_t start = readLe32(trailer);
    // The tag must lie before the trailer itself.
    if (!ffsTrailerValid(start, n - kFfsTrailerSize)) return 0;
    // A plausible number in the last bytes is not enough: the archive's tag must stand at the
    // place it names.
    if (!startsWithArchiveTag(file, start) || n - start < kFfsTagSize) return 0;
    return start;
}

bool carriesArchive(const ImageSource& file) { return archiveStartOf(file) != 0 || startsWithArchiveTag(file, 0); }

size_t archiveDataEnd(const std::vector<uint8_t>& file) { return size_t(archiveDataEnd(sourceOf(file))); }

size_t archiveStartOf(const std::vector<uint8_t>& file) { return size_t(archiveStartOf(sourceOf(file))); }

bool carriesArchive(const std::vector<uint8_t>& file) { return carriesArchive(sourceOf(file)); }

// Writes the image again with `stub` in place of the old one, the entries copied unchanged and a
// new record and trailer. It only appends to the sink, in file order, so the sink's overwrite
// isn't needed. After a failure the sink may hold a part of the image.
bool resealArchive(const ImageSource& file, const std::vector<uint8_t>& stub, ArchiveSink& sink, std::string& error) {
    const uint64_t start = archiveStartOf(file);
    if (start == 0) return fail(error, "no archive behind a stub found");
    // The directory's offsets count from the stub's first byte, so a stub of another size would
    // make every one of them wrong.
    if (stub.size() != start) return fail(error, "the new stub is not the size of the old one");
    if (ffsIsSigned(peLayoutOf(file))) return fail(error, "the file is signed");
    // The header and the directory, read whole (8 bytes per entry).
    uint8_t header[kFfsHeaderSize];
    if (!file.read(file.context, start, header, sizeof header)) return fail(error, "cannot read the archive's header");
    const uint32_t count = readLe32(header + 4);
    const uint64_t headEnd = start + kFfsHeaderSize + uint64_t(kFfsDirEntrySize) * count;
    // Taken as the entries' end unless an integrity record turns up below: everything up to the
    // trailer.
    uint64_t end = file.size - kFfsTrailerSize;
    // The count comes from the file, so it is tested before it decides how much is allocated and
    // read for the directory.
    if (headEnd > end) return fail(error, "the archive's directory runs past its end");
    uint64_t recordAt = 0;
    uint8_t recordBytesRead[kFfsRecordSize];
    FfsIntegrityRecord record = {};
    // An existing record that reads well is cut off here, so sealing an image again replaces its
    // record and does not stack a second one behind it.
    if (ffsRecordPosition(start, file.size, count, &recordAt) &&
        file.read(file.context, recordAt, recordBytesRead, sizeof recordBytesRead) &&
        ffsReadRecord(recordBytesRead, &record)) {
        end = recordAt;
    }
    std::vector<uint8_t> head(size_t(headEnd - start));
    if (!file.read(file.context, start, head.data(), head.size())) return fail(error, "cannot read the directory");
    // Done before the head is written and its CRC taken, as both must see the flag.
    writeLe32(&head[12], readLe32(&head[12]) | FFS_FLAG_INTEGRITY);
    if (!sink.append(stub.data(), stub.size()) || !sink.append(head.data(), head.size())) {
        return fail(error, "cannot write the file");
    }
    // The entries as they are, a piece at a time, then the padding.
    const bool trailer = ffsNeedsTrailer(start);
    const size_t tail = kFfsRecordSize + (trailer ? kFfsTrailerSize : 0);
    uint32_t bodyCrc = 0;
    std::vector<uint8_t> piece(ArchiveWriter::kPieceSize);
    for (uint64_t at = headEnd; at < end;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), end - at));
        if (!file.read(file.context, at, piece.data(), n)) return fail(error, "cannot read the archive's entries");
        if (!sink.append(piece.data(), n)) return fail(error, "cannot write the file");
        bodyCrc = crc32Continue(bodyCrc, piece.data(), n);
        at += n;
    }
    // Padding from an earlier sealing lies before `end` and was copied with the entries. If the
    // file already ended aligned with the same tail, nothing is added here.
    const std::vector<uint8_t> padding(alignmentPadding(end, tail), 0);
    bodyCrc = crc32Continue(bodyCrc, padding.data(), padding.size());
    uint8_t bytes[kFfsRecordSize + kFfsTrailerSize];
    recordBytes(stub, start, crc32(head.data(), head.size()), bodyCrc, trailer, bytes);
    if (!sink.append(padding.data(), padding.size()) || !sink.append(bytes, tail)) {
        return fail(error, "cannot write the file");
    }
    return true;
}

// Seals a file in memory with the stub it has now, so the new record's CRCs fit the stub's present
// bytes.
bool resealArchive(std::vector<uint8_t>& file, std::string& error) {
    const size_t start = archiveStartOf(file);
    if (start == 0) return fail(error, "no archive behind a stub found");
    const std::vector<uint8_t> stub(file.begin(), file.begin() + long(start));
    // The result needs a buffer of its own, since `file` is still being read while it is made. It
    // replaces `file` only on success.
    MemorySink sealed;
    if (!resealArchive(sourceOf(file), stub, sealed, error)) return false;
    file = std::move(sealed.bytes);
    return true;
}
