// The archive reader: opening (tag at 0, trailer, every refusal and its
// log line), the name hash, the directory search (probe order and misses
// checked against a model of the 16.16-step search, up to 65,535
// entries), entry lookup, the size query's peek, exact-size reads of
// plain, type-1 and type-2 entries, turbo reading and its switch-off, the
// file-system fall-back, damaged archives (truncated at every offset,
// every byte flipped, records and sizes pointing outside the file), the
// integrity record (every flip and cut of a sealed archive refused, a
// record with a wrong length or place not trusted, signed files), and
// files beyond 2 and 4 GiB. Read buffers end at a no-access page.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs/ffs.h"
#include "test-support.h"
#include "cmp3-held-inputs.h"
#include "cmp3-held.h"
#include "type2-model.h"

using ffstest::BuiltArchive;
using ffstest::GuardedBuffer;
using ffstest::TestEntry;
using Bytes = std::vector<uint8_t>;

namespace {

// Used where a test turns on name upper-casing. Its archives hold plain entries, so the
// compression flag stays out.
constexpr uint32_t kNoCase = FFS_FLAG_NOCASE;
// The flags of most archives here. Turbo and integrity are absent on purpose: a test that wants
// turbo adds it itself, and sealing an archive turns on the integrity flag.
constexpr uint32_t kTypical = FFS_FLAG_NOCASE | FFS_FLAG_COMPRESSION;

// Encodes text as a type-2 stream that holds literals and, where possible, matches, so a read has
// to exercise both. Among the samples only the run of x in kScript gives matches. kReadme repeats
// every 15 bytes, so no 8 bytes of it equal the 8 before them and it stays all literals.
Bytes type2Of(const std::string& text) {
    ffstest::Type2Writer w;
    for (size_t i = 0; i < text.size(); ++i) {
        // Literals, and a match wherever the text repeats its last 8 bytes.
        if (i >= 16 && i + 8 <= text.size() && text.compare(i, 8, text, i - 8, 8) == 0) {
            w.match(8, 7);
            // The match stands for 8 bytes: 7 are skipped here and the loop's own increment skips
            // the eighth.
            i += 7;
        } else {
            w.literal(uint8_t(text[i]));
        }
    }
    return w.stream();
}

const std::string kScript = "COMPANY NAME\0Example\0PRODUCT NAME\0Demo\0BREAK\0" + std::string(200, 'x');
const std::string kReadme = "Read me first. Read me first. Read me first. The end.\n";

// A type-1 stream of "AAAAAAAAAAAAAAAAhello" (a run and a literal run).
Bytes type1Sample() { return ffstest::type1Stream(21, {0x01, 0x01, 'A', 0x50, 'h', 'e', 'l', 'l', 'o', 0x01, 0, 0, 0}); }
// Sixteen A and five more letters make the 21 bytes that type1Sample announces as its decoded
// size. The two must change together.
const std::string kType1Text = "AAAAAAAAAAAAAAAAhello";

// One archive with all the basic ways of storing: two type-2 entries, one type-1 and one plain.
// The plain one is over 16 bytes long, so its size query still finds enough to peek at when it is
// stored last.
std::vector<TestEntry> sampleEntries() {
    return {{"install.dat", type2Of(kScript)},
            {"readme.txt", type2Of(kReadme)},
            {"data.bin", type1Sample()},
            {"plain.txt", ffstest::bytesOf("just some plain bytes, stored as they are")}};
}
// The decoded text of sampleEntries(), index by index. The directory has its own order, so tests
// that walk directory slots come here through entryIndex[slot]. A change of order in one list must
// be made in the other.
const std::vector<std::string> kSampleTexts = {kScript, kReadme, kType1Text,
                                               "just some plain bytes, stored as they are"};

// Runs each test in its own scratch folder with the log captured, and checks afterwards that the
// reader gave back what it allocated. The helpers write an archive, open it and read entries
// through buffers that expose a wrong length.
class Reader : public ::testing::Test {
protected:
    // Taken after the members are constructed, so blocks they may hold already belong to the
    // baseline and are not reported as leaks.
    void SetUp() override { baseline_ = memoryStatistics().allocationCount; }
    void TearDown() override {
        // Closes whatever a test left open, also when an ASSERT ended it early. A close with
        // nothing open succeeds too, so tests may close by themselves first.
        ffsClose();
        EXPECT_EQ(memoryStatistics().allocationCount, baseline_) << "blocks left allocated";
    }

    // Writes to the same file name unless told otherwise, so a later call replaces the earlier
    // archive. A test that needs two files at once must pass a second name.
    std::string put(const Bytes& bytes, const std::string& name = "setup.exe") {
        const std::string path = dir.file(name);
        ffstest::writeFile(path, bytes);
        return path;
    }
    int open(const Bytes& bytes) {
        // Kept in the fixture because many expected log lines quote the path.
        path = put(bytes);
        return ffsOpen(path.c_str());
    }

    // The bytes are returned after a failed read as well. They then show whether the reader
    // touched the caller's buffer.
    struct Read {
        int ok;
        Bytes bytes;
    };
    // Size query, then a read of exactly that size into a guarded buffer.
    Read readWhole(const std::string& name) {
        int32_t size = 0;
        // A failed size query ends the attempt with ok 0 and no bytes, and no read is tried. The
        // query also moves the file away from the entry header, so turbo tests call readSized
        // directly instead.
        if (!ffsFileSize(name.c_str(), &size)) return {0, {}};
        return readSized(name, size);
    }
    Read readSized(const std::string& name, int32_t size) {
        // A negative size gets an empty buffer but is still passed on unchanged, which lets a test
        // see how the reader itself refuses it.
        GuardedBuffer buffer(size_t(std::max(size, 0)));
        // A known fill, so that a refused read can be shown to have left the buffer alone.
        buffer.fill(0xA5);
        const int ok = ffsReadFile(name.c_str(), buffer.data(), size);
        return {ok, buffer.bytes()};
    }

    // Must be declared before the log, whose initialiser uses the folder's path. Members are
    // destroyed in reverse, so the log also ends before its folder does.
    ffstest::ScratchDir dir{"reader"};
    ffstest::LogCapture log{dir.path().string()};
    std::string path;
    int32_t baseline_ = 0;
};

// ---- Opening -------------------------------------------------------------

TEST_F(Reader, ArchiveOfItsOwnIgnoresItsTrailer) {
    BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical);
    ffstest::putLe32(a.bytes, 0xFFFFFFF0);  // would be refused as a trailer
    log.clear();
    // The tag at offset 0 settles where the archive starts. The value appended above lies far
    // beyond the end of the file and would end the open if it were consulted.
    ASSERT_EQ(open(a.bytes), 1);
    EXPECT_EQ(log.text(), "FFS: '" + path + "' has no integrity record; its data are not checked\n"
                          "Flat/Fast File System Initialized...\n");
    EXPECT_EQ(ffsEntryCount(), 4u);
    for (size_t i = 0; i < kSampleTexts.size(); ++i) {
        const Read r = readWhole(sampleEntries()[i].name);
        EXPECT_EQ(r.ok, 1) << sampleEntries()[i].name;
        EXPECT_EQ(r.bytes, ffstest::bytesOf(kSampleTexts[i])) << sampleEntries()[i].name;
    }
}

TEST_F(Reader, ArchiveBehindAStubIsFoundThroughTheTrailer) {
    // The archive starts at 0x18400. Its header takes 16 bytes and the directory 8 x 8 = 64,
    // together 0x50, so the first entry header lies at 0x18450.
    Bytes stub(0x18400, 0x90);
    stub[0] = 'M';
    stub[1] = 'Z';
    std::vector<TestEntry> entries;
    // Plain entries of 20 to 27 bytes with no compression tag, so the decoded bytes can be
    // compared with the stored ones directly.
    for (int i = 0; i < 8; ++i) entries.push_back({"file" + std::to_string(i) + ".txt", ffstest::bytesOf(std::string(20 + i, char('a' + i)))});
    const BuiltArchive a = ffstest::buildArchive(entries, kTypical, stub);
    ASSERT_EQ(a.headerOffsets[0], 0x18450u);
    // The last four bytes are the trailer: the archive's start, 0x18400, in little-endian order.
    ASSERT_EQ(Bytes(a.bytes.end() - 4, a.bytes.end()), (Bytes{0x00, 0x84, 0x01, 0x00}));
    ASSERT_EQ(open(a.bytes), 1);
    uint32_t crc = 0, offset = 0;
    ASSERT_EQ(ffsEntryAt(0, &crc, &offset), 1);
    EXPECT_EQ(offset, 0x18450u);
    // Slots count from 0, so 8 is the first one past a directory of eight.
    EXPECT_EQ(ffsEntryAt(8, &crc, &offset), 0);
    for (const TestEntry& e : entries) EXPECT_EQ(readWhole(e.name).bytes, e.stored) << e.name;
}

struct OpenFailure {
    const char* name;
    std::function<Bytes()> file;  // empty function: no file at all
    std::string message;          // "%s" stands for the path
};

class ReaderOpen : public Reader, public ::testing::WithParamInterface<OpenFailure> {};

// Appends the value as the last four bytes. Bytes(100, 1) thus becomes a file of 104 bytes whose
// trailer sits at offset 100.
Bytes withTrailer(Bytes b, uint32_t trailer) {
    ffstest::putLe32(b, trailer);
    return b;
}
// Builds the 16-byte header and then as many zeroed 8-byte records as asked for, whatever the
// count field claims. This lets a case have a directory that is too short, or one that fits but is
// refused for its count.
Bytes archiveWithCount(uint32_t count, uint32_t complement, size_t entriesBehind) {
    Bytes b = {'F', 'F', 'S', '!'};
    ffstest::putLe32(b, count);
    ffstest::putLe32(b, complement);
    ffstest::putLe32(b, kTypical);
    b.resize(b.size() + entriesBehind * 8, 0);
    return b;
}

