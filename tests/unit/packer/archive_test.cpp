// Archive writer: every archive it writes is read back through the reader
// (ffsOpen on a file), which is what the installer will do with it. The
// faults caught: offsets relative to the archive instead of the file,
// a directory out of CRC order (the reader's search then misses entries),
// a missing or wrong trailer or integrity record (its CRCs, its place, the
// file's 8-byte end), names hashed without the upper-casing, and
// archives the reader would misread (two names with one CRC, plain bytes
// that look like a stream, a last entry too short for the size query).
#include <gtest/gtest.h>

#include <cstring>

#include "core/core.h"
#include "ffs/ffs.h"
#include "ffs-writer/ffs-writer.h"
#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "samples.h"

using namespace packertest;

namespace {

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

Bytes stubOf(size_t size) {
    Bytes stub = sampleCode(size, 99);
    if (!stub.empty()) stub[0] = 'M';
    return stub;
}

ArchiveEntry plain(const std::string& name, const Bytes& bytes) { return {name, bytes, StoredKind::plain}; }

struct Content {
    std::string name;
    Bytes bytes;
};

class ArchiveWrite : public ::testing::Test {
protected:
    void SetUp() override { memoryInit(kMemoryMaximum, 0); }
    void TearDown() override { ffsClose(); }

    // Writes, saves to a file and opens it with the reader.
    void writeAndOpen(const Bytes& stub, const std::vector<ArchiveEntry>& entries, uint32_t flags) {
        std::string error;
        image_.clear();
        ASSERT_TRUE(writeArchive(stub, entries, flags, image_, error)) << error;
        path_ = scratchFile("archive.exe");
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(image_.data(), 1, image_.size(), f);
        std::fclose(f);
        ASSERT_EQ(1, ffsOpen(path_.c_str()));
    }

    void expectReads(const std::string& name, const Bytes& content) {
        int32_t size = -1;
        ASSERT_EQ(1, ffsFileSize(name.c_str(), &size)) << name;
        ASSERT_EQ(int32_t(content.size()), size) << name;
        Bytes buffer(content.size());
        ASSERT_EQ(1, ffsReadFile(name.c_str(), buffer.data(), size)) << name;
        EXPECT_EQ(content, buffer) << name;
    }

    Bytes image_;
    std::string path_;
};

std::string refusal(const Bytes& stub, const std::vector<ArchiveEntry>& entries, uint32_t flags = kArchiveDefaultFlags) {
    Bytes out = {1, 2, 3};
    std::string error;
    bool ok = writeArchive(stub, entries, flags, out, error);
    EXPECT_FALSE(ok);
    EXPECT_EQ((Bytes{1, 2, 3}), out) << "a refused archive must leave the output as it was";
    EXPECT_FALSE(error.empty());
    return error;
}

}  // namespace

TEST(ArchiveNameCrc, HashesTheUpperCasedNameWhenNamesIgnoreCase) {
    EXPECT_EQ(0x69BD3630u, archiveNameCrc("install.dat", kArchiveDefaultFlags));
    EXPECT_EQ(0x69BD3630u, archiveNameCrc("InStAlL.DaT", kArchiveDefaultFlags));
    EXPECT_EQ(0x8DE0CC3Au, archiveNameCrc("uninst.exe", kArchiveDefaultFlags));
    EXPECT_EQ(crc32("install.dat", 11), archiveNameCrc("install.dat", 0));
    EXPECT_NE(archiveNameCrc("install.dat", 0), archiveNameCrc("INSTALL.DAT", 0));
    // Only a..z change: bytes above 0x7F and punctuation stay as they are.
    EXPECT_EQ(crc32("\xE9T\xC9_{}", 6), archiveNameCrc("\xE9t\xC9_{}", kArchiveDefaultFlags));
}

