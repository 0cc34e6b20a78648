// Decoding ahead (ffs-ahead.h): entries of every stored type (plain, type 1
// with every opcode, type 2) come back in the order announced with exactly
// the bytes a one-thread read gives, with 1 to 8 workers decoding at once
// (a decoder keeping state of its own between calls corrupts entries
// here, and the ThreadSanitizer tree reports it); an entry that
// is missing, damaged or fails to decode is not given, and the usual read
// then reports it, the log staying silent until then; the budget holds the
// bytes waiting; and every block is freed, taken or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/core.h"
#include "ffs/ffs-ahead.h"
#include "ffs/ffs.h"
#include "test-support.h"
#include "cmp3-held-inputs.h"
#include "cmp3-held.h"
#include "type1-model.h"
#include "type2-model.h"

using Bytes = std::vector<uint8_t>;

namespace {

// A type-2 entry of `symbols` symbols, varied by seed; `decoded` gets its bytes.
Bytes type2Entry(uint32_t seed, size_t symbols, Bytes& decoded) {
    std::mt19937 random(seed);
    ffstest::Type2Writer w;
    while (w.symbolCount() < symbols) {
        if (random() % 3 || w.output().size() < 8) {
            w.literal(uint8_t('a' + random() % 12));
        } else {
            w.match(4 + int(random() % 20), int(random() % 64));
        }
    }
    decoded = w.output();
    return w.stream();
}

struct Entry {
    std::string name;
    Bytes stored, decoded;
    bool aheadOk;  // decoded ahead, or left to the usual read
};

class Ahead : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = memoryStatistics(); }
    void TearDown() override {
        ffsAheadEnd();
        ffsClose();
        const MemoryStatistics now = memoryStatistics();
        EXPECT_EQ(now.allocationCount, baseline_.allocationCount) << "blocks left allocated";
        EXPECT_EQ(now.bytesInUse, baseline_.bytesInUse);
    }
    void open(const std::vector<Entry>& entries) {
        std::vector<ffstest::TestEntry> list;
        for (const Entry& e : entries) list.push_back({e.name, e.stored});
        const std::string path = dir.file("setup.exe");
        ffstest::writeFile(path, ffstest::buildArchive(list, 0x6).bytes);
        ASSERT_EQ(ffsOpen(path.c_str()), 1);
        log.clear();
    }

    ffstest::ScratchDir dir{"ahead"};
    ffstest::LogCapture log{dir.path().string()};
    MemoryStatistics baseline_{};
};

std::vector<Entry> mixedEntries(int count) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        Entry e{"file" + std::to_string(i) + ".bin", {}, {}, true};
        if (i % 3 == 2) {
            e.decoded = ffstest::bytesOf("plain entry number " + std::to_string(i) + ", stored as it is");
            e.stored = e.decoded;
        } else if (i % 6 == 1) {
            // Type 3, one of the held streams of the system's xz library.
            const size_t k = size_t(i / 6) % cmp3held::heldStreams().size();
            e.stored = cmp3held::heldStreams()[k];
            e.decoded = cmp3held::heldInput(cmp3held::kSettings[k].input, cmp3held::kSettings[k].size);
        } else {
            e.stored = type2Entry(uint32_t(i), i == 4 ? 40000 : 300 + 50 * size_t(i), e.decoded);
        }
        entries.push_back(e);
    }
    return entries;
}

TEST_F(Ahead, EntriesComeBackInOrderWithTheirBytesOnAnyNumberOfThreads) {
    const std::vector<Entry> entries = mixedEntries(14);
    open(entries);
    for (int32_t threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(ffsAheadBegin(threads), 1);
        size_t announced = 0;
        for (const Entry& e : entries) {
            while (announced < entries.size() && ffsAheadQueue(entries[announced].name.c_str())) ++announced;
            uint8_t* bytes = nullptr;
            int32_t size = 0;
            ASSERT_EQ(ffsAheadTake(e.name.c_str(), &bytes, &size), 1) << e.name;
            EXPECT_EQ(Bytes(bytes, bytes + size), e.decoded) << e.name;
            MEMORY_FREE(&bytes, size);
        }
        EXPECT_EQ(ffsAheadPending(), 0);
        ffsAheadEnd();
    }
    EXPECT_EQ(log.text(), "") << "decoding ahead logs nothing";
}