TEST_P(ReaderOpen, FailsWithItsMessageAndLeavesNoArchive) {
    const OpenFailure& c = GetParam();
    // The path that put() writes to by default. It is formed here as well because the missing-file
    // case never calls put().
    std::string target = dir.file("setup.exe");
    if (c.file) put(c.file());
    log.clear();
    EXPECT_EQ(ffsOpen(target.c_str()), 0);
    std::string expected = c.message;
    // Only the first placeholder is replaced, so a message may name the path once.
    const size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, target);
    EXPECT_EQ(log.text(), expected);
    EXPECT_EQ(ffsEntryCount(), 0u);
    // Without an archive the reader answers from the file system.
    ffstest::writeFile(dir.file("loose.txt"), ffstest::bytesOf("loose"));
    int32_t size = 0;
    EXPECT_EQ(ffsFileSize(dir.file("loose.txt").c_str(), &size), 1);
    EXPECT_EQ(size, 5);
}

// The trailer cases use 104-byte files: 104 and above point outside and count as no FFS data,
// while 40 and 100 point inside and get as far as the tag check. In ComplementWrong, 0xFFFFFFF8 is
// the complement of 7, hence "8 != 7". DirectoryBeyondTheFile claims 100 records with room for 99.
// MoreEntriesThanTheSearchReaches has room for 65538, so there it is the count of 65536 that is
// refused, not the length.
INSTANTIATE_TEST_SUITE_P(
    All, ReaderOpen,
    ::testing::Values(
        OpenFailure{"Missing", nullptr, "Couldn't open flat file '%s'!\n"},
        OpenFailure{"Empty", [] { return Bytes{}; }, "File '%s' doesn't contain FFS data!\n"},
        OpenFailure{"ThreeBytes", [] { return Bytes{'F', 'F', 'S'}; }, "File '%s' doesn't contain FFS data!\n"},
        OpenFailure{"TrailerZero", [] { return withTrailer(Bytes(100, 1), 0); }, "File '%s' doesn't contain FFS data!\n"},
        OpenFailure{"TrailerAtFileSize", [] { return withTrailer(Bytes(100, 1), 104); },
                    "File '%s' doesn't contain FFS data!\n"},
        OpenFailure{"TrailerBeyondFileSize", [] { return withTrailer(Bytes(100, 1), 0x7FFFFFFF); },
                    "File '%s' doesn't contain FFS data!\n"},
        OpenFailure{"NoTagAtTrailer", [] { return withTrailer(Bytes(100, 1), 40); },
                    "FFS Does not contain proper tag (Read 40 from 100)!!!\n"},
        OpenFailure{"TrailerAtItself", [] { return withTrailer(Bytes(100, 1), 100); },
                    "FFS Does not contain proper tag (Read 100 from 100)!!!\n"},
        OpenFailure{"ComplementWrong", [] { return archiveWithCount(8, 0xFFFFFFF8, 8); }, "FFS: CMatch Fail 8 != 7\n"},
        OpenFailure{"HeaderCut", [] { return Bytes{'F', 'F', 'S', '!', 1, 0, 0, 0, 0xFE, 0xFF}; },
                    "FFS: Header cut short in '%s'\n"},
        OpenFailure{"NoEntries", [] { return archiveWithCount(0, 0xFFFFFFFF, 4); },
                    "FFS: Directory of 0 entries doesn't fit in '%s'\n"},
        OpenFailure{"DirectoryBeyondTheFile", [] { return archiveWithCount(100, ~100u, 99); },
                    "FFS: Directory of 100 entries doesn't fit in '%s'\n"},
        OpenFailure{"HugeCount", [] { return archiveWithCount(0x7FFFFFFF, 0x80000000, 4); },
                    "FFS: Directory of 2147483647 entries doesn't fit in '%s'\n"},
        OpenFailure{"MoreEntriesThanTheSearchReaches", [] { return archiveWithCount(65536, ~65536u, 65536 + 2); },
                    "FFS: Directory of 65536 entries doesn't fit in '%s'\n"}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

TEST_F(Reader, OverlongPathFailsWithABoundedLogLine) {
    // The log's line buffer holds 4096 characters and a longer line is a
    // fatal report: the path in the message is cut at 1000.
    const std::string path(5000, 'x');
    log.clear();
    EXPECT_EQ(ffsOpen(path.c_str()), 0);
    EXPECT_EQ(log.text(), "Couldn't open flat file '" + path.substr(0, 1000) + "'!\n");
}

// The close reports success and logs its line whether or not an archive is open, so callers need
// not remember how the open went.
TEST_F(Reader, CloseAfterAFailedOpenSucceedsAndLogs) {
    ASSERT_EQ(open(withTrailer(Bytes(10, 0), 0)), 0);
    log.clear();
    EXPECT_EQ(ffsClose(), 1);
    EXPECT_EQ(log.text(), "Flat/Fast File System Removed...\n");
    EXPECT_EQ(ffsClose(), 1);  // and again, with nothing open at all
}

TEST_F(Reader, OpenWhileOpenIsRefusedAndKeepsTheArchive) {
    ASSERT_EQ(open(ffstest::buildArchive(sampleEntries(), kTypical).bytes), 1);
    // Written under a second name, so the file of the open archive is not replaced underneath the
    // reader.
    const std::string other = put(ffstest::buildArchive({{"x", ffstest::bytesOf("y")}}, 0).bytes, "other.exe");
    log.clear();
    EXPECT_EQ(ffsOpen(other.c_str()), 0);
    EXPECT_EQ(log.text(), "FFS: Archive already open, '" + other + "' not opened\n");
    // The refused open must leave the first archive's directory and file in use, which a read of
    // one of its entries shows.
    EXPECT_EQ(readWhole("plain.txt").ok, 1);
}

// ---- Names -----------------------------------------------------------------

TEST_F(Reader, NamesAreUpperCasedOnlyWithTheNoCaseFlag) {
    // Fixed values of the upper-cased names. They pin the hash itself, which comparing two results
    // of the same code could not do.
    EXPECT_EQ(ffstest::testNameCrc("install.dat", kNoCase), 0x69BD3630u);
    EXPECT_EQ(ffstest::testNameCrc("uninst.exe", kNoCase), 0x8DE0CC3Au);

    ASSERT_EQ(open(ffstest::buildArchive({{"INSTALL.DAT", ffstest::bytesOf("script bytes here")}}, kTypical).bytes), 1);
    uint32_t crc = 0, offset = 0;
    ASSERT_EQ(ffsEntryAt(0, &crc, &offset), 1);
    EXPECT_EQ(crc, 0x69BD3630u);
    // With the flag set, all four spellings are upper-cased to the same text before hashing, so
    // they reach one entry.
    for (const char* name : {"install.dat", "INSTALL.DAT", "Install.Dat", "iNSTALL.dAT"}) {
        int32_t size = 0;
        EXPECT_EQ(ffsFileSize(name, &size), 1) << name;
        // "script bytes here" has 17 bytes, just enough for the 16 that the size query peeks at in
        // the only entry of the file.
        EXPECT_EQ(size, 17);
    }
    // Needed before the next open, since the reader refuses to open a second archive while one is
    // open.
    ffsClose();

    // The same test without the flag: the name is hashed as it stands, so another case, a trailing
    // space or a leading ".\" gives another CRC and no entry.
    ASSERT_EQ(open(ffstest::buildArchive({{"install.dat", ffstest::bytesOf("script bytes here")}}, 0).bytes), 1);
    int32_t size = 0;
    EXPECT_EQ(ffsFileSize("install.dat", &size), 1);
    EXPECT_EQ(ffsFileSize("INSTALL.DAT", &size), 0);
    EXPECT_EQ(ffsFileSize("install.dat ", &size), 0);
    EXPECT_EQ(ffsFileSize(".\\install.dat", &size), 0);  // names are not normalised
}

TEST_F(Reader, UpperCasingTouchesOnlyAsciiLetters) {
    // The bytes probe the edges of the range: '{' comes directly after 'z', and 0xE9 and 0xFF lie
    // above ASCII. Hashing them changed, or treating them as letters, would give a CRC other than
    // that of the expected name below.
    const std::string name = "caf\xe9_\xff{z}.txt";
    const std::string upper = "CAF\xe9_\xff{Z}.TXT";
    ASSERT_EQ(open(ffstest::buildArchive({{name, ffstest::bytesOf("0123456789abcdefg")}}, kNoCase).bytes), 1);
    uint32_t crc = 0, offset = 0;
    ffsEntryAt(0, &crc, &offset);
    // Computed from the upper-cased name written out by hand, so the check does not depend on the
    // helper that built the archive.
    EXPECT_EQ(crc, crc32(upper.data(), upper.size()));
    int32_t size = 0;
    EXPECT_EQ(ffsFileSize(upper.c_str(), &size), 1);
    EXPECT_EQ(ffsFileSize("CAF\xc9_\xff{Z}.TXT", &size), 0);  // 0xE9 is not 'a'..'z'
}

TEST_F(Reader, NamesUpTo319CharactersOnly) {
    // 319 is the longest name accepted, and 320 below is the first one refused. Testing both sides
    // pins the limit exactly.
    const std::string longest(319, 'n');
    ASSERT_EQ(open(ffstest::buildArchive({{longest, ffstest::bytesOf("long-named entry!")}, {"b", ffstest::bytesOf("short-named entry")}}, kNoCase).bytes), 1);
    EXPECT_EQ(readWhole(longest).ok, 1);
    log.clear();
    int32_t size = 0;
    const std::string tooLong(320, 'n');
    EXPECT_EQ(ffsFileSize(tooLong.c_str(), &size), 0);
    EXPECT_EQ(readSized(tooLong, 17).ok, 0);
    EXPECT_EQ(ffsFileSize(std::string(5000, 'n').c_str(), &size), 0);
    // One line for each refused call, from the size query and the read alike. The message gives
    // the real length, even for 5000 characters.
    EXPECT_EQ(log.text(), "FFS: Name too long (320 characters)\nFFS: Name too long (320 characters)\n"
                          "FFS: Name too long (5000 characters)\n");
    EXPECT_EQ(readWhole("b").bytes, ffstest::bytesOf("short-named entry"));
}

// ---- The directory search --------------------------------------------------

// The search as the format gives it, for directories in any order.
int modelSearch(const std::vector<uint32_t>& crcs, uint32_t crc) {
    // Example with 8 entries and a CRC above all of them: index 4 and step 147456 (2.25) give a
    // move of 2 to index 6; step 73728 gives a move of 1 to index 7; step 36864 rounds to 1 again
    // and leads to index 8, which is outside, so the result is -1.
    const int32_t count = int32_t(crcs.size());
    int32_t index = count / 2;
    // Half the start index in 16.16 fixed point, plus rounding. With 65535 entries the index is
    // 32767 and the sum 2147450880, which still fits into 32 signed bits. With 65536 entries,
    // 32768 x 65536 would overflow, and the open refuses such a directory.
    int32_t step = (index * 65536 + 32768) / 2;
    while (true) {
        // Rounding can carry the index one past either end, so the range is checked before each
        // probe.
        if (index < 0 || index >= count) return -1;
        if (crcs[size_t(index)] == crc) return index;
        // Rounds to the nearest whole entry. Once the step is below 32768, one half, the move is 0
        // and the same slot is probed again until the step has run out.
        const int32_t move = (step + 32768) / 65536;
        index += crc > crcs[size_t(index)] ? move : -move;
        step /= 2;
        // Halving always brings the step down to 0, so the search ends even in an unsorted
        // directory or with repeated CRCs.
        if (step <= 0) return -1;
    }
}

// An archive of `count` one-byte-named entries, with a pad behind the last
// so that every entry can be sized.
BuiltArchive manyEntries(size_t count, uint32_t seed) {
    std::vector<TestEntry> entries;
    // The seed is part of the name, so archives built with different seeds have different names
    // and therefore other CRC patterns.
    for (size_t i = 0; i < count; ++i) entries.push_back({"e" + std::to_string(seed) + "_" + std::to_string(i), {uint8_t(i)}});
    BuiltArchive a = ffstest::buildArchive(entries, 0);
    // The size query peeks at 16 bytes, more than a one-byte entry at the end of the file could
    // offer. The tag is at offset 0, so bytes added at the end are not taken for a trailer.
    a.bytes.resize(a.bytes.size() + 16, 0);
    return a;
}

TEST_F(Reader, SearchFindsEveryEntryOfSortedDirectories) {
    ffstest::LogCapture::quiet();
    // Each count has its own start index and step sequence, so small directories are tested one by
    // one, odd and even, on both sides of the powers of two up to 128.
    for (size_t count = 1; count <= 130; ++count) {
        SCOPED_TRACE(count);
        const BuiltArchive a = manyEntries(count, uint32_t(count));
        ASSERT_EQ(open(a.bytes), 1);
        for (uint32_t crc : a.crcs) {
            int32_t size = 0;
            ASSERT_EQ(ffsFileSizeCrc(crc, &size), 1) << std::hex << crc;
        }
        // Misses: below all, above all, and between neighbours.
        int32_t size = 0;
        // The guards here and below keep the CRC from wrapping: 0 - 1 would become 0xFFFFFFFF, and
        // 0xFFFFFFFF + 1 would become 0.
        if (a.crcs.front() > 0) {
            EXPECT_EQ(ffsFileSizeCrc(a.crcs.front() - 1, &size), 0);
        }
        if (a.crcs.back() < 0xFFFFFFFF) {
            EXPECT_EQ(ffsFileSizeCrc(a.crcs.back() + 1, &size), 0);
        }
        for (size_t i = 0; i + 1 < a.crcs.size(); ++i) {
            // Where neighbours differ by one there is no value between them, and the query would
            // rightly find the next entry.
            if (a.crcs[i] + 1 < a.crcs[i + 1]) {
                EXPECT_EQ(ffsFileSizeCrc(a.crcs[i] + 1, &size), 0);
            }
        }
        ffsClose();
    }
}

// The largest count that the open accepts, and the one whose first step comes closest to the limit
// of a signed 32-bit number.
TEST_F(Reader, SearchReachesAllOf65535Entries) {
    ffstest::LogCapture::quiet();
    const BuiltArchive a = manyEntries(65535, 0);
    ASSERT_EQ(open(a.bytes), 1);
    EXPECT_EQ(ffsEntryCount(), 65535u);
    size_t found = 0;
    for (uint32_t crc : a.crcs) {
        int32_t size = 0;
        // Each call returns 1 or 0, so the sum counts the hits and a failure gives one number
        // instead of thousands of lines.
        found += ffsFileSizeCrc(crc, &size);
    }
    EXPECT_EQ(found, a.crcs.size());
}

TEST_F(Reader, SearchProbesInItsOwnOrderOnUnsortedDirectories) {
    // Which CRCs of a shuffled directory are found depends on every probe;
    // a textbook binary search finds a different set.
    ffstest::LogCapture::quiet();
    std::mt19937 random(11);
    size_t differsFromTextbook = 0;
    for (int round = 0; round < 120; ++round) {
        const size_t count = 1 + random() % 40;
        BuiltArchive a = manyEntries(count, 1000 + round);
        // A permutation of the slots. CRC and header offset are moved together below, so each
        // record still leads to its own header and a miss can only come from the search.
        std::vector<size_t> order(count);
        for (size_t i = 0; i < count; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        std::vector<uint32_t> crcs;
        for (size_t slot = 0; slot < count; ++slot) {
            // A directory record is 8 bytes: the CRC, then the offset of the entry header.
            ffstest::setLe32(a.bytes, a.directoryAt() + 8 * slot, a.crcs[order[slot]]);
            ffstest::setLe32(a.bytes, a.directoryAt() + 8 * slot + 4, a.headerOffsets[order[slot]]);
            crcs.push_back(a.crcs[order[slot]]);
        }
        ASSERT_EQ(open(a.bytes), 1);
        for (uint32_t crc : crcs) {
            int32_t size = 0;
            // The model runs on the same shuffled list, so hits and misses are both predicted. No
            // fixed set is written down, as the standard leaves open how std::shuffle uses the
            // generator.
            const int expected = modelSearch(crcs, crc) >= 0;
            ASSERT_EQ(ffsFileSizeCrc(crc, &size), expected) << "round " << round << " crc " << std::hex << crc;
            // The textbook search on the same directory.
            size_t lo = 0, hi = count;
            bool textbook = false;
            while (lo < hi) {
                // The usual half-open search, whose range shrinks by exact halves. The reader's
                // moves come from a rounded step instead, so the two can visit different slots.
                const size_t mid = (lo + hi) / 2;
                if (crcs[mid] == crc) {
                    textbook = true;
                    break;
                }
                if (crcs[mid] < crc) lo = mid + 1; else hi = mid;
            }
            differsFromTextbook += textbook != bool(expected);
        }
        ffsClose();
    }
    // Guards the test itself: if both searches found the same entries in all rounds, the reader
    // could use either one and still pass.
    EXPECT_GT(differsFromTextbook, 0u) << "the cases do not tell the two searches apart";
}

TEST_F(Reader, MissAboveTheLastEntryStaysInsideTheDirectory) {
    // With 8 entries a CRC above all of them probes index 8. The directory
    // block is followed by the allocator's 0xCC guard bytes, so reading
    // index 8 would "find" 0xCCCCCCCC there.
    std::vector<TestEntry> entries;
    // Takes names until eight have a CRC below 0xC0000000, so that 0xCCCCCCCC lies above all of
    // them. The probes then go 4, 6, 7 and on to 8, the first index outside.
    for (int i = 0; entries.size() < 8; ++i) {
        const std::string name = "low" + std::to_string(i);
        if (ffstest::testNameCrc(name, 0) < 0xC0000000u) entries.push_back({name, ffstest::bytesOf("0123456789abcdef")});
    }
    const BuiltArchive a = ffstest::buildArchive(entries, 0);
    ASSERT_EQ(open(a.bytes), 1);
    int32_t size = 0;
    EXPECT_EQ(ffsFileSizeCrc(0xCCCCCCCCu, &size), 0);
    EXPECT_EQ(ffsFileSizeCrc(0xFFFFFFFFu, &size), 0);
    EXPECT_EQ(ffsFileSizeCrc(0u, &size), 0);
    for (uint32_t crc : a.crcs) EXPECT_EQ(ffsFileSizeCrc(crc, &size), 1);
}

// ---- Lookups, sizes and reads ----------------------------------------------

TEST_F(Reader, RecordPointingAtAnotherHeaderIsAPosFail) {
    // Both the directory record and the entry header carry the CRC. The reader compares them after
    // the lookup, which is how a record leading to the wrong header is noticed.
    BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical);
    ffstest::setLe32(a.bytes, a.directoryAt() + 4, a.headerOffsets[1]);  // slot 0 -> header of slot 1
    ASSERT_EQ(open(a.bytes), 1);
    log.clear();
    const std::string name = sampleEntries()[a.entryIndex[0]].name;
    int32_t size = 0;
    EXPECT_EQ(ffsFileSize(name.c_str(), &size), 0);
    char expected[64];
    // The CRC asked for comes first, then the one found in the header.
    std::snprintf(expected, sizeof expected, "FFS: Pos Fail %x != %x\n", a.crcs[0], a.crcs[1]);
    EXPECT_EQ(log.text(), expected);
    // The other entries still read.
    const std::string next = sampleEntries()[a.entryIndex[1]].name;
    EXPECT_EQ(readWhole(next).bytes, ffstest::bytesOf(kSampleTexts[a.entryIndex[1]]));
}

struct OutsideCase {
    const char* name;
    // Changes the built archive in place. It may touch only what belongs to slot 0, because the
    // test expects the other entries to read unharmed.
    std::function<void(BuiltArchive&)> damage;
    // The log line of one failed lookup; %x stands for the entry's CRC.
    std::function<std::string(const BuiltArchive&)> message;
};

class ReaderOutside : public Reader, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(ReaderOutside, FailsThatEntryOnly) {
    BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical);
    GetParam().damage(a);
    ASSERT_EQ(open(a.bytes), 1);
    log.clear();
    // The damage is done to directory slot 0, and entryIndex tells which of the samples landed
    // there.
    const std::string damaged = sampleEntries()[a.entryIndex[0]].name;
    int32_t size = 0;
    EXPECT_EQ(ffsFileSize(damaged.c_str(), &size), 0);
    EXPECT_EQ(readSized(damaged, 5).ok, 0);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%x", a.crcs[0]);
    std::string expected = GetParam().message(a);
    // Replaces each placeholder in turn. A hexadecimal CRC contains no percent sign, so the loop
    // comes to an end.
    for (size_t at; (at = expected.find("%x")) != std::string::npos;) expected.replace(at, 2, crc);
    // Twice, because the size query and the read each look the entry up afresh and each log the
    // failure.
    EXPECT_EQ(log.text(), expected + expected);
    for (size_t slot = 1; slot < a.crcs.size(); ++slot)
        EXPECT_EQ(readWhole(sampleEntries()[a.entryIndex[slot]].name).bytes,
                  ffstest::bytesOf(kSampleTexts[a.entryIndex[slot]]));
}

// The bytes from the end of the first entry's 8-byte header to the end of the file. A stored size
// equal to this would just fit, and one more is the smallest that runs past the end.
uint32_t roomBehindFirstHeader(const BuiltArchive& a) { return uint32_t(a.bytes.size() - a.headerOffsets[0] - 8); }

// The header offset is damaged in the first two cases: 0xFFFFFF00 is 4294967040, and an offset 7
// bytes before the end leaves the 8-byte header one byte short. The others change the stored size,
// the second word of the entry header. A stored size of 0 makes the calls fail without a log line,
// hence the empty message.
INSTANTIATE_TEST_SUITE_P(
    All, ReaderOutside,
    ::testing::Values(
        OutsideCase{"OffsetBeyondTheFile",
                    [](BuiltArchive& a) { ffstest::setLe32(a.bytes, a.directoryAt() + 4, 0xFFFFFF00u); },
                    [](const BuiltArchive&) { return std::string("FFS: Entry %x outside the file (offset 4294967040)\n"); }},
        OutsideCase{"HeaderCutByTheEnd",
                    [](BuiltArchive& a) { ffstest::setLe32(a.bytes, a.directoryAt() + 4, uint32_t(a.bytes.size() - 7)); },
                    [](const BuiltArchive& a) {
                        return "FFS: Entry %x outside the file (offset " + std::to_string(a.bytes.size() - 7) + ")\n";
                    }},
        OutsideCase{"StoredSizeBeyondTheFile",
                    [](BuiltArchive& a) { ffstest::setLe32(a.bytes, a.headerOffsets[0] + 4, 0x7FFFFFF0u); },
                    [](const BuiltArchive&) {
                        return std::string("FFS: Entry %x runs past the end of the file (2147483632 bytes)\n");
                    }},
        OutsideCase{"StoredSizeAbove2GiB",
                    [](BuiltArchive& a) { ffstest::setLe32(a.bytes, a.headerOffsets[0] + 4, 0xFFFFFFFFu); },
                    [](const BuiltArchive&) {
                        // 0xFFFFFFFF would be -1 as a signed number and could slip past a limit
                        // check. The message shows it is handled as unsigned.
                        return std::string("FFS: Entry %x runs past the end of the file (4294967295 bytes)\n");
                    }},
        OutsideCase{"StoredSizeOneTooMany",
                    [](BuiltArchive& a) { ffstest::setLe32(a.bytes, a.headerOffsets[0] + 4, roomBehindFirstHeader(a) + 1); },
                    [](const BuiltArchive& a) {
                        return "FFS: Entry %x runs past the end of the file (" +
                               std::to_string(roomBehindFirstHeader(a) + 1) + " bytes)\n";
                    }},
        OutsideCase{"StoredSizeZero", [](BuiltArchive& a) { ffstest::setLe32(a.bytes, a.headerOffsets[0] + 4, 0); },
                    [](const BuiltArchive&) { return std::string(); }}),
    [](const ::testing::TestParamInfo<OutsideCase>& info) { return std::string(info.param.name); });

TEST_F(Reader, SizeQueryAnswersTheDecodedSizeAndReadInsistsOnIt) {
    // 785 stored bytes whose type-2 header holds the complement of 1643.
    Bytes stored = {'F', 'F', 'C', '@'};
    ffstest::putLe32(stored, ~1643u);
    // The filler is no real stream. It does not matter here, because the size comes from the 8
    // header bytes and the mismatched reads below stop before decompressing.
    stored.resize(785, 0x5A);
    ASSERT_EQ(open(ffstest::buildArchive({{"install.dat", stored}, {"data.bin", type1Sample()}, {"plain.txt", Bytes(40, 'p')}}, kTypical).bytes), 1);
    int32_t size = 0;
    ASSERT_EQ(ffsFileSize("install.dat", &size), 1);
    EXPECT_EQ(size, 1643);
    ASSERT_EQ(ffsFileSize("data.bin", &size), 1);
    EXPECT_EQ(size, 21);
    ASSERT_EQ(ffsFileSize("plain.txt", &size), 1);
    EXPECT_EQ(size, 40);

    // Sizes one below and one above the true one, since the reader wants an exact match and not
    // just a large enough buffer. The -1 case shows that a negative size is compared and refused
    // like the others.
    struct Case {
        const char* name;
        int32_t size;
        const char* message;
    } cases[] = {
        {"install.dat", 1642, "Memory size not the same for compressed (1643 != 1642)\n"},
        {"install.dat", 1644, "Memory size not the same for compressed (1643 != 1644)\n"},
        {"data.bin", 20, "Memory size not the same for compressed (21 != 20)\n"},
        {"plain.txt", 41, "Incompatible sizes (40 != 41)\n"},
        {"plain.txt", 39, "Incompatible sizes (40 != 39)\n"},
        {"plain.txt", -1, "Incompatible sizes (40 != -1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        log.clear();
        const Read r = readSized(c.name, c.size);
        EXPECT_EQ(r.ok, 0);
        // The size check has to come before the first byte is written, as the buffer may be
        // smaller than the entry.
        EXPECT_EQ(r.bytes, Bytes(size_t(std::max(c.size, 0)), 0xA5)) << "the caller's buffer was written";
        EXPECT_EQ(log.text(), c.message);
    }
    EXPECT_EQ(readWhole("data.bin").bytes, ffstest::bytesOf(kType1Text));
}

// Type-3 entries (streams of the system's xz library) through the same
// calls: the size query answers the decoded size, the read insists on it,
// and a damaged stream fails to decompress.
TEST_F(Reader, Type3EntriesAreSizedReadAndRefusedWhenDamaged) {
    const Bytes text = cmp3held::heldInput(cmp3held::kSettings[0].input, cmp3held::kSettings[0].size);
    Bytes damaged = cmp3held::heldStreams()[0];
    // One flipped bit in the last byte leaves the announced size readable. The read below
    // therefore passes the size check and fails in the decompression.
    damaged.back() ^= 0x40;
    ASSERT_EQ(open(ffstest::buildArchive({{"prose.txt", cmp3held::heldStreams()[0]}, {"bad.txt", damaged}}, kTypical).bytes), 1);
    int32_t size = 0;
    ASSERT_EQ(ffsFileSize("prose.txt", &size), 1);
    EXPECT_EQ(size, int32_t(text.size()));
    EXPECT_EQ(readWhole("prose.txt").bytes, text);
    log.clear();
    EXPECT_EQ(readSized("prose.txt", size - 1).ok, 0);
    EXPECT_EQ(log.text(), "Memory size not the same for compressed (" + std::to_string(size) + " != " +
                              std::to_string(size - 1) + ")\n");
    log.clear();
    EXPECT_EQ(readSized("bad.txt", size).ok, 0);
    EXPECT_EQ(log.text(), "Failed to decompress file\n");
}

// Files made of parts of blocks: three blocks (plain, type 3, plain), small
// files inside one, a file across two, and each way a record can be wrong.
struct PartsArchive {
    // The input that the first held stream decodes to, so block 2 can be compared with plain
    // bytes.
    Bytes prose = cmp3held::heldInput(cmp3held::kSettings[0].input, cmp3held::kSettings[0].size);
    // A parts record gives the total size and then a block number, offset and length for each
    // part. For b.txt, {1, 6, 5} cuts "bravo" out of "alpha-bravo-charlie". The last five are
    // wrong: 10 + 50 bytes leave the 19 of block 1, block 9 does not exist, block 4 is itself a
    // parts record, 5 bytes of parts do not make 7, and a record without parts cannot make 5.
    std::vector<TestEntry> entries() const {
        const uint32_t n = uint32_t(prose.size());
        return {{"|block 1|", ffstest::bytesOf("alpha-bravo-charlie")},
                {"|block 2|", cmp3held::heldStreams()[0]},
                {"|block 3|", ffstest::bytesOf("0123456789")},
                {"|block 4|", ffstest::partsRecord(5, {{1, 0, 5}})},
                {"a.txt", ffstest::partsRecord(5, {{1, 0, 5}})},
                {"b.txt", ffstest::partsRecord(5, {{1, 6, 5}})},
                {"c.txt", ffstest::partsRecord(50, {{2, 100, 50}})},
                {"joined.bin", ffstest::partsRecord(n + 10, {{2, 0, n}, {3, 0, 10}})},
                {"outside.txt", ffstest::partsRecord(50, {{1, 10, 50}})},
                {"missing.txt", ffstest::partsRecord(3, {{9, 0, 3}})},
                {"nested.txt", ffstest::partsRecord(5, {{4, 0, 5}})},
                {"badsum.txt", ffstest::partsRecord(7, {{1, 0, 5}})},
                {"nopart.txt", ffstest::partsRecord(5, {})}};
    }
    // Covers only the readable files; any name other than a.txt, b.txt and c.txt gets the joined
    // content.
    Bytes expected(const std::string& name) const {
        if (name == "a.txt") return ffstest::bytesOf("alpha");
        if (name == "b.txt") return ffstest::bytesOf("bravo");
        if (name == "c.txt") return Bytes(prose.begin() + 100, prose.begin() + 150);
        Bytes joined = prose;
        for (char c : std::string("0123456789")) joined.push_back(uint8_t(c));
        return joined;
    }
};

TEST_F(Reader, FilesMadeOfPartsOfBlocksAreSizedAndRead) {
    const PartsArchive a;
    ASSERT_EQ(open(ffstest::buildArchive(a.entries(), kTypical).bytes), 1);
    // Out of order and back again: the block kept from one file serves the next.
    for (const char* name : {"a.txt", "joined.bin", "b.txt", "c.txt", "a.txt"}) {
        SCOPED_TRACE(name);
        int32_t size = 0;
        ASSERT_EQ(ffsFileSize(name, &size), 1);
        EXPECT_EQ(size_t(size), a.expected(name).size());
        EXPECT_EQ(readWhole(name).bytes, a.expected(name));
    }
    log.clear();
    // The size must match the total in the parts record, just as for a compressed entry.
    EXPECT_EQ(readSized("a.txt", 4).ok, 0);
    EXPECT_EQ(log.text(), "Memory size not the same for compressed (5 != 4)\n");
}

TEST_F(Reader, DamagedPartsFailThatFileOnly) {
    const PartsArchive a;
    ASSERT_EQ(open(ffstest::buildArchive(a.entries(), kTypical).bytes), 1);
    // Each size is the one its record announces, so the size check passes and the message comes
    // from the check of the parts.
    struct Case {
        const char* name;
        int32_t size;
        const char* message;
    } cases[] = {
        {"outside.txt", 50, "FFS: Part 0 of 'outside.txt' lies outside block 1\n"},
        {"missing.txt", 3, "FFS: Block 9 of 'missing.txt' missing\n"},
        {"nested.txt", 5, "FFS: Block '|block 4|' is made of parts itself\n"},
        {"badsum.txt", 7, "FFS: Parts of 'badsum.txt' damaged\n"},
        {"nopart.txt", 5, "FFS: Parts of 'nopart.txt' damaged\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(readSized(c.name, c.size).ok, 0);
        EXPECT_EQ(log.text(), c.message);
    }
    // b.txt uses the same block 1 as outside.txt, so the failed reads must not have spoiled what
    // the reader keeps of it.
    EXPECT_EQ(readWhole("b.txt").bytes, a.expected("b.txt"));
}

TEST_F(Reader, DamagedCompressedEntriesFailToDecompress) {
    // The size passed later agrees with the announced 5 bytes, so it is the decoder that has to
    // reject this stream.
    Bytes badType1 = ffstest::type1Stream(5, {0x50, 'a', 'b', 'c', 'd', 'e', 0x32, 0x09, 0x01, 0, 0, 0});
    Bytes zeroType1 = ffstest::type1Stream(0, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The size field holds the complement, so four bytes of 0xFF announce a decoded size of 0.
    Bytes zeroType2 = {'F', 'F', 'C', '@', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(open(ffstest::buildArchive({{"bad1", badType1}, {"zero1", zeroType1}, {"zero2", zeroType2}, {"ok", type1Sample()}}, 0).bytes), 1);
    log.clear();
    EXPECT_EQ(readSized("bad1", 5).ok, 0);
    EXPECT_EQ(log.text(), "Failed to decompress file\n");
    // A compressed entry that announces no bytes can't be given a buffer:
    // its size query fails instead of answering 0.
    int32_t size = 0;
    log.clear();
    EXPECT_EQ(ffsFileSize("zero1", &size), 0);
    EXPECT_EQ(ffsFileSize("zero2", &size), 0);
    char expected[160];
    std::snprintf(expected, sizeof expected, "FFS: Entry %x has no usable size (0)\nFFS: Entry %x has no usable size (0)\n",
                  ffstest::testNameCrc("zero1", 0), ffstest::testNameCrc("zero2", 0));
    EXPECT_EQ(log.text(), expected);
    EXPECT_EQ(readWhole("ok").bytes, ffstest::bytesOf(kType1Text));
}

TEST_F(Reader, CompressedTagsInsideTooShortEntries) {
    // Four stored bytes "FFC!" are a type-1 entry without a size field.
    BuiltArchive a = ffstest::buildArchive({{"tiny", ffstest::bytesOf("FFC!")}, {"pad", Bytes(32, 0)}}, 0);
    ASSERT_EQ(open(a.bytes), 1);
    log.clear();
    // The size asked for equals the stored size, but the tag makes the entry compressed, and a
    // missing size field ends the read before anything is decoded.
    EXPECT_EQ(readSized("tiny", 4).ok, 0);
    EXPECT_EQ(log.text(), "Unable to get size from compressed data type 1\n");
}

TEST_F(Reader, ShortPlainEntryAtTheEndCannotBePeeked) {
    Bytes stub(64, 'S');
    // What counts is the distance to the end of the file, not the length of the entry. The first
    // file has 4 stored bytes and a 4-byte trailer left, the second 15 bytes and no trailer, and
    // both are short of the 16 peeked at. The file with the stub has 104 bytes, which is how the
    // read below tells the two apart.
    for (const Bytes& file : {ffstest::buildArchive({{"last", ffstest::bytesOf("tiny")}}, 0, stub).bytes,
                              ffstest::buildArchive({{"last", Bytes(15, 't')}}, 0).bytes}) {
        ASSERT_EQ(open(file), 1);
        log.clear();
        int32_t size = 0;
        EXPECT_EQ(ffsFileSize("last", &size), 0);
        EXPECT_EQ(log.text(), "Unable to peek into compressed data\n");
        // The read itself needs no peek.
        const Read r = readSized("last", file.size() > 100 ? 4 : 15);
        EXPECT_EQ(r.ok, 1);
        ffsClose();
    }
    // Sixteen bytes to the end of the file are enough.
    ASSERT_EQ(open(ffstest::buildArchive({{"last", Bytes(16, 't')}}, 0).bytes), 1);
    int32_t size = 0;
    EXPECT_EQ(ffsFileSize("last", &size), 1);
}

TEST_F(Reader, StoredBytesReadShortAreReported) {
    // A stored size that fits the file, but the file shrinks after the
    // open (beyond what the stream's buffer may already hold).
    BuiltArchive a = ffstest::buildArchive({{"one", Bytes(300000, '1')}}, 0);
    ASSERT_EQ(open(a.bytes), 1);
    ffstest::writeFile(path, Bytes(a.bytes.begin(), a.bytes.begin() + 100000));
    // Some systems do not let a file be cut while it is open. The case cannot be set up there, so
    // the test is skipped rather than failed.
    if (std::filesystem::file_size(path) != 100000) GTEST_SKIP() << "the open file can't be cut here";
    log.clear();
    EXPECT_EQ(readSized("one", 300000).ok, 0);
    EXPECT_EQ(log.text(), "Unable to read from file 'one'\n");
}

// ---- Turbo reading ---------------------------------------------------------

TEST_F(Reader, TurboReadsInStoredOrderWithoutTheDirectory) {
    BuiltArchive a = ffstest::buildArchive(sampleEntries(), FFS_FLAG_TURBO | kTypical);
    // Every record but the first points at the first entry's header: only
    // turbo reading can find the others.
    for (size_t slot = 1; slot < a.crcs.size(); ++slot)
        ffstest::setLe32(a.bytes, a.directoryAt() + 8 * slot + 4, a.headerOffsets[0]);
    ASSERT_EQ(open(a.bytes), 1);
    // Entries are stored in slot order, so after each read the file stands at the next entry's
    // header. The reads give the size themselves, because a size query in between would move the
    // file and end turbo.
    for (size_t slot = 0; slot < a.crcs.size(); ++slot) {
        const size_t i = a.entryIndex[slot];
        const Read r = readSized(sampleEntries()[i].name, int32_t(kSampleTexts[i].size()));
        EXPECT_EQ(r.ok, 1) << sampleEntries()[i].name;
        EXPECT_EQ(r.bytes, ffstest::bytesOf(kSampleTexts[i]));
        EXPECT_TRUE(ffsFlags() & FFS_FLAG_TURBO);
    }
    // Out of order: turbo ends, and the directory answers from now on.
    const size_t first = a.entryIndex[0];
    // The last read left the file behind the final entry, so no matching header is found there.
    // The directory record of slot 0 was left intact, and the fall-back succeeds.
    EXPECT_EQ(readSized(sampleEntries()[first].name, int32_t(kSampleTexts[first].size())).ok, 1);
    EXPECT_FALSE(ffsFlags() & FFS_FLAG_TURBO);
    log.clear();
    const size_t second = a.entryIndex[1];
    // Proof that the directory is in use now: the record of slot 1 leads to the first entry's
    // header, which turbo reading had never noticed.
    EXPECT_EQ(readSized(sampleEntries()[second].name, int32_t(kSampleTexts[second].size())).ok, 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "FFS: Pos Fail %x != %x\n", a.crcs[1], a.crcs[0]);
    EXPECT_EQ(log.text(), expected);
    // The next open reads the flags afresh.
    ffsClose();
    // Ending turbo changes only the flags held in memory. The file still has the flag, so a new
    // open starts with turbo again.
    ASSERT_EQ(ffsOpen(path.c_str()), 1);
    EXPECT_TRUE(ffsFlags() & FFS_FLAG_TURBO);
}

TEST_F(Reader, SizeQueryThenReadEndsTurboAndStillReads) {
    const BuiltArchive a = ffstest::buildArchive(sampleEntries(), FFS_FLAG_TURBO | kTypical);
    ASSERT_EQ(open(a.bytes), 1);
    const size_t first = a.entryIndex[0];
    int32_t size = 0;
    ASSERT_EQ(ffsFileSize(sampleEntries()[first].name.c_str(), &size), 1);
    EXPECT_TRUE(ffsFlags() & FFS_FLAG_TURBO);  // the size query found it by turbo
    EXPECT_EQ(readSized(sampleEntries()[first].name, size).bytes, ffstest::bytesOf(kSampleTexts[first]));
    EXPECT_FALSE(ffsFlags() & FFS_FLAG_TURBO);  // the file was at the stored bytes, not a header
    // With turbo off the order no longer matters, so the samples are read in list order rather
    // than slot order.
    for (size_t i = 0; i < kSampleTexts.size(); ++i)
        EXPECT_EQ(readWhole(sampleEntries()[i].name).bytes, ffstest::bytesOf(kSampleTexts[i]));
}

TEST_F(Reader, TurboMissAtTheEndOfTheFileFallsBackToTheDirectory) {
    const BuiltArchive a = ffstest::buildArchive({{"a", Bytes(20, 'a')}, {"b", Bytes(20, 'b')}}, FFS_FLAG_TURBO);
    ASSERT_EQ(open(a.bytes), 1);
    for (size_t slot = 0; slot < 2; ++slot) {
        // The stored order follows the directory, not the list given above, so the name has to be
        // taken from the slot.
        const std::string name = a.entryIndex[slot] == 0 ? "a" : "b";
        EXPECT_EQ(readSized(name, 20).ok, 1);
    }
    EXPECT_TRUE(ffsFlags() & FFS_FLAG_TURBO);
    // The file is at its end now: nothing to read there.
    const std::string name = a.entryIndex[0] == 0 ? "a" : "b";
    EXPECT_EQ(readSized(name, 20).ok, 1);
    EXPECT_FALSE(ffsFlags() & FFS_FLAG_TURBO);
}

// ---- The file-system fall-back ----------------------------------------------

TEST_F(Reader, WithoutAnArchiveFilesComeFromTheFileSystem) {
    const std::string file = dir.file("notes.txt");
    ffstest::writeFile(file, ffstest::bytesOf("0123456789"));
    int32_t size = 0;
    log.clear();
    ASSERT_EQ(ffsFileSize(file.c_str(), &size), 1);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(readSized(file, 10).bytes, ffstest::bytesOf("0123456789"));
    EXPECT_EQ(readSized(file, 4).bytes, ffstest::bytesOf("0123"));  // a longer file is read in part
    EXPECT_EQ(ffsFileSize(dir.file("missing.txt").c_str(), &size), 0);
    EXPECT_EQ(readSized(dir.file("missing.txt"), 3).ok, 0);
    EXPECT_EQ(ffsFileSize(dir.path().string().c_str(), &size), 0);  // a folder is not a file
    // Missing files and folders fail silently. Only a file that opens but holds fewer bytes than
    // asked for is logged, as the next read shows.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(readSized(file, 11).ok, 0);
    EXPECT_EQ(log.text(), "Unable to read from file '" + file + "'\n");
}

TEST_F(Reader, FallBackNamesAreRelativeToTheCurrentFolder) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ffstest::writeFile("here.txt", ffstest::bytesOf("here"));
    int32_t size = 0;
    EXPECT_EQ(ffsFileSize("here.txt", &size), 1);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(readSized("here.txt", 4).bytes, ffstest::bytesOf("here"));
    // With an archive open, a file that is only on disk is not found.
    ffstest::writeFile("setup.exe", ffstest::buildArchive(sampleEntries(), kTypical).bytes);
    // From here on names are looked up in the archive alone. The file on disk is still there, but
    // it neither answers nor causes a log line.
    ASSERT_EQ(ffsOpen("setup.exe"), 1);
    log.clear();
    EXPECT_EQ(ffsFileSize("here.txt", &size), 0);
    EXPECT_EQ(readSized("here.txt", 4).ok, 0);
    EXPECT_EQ(log.text(), "");
    ffsClose();
    // The current folder belongs to the whole process, so it has to be put back for the tests that
    // follow.
    std::filesystem::current_path(before);
}

// ---- Damaged archives --------------------------------------------------------

// Opens the file and asks for every sample name; whatever is answered must
// be either a clean failure or, where the damage can't have reached it,
// exactly the original content. Returns the number of entries read.
int probeDamaged(Reader* self, const std::string& path, bool contentMustMatch) {
    if (!ffsOpen(path.c_str())) {
        EXPECT_EQ(ffsEntryCount(), 0u);
        // Closed after a failed open as well, so that both ways out leave the reader in the same
        // state for the next file.
        ffsClose();
        return 0;
    }
    int good = 0;
    const std::vector<TestEntry> entries = sampleEntries();
    for (size_t i = 0; i < entries.size(); ++i) {
        int32_t size = 0;
        if (!ffsFileSize(entries[i].name.c_str(), &size)) continue;
        EXPECT_GT(size, 0);
        // A damaged size field can announce up to 2 GiB. Such entries are passed over, so the test
        // does not allocate that much for each damaged file.
        if (size > (1 << 20)) continue;
        GuardedBuffer buffer{size_t(size)};
        if (!ffsReadFile(entries[i].name.c_str(), buffer.data(), size)) continue;
        ++good;
        if (contentMustMatch) {
            EXPECT_EQ(buffer.bytes(), ffstest::bytesOf(kSampleTexts[i])) << entries[i].name;
        }
    }
    // The tool calls survive the damage as well.
    for (uint32_t slot = 0; slot < ffsEntryCount(); ++slot) {
        uint32_t crc = 0, offset = 0, stored = 0;
        int32_t size = 0;
        ffsEntryAt(slot, &crc, &offset);
        // The stored size is bounded for the same reason. If ffsEntryAt fails, the CRC stays 0 and
        // is simply looked up like any other.
        if (ffsEntryInfo(crc, &stored, &size) && stored <= (1u << 20)) {
            GuardedBuffer raw(stored);
            ffsReadStored(crc, raw.data(), stored);
        }
    }
    ffsClose();
    return good;
}

TEST_F(Reader, TruncatedAtEveryOffsetFailsCleanly) {
    ffstest::LogCapture::quiet();  // thousands of calls
    // Without a stub the archive is found by its tag, and many cut files still open. With a stub a
    // cut also removes the trailer, so whatever bytes now end the file are taken for it.
    for (const Bytes& stub : {Bytes{}, Bytes(100, 'Z')}) {
        const BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical, stub);
        for (size_t length = 0; length < a.bytes.size(); ++length) {
            SCOPED_TRACE(length);
            const std::string file = put(Bytes(a.bytes.begin(), a.bytes.begin() + ptrdiff_t(length)), "cut.exe");
            // A cut changes none of the bytes that remain, so whatever still reads must have the
            // original content.
            const int good = probeDamaged(this, file, true);
            if (stub.empty() && length + 16 <= a.bytes.size()) {
                // Every entry wholly before the cut (and 16 bytes of peek) still reads.
                int expected = 0;
                for (size_t slot = 0; slot < a.crcs.size(); ++slot) {
                    // The 8-byte entry header comes before the stored bytes. An entry counts as
                    // readable if these end before the cut and 16 bytes can be peeked at behind
                    // the header.
                    const size_t end = a.headerOffsets[slot] + 8 + sampleEntries()[a.entryIndex[slot]].stored.size();
                    expected += end <= length && a.headerOffsets[slot] + 8 + 16 <= length;
                }
                // A lower bound only: the promise is that entries lying wholly before the cut are
                // not lost.
                EXPECT_GE(good, expected);
            }
            // Checked for each length, so a leak on one error path is reported with the cut that
            // caused it.
            ASSERT_EQ(memoryStatistics().allocationCount, baseline_);
        }
    }
}

TEST_F(Reader, EveryFlippedByteFailsCleanlyOrReads) {
    ffstest::LogCapture::quiet();
    const BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical, Bytes(20, 'Z'));
    for (size_t at = 0; at < a.bytes.size(); ++at) {
        for (uint8_t mask : {uint8_t(0xFF), uint8_t(0x01), uint8_t(0x80), uint8_t(0x10)}) {
            SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(mask));
            Bytes damaged = a.bytes;
            damaged[at] ^= mask;
            // The content is not compared: this archive has no integrity record, so a flipped byte
            // in a plain entry reads back changed without any error.
            probeDamaged(this, put(damaged, "flip.exe"), false);
            ASSERT_EQ(memoryStatistics().allocationCount, baseline_);
        }
    }
}

TEST_F(Reader, RandomHeadersAndDirectoriesFailCleanly) {
    ffstest::LogCapture::quiet();
    std::mt19937 random(77);
    const BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical);
    for (int round = 0; round < 600; ++round) {
        Bytes damaged = a.bytes;
        // Random words over the header, directory and entry headers.
        const int words = 1 + int(random() % 4);
        for (int k = 0; k < words; ++k) {
            // Stops 3 bytes before the end so that a whole 4-byte word fits. The offset need not
            // be aligned, so one write may change two neighbouring fields.
            const size_t at = random() % (damaged.size() - 3);
            // About one word in three is below 512. Such values look like plausible counts, sizes
            // and offsets and get further into the reader than full 32-bit numbers do.
            ffstest::setLe32(damaged, at, random() % 3 ? uint32_t(random()) : uint32_t(random() % 512));
        }
        probeDamaged(this, put(damaged, "random.exe"), false);
        ASSERT_EQ(memoryStatistics().allocationCount, baseline_);
    }
}

