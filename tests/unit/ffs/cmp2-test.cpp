// Type-2 decoder: header refusals, the ring's initial contents, overlapping
// and cut-short matches, the last match running past the size, the tree
// rebuild at root weight 0x8000 (streams of far more than 32,000 symbols),
// a fresh state for every stream, and agreement bit for bit with the plain
// model in type2-model.h on arbitrary bytes. Input and output end at
// no-access pages, so reading one byte too far crashes the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "ffs-cmp2/ffs-cmp2.h"
#include "test-support.h"
#include "type2-model.h"

using ffstest::GuardedBuffer;
using ffstest::Type2Writer;
using Bytes = std::vector<uint8_t>;

namespace {

using Result = ffstest::DecodeResult;

Result decode(const Bytes& stream, uint32_t outputLength) {
    return ffstest::decodeGuarded(cmp2Decompress, stream, outputLength);
}

Bytes header(const char* tag, uint32_t field) {
    Bytes s(tag, tag + 4);
    ffstest::putLe32(s, field);
    return s;
}

class Cmp2 : public ::testing::Test {
protected:
    void SetUp() override { cmp2Create(); }
    void TearDown() override { cmp2Destroy(); }
};

TEST_F(Cmp2, HeaderHelpers) {
    const Bytes s = {0x46, 0x46, 0x43, 0x40, 0x94, 0xF9, 0xFF, 0xFF};
    uint32_t size = 0;
    EXPECT_EQ(cmp2Check(s.data(), 8), 1);
    EXPECT_EQ(cmp2Size(s.data(), 8, &size), 1);
    EXPECT_EQ(size, 1643u);
    EXPECT_EQ(cmp2Check(header("FFC!", 0).data(), 8), 0);
    EXPECT_EQ(cmp2Check(nullptr, 8), 0);
    EXPECT_EQ(cmp2Check(s.data(), 3), 0);
    EXPECT_EQ(cmp2Size(nullptr, 8, &size), 0);
    EXPECT_EQ(cmp2Size(s.data(), 7, &size), 0);
}

struct HeaderCase {
    const char* name;
    Bytes stream;
    uint32_t outputLength;
};

class Cmp2Header : public Cmp2, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(Cmp2Header, IsRefusedWritingNothing) {
    const HeaderCase& c = GetParam();
    const Result r = decode(c.stream, c.outputLength);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.output, Bytes(c.outputLength, 0xA5));
}

INSTANTIATE_TEST_SUITE_P(
    All, Cmp2Header,
    ::testing::Values(HeaderCase{"WrongTag", header("FFC!", ~5u), 5},
                      HeaderCase{"SizeZero", header("FFC@", 0xFFFFFFFF), 0},
                      HeaderCase{"SizeZeroIntoABuffer", header("FFC@", 0xFFFFFFFF), 1},
                      HeaderCase{"SizeNegative", header("FFC@", 0x7FFFFFFF), 1},
                      HeaderCase{"SizeOneAboveBuffer", header("FFC@", ~6u), 5},
                      HeaderCase{"SizeOneBelowBuffer", header("FFC@", ~4u), 5},
                      HeaderCase{"SevenBytes", {'F', 'F', 'C', '@', 0xFA, 0xFF, 0xFF}, 5},
                      HeaderCase{"NoBytes", {}, 5}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(Cmp2, LiteralsAndMatchesDecodeAsWritten) {
    Type2Writer w;
    for (char c : std::string("Hello, hello, ")) w.literal(uint8_t(c));
    w.match(12, 6);   // "hello, hello"
    w.match(4, 25);   // "Hell", from the very first byte
    const Bytes expected = ffstest::bytesOf("Hello, hello, hello, helloHell");
    ASSERT_EQ(w.output(), expected);
    const Result r = decode(w.stream(), uint32_t(expected.size()));
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, expected);
}

struct RingCase {
    const char* name;
    std::string before;  // literals written first
    int length;
    int position;
    Bytes expected;  // the match's bytes
};

class Cmp2Ring : public Cmp2, public ::testing::WithParamInterface<RingCase> {};

TEST_P(Cmp2Ring, MatchesReadTheRingsInitialBytes) {
    const RingCase& c = GetParam();
    Type2Writer w;
    for (char ch : c.before) w.literal(uint8_t(ch));
    w.match(c.length, c.position);
    Bytes expected = ffstest::bytesOf(c.before);
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    ASSERT_EQ(w.output(), expected) << "the model disagrees with the case";
    const Result r = decode(w.stream(), uint32_t(expected.size()));
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, expected);
}