// Every kind of entry, behind stubs of several sizes: the reader must find
// each entry by name and get its exact bytes.
TEST_F(ArchiveWrite, ReaderFindsEveryEntryBehindAStubOfAnySize) {
    std::vector<Content> contents;
    for (int k = 0; k < 40; ++k) {
        contents.push_back({"dir\\file" + std::to_string(k) + ".txt", sampleText(100 + 37 * k, k)});
    }
    contents.push_back({"install.dat", sampleText(5000, 100)});
    contents.push_back({"uninst.exe", sampleCode(30000, 101)});
    contents.push_back({"tone.wav", sampleAudio16(8000, 1, 102)});
    for (size_t stubSize : {size_t(0), size_t(1), size_t(4097), size_t(100000)}) {
        std::vector<ArchiveEntry> entries;
        for (size_t k = 0; k < contents.size(); ++k) {
            const Content& c = contents[k];
            if (k % 3 == 0) {
                entries.push_back({c.name, encodeType2(c.bytes.data(), c.bytes.size()), StoredKind::type2});
            } else if (k % 3 == 1) {
                entries.push_back({c.name, encodeType1(c.bytes.data(), c.bytes.size()), StoredKind::detect});
            } else {
                entries.push_back(plain(c.name, c.bytes));
            }
        }
        Bytes stub = stubOf(stubSize);
        writeAndOpen(stub, entries, kArchiveDefaultFlags);
        for (const Content& c : contents) expectReads(c.name, c.bytes);
        // Names ignore case with the default flags.
        expectReads("INSTALL.DAT", contents[40].bytes);

        // The layout itself: stub kept, tag at the stub's end, count and its
        // complement, flags, directory in unsigned CRC order with absolute
        // offsets of headers that repeat the CRC, the trailer.
        ASSERT_GE(image_.size(), stub.size() + 16);
        EXPECT_EQ(stub, Bytes(image_.begin(), image_.begin() + stub.size()));
        EXPECT_EQ(0, std::memcmp(image_.data() + stub.size(), "FFS!", 4));
        uint32_t count = le32(image_, stub.size() + 4);
        EXPECT_EQ(contents.size(), count);
        EXPECT_EQ(~count, le32(image_, stub.size() + 8));
        EXPECT_EQ(kArchiveDefaultFlags | FFS_FLAG_INTEGRITY, le32(image_, stub.size() + 12));
        uint32_t expectedOffset = uint32_t(stub.size() + 16 + 8 * count);
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t crc = le32(image_, stub.size() + 16 + 8 * k);
            uint32_t offset = le32(image_, stub.size() + 20 + 8 * k);
            if (k > 0) {
                EXPECT_LT(le32(image_, stub.size() + 8 + 8 * k), crc) << "directory order at " << k;
            }
            EXPECT_EQ(expectedOffset, offset) << "entries back to back, at " << k;
            EXPECT_EQ(crc, le32(image_, offset));
            expectedOffset += 8 + le32(image_, offset + 4);
        }
        // Then zero padding to end the file on 8 bytes, the integrity
        // record, and the trailer behind a stub.
        const size_t trailer = stub.empty() ? 0 : 4;
        const size_t recordAt = image_.size() - trailer - 32;
        EXPECT_EQ(image_.size() % 8, 0u);
        ASSERT_GE(recordAt, expectedOffset);
        EXPECT_LT(recordAt - expectedOffset, 8u);
        for (size_t k = expectedOffset; k < recordAt; ++k) EXPECT_EQ(image_[k], 0) << "padding at " << k;
        EXPECT_EQ(0, std::memcmp(image_.data() + recordAt, "FFV!", 4));
        EXPECT_EQ(32u, le32(image_, recordAt + 4));
        EXPECT_EQ(stub.size(), le32(image_, recordAt + 8));
        EXPECT_EQ(crc32(image_.data(), stub.size()), le32(image_, recordAt + 12));
        const size_t headEnd = stub.size() + 16 + 8 * count;
        EXPECT_EQ(crc32(image_.data() + stub.size(), headEnd - stub.size()), le32(image_, recordAt + 20));
        EXPECT_EQ(crc32(image_.data() + headEnd, recordAt - headEnd), le32(image_, recordAt + 24));
        const uint32_t selfCrc = crc32Continue(crc32(image_.data() + recordAt, 28), image_.data() + recordAt + 32,
                                               trailer);
        EXPECT_EQ(selfCrc, le32(image_, recordAt + 28));
        if (trailer) EXPECT_EQ(stub.size(), le32(image_, image_.size() - 4));
        ffsClose();
    }
}