// ---- The integrity record ------------------------------------------------------

// The sample behind a PE stub, sealed; `signedFile` adds a certificate table.
BuiltArchive sealedSample(bool signedFile = false) {
    BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical, ffstest::peStub(0x240), false);
    // The offsets of the 12 bytes that signing rewrites: 4 of the checksum and 8 of the security
    // directory. The seal has to know them, or signing the finished file would make its check
    // fail.
    std::vector<size_t> fields;
    for (size_t k = 0; k < 4; ++k) fields.push_back(ffstest::kPeStubChecksumAt + k);
    for (size_t k = 0; k < 8; ++k) fields.push_back(ffstest::kPeStubSecurityAt + k);
    ffstest::sealArchive(a, fields);
    // Signing comes last. It appends the certificate table behind the sealed data and changes the
    // fields listed above.
    if (signedFile) ffstest::signFile(a.bytes, 1000);
    return a;
}

TEST_F(Reader, SealedArchiveOpensAndReads) {
    for (bool signedFile : {false, true}) {
        SCOPED_TRACE(signedFile ? "signed" : "unsigned");
        const BuiltArchive a = sealedSample(signedFile);
        log.clear();
        ASSERT_EQ(open(a.bytes), 1);
        // The line about a missing integrity record must not appear, in the signed file either,
        // where the certificate table lies behind the record.
        EXPECT_EQ(log.text(), "Flat/Fast File System Initialized...\n");
        EXPECT_EQ(ffsIntegrity(), kFfsIntact);
        // The archive was built without this flag, so it was sealing that set it. It tells the
        // reader to insist on a record.
        EXPECT_TRUE(ffsFlags() & FFS_FLAG_INTEGRITY);
        for (size_t i = 0; i < kSampleTexts.size(); ++i) {
            EXPECT_EQ(readWhole(sampleEntries()[i].name).bytes, ffstest::bytesOf(kSampleTexts[i]));
        }
        ffsClose();
    }
}