INSTANTIATE_TEST_SUITE_P(
    All, Cmp2Ring,
    ::testing::Values(
        // Write position 4036: position p reads from 4035 - p.
        RingCase{"BelowStartAreSpaces", "", 4, 0, Bytes(4, ' ')},
        RingCase{"Position4035ReadsSlotZero", "", 5, 4035, Bytes(5, ' ')},
        RingCase{"TopSixtyAreZeros", "", 4, 4095, Bytes(4, 0)},
        RingCase{"ZerosThenWrapToSpaces", "", 6, 4038, {0, 0, 0, ' ', ' ', ' '}},
        RingCase{"LongestFromTheZeroArea", "", 60, 4095, Bytes(60, 0)},
        RingCase{"SpacesThenOwnOutput", "ab", 5, 2, {' ', 'a', 'b', ' ', 'a'}},
        RingCase{"ZeroThenOwnOutput", "xy", 5, 4095, {0, 0, 0, 0, 0}},
        RingCase{"OverlapRepeatsAPattern", "abc", 8, 2, {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'}},
        RingCase{"LongestAtDistanceOne", "q", 60, 0, Bytes(60, 'q')}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

TEST_F(Cmp2, LastMatchPastTheSizeIsCutAtTheBuffer) {
    Type2Writer w;
    w.literal('a');
    w.match(60, 0);  // 61 bytes in all
    for (uint32_t size : {2u, 10u, 60u, 61u}) {
        SCOPED_TRACE(size);
        const Result r = decode(w.stream(size), size);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.output, Bytes(size, 'a'));
    }
}

TEST_F(Cmp2, StreamCutInsideAMatchDecodesTheRestFromZeroBits) {
    // The match symbol's code alone: the position comes from zero bits,
    // that is position 0, distance 1.
    {
        Type2Writer w;
        for (char c : std::string("abcdefgh")) w.literal(uint8_t(c));
        w.symbolOnly(10 + 252);
        const Bytes expected = ffstest::bytesOf("abcdefghhhhhhhhhhh");
        const Result r = decode(w.stream(18), 18);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.output, expected);
    }
    // Cut two bits into the low six bits of position 4095: the position is
    // 63 * 64 + 0b110000 = 4080, in the ring's zero area.
    {
        Type2Writer w;
        for (char c : std::string("abcdefgh")) w.literal(uint8_t(c));
        w.symbolOnly(6 + 252);
        w.rawBits(0xFF, 8);
        w.rawBits(0x3, 2);
        Bytes expected = ffstest::bytesOf("abcdefgh");
        expected.insert(expected.end(), 6, 0);
        Bytes stream = w.stream(14);
        const Result r = decode(stream, 14);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.output, expected);
    }
    // No coded bits at all: every symbol is the one the all-zero path leads
    // to, and the stream still yields its size.
    {
        const Bytes stream = header("FFC@", ~300u);
        const Result r = decode(stream, 300);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.output, ffstest::referenceDecode(stream.data(), uint32_t(stream.size()), 300));
    }
}

// A skewed mix of literals and matches, so that the tree's shape keeps
// changing and every rebuild has unequal weights to halve.
Type2Writer writeMix(uint32_t seed, size_t symbols) {
    std::mt19937 random(seed);
    Type2Writer w;
    while (w.symbolCount() < symbols) {
        const uint32_t pick = random() % 100;
        if (pick < 55 || w.output().size() < 8) {
            // Literals from a narrow, uneven alphabet plus a rare wide one.
            w.literal(uint8_t(pick < 40 ? 'a' + random() % 6 : random() % 256));
        } else {
            const int length = 4 + int(random() % (pick < 90 ? 8 : 57));
            const int position = int(random() % (pick < 80 ? 64 : 4096));
            w.match(length, position);
        }
    }
    return w;
}