// Entries of every stored type and of several sizes; many type-1 ones, whose
// DeltaC runs are long enough for several workers to be inside one at once.
std::vector<Entry> everyType() {
    std::vector<Entry> entries;
    const size_t sizes[] = {40, 3000, 60000, 250000};
    for (int i = 0; i < 24; ++i) {
        Entry e{"every" + std::to_string(i) + ".bin", {}, {}, true};
        const size_t size = sizes[i % 4];
        switch (i % 6) {
        case 0:
            e.decoded.resize(size);
            for (size_t k = 0; k < size; ++k) e.decoded[k] = uint8_t(k * 31 + i);
            e.stored = e.decoded;
            break;
        case 1:
            e.stored = type2Entry(uint32_t(100 + i), size / 2, e.decoded);
            break;
        case 5: {  // type 3: a held stream of the system's xz library
            const size_t k = size_t(i / 6) % cmp3held::heldStreams().size();
            e.stored = cmp3held::heldStreams()[k];
            e.decoded = cmp3held::heldInput(cmp3held::kSettings[k].input, cmp3held::kSettings[k].size);
            break;
        }
        default:
            e.stored = ffstest::type1Mixed(uint32_t(200 + i), size, e.decoded);
            break;
        }
        entries.push_back(e);
    }
    return entries;
}

TEST_F(Ahead, EveryStoredTypeComesBackExactAsAOneThreadReadGivesIt) {
    const std::vector<Entry> entries = everyType();
    open(entries);
    // The one-thread read, the usual way.
    std::vector<Bytes> oneThread;
    for (const Entry& e : entries) {
        int32_t size = 0;
        ASSERT_EQ(ffsFileSize(e.name.c_str(), &size), 1) << e.name;
        Bytes bytes(static_cast<size_t>(size));
        ASSERT_EQ(ffsReadFile(e.name.c_str(), bytes.data(), size), 1) << e.name;
        ASSERT_EQ(bytes, e.decoded) << e.name << ": the one-thread read differs from the stream's model";
        oneThread.push_back(bytes);
    }
    log.clear();
    for (int32_t threads = 1; threads <= kFfsAheadMaxThreads; ++threads) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << threads << " workers, round " << round);
            ASSERT_EQ(ffsAheadBeginWithBudget(threads, 32 << 20), 1);
            // Everything announced before the first take: all workers busy at once.
            for (const Entry& e : entries) ASSERT_EQ(ffsAheadQueue(e.name.c_str()), 1) << e.name;
            for (size_t i = 0; i < entries.size(); ++i) {
                uint8_t* bytes = nullptr;
                int32_t size = 0;
                ASSERT_EQ(ffsAheadTake(entries[i].name.c_str(), &bytes, &size), 1) << entries[i].name;
                EXPECT_TRUE(Bytes(bytes, bytes + size) == oneThread[i]) << entries[i].name << " differs";
                MEMORY_FREE(&bytes, size);
            }
            ffsAheadEnd();
        }
    }
    EXPECT_EQ(log.text(), "");
}

TEST_F(Ahead, FailuresAreLeftToTheUsualReadAtTheirOwnEntry) {
    Bytes decoded;
    std::vector<Entry> entries = mixedEntries(4);
    Bytes refusedSize = type2Entry(9, 200, decoded);
    ffstest::setLe32(refusedSize, 4, ~0u);  // decoded size 0
    Bytes badOpcode = ffstest::type1Stream(8, {0x0B, 0x00});  // opcode 11 does not exist
    entries.insert(entries.begin() + 1, Entry{"zero.bin", refusedSize, {}, false});
    entries.insert(entries.begin() + 3, Entry{"opcode.bin", badOpcode, {}, false});
    entries.push_back(Entry{"tiny.bin", ffstest::bytesOf("short"), ffstest::bytesOf("short"), false});
    open(entries);
    std::vector<Entry> asked = entries;
    asked.insert(asked.begin() + 2, Entry{"missing.bin", {}, {}, false});
    ASSERT_EQ(ffsAheadBegin(2), 1);
    for (const Entry& e : asked) ASSERT_EQ(ffsAheadQueue(e.name.c_str()), 1);
    for (const Entry& e : asked) {
        SCOPED_TRACE(e.name);
        uint8_t* bytes = nullptr;
        int32_t size = 0;
        const int given = ffsAheadTake(e.name.c_str(), &bytes, &size);
        EXPECT_EQ(given, e.aheadOk ? 1 : 0);
        if (given) MEMORY_FREE(&bytes, size);
    }
    ffsAheadEnd();
    EXPECT_EQ(log.text(), "") << "the usual read reports what decoding ahead left";
}