// CRCs above 0x80000000 sort after smaller ones (unsigned order); a signed
// comparison would put them first and the reader's search would miss them.
TEST_F(ArchiveWrite, SortsTheDirectoryAsUnsignedNumbers) {
    std::vector<ArchiveEntry> entries;
    std::vector<Content> contents;
    int high = 0, low = 0;
    for (int k = 0; high < 6 || low < 6; ++k) {
        std::string name = "n" + std::to_string(k);
        bool isHigh = archiveNameCrc(name, kArchiveDefaultFlags) >= 0x80000000u;
        if ((isHigh && high >= 6) || (!isHigh && low >= 6)) continue;
        (isHigh ? high : low)++;
        contents.push_back({name, sampleText(50 + k, k)});
        entries.push_back(plain(name, contents.back().bytes));
    }
    writeAndOpen(stubOf(512), entries, kArchiveDefaultFlags);
    ASSERT_EQ(12u, ffsEntryCount());
    uint32_t previous = 0;
    for (uint32_t k = 0; k < 12; ++k) {
        uint32_t crc = 0, offset = 0;
        ASSERT_EQ(1, ffsEntryAt(k, &crc, &offset));
        if (k > 0) {
            EXPECT_GT(crc, previous);
        }
        previous = crc;
    }
    for (const Content& c : contents) expectReads(c.name, c.bytes);
}

TEST_F(ArchiveWrite, TurboReadingFindsEntriesInStoredOrder) {
    std::vector<ArchiveEntry> entries;
    for (int k = 0; k < 10; ++k) entries.push_back(plain("f" + std::to_string(k), sampleText(300 + k, k)));
    writeAndOpen(stubOf(100), entries, kArchiveDefaultFlags | FFS_FLAG_TURBO);
    std::sort(entries.begin(), entries.end(), [](const ArchiveEntry& a, const ArchiveEntry& b) {
        return archiveNameCrc(a.name, kArchiveDefaultFlags) < archiveNameCrc(b.name, kArchiveDefaultFlags);
    });
    for (const ArchiveEntry& e : entries) {
        Bytes buffer(e.stored.size());
        ASSERT_EQ(1, ffsReadFile(e.name.c_str(), buffer.data(), int32_t(buffer.size())));
        EXPECT_EQ(e.stored, buffer);
        EXPECT_TRUE(ffsFlags() & FFS_FLAG_TURBO) << "turbo reading lost at " << e.name;
    }
}

// The size query peeks 16 bytes; a last entry shorter than that (followed
// by nothing, or by the trailer) could not be sized without the padding.
TEST_F(ArchiveWrite, PadsAShortLastEntrySoItCanBeSized) {
    for (size_t stubSize : {size_t(0), size_t(300)}) {
        for (size_t length : {size_t(1), size_t(3), size_t(15), size_t(16)}) {
            Bytes content = sampleText(length, uint32_t(length));
            writeAndOpen(stubOf(stubSize), {plain("only.txt", content)}, kArchiveDefaultFlags);
            expectReads("only.txt", content);
            ffsClose();
        }
        // Also when several entries precede it.
        std::vector<ArchiveEntry> entries;
        for (int k = 0; k < 8; ++k) entries.push_back(plain("e" + std::to_string(k), Bytes(2, uint8_t('a' + k))));
        writeAndOpen(stubOf(stubSize), entries, kArchiveDefaultFlags);
        for (const ArchiveEntry& e : entries) expectReads(e.name, e.stored);
        ffsClose();
    }
}

TEST_F(ArchiveWrite, NamesAreExactBytesWithoutTheNoCaseFlag) {
    Bytes a = sampleText(100, 1), b = sampleText(200, 2);
    writeAndOpen(stubOf(64), {plain("Readme.txt", a), plain("README.TXT", b)}, 0x4);
    expectReads("Readme.txt", a);
    expectReads("README.TXT", b);
    int32_t size = 0;
    EXPECT_EQ(0, ffsFileSize("readme.txt", &size));
}