TEST_F(Cmp2, TreeRebuildsKeepDecoderAndModelInStep) {
    // The root starts at 313 and gains 1 per symbol: the first rebuild is
    // due after 32,455 symbols; 110,000 symbols give three rebuilds.
    const Type2Writer w = writeMix(7, 110000);
    const Bytes stream = w.stream();
    const Result r = decode(stream, uint32_t(w.output().size()));
    EXPECT_EQ(r.ok, 1);
    ASSERT_EQ(r.output.size(), w.output().size());
    size_t firstDifference = 0;
    while (firstDifference < r.output.size() && r.output[firstDifference] == w.output()[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, r.output.size()) << "outputs part at byte " << firstDifference;
}

TEST_F(Cmp2, SymbolThatTriggersTheRebuildMayBeAnyLeaf) {
    // The symbol decoded when the rebuild is due is updated in the rebuilt
    // tree, where its leaf may be the lightest one, at position 0.
    for (int position : {0, 1, 2, 3, 150, 300}) {
        SCOPED_TRACE(position);
        Type2Writer w = writeMix(21, 0);
        std::mt19937 random{uint32_t(position)};
        while (w.tree().weights[ffstest::kModelRoot] < 0x8000) w.literal(uint8_t('a' + random() % 20));
        ffstest::Type2Tree rebuilt = w.tree();
        rebuilt.rebuild();
        int at = position;
        while (rebuilt.children[at] < ffstest::kModelNodes) ++at;  // the next leaf
        const int symbol = rebuilt.children[at] - ffstest::kModelNodes;
        if (symbol < 256) {
            w.literal(uint8_t(symbol));
        } else {
            w.match(symbol - 252, 3);
        }
        for (int k = 0; k < 200; ++k) w.literal(uint8_t('a' + random() % 26));
        const Result r = decode(w.stream(), uint32_t(w.output().size()));
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.output, w.output());
    }
}

TEST_F(Cmp2, ModelRebuildHalvesWeightsRoundingUp) {
    // The model is the oracle of the test above: check its rebuild on the
    // example weights too (5 becomes 3, 4 becomes 2).
    ffstest::Type2Tree t;
    t.start();
    for (int i = 0; i < 4; ++i) t.update('A');
    for (int i = 0; i < 3; ++i) t.update('B');
    int filler = 0;
    while (t.weights[ffstest::kModelRoot] < 0x8000) t.update(256 + (filler++ % 57));
    auto leafWeight = [&](int symbol) { return t.weights[t.parents[symbol + ffstest::kModelNodes]]; };
    ASSERT_EQ(leafWeight('A'), 5);
    ASSERT_EQ(leafWeight('B'), 4);
    t.update('C');  // the rebuild comes first, then C's update
    EXPECT_EQ(leafWeight('A'), 3);
    EXPECT_EQ(leafWeight('B'), 2);
    EXPECT_EQ(leafWeight('C'), 2);  // 1 -> 1, then its own update
    EXPECT_LT(t.weights[ffstest::kModelRoot], 0x8000);
}

TEST_F(Cmp2, EveryStreamStartsFromAFreshState) {
    // A short stream with a match into the untouched ring, decoded after a
    // long one that rebuilt the tree and filled the ring.
    Type2Writer small;
    small.literal('z');
    small.match(8, 4095);
    const Bytes smallStream = small.stream();
    const Result first = decode(smallStream, 9);
    const Type2Writer big = writeMix(3, 40000);
    ASSERT_EQ(decode(big.stream(), uint32_t(big.output().size())).ok, 1);
    const Result again = decode(smallStream, 9);
    EXPECT_EQ(first.output, small.output());
    EXPECT_EQ(again.output, small.output());
}