TEST_F(Ahead, AnEntryTakenOutOfOrderIsNotGiven) {
    const std::vector<Entry> entries = mixedEntries(3);
    open(entries);
    ASSERT_EQ(ffsAheadBegin(1), 1);
    for (const Entry& e : entries) ASSERT_EQ(ffsAheadQueue(e.name.c_str()), 1);
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    EXPECT_EQ(ffsAheadTake(entries[1].name.c_str(), &bytes, &size), 0);
    EXPECT_EQ(ffsAheadTake(entries[1].name.c_str(), &bytes, &size), 1);
    MEMORY_FREE(&bytes, size);
}

TEST_F(Ahead, TheBudgetHoldsTheBytesWaiting) {
    std::vector<Entry> entries;
    for (int i = 0; i < 8; ++i) {
        Entry e{"part" + std::to_string(i), {}, {}, true};
        e.stored = type2Entry(uint32_t(40 + i), 3000, e.decoded);
        entries.push_back(e);
    }
    Entry huge{"huge", {}, {}, false};
    huge.stored = type2Entry(77, 60000, huge.decoded);
    entries.insert(entries.begin() + 5, huge);
    open(entries);
    const int32_t one = int32_t(entries[0].stored.size() + entries[0].decoded.size());
    const int32_t budget = 3 * one + one / 2;  // three of the parts, never the huge one
    ASSERT_LT(budget, int32_t(huge.stored.size() + huge.decoded.size()));
    ASSERT_EQ(ffsAheadBeginWithBudget(2, budget), 1);
    const int32_t before = memoryStatistics().bytesInUse;
    size_t announced = 0;
    for (const Entry& e : entries) {
        while (announced < entries.size() && ffsAheadQueue(entries[announced].name.c_str())) ++announced;
        // Each block costs a few bytes of guards and rounding besides its size.
        EXPECT_LE(memoryStatistics().bytesInUse - before, budget + 64 * ffsAheadPending());
        EXPECT_LE(ffsAheadPending(), 4);
        uint8_t* bytes = nullptr;
        int32_t size = 0;
        ASSERT_EQ(ffsAheadTake(e.name.c_str(), &bytes, &size), e.aheadOk ? 1 : 0) << e.name;
        if (bytes != nullptr) MEMORY_FREE(&bytes, size);
    }
    EXPECT_EQ(announced, entries.size());
}

// Files made of parts of blocks: blocks 1..6 hold the held inputs (type 3
// where the number is odd, plain where it is even), cut into files of
// about 1,000 bytes in block order; then one file of all of blocks 5 and
// 6, and three damaged ones that are left to the usual read.
std::vector<Entry> partsEntries() {
    std::vector<Entry> entries;
    std::vector<Entry> files;
    for (uint32_t number = 1; number <= 6; ++number) {
        const size_t k = number - 1;
        const Bytes content = cmp3held::heldInput(cmp3held::kSettings[k].input, cmp3held::kSettings[k].size);
        char name[kFfsBlockNameSize];
        ffsBlockName(number, name);
        entries.push_back(Entry{name, number % 2 ? cmp3held::heldStreams()[k] : content, content, false});
        for (size_t at = 0; at < content.size(); at += 1000) {
            const uint32_t length = uint32_t(std::min<size_t>(1000, content.size() - at));
            Entry f{"b" + std::to_string(number) + "-" + std::to_string(at) + ".bin", {}, {}, true};
            f.stored = ffstest::partsRecord(length, {{number, uint32_t(at), length}});
            f.decoded.assign(content.begin() + ptrdiff_t(at), content.begin() + ptrdiff_t(at + length));
            files.push_back(f);
        }
    }
    Entry joined{"joined.bin", {}, entries[4].decoded, true};
    joined.decoded.insert(joined.decoded.end(), entries[5].decoded.begin(), entries[5].decoded.end());
    joined.stored = ffstest::partsRecord(uint32_t(joined.decoded.size()), {{5, 0, uint32_t(entries[4].decoded.size())},
                                                                  {6, 0, uint32_t(entries[5].decoded.size())}});
    files.push_back(joined);
    files.push_back(Entry{"outside.bin", ffstest::partsRecord(50, {{4, 590, 50}}), {}, false});
    files.push_back(Entry{"missing.bin", ffstest::partsRecord(3, {{9, 0, 3}}), {}, false});
    files.push_back(Entry{"badsum.bin", ffstest::partsRecord(7, {{1, 0, 5}}), {}, false});
    entries.insert(entries.end(), files.begin(), files.end());
    return entries;
}