// The promise: with the record, no single damaged byte and no cut opens.
// In a signed file the checksum is the one field nobody covers (signing
// rewrites it, and the signature leaves it out too); it opens either way.
TEST_F(Reader, EveryFlipAndEveryCutOfASealedArchiveIsRefused) {
    ffstest::LogCapture::quiet();
    for (bool signedFile : {false, true}) {
        const BuiltArchive a = sealedSample(signedFile);
        const size_t covered = signedFile ? a.bytes.size() - 1008 - 8 : a.bytes.size();  // the certificate table is not ours
        int tried = 0, refused = 0;
        for (size_t at = 0; at < covered; ++at) {
            const bool checksum = at >= ffstest::kPeStubChecksumAt && at < ffstest::kPeStubChecksumAt + 4;
            for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF), uint8_t(0x24)}) {
                Bytes damaged = a.bytes;
                damaged[at] ^= mask;
                const int opened = ffsOpen(put(damaged, "flip.exe").c_str());
                ffsClose();
                ++tried;
                refused += !opened;
                // Counted but not asserted. These flips, 4 bytes with 4 masks, are the only ones
                // that may open, so for a signed file the two printed numbers can differ by at
                // most 16.
                if (signedFile && checksum) continue;
                ASSERT_EQ(opened, 0) << (signedFile ? "signed, " : "") << "byte " << at << " ^ " << int(mask);
            }
        }
        // Runs over the whole length, the certificate table of a signed file included: after a cut
        // there the table no longer ends the file, which is refused too.
        for (size_t length = 0; length < a.bytes.size(); ++length) {
            const int opened = ffsOpen(put(Bytes(a.bytes.begin(), a.bytes.begin() + ptrdiff_t(length)), "cut.exe").c_str());
            ffsClose();
            ASSERT_EQ(opened, 0) << "cut to " << length;
        }
        std::printf("[ figures  ] %s archive of %zu bytes: %d flips tried, %d refused; %zu cuts, all refused\n",
                    signedFile ? "signed" : "unsigned", a.bytes.size(), tried, refused, a.bytes.size());
        ASSERT_EQ(memoryStatistics().allocationCount, baseline_);
    }
}