TEST_F(Cmp2, ArbitraryBytesDecodeExactlyAsTheModelDoes) {
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes stream = header("FFC@", 0);
        const size_t length = round < 290 ? random() % 600 : 20000 + random() % 40000;
        for (size_t i = 0; i < length; ++i) stream.push_back(uint8_t(random()));
        // Sizes well beyond what the bits hold too, so the decoder runs on
        // zero bits past the end.
        const uint32_t size = 1 + uint32_t(random() % (round < 290 ? 4000 : 400000));
        ffstest::setLe32(stream, 4, ~size);
        const Result r = decode(stream, size);
        ASSERT_EQ(r.ok, 1);
        ASSERT_EQ(r.output, ffstest::referenceDecode(stream.data(), uint32_t(stream.size()), size));
    }
}

// Symbol weights that grow like a Fibonacci sequence on top of the 300-odd
// leaves of weight 1 make the tree as deep as the 0x8000 cap on the root
// allows (a leaf at depth d needs a root of at least Fib(d + 2), so no path
// can exceed 21 bits). The stream then codes the deepest leaf again and
// again, through a rebuild and back into a deep tree, so the decoder walks
// its longest paths at many fill levels of its bit buffer.
TEST_F(Cmp2, DeepestTreePathsDecodeAsTheModelDoes) {
    Type2Writer w;
    size_t deepest = 0;
    size_t deepWalks = 0;  // symbols coded with a path of 18 bits or more
    auto codeDeepest = [&] {
        const ffstest::Type2Tree& t = w.tree();
        int symbol = 0;
        size_t depth = 0;
        for (int s = 0; s < ffstest::kModelSymbols; ++s) {
            const size_t d = t.codeOf(s).size();
            if (d > depth) {
                depth = d;
                symbol = s;
            }
        }
        deepest = std::max(deepest, depth);
        if (depth >= 18) ++deepWalks;
        if (symbol < 256) {
            w.literal(uint8_t(symbol));
        } else {
            w.match(symbol - 252, 5);
        }
    };
    for (int pass = 0; pass < 2; ++pass) {
        // Nine symbols weighing 330, 330, 660, 990, ... (the leaf starts at 1).
        long weights[9] = {330, 330};
        for (int k = 2; k < 9; ++k) weights[k] = weights[k - 1] + weights[k - 2];
        for (int k = 0; k < 9; ++k) {
            for (long n = 1; n < weights[k] && w.tree().weights[ffstest::kModelRoot] < 0x7F00; ++n) {
                w.literal(uint8_t('A' + k));
            }
        }
        for (int k = 0; k < 200; ++k) codeDeepest();
        // Up to the cap and past the rebuild, still coding the deepest leaf.
        while (w.tree().weights[ffstest::kModelRoot] < 0x8000) codeDeepest();
        for (int k = 0; k < 50; ++k) codeDeepest();
    }
    EXPECT_GE(deepest, 18u);
    EXPECT_LE(deepest, 21u);
    EXPECT_GE(deepWalks, 20u);
    std::printf("deepest path: %zu bits, %zu symbols coded at 18 bits or more\n", deepest, deepWalks);

    const Bytes stream = w.stream();
    const uint32_t size = uint32_t(w.output().size());
    ASSERT_EQ(ffstest::referenceDecode(stream.data(), uint32_t(stream.size()), size), w.output());
    const Result r = decode(stream, size);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, w.output());
}

TEST(Cmp2Lifecycle, DestroyAndCreateAgainWork) {
    EXPECT_EQ(cmp2Destroy(), 1);  // nothing made yet: harmless
    EXPECT_EQ(cmp2Create(), 1);
    EXPECT_EQ(cmp2Create(), 1);   // a second create keeps the one state
    const int32_t blocks = memoryStatistics().allocationCount;
    EXPECT_EQ(cmp2Destroy(), 1);
    EXPECT_EQ(memoryStatistics().allocationCount, blocks - 1);
    EXPECT_EQ(cmp2Destroy(), 1);
    EXPECT_EQ(memoryStatistics().allocationCount, blocks - 1);
}

}  // namespace