// Announces as the installer does (as far as the queue takes) and takes
// every file that is not a block; the bytes given must be the file's.
void takeEveryFile(const std::vector<Entry>& entries) {
    std::vector<const Entry*> files;
    for (const Entry& e : entries) {
        if (e.name[0] != '|') files.push_back(&e);
    }
    size_t announced = 0;
    for (const Entry* e : files) {
        while (announced < files.size() && ffsAheadQueue(files[announced]->name.c_str())) ++announced;
        uint8_t* bytes = nullptr;
        int32_t size = 0;
        const int given = ffsAheadTake(e->name.c_str(), &bytes, &size);
        ASSERT_EQ(given, e->aheadOk ? 1 : 0) << e->name;
        if (given) {
            EXPECT_EQ(Bytes(bytes, bytes + size), e->decoded) << e->name;
            MEMORY_FREE(&bytes, size);
        }
    }
}

TEST_F(Ahead, FilesMadeOfPartsComeBackWithTheirBytesOnAnyNumberOfThreads) {
    const std::vector<Entry> entries = partsEntries();
    open(entries);
    for (int32_t threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(ffsAheadBegin(threads), 1);
        takeEveryFile(entries);
        EXPECT_EQ(ffsAheadPending(), 0);
        ffsAheadEnd();
    }
    EXPECT_EQ(log.text(), "") << "decoding ahead logs nothing";
    // What it left is the usual read's to report.
    int32_t size = 0;
    ASSERT_EQ(ffsFileSize("outside.bin", &size), 1);
    Bytes buffer(static_cast<size_t>(size), 0);
    EXPECT_EQ(ffsReadFile("outside.bin", buffer.data(), size), 0);
    EXPECT_EQ(log.text(), "FFS: Part 0 of 'outside.bin' lies outside block 4\n");
}

// A budget that holds any one block but not blocks 5 and 6 together: the
// file of both comes together block by block.
TEST_F(Ahead, AFileWhoseBlocksDoNotFitAtOnceComesBlockByBlock) {
    const std::vector<Entry> entries = partsEntries();
    open(entries);
    int32_t largest = 0;
    for (size_t k = 0; k < 6; ++k) largest = std::max(largest, int32_t(entries[k].stored.size() + entries[k].decoded.size()));
    const int32_t budget = largest + 64;
    ASSERT_LT(budget, int32_t(entries[4].stored.size() + entries[4].decoded.size() + entries[5].stored.size() +
                              entries[5].decoded.size()));
    ASSERT_EQ(ffsAheadBeginWithBudget(4, budget), 1);
    takeEveryFile(entries);
    ffsAheadEnd();
    EXPECT_EQ(log.text(), "");
}

// Many small files in few blocks, with a budget that holds two blocks:
// while it is full, every file announced asks for the next block, which
// must be sized, not read, or a run of small files reads a block per file.
// Every block is read once, and each file costs its record and a few
// headers besides.
TEST_F(Ahead, ARunOfSmallFilesReadsEachBlockOnceWhileTheBudgetIsFull) {
    constexpr uint32_t kBlocks = 6, kBlockSize = 40000, kFileSize = 100;
    std::vector<Entry> entries;
    std::vector<Entry> files;
    for (uint32_t number = 1; number <= kBlocks; ++number) {
        Bytes content(kBlockSize);
        for (uint32_t k = 0; k < kBlockSize; ++k) content[k] = uint8_t(k * 7 + number * 13 + (k >> 9));
        char name[kFfsBlockNameSize];
        ffsBlockName(number, name);
        entries.push_back(Entry{name, content, content, false});
        for (uint32_t at = 0; at < kBlockSize; at += kFileSize) {
            Entry f{"s" + std::to_string(number) + "-" + std::to_string(at), {}, {}, true};
            f.stored = ffstest::partsRecord(kFileSize, {{number, at, kFileSize}});
            f.decoded.assign(content.begin() + ptrdiff_t(at), content.begin() + ptrdiff_t(at + kFileSize));
            files.push_back(f);
        }
    }
    entries.insert(entries.end(), files.begin(), files.end());
    open(entries);
    const uint64_t archiveBytes = std::filesystem::file_size(dir.file("setup.exe"));
    for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(ffsAheadBeginWithBudget(threads, 2 * (2 * int32_t(kBlockSize)) + 1000), 1);
        const uint64_t before = ffsBytesRead();
        takeEveryFile(entries);
        ffsAheadEnd();
        EXPECT_LE(ffsBytesRead() - before, archiveBytes + 64 * files.size());
    }
    EXPECT_EQ(log.text(), "");
}