struct RecordDamage {
    const char* name;
    // A plain function pointer, so the lambdas of the cases must not capture anything. They get
    // the position of the record instead.
    void (*apply)(Bytes& file, size_t recordAt);
    bool recomputeCrc;  // the record's own CRC made to fit the damage
    const char* message;
};

class ReaderRecord : public Reader, public ::testing::WithParamInterface<RecordDamage> {};

// A record is believed only where and as it must be: a record that would
// pass its own CRC but gives another length or start, or lies elsewhere,
// is refused rather than trusted.
TEST_P(ReaderRecord, IsRefusedNotTrusted) {
    const RecordDamage& c = GetParam();
    BuiltArchive a = sealedSample();
    // In an unsigned file the last 36 bytes are the 32-byte record and the 4-byte trailer.
    const size_t recordAt = a.bytes.size() - 36;
    c.apply(a.bytes, recordAt);
    // With its own CRC made right again the record looks intact, and only the check of its length
    // or start can refuse it.
    if (c.recomputeCrc) {
        const size_t at = a.bytes.size() - 36;
        // The CRC is stored at offset 28 and leaves itself out: it covers the 28 bytes before it
        // and the 4 bytes of the trailer behind it.
        uint32_t crc = crc32Continue(crc32(a.bytes.data() + at, 28), a.bytes.data() + at + 32, 4);
        ffstest::setLe32(a.bytes, at + 28, crc);
    }
    log.clear();
    EXPECT_EQ(open(a.bytes), 0);
    std::string expected = c.message;
    const size_t p = expected.find("%s");
    if (p != std::string::npos) expected.replace(p, 2, path);
    EXPECT_EQ(log.text(), expected);
    EXPECT_EQ(ffsEntryCount(), 0u);
}