TEST(ArchiveWriterRefuses, TwoNamesWithTheSameCrc) {
    Bytes x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_NE(std::string::npos, refusal({}, {plain("a.txt", x), plain("b.txt", x), plain("a.txt", x)}).find("a.txt"));
    // With names ignoring case, two spellings of one name are one CRC.
    EXPECT_NE(std::string::npos, refusal({}, {plain("Setup.ini", x), plain("SETUP.INI", x)}).find("CRC"));
    // Different strings with one CRC: "plumless" and "buckeroo" collide.
    ASSERT_EQ(crc32("plumless", 8), crc32("buckeroo", 8));
    EXPECT_NE(std::string::npos, refusal({}, {plain("plumless", x), plain("buckeroo", x)}, 0).find("CRC"));
}

TEST(ArchiveWriterRefuses, PlainBytesThatWouldReadAsAStream) {
    Bytes t1 = {'F', 'F', 'C', '!', 5, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9, 9};
    Bytes t2 = {'F', 'F', 'C', '@', 5, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9, 9};
    refusal({}, {plain("x.bin", t1)});
    refusal({}, {plain("x.bin", t2)});
    refusal(stubOf(10), {plain("ok.txt", sampleText(40, 1)), plain("x.bin", t2)});
}

// A plain entry of fewer than four bytes is looked at together with the
// next entry's header: "FFC" followed by a CRC whose low byte is '!' reads
// as a type-1 stream.
TEST(ArchiveWriterRefuses, AShortPlainEntryThatFormsATagWithTheNextHeader) {
    const uint32_t crcA = archiveNameCrc("a", kArchiveDefaultFlags);
    std::string next;
    for (int k = 0; next.empty(); ++k) {
        std::string name = "b" + std::to_string(k);
        uint32_t crc = archiveNameCrc(name, kArchiveDefaultFlags);
        if (crc > crcA && (crc & 0xFF) == '!') next = name;
    }
    Bytes other = sampleText(100, 3);
    refusal({}, {plain("a", {'F', 'F', 'C'}), plain(next, other)});
    // "FFD" is fine, and so is "FFC" as the last entry (zero padding behind).
    Bytes out;
    std::string error;
    EXPECT_TRUE(writeArchive({}, {plain("a", {'F', 'F', 'D'}), plain(next, other)}, kArchiveDefaultFlags, out, error)) << error;
    out.clear();
    EXPECT_TRUE(writeArchive(stubOf(20), {plain("a", {'F', 'F', 'C'})}, kArchiveDefaultFlags, out, error)) << error;
}

TEST(ArchiveWriterRefuses, ArchivesTheReaderCouldNotUse) {
    Bytes x = sampleText(50, 1);
    Bytes stream = encodeType2(x.data(), x.size());
    Bytes zeroSize = {'F', 'F', 'C', '@', 0xFF, 0xFF, 0xFF, 0xFF, 0};
    Bytes cut = {'F', 'F', 'C', '!', 1, 0};
    refusal({}, {});                                                  // no entries: directory of 0 bytes
    refusal({}, {plain("", x)});                                      // empty name
    refusal({}, {plain(std::string("a\0b", 3), x)});                  // zero byte in the name
    refusal({}, {plain(std::string(320, 'n'), x)});                   // longer than 319 bytes
    refusal({}, {plain("empty", {})});                                // empty entry reads as missing
    refusal({}, {{"s", stream, StoredKind::type1}});                  // a type-2 stream said to be type 1
    refusal({}, {{"s", x, StoredKind::type2}});                       // no stream at all
    refusal({}, {{"s", zeroSize, StoredKind::detect}});               // announces 0 bytes
    refusal({}, {{"s", cut, StoredKind::detect}});                    // header cut short
    refusal({'F', 'F', 'S', '!', 0}, {plain("a", x)});                // stub read as the archive
    // Names of up to 319 bytes are fine.
    Bytes out;
    std::string error;
    EXPECT_TRUE(writeArchive({}, {plain(std::string(319, 'n'), x)}, kArchiveDefaultFlags, out, error)) << error;
}

TEST(ArchiveWriterRefuses, MoreEntriesThanTheDirectorySearchFinds) {
    std::vector<ArchiveEntry> entries;
    entries.reserve(65536);
    for (uint32_t k = 0; k < 65536; ++k) entries.push_back(plain("f" + std::to_string(k), {uint8_t(k)}));
    // Some of these names collide; only the count is under test here.
    EXPECT_NE(std::string::npos, refusal({}, entries).find("65535"));
}