// One large file cut into blocks of its own (type 2 where the number is
// odd, plain where it is even): more than decoding ahead puts together
// whole. `missing` names a block the archive lacks as part `missingAt`.
struct LargeFile {
    std::vector<Entry> entries;  // the blocks, then the file
    int32_t largestBlock = 0;    // stored plus decoded bytes
};

LargeFile largeFile(uint32_t blocks, uint32_t missingAt = ~0u) {
    LargeFile large;
    Entry file{"large.bin", {}, {}, false};
    std::vector<FfsPart> parts;
    for (uint32_t number = 1; number <= blocks; ++number) {
        char name[kFfsBlockNameSize];
        ffsBlockName(number, name);
        Entry block{name, {}, {}, false};
        if (number % 2) {
            block.stored = type2Entry(500 + number, 60000 + 1000 * number, block.decoded);
        } else {
            block.decoded.resize(450000 + 7 * number);
            for (size_t k = 0; k < block.decoded.size(); ++k) block.decoded[k] = uint8_t(k * k + number);
            block.stored = block.decoded;
        }
        large.largestBlock = std::max(large.largestBlock, int32_t(block.stored.size() + block.decoded.size()));
        parts.push_back(FfsPart{number - 1 == missingAt ? 999 : number, 0, uint32_t(block.decoded.size())});
        file.decoded.insert(file.decoded.end(), block.decoded.begin(), block.decoded.end());
        large.entries.push_back(block);
    }
    file.stored = ffstest::partsRecord(uint32_t(file.decoded.size()), parts);
    large.entries.push_back(file);
    return large;
}

// What a read in pieces hands its writer, and the most tracked memory in
// use while it wrote.
struct PiecesSeen {
    Bytes bytes;
    int32_t peak = 0;
};

int keepPiece(void* context, const uint8_t* bytes, uint32_t length) {
    PiecesSeen& seen = *static_cast<PiecesSeen*>(context);
    seen.bytes.insert(seen.bytes.end(), bytes, bytes + length);
    seen.peak = std::max(seen.peak, memoryStatistics().bytesInUse);
    return 1;
}

// As the installer takes a large file: not given whole, then read in pieces.
PiecesSeen takeInPieces(const Entry& file) {
    PiecesSeen seen;
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    EXPECT_EQ(ffsAheadQueue(file.name.c_str()), 1);
    EXPECT_EQ(ffsAheadTake(file.name.c_str(), &bytes, &size), 0) << "put together whole";
    EXPECT_EQ(ffsFileSize(file.name.c_str(), &size), 1);
    EXPECT_GT(size, kFfsAheadWholeMost);
    ffsReadFilePieces(file.name.c_str(), size, keepPiece, &seen);
    return seen;
}

// Its blocks decode on the workers (the reader decodes none itself: its
// cache of one block stays empty) within the budget, which holds three of
// them, and the file comes out whole with any number of workers.
TEST_F(Ahead, ALargeFileOfManyBlocksIsReadInPiecesWithItsBlocksDecodedAhead) {
    const LargeFile large = largeFile(12);
    const Entry& file = large.entries.back();
    ASSERT_GT(file.decoded.size(), size_t(kFfsAheadWholeMost));
    open(large.entries);
    const int32_t budget = 3 * large.largestBlock + 4096;
    for (int32_t threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        const int32_t idle = memoryStatistics().bytesInUse;
        ASSERT_EQ(ffsAheadBeginWithBudget(threads, budget), 1);
        const int32_t running = memoryStatistics().bytesInUse;
        const PiecesSeen seen = takeInPieces(file);
        EXPECT_TRUE(seen.bytes == file.decoded) << "the file's bytes differ";
        // Each block costs a few bytes of guards and rounding besides its size.
        EXPECT_LE(seen.peak - running, budget + int32_t(file.stored.size()) + 64 * 4);
        ffsAheadEnd();
        EXPECT_EQ(memoryStatistics().bytesInUse, idle) << "the reader decoded a block itself";
    }
    EXPECT_EQ(log.text(), "");
}