// The first three cases change the length at offset 4 or the start at offset 8 of the record and
// repair its CRC. FlagGone clears bit 0x8 in the flags word, 12 bytes into the archive that begins
// at 0x240. StubByte lies 16 bytes before that start, and EntryByte lies 20 bytes in front of the
// record, among the stored data. The messages name the region that failed.
INSTANTIATE_TEST_SUITE_P(
    All, ReaderRecord,
    ::testing::Values(
        RecordDamage{"LengthLonger", [](Bytes& b, size_t at) { ffstest::setLe32(b, at + 4, 36); }, true,
                     "FFS: Integrity record of '%s' missing or damaged\n"},
        RecordDamage{"LengthZero", [](Bytes& b, size_t at) { ffstest::setLe32(b, at + 4, 0); }, true,
                     "FFS: Integrity record of '%s' missing or damaged\n"},
        RecordDamage{"StartElsewhere", [](Bytes& b, size_t at) { ffstest::setLe32(b, at + 8, 0x200); }, true,
                     "FFS: Integrity record of '%s' missing or damaged\n"},
        // Moved 8 bytes towards the front, zeros behind it: not at its place.
        RecordDamage{"MovedForward",
                     [](Bytes& b, size_t at) {
                         // Only the 32 bytes of the record move. The trailer stays in the last
                         // four bytes, so the archive is still found and the open fails over the
                         // record.
                         Bytes record(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + 32));
                         std::copy(record.begin(), record.end(), b.begin() + ptrdiff_t(at - 8));
                         std::fill(b.begin() + ptrdiff_t(at + 24), b.begin() + ptrdiff_t(at + 32), uint8_t(0));
                     },
                     false, "FFS: Integrity record of '%s' missing or damaged\n"},
        // The flag demands the record even when its tag is gone.
        RecordDamage{"TagGone", [](Bytes& b, size_t at) { b[at] = 'X'; }, false,
                     "FFS: Integrity record of '%s' missing or damaged\n"},
        // The tag demands the check even when the flag is gone.
        RecordDamage{"FlagGone", [](Bytes& b, size_t) { b[0x240 + 12] &= uint8_t(~0x8); }, false,
                     "FFS: Integrity check failed in '%s': header or directory damaged\n"},
        RecordDamage{"StubByte", [](Bytes& b, size_t) { b[0x230] ^= 1; }, false,
                     "FFS: Integrity check failed in '%s': stub damaged\n"},
        RecordDamage{"EntryByte", [](Bytes& b, size_t at) { b[at - 20] ^= 1; }, false,
                     "FFS: Integrity check failed in '%s': entries damaged\n"}),
    [](const ::testing::TestParamInfo<RecordDamage>& info) { return std::string(info.param.name); });

