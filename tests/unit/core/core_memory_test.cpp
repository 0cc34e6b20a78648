// Tracked memory and quick memory. Catches: wrong rounding or totals in the
// statistics; blocks not zero-filled or without their 0xCC guards; guard
// damage, a double release or a release with another size not reported (or
// found by reading beyond the block: the sanitizer tree sees that); the
// limit off by one block; wrong texts or units in the init, remove and leak
// lines; a quick-memory arena not released or counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/core.h"
#include "support.h"

using namespace coretest;

namespace {

// Runs resetCore on both sides of each test, so counts and peaks start at zero under the Maximum
// limit, and a small limit set by one test does not reach the next.
class Memory : public testing::Test {
  protected:
    void SetUp() override { resetCore(); }
    void TearDown() override { resetCore(); }
};

// ---- Layout and statistics -----------------------------------------------

struct RoundingCase {
    int32_t size;
    // The size rounded up to a multiple of four plus two 4-byte guards: 5 becomes 8, and 8 + 8
    // gives 16.
    int32_t total;
};

class Rounding : public Memory, public testing::WithParamInterface<RoundingCase> {};

TEST_P(Rounding, TotalGuardsAndZeroFill) {
    const RoundingCase c = GetParam();
    // Without the two guards this is the user area as laid out: for size 5 the total 16 leaves 8,
    // so the trailing guard starts at p[8], not at p[5], and the slack must be zero too.
    const int32_t rounded = c.total - 8;
    unsigned char* p = static_cast<unsigned char*>(MEMORY_ALLOC(c.size));
    ASSERT_NE(p, nullptr);
    MemoryStatistics s = memoryStatistics();
    EXPECT_EQ(s.bytesInUse, c.total);
    EXPECT_EQ(s.allocationCount, 1);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(p[-i], 0xCC) << "leading guard";
    for (int i = 0; i < rounded; ++i) EXPECT_EQ(p[i], 0) << "user byte " << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p[rounded + i], 0xCC) << "trailing guard";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << "user area alignment";
    EXPECT_EQ(MEMORY_FREE(&p, c.size), 1);
    EXPECT_EQ(p, nullptr);
    s = memoryStatistics();
    EXPECT_EQ(s.bytesInUse, 0);
    EXPECT_EQ(s.allocationCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Rounding,
                         testing::Values(RoundingCase{1, 12}, RoundingCase{3, 12}, RoundingCase{4, 12},
                                         RoundingCase{5, 16}, RoundingCase{8, 16}, RoundingCase{9, 20},
                                         RoundingCase{1000, 1008}, RoundingCase{65537, 65548}));

// At the peak all three blocks are live: 12 + 108 + 16 = 136 bytes. After two releases and one new
// block 12 + 16 = 28 remain, and the peaks must not follow the live figures down.
TEST_F(Memory, CountsAndPeaks) {
    void* a = MEMORY_ALLOC(1);    // 12
    void* b = MEMORY_ALLOC(100);  // 108
    void* c = MEMORY_ALLOC(5);    // 16
    MEMORY_FREE(&b, 100);
    MEMORY_FREE(&c, 5);
    c = MEMORY_ALLOC(8);  // 16
    MemoryStatistics s = memoryStatistics();
    EXPECT_EQ(s.allocationCount, 2);
    EXPECT_EQ(s.bytesInUse, 28);
    EXPECT_EQ(s.peakCount, 3);
    EXPECT_EQ(s.peakBytes, 136);
    EXPECT_EQ(s.limit, kMemoryMaximum);
    MEMORY_FREE(&a, 1);
    MEMORY_FREE(&c, 8);
    memoryInit(4096, 0);  // resets every count and stores the new limit
    s = memoryStatistics();
    EXPECT_EQ(s.allocationCount, 0);
    EXPECT_EQ(s.peakBytes, 0);
    EXPECT_EQ(s.limit, 4096);
}

// A block owned by its scope is freed with the size it was made with, on
// every way out, also when it was taken over from MEMORY_ALLOC. Catches a
// block left behind at an early return, or freed with another size (a
// fatal report).
TEST_F(Memory, ScopedBlocksAreFreedOnEveryPathOut) {
    // Returns the bytes in use while the block is still alive, since the return value is computed
    // before the block's destructor runs. 100 gives 108; the second call gives 16 and not 124,
    // which shows that the early return of the first freed its block.
    const auto fill = [](int32_t size, bool leaveEarly) {
        const auto block = TRACKED_BLOCK(char, size);
        if (leaveEarly) return memoryStatistics().bytesInUse;
        block.get()[size - 1] = 'x';
        return memoryStatistics().bytesInUse;
    };
    EXPECT_EQ(fill(100, true), 108);
    EXPECT_EQ(fill(5, false), 16);
    {
        uint8_t* made = static_cast<uint8_t*>(MEMORY_ALLOC(8));
        // From here the scope owns the block, so made must not be released by hand. The count of 1
        // shows that the block was taken over and not copied.
        const auto taken = TRACKED_BLOCK_OF(uint8_t, made, 8);
        EXPECT_EQ(taken.get(), made);
        EXPECT_EQ(memoryStatistics().allocationCount, 1);
    }
    const MemoryStatistics s = memoryStatistics();
    EXPECT_EQ(s.allocationCount, 0);
    EXPECT_EQ(s.bytesInUse, 0);
    EXPECT_EQ(s.peakCount, 1);
}

TEST_F(Memory, SameRoundedSizeIsAccepted) {
    // All four sizes round to 8 and so place the trailing guard alike; the release accepts each of
    // them for a block made with 5.
    for (int32_t size : {5, 6, 7, 8}) {
        void* p = MEMORY_ALLOC(5);
        EXPECT_EQ(MEMORY_FREE(&p, size), 1) << size;
        EXPECT_EQ(memoryStatistics().bytesInUse, 0);
    }
}

TEST_F(Memory, RoundingSlackMayBeWritten) {
    unsigned char* p = static_cast<unsigned char*>(MEMORY_ALLOC(5));
    p[5] = p[6] = p[7] = 0x55;
    EXPECT_EQ(MEMORY_FREE(&p, 5), 1);
}

// ---- Fatal paths ---------------------------------------------------------

TEST_F(Memory, InvalidSizes) {
    for (int32_t size : {0, -1, INT32_MIN}) {
        // The report names the line of the call, so the call has to stay directly below this one;
        // a line put between them breaks the expected text.
        const int line = __LINE__ + 1;
        EXPECT_REPORT(MEMORY_ALLOC(size), "ABORT: Invalid Memory Size (" + std::to_string(size) + ")\n" +
                                              locationLine("core_memory_test.cpp", line));
    }
    void* p = MEMORY_ALLOC(4);
    const int line = __LINE__ + 1;
    EXPECT_REPORT(MEMORY_FREE(&p, 0), "ABORT: Invalid Memory Size (0)\n" + locationLine("core_memory_test.cpp", line));
    // The refused release ran in the death test's child process, so here p still points to a live
    // block.
    MEMORY_FREE(&p, 4);
}

TEST_F(Memory, DoubleReleaseIsNoAddress) {
    void* p = MEMORY_ALLOC(5);
    MEMORY_FREE(&p, 5);
    ASSERT_EQ(p, nullptr);
    const int line = __LINE__ + 1;
    EXPECT_REPORT(MEMORY_FREE(&p, 5), "ABORT: No Memory address to free (5 / 16)\n" +
                                          locationLine("core_memory_test.cpp", line));
    EXPECT_REPORT(memoryFreeRaw(nullptr, 1, "h.cpp", 2), "ABORT: No Memory address to free (1 / 12)\n" +
                                                            locationLine("h.cpp", 2));
}

struct DamageCase {
    const char* name;
    int offset;        // byte written, relative to the user area
    int32_t freeSize;  // size given to the release
    const char* text;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damage : public Memory, public testing::WithParamInterface<DamageCase> {};

TEST_P(Damage, IsReportedAtRelease) {
    const DamageCase c = GetParam();
    // Allocation, damage and release all happen in the child process, so the parent never holds a
    // broken block. The location is passed by hand, which keeps the expected text independent of
    // where this code stands.
    EXPECT_REPORT(
        {
            unsigned char* p = static_cast<unsigned char*>(MEMORY_ALLOC(5));
            if (c.offset != 0) p[c.offset] = 0;
            memoryFree(&p, c.freeSize, "owner.cpp", 77);
        },
        std::string(c.text) + locationLine("owner.cpp", 77));
}

// A block made with 5 has its leading guard at -4 to -1, user bytes at 0 to 7 and the trailing
// guard at 8 to 11, so the first four cases hit the first and last byte of both guards. A release
// with 4 puts the trailing guard at p[4], where the block holds zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, Damage,
    testing::Values(
        DamageCase{"ByteBeforeUserArea", -1, 5, "ABORT: Memory corrupt before (5)\n"},
        DamageCase{"FirstGuardByte", -4, 5, "ABORT: Memory corrupt before (5)\n"},
        DamageCase{"ByteAfterRoundedArea", 8, 5, "ABORT: Memory corrupt after (5)\n"},
        DamageCase{"LastGuardByte", 11, 5, "ABORT: Memory corrupt after (5)\n"},
        DamageCase{"SmallerRoundedSize", 0, 4, "ABORT: Memory corrupt after (4)\n"},
        // A larger size must be caught from the block itself: reading its
        // "trailing guard" would read beyond the block.
        DamageCase{"LargerRoundedSize", 0, 9, "ABORT: Memory corrupt after (9)\n"},
        DamageCase{"MuchLargerSize", 0, 100000, "ABORT: Memory corrupt after (100000)\n"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST_F(Memory, LimitReachedExactlyIsGranted) {
    const int32_t limit = 1 << 20;
    memoryInit(limit, 0);
    // limit - 20 is already a multiple of four, so the guards bring it to limit - 12 and the
    // second block's 12 bytes fill the rest. Reaching the limit is granted; the next 12 bytes are
    // refused.
    void* p = MEMORY_ALLOC(limit - 8 - 12);  // total limit - 12
    void* q = MEMORY_ALLOC(1);               // 12 more: exactly the limit
    EXPECT_EQ(memoryStatistics().bytesInUse, limit);
    const int line = __LINE__ + 1;
    EXPECT_REPORT(MEMORY_ALLOC(1), "ABORT: Memory exceeds limit ((1048576 + 12) / 1048576)\n" +
                                       locationLine("core_memory_test.cpp", line));
    MEMORY_FREE(&q, 1);
    MEMORY_FREE(&p, limit - 8 - 12);
}

TEST_F(Memory, OneBlockAboveTheLimitIsRefused) {
    memoryInit(1 << 20, 0);
    const int line = __LINE__ + 1;
    // 1048569 rounds to 1048572 and its guards make 1048580, 4 above the limit. One byte less,
    // 1048568, needs no rounding and comes to exactly 1048576.
    EXPECT_REPORT(MEMORY_ALLOC((1 << 20) - 7), "ABORT: Memory exceeds limit ((0 + 1048580) / 1048576)\n" +
                                                   locationLine("core_memory_test.cpp", line));
    void* p = MEMORY_ALLOC((1 << 20) - 8);
    EXPECT_EQ(memoryStatistics().bytesInUse, 1 << 20);
    MEMORY_FREE(&p, (1 << 20) - 8);
}

#if defined(_WIN32)
// A 32-bit process cannot hold 2 GB: the heap refuses the block.
TEST_F(Memory, HeapRefusalIsFatal) {
    memoryInit(INT32_MAX, 0);
    // A multiple of four, so just the guards are added: 2147418112 + 8 = 2147418120. This stays
    // below INT32_MAX, so the limit does not refuse the block before the heap does.
    const int32_t size = 0x7FFF0000;
    EXPECT_REPORT(memoryAlloc(size, "big.cpp", 5), "ABORT: No Memory available (2147418112 / 2147418120)\n" +
                                                       locationLine("big.cpp", 5));
}
#endif

// ---- Init and remove reports ---------------------------------------------

class MemoryLog : public testing::Test {
  protected:
    // Sets the command line but opens no log, as each test picks its own flags. log() looks in
    // folder because debug.log is created beside the program named in the command line, so
    // debugOpen must come after this.
    void SetUp() override {
        folder = testFolder();
        useCommandLine("\"" + folder + "setup.exe\" -debug");
    }
    void TearDown() override { resetCore(); }
    std::string log() const { return readFile(folder + "debug.log"); }
    std::string folder;
};

// Banner lines are filled up to the same 79 characters: "====[Memory Init]" has 17 and gets 62
// more, "====[Memory Remove]" has 19 and gets 60.
const std::string kRule(79, '=');

TEST_F(MemoryLog, InstallerSettingsAtStartAndEnd) {
    debugOpen("debug.log", DEBUG_FILE | DEBUG_VERBOSE);
    memoryInit(kMemoryMaximum, 0);
    EXPECT_EQ(log(), textMode("Kestrel v0.31\n\n====[Memory Init]" + std::string(62, '=') +
                              "\nQuickmemory Initialized (Disabled)\nMemory Initialized (Maximum)\n" + kRule + "\n"));
    void* p = MEMORY_ALLOC(3000);  // 3008
    MEMORY_FREE(&p, 3000);
    // Remembers what is already logged, so that the comparison covers just the lines of
    // memoryRemove. The peak there is 3008 bytes, shown as 2k because kilobytes are cut, not
    // rounded.
    const std::string before = log();
    memoryRemove();
    EXPECT_EQ(log().substr(before.size()),
              textMode("\n====[Memory Remove]" + std::string(60, '=') + "\nMaximum Memory in use (1 / 2k)\n" + kRule + "\n"));
}

TEST_F(MemoryLog, LimitAndQuickMemoryLines) {
    debugOpen("debug.log", DEBUG_FILE | DEBUG_VERBOSE);
    const std::string start = log();
    memoryInit(1 << 20, 8192);
    EXPECT_EQ(log().substr(start.size()),
              textMode("\n====[Memory Init]" + std::string(62, '=') +
                       "\nQuickmemory Initialized (8k)\nMemory Initialized (limit 1024k)\n" + kRule + "\n"));
    EXPECT_EQ(memoryStatistics().bytesInUse, 8200);  // the arena is a tracked block
    quickMemoryReset();
    const std::string before = log();
    memoryRemove();
    // The arena's 8192 bytes and its guards make the peak of 8200, shown as 8k. Nothing was taken
    // from the arena, so its own figures stay at 0k.
    EXPECT_EQ(log().substr(before.size()),
              textMode("\n====[Memory Remove]" + std::string(60, '=') +
                       "\nQuick Memory size was set to (8k)\nMaximum Quick Memory in use (0k)  Largest Frame (0k)\n"
                       "Maximum Memory in use (1 / 8k)\n" +
                       kRule + "\n"));
    EXPECT_EQ(memoryStatistics().bytesInUse, 0);  // the arena went back
}

struct LeakCase {
    int32_t size;
    const char* line;
};

class Leak : public MemoryLog, public testing::WithParamInterface<LeakCase> {};

// Only the file flag: no banners, but the leak line is logged all the same.
TEST_P(Leak, ReportedInBytesBelowOneKilobyte) {
    debugOpen("debug.log", DEBUG_FILE);
    memoryInit(kMemoryMaximum, 0);
    void* p = MEMORY_ALLOC(GetParam().size);
    // The block is still live here, which is what makes memoryRemove write the line. It can be
    // released afterwards all the same.
    memoryRemove();
    EXPECT_EQ(log(), textMode(GetParam().line));
    MEMORY_FREE(&p, GetParam().size);
}

// The unit changes at 1024 bytes, guards included: 1012 totals 1020 and is shown in bytes, while
// 1013 rounds to 1016, totals 1024 and is shown as 1k.
INSTANTIATE_TEST_SUITE_P(Table, Leak,
                         testing::Values(LeakCase{1012, "Not all memory was free'd (1 / 1020b)\n"},
                                         LeakCase{1013, "Not all memory was free'd (1 / 1k)\n"},  // 1024
                                         LeakCase{1, "Not all memory was free'd (1 / 12b)\n"},
                                         LeakCase{3000, "Not all memory was free'd (1 / 2k)\n"}));

TEST_F(MemoryLog, NoLeakNoLine) {
    debugOpen("debug.log", DEBUG_FILE);
    memoryInit(kMemoryMaximum, 0);
    memoryRemove();
    EXPECT_EQ(log(), "");
}

TEST_F(MemoryLog, QuickMemoryMaximumIsRefused) {
    debugOpen("debug.log", 0);
    // kMemoryMaximum is accepted as a limit by memoryInit but not as an arena size. The line
    // number in core.cpp is left open by ".*", so edits there do not break the test.
    EXPECT_EXIT(quickMemoryInit(kMemoryMaximum), testing::ExitedWithCode(1),
                boxed("ABORT: Quickmemory size is invalid!\n       (core.cpp/") + ".*" + exactly(")\n"));
}

TEST_F(MemoryLog, SecondInitReleasesTheOldArena) {
    debugOpen("debug.log", 0);
    memoryInit(kMemoryMaximum, 4096);
    memoryInit(kMemoryMaximum, 4096);
    EXPECT_EQ(memoryStatistics().allocationCount, 1);
    memoryRemove();
    EXPECT_EQ(memoryStatistics().allocationCount, 0);
}

}  // namespace