// A block missing in the middle: the reader reports it at that part, and
// the writer has had the same bytes as without decoding ahead.
TEST_F(Ahead, ALargeFileWithAMissingBlockFailsAsWithoutDecodingAhead) {
    const LargeFile large = largeFile(12, 6);
    const Entry& file = large.entries.back();
    open(large.entries);
    int32_t size = 0;
    ASSERT_EQ(ffsFileSize(file.name.c_str(), &size), 1);
    PiecesSeen alone;
    EXPECT_EQ(ffsReadFilePieces(file.name.c_str(), size, keepPiece, &alone), 0);
    const std::string message = log.text();
    EXPECT_EQ(message, "FFS: Block 999 of 'large.bin' missing\n");
    for (int32_t threads : {2, 8}) {
        SCOPED_TRACE(threads);
        log.clear();
        ASSERT_EQ(ffsAheadBeginWithBudget(threads, 3 * large.largestBlock + 4096), 1);
        const PiecesSeen seen = takeInPieces(file);
        EXPECT_TRUE(seen.bytes == alone.bytes);
        EXPECT_EQ(log.text(), message);
        ffsAheadEnd();
    }
}

TEST_F(Ahead, EndFreesWhatWasNotTaken) {
    const std::vector<Entry> entries = mixedEntries(12);
    open(entries);
    ASSERT_EQ(ffsAheadBegin(4), 1);
    for (const Entry& e : entries) ASSERT_EQ(ffsAheadQueue(e.name.c_str()), 1);
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    ASSERT_EQ(ffsAheadTake(entries[0].name.c_str(), &bytes, &size), 1);
    MEMORY_FREE(&bytes, size);
    EXPECT_GT(memoryStatistics().allocationCount, baseline_.allocationCount + 1);
    ffsAheadEnd();  // INSTALL failing at the second entry: the rest is dropped
    ffsClose();
    EXPECT_EQ(memoryStatistics().allocationCount, baseline_.allocationCount);
    EXPECT_EQ(memoryStatistics().bytesInUse, baseline_.bytesInUse);
}

TEST_F(Ahead, WithoutAnArchiveEveryEntryIsLeftToTheUsualRead) {
    ASSERT_EQ(ffsAheadBegin(2), 1);
    ASSERT_EQ(ffsAheadQueue("anything"), 1);
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    EXPECT_EQ(ffsAheadTake("anything", &bytes, &size), 0);
}

}  // namespace

// The budget follows the memory free when decoding starts, within its
// floor and ceiling, and never passes half the tracked memory's limit.
TEST(AheadBudget, FollowsTheFreeMemoryWithinItsFloorCeilingAndTheLimit) {
    constexpr int64_t MiB = 1 << 20;
    struct Case {
        int32_t limit;
        int64_t freeMemory;
        int32_t budget;
    } const cases[] = {
        {int32_t(1024 * MiB), -1, kFfsAheadBudget},              // the system does not say
        {int32_t(1024 * MiB), 8192 * MiB, kFfsAheadBudget},       // plenty free: the ceiling
        {kMemoryMaximum, 8192 * MiB, kMemoryMaximum / 2},          // the setup program's limit
        {kMemoryMaximum, 200 * MiB, int32_t(50 * MiB)},            // a quarter of what is free
        {kMemoryMaximum, 0, kFfsAheadBudgetLeast},                 // nothing free: the floor
        {int32_t(64 * MiB), 8192 * MiB, int32_t(32 * MiB)},        // half the limit
        {int32_t(4 * MiB), 0, int32_t(2 * MiB)},                   // the limit over the floor
        {int32_t(0x7FFFFFFF), int64_t(1) << 40, kFfsAheadBudget},  // no overflow on large figures
    };
    for (const Case& c : cases)
        EXPECT_EQ(ffsAheadBudgetFor(c.limit, c.freeMemory), c.budget) << c.limit << " " << c.freeMemory;
}