// An archive of an older tool (no record, no flag) opens with a log line,
// also when it was signed: the reader skips signing's zero padding.
TEST_F(Reader, ArchiveWithoutARecordOpensUncheckedAlsoWhenSigned) {
    for (bool signedFile : {false, true}) {
        // The odd stub size of 0x241 is chosen so that the file does not end on a multiple of 8.
        // Signing then has to pad, and the reader has to look for the trailer in front of that
        // padding.
        BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical, ffstest::peStub(0x241));
        if (signedFile) {
            ASSERT_NE(a.bytes.size() % 8, 0u) << "the test needs padding in front of the table";
            ffstest::signFile(a.bytes, 500);
        }
        log.clear();
        ASSERT_EQ(open(a.bytes), 1) << log.text();
        EXPECT_EQ(log.text(), "FFS: '" + path + "' has no integrity record; its data are not checked\n"
                              "Flat/Fast File System Initialized...\n");
        // Unchecked is a state of its own, not the same as intact, so a tool can tell the two
        // apart after a successful open.
        EXPECT_EQ(ffsIntegrity(), kFfsNoRecord);
        EXPECT_EQ(readWhole("readme.txt").bytes, ffstest::bytesOf(kReadme));
        ffsClose();
    }
}

// A security directory that names no table ending the file is damage.
TEST_F(Reader, CertificateTableMustEndTheFile) {
    const BuiltArchive a = sealedSample(true);
    const uint32_t total = uint32_t(a.bytes.size());
    const uint32_t offset = ffstest::readLe32(a.bytes, ffstest::kPeStubSecurityAt);
    const uint32_t table = total - offset;
    // In turn: a table running 8 bytes past the end, one of only 4 bytes, one beginning 4 bytes
    // early, one covering the whole file, and an offset without a size. The third and fourth do
    // end exactly with the file (offset - 4 + table + 4 = total) and are refused all the same, so
    // the end alone is not enough.
    struct Case {
        uint32_t offset, size;
    } cases[] = {{offset + 8, table}, {offset, 4}, {offset - 4, table + 4}, {0, total}, {offset, 0}};
    for (const Case& c : cases) {
        Bytes b = a.bytes;
        ffstest::setLe32(b, ffstest::kPeStubSecurityAt, c.offset);
        ffstest::setLe32(b, ffstest::kPeStubSecurityAt + 4, c.size);
        log.clear();
        EXPECT_EQ(open(b), 0) << c.offset << " " << c.size;
        EXPECT_EQ(log.text(), "FFS: Certificate table of '" + path + "' doesn't end the file (offset " +
                                  std::to_string(c.offset) + ", " + std::to_string(c.size) + " bytes)\n");
    }
}

// The inspecting open of the tools lets a failed check pass and says what
// it found; the installer's open refuses.
TEST_F(Reader, InspectingOpenReportsTheDamagedRegion) {
    const BuiltArchive a = sealedSample(true);
    // The security directory gives the start of the certificate table, and the 36 bytes of record
    // and trailer are counted back from there, not from the end of the file.
    const uint32_t recordAt = ffstest::readLe32(a.bytes, ffstest::kPeStubSecurityAt) - 36;
    // One byte for each region: 0x100 is inside the 0x240-byte stub; start + 20 is past the
    // 16-byte header, in the first directory record; 10 bytes before the record are stored data;
    // and byte 12 of the record is behind its start field.
    const struct {
        size_t at;
        FfsIntegrity found;
    } cases[] = {{0x100, kFfsStubDamaged}, {a.start + 20, kFfsHeadDamaged}, {recordAt - 10, kFfsBodyDamaged},
                 {recordAt + 12, kFfsRecordDamaged}};
    for (const auto& c : cases) {
        Bytes b = a.bytes;
        b[c.at] ^= 0x40;
        path = put(b);
        log.clear();
        EXPECT_EQ(ffsOpen(path.c_str()), 0) << c.at;
        // The finding stays readable after the refused open, so a caller can say why it failed.
        EXPECT_EQ(ffsIntegrity(), c.found) << c.at << log.text();
        ffsClose();
        EXPECT_EQ(ffsOpenInspect(path.c_str()), 1) << c.at;
        EXPECT_EQ(ffsIntegrity(), c.found) << c.at;
        // Inspecting still loads the directory, even in the case where one of its own bytes was
        // changed.
        EXPECT_EQ(ffsEntryCount(), 4u);
        ffsClose();
    }
}

// ---- The tool calls ------------------------------------------------------------

TEST_F(Reader, ToolsCanWalkTheDirectory) {
    const BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical);
    EXPECT_EQ(ffsEntryCount(), 0u);
    ASSERT_EQ(open(a.bytes), 1);
    EXPECT_EQ(ffsFlags(), kTypical);
    ASSERT_EQ(ffsEntryCount(), 4u);
    for (uint32_t slot = 0; slot < 4; ++slot) {
        uint32_t crc = 0, offset = 0, stored = 0;
        int32_t size = 0;
        ASSERT_EQ(ffsEntryAt(slot, &crc, &offset), 1);
        EXPECT_EQ(crc, a.crcs[slot]);
        EXPECT_EQ(offset, a.headerOffsets[slot]);
        // Gives both sizes: the stored one, which the raw read below needs, and the decoded one
        // for the normal read.
        ASSERT_EQ(ffsEntryInfo(crc, &stored, &size), 1);
        const size_t i = a.entryIndex[slot];
        EXPECT_EQ(stored, sampleEntries()[i].stored.size());
        EXPECT_EQ(size_t(size), kSampleTexts[i].size());
        GuardedBuffer raw(stored);
        ASSERT_EQ(ffsReadStored(crc, raw.data(), stored), 1);
        EXPECT_EQ(raw.bytes(), sampleEntries()[i].stored);
        // The raw read insists on the exact stored size, as the decoding read does with the
        // decoded one.
        EXPECT_EQ(ffsReadStored(crc, raw.data(), stored - 1), 0);
        GuardedBuffer decoded{size_t(size)};
        int32_t size2 = 0;
        ASSERT_EQ(ffsFileSizeCrc(crc, &size2), 1);
        EXPECT_EQ(size2, size);
        // Goes by CRC alone, so a tool can extract entries whose names it does not know; the
        // archive stores only the hash.
        ASSERT_EQ(ffsReadFileCrc(crc, decoded.data(), size), 1);
        EXPECT_EQ(decoded.bytes(), ffstest::bytesOf(kSampleTexts[i]));
    }
    uint32_t crc = 0, offset = 0;
    EXPECT_EQ(ffsEntryAt(4, &crc, &offset), 0);
}

// ---- Pointer checks --------------------------------------------------------------

void reportToStderr(const char* text, const char* caption) { std::fprintf(stderr, "%s|%s", caption, text); }

// Each call runs in a child process that must end with exit code 1. The report function is set
// inside the tested expression, so it takes effect in the child and the parent keeps its own. No
// fixture is used, as no archive is needed.
TEST(ReaderPointers, NullPointersAreFatalReports) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buffer[4];
    int32_t size = 0;
    const char* nothing = nullptr;
    // The report's caption, text and location (the regular expressions
    // stay within what both platforms' death tests understand).
    EXPECT_EXIT((setReportBox(reportToStderr), ffsOpen(nothing)), ::testing::ExitedWithCode(1),
                "Internal error\\.\\.\\.\\|ASSERT:Pointer is NULL\\.\\.\\.");
    // The same call again, this time to match the part of the report that names the source file.
    EXPECT_EXIT((setReportBox(reportToStderr), ffsOpen(nothing)), ::testing::ExitedWithCode(1),
                "\\(ffs\\.cpp/");
    EXPECT_EXIT((setReportBox(reportToStderr), ffsFileSize(nothing, &size)), ::testing::ExitedWithCode(1),
                "Pointer is NULL");
    EXPECT_EXIT((setReportBox(reportToStderr), ffsFileSize("a", nullptr)), ::testing::ExitedWithCode(1),
                "Pointer is NULL");
    EXPECT_EXIT((setReportBox(reportToStderr), ffsReadFile(nothing, buffer, 4)), ::testing::ExitedWithCode(1),
                "Pointer is NULL");
    EXPECT_EXIT((setReportBox(reportToStderr), ffsReadFile("a", nullptr, 4)), ::testing::ExitedWithCode(1),
                "Pointer is NULL");
}

// ---- Files beyond 2 and 4 GiB --------------------------------------------------

// Sparse files: the stub is a hole, so gigabytes cost no disk space.
std::string writeSparse(const std::string& path, uint64_t stubSize, const Bytes& archive, uint64_t holeBehind,
                        uint32_t trailer) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // Seeking past the end and then writing leaves a gap that reads as zeros. File systems with
    // sparse files give it no disk space.
    f.seekp(std::streamoff(stubSize));
    f.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    // A second hole between archive and trailer, used to lift the trailer above 4 GiB while the
    // archive stays below.
    if (holeBehind) f.seekp(std::streamoff(holeBehind), std::ios::cur);
    Bytes t;
    ffstest::putLe32(t, trailer);
    f.write(reinterpret_cast<const char*>(t.data()), 4);
    // An empty string says that the file could not be written, and the callers then skip their
    // test.
    return f.good() ? path : std::string();
}

// An archive whose offsets count from `start`.
Bytes archiveAt(uint32_t start) {
    BuiltArchive a = ffstest::buildArchive(sampleEntries(), kTypical, Bytes(1, 0), false);
    Bytes b(a.bytes.begin() + 1, a.bytes.end());
    // The builder counted offsets from the one-byte stub that was just removed, so 1 is taken off
    // and the real start added. With four entries the first header is at 16 + 32 + 1 = 49, which
    // becomes 0xC0000030 for a start of 0xC0000000.
    for (size_t slot = 0; slot < a.crcs.size(); ++slot)
        ffstest::setLe32(b, 16 + 8 * slot + 4, a.headerOffsets[slot] - 1 + start);
    return b;
}

TEST_F(Reader, ArchiveBeyondTwoGigabytes) {
    // As signed 32-bit numbers the trailer and the entry offsets would be negative here, so a
    // reader using them that way would refuse the file or seek to a wrong place.
    const uint32_t start = 0xC0000000u;  // 3 GiB: offsets above the signed range
    const std::string file = writeSparse(dir.file("big.exe"), start, archiveAt(start), 0, start);
    if (file.empty()) GTEST_SKIP() << "no room for a sparse 3 GiB file here";
    ASSERT_EQ(ffsOpen(file.c_str()), 1);
    for (size_t i = 0; i < kSampleTexts.size(); ++i)
        EXPECT_EQ(readWhole(sampleEntries()[i].name).bytes, ffstest::bytesOf(kSampleTexts[i]));
}

TEST_F(Reader, FileBeyondFourGigabytesWithTheArchiveBelow) {
    // The trailer sits above 4 GiB; the archive's offsets are 32-bit and
    // point below it.
    const uint32_t start = 0xF0000000u;
    // 0xF0000000 plus the hole of 0x20000000 is 0x110000000, so the trailer's position needs more
    // than 32 bits while the start it holds still fits.
    const std::string file = writeSparse(dir.file("huge.exe"), start, archiveAt(start), 0x20000000u, start);
    if (file.empty()) GTEST_SKIP() << "no room for a sparse 4.5 GiB file here";
    ASSERT_EQ(ffsOpen(file.c_str()), 1);
    for (size_t i = 0; i < kSampleTexts.size(); ++i)
        EXPECT_EQ(readWhole(sampleEntries()[i].name).bytes, ffstest::bytesOf(kSampleTexts[i]));
}

}  // namespace
