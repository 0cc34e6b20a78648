// Type-2 encoder: every stream must decode, through the reader's decoder,
// to exactly the input. A fault in the encoder's copy of the adaptive tree
// (build, update, rebuild and its rounding), in the position code, in the
// ring's initial contents or in the bit packing shows up as wrong bytes,
// usually long after the faulty symbol, so the inputs are long and varied,
// and several pass the tree's first rebuild (root weight 0x8000).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "samples.h"

using namespace packertest;

namespace {

struct Sample {
    const char* name;
    Bytes bytes;
};

std::vector<Sample> samples() {
    return {
        {"text", sampleText(150000, 1)},
        {"code", sampleCode(120000, 2)},
        {"font", sampleFont(90000, 3)},
        {"audio mono", sampleAudio16(40000, 1, 4)},
        {"audio stereo", sampleAudio16(20000, 2, 5)},
        {"image", sampleImage24(200, 150, 6)},
        {"random", sampleRandom(100000, 7)},
        {"runs", sampleRuns(120000, 8)},
        {"executable", ownExecutable()},
    };
}

void expectRoundTrip(const Bytes& input, Type2Parse parse, const std::string& what) {
    Bytes stream = encodeType2(input.data(), input.size(), parse);
    ASSERT_GE(stream.size(), 9u) << what;
    Bytes back;
    ASSERT_EQ(1, decodeType2(stream, input.size(), back)) << what;
    ASSERT_EQ(input.size(), back.size()) << what;
    for (size_t k = 0; k < input.size(); ++k) {
        ASSERT_EQ(input[k], back[k]) << what << ": first wrong byte at " << k << " of " << input.size();
    }
}

const char* parseName(Type2Parse p) { return p == Type2Parse::greedy ? "greedy" : "optimal"; }

}  // namespace

TEST(Type2Encoder, RoundTripsEveryKindOfInputWithBothParses) {
    for (const Sample& s : samples()) {
        ASSERT_FALSE(s.bytes.empty()) << s.name;
        for (Type2Parse parse : {Type2Parse::greedy, Type2Parse::optimal}) {
            expectRoundTrip(s.bytes, parse, std::string(s.name) + ", " + parseName(parse));
        }
    }
}

TEST(Type2Encoder, RoundTripsSizesAroundTheRingAndSixtyFourKilobytes) {
    const size_t sizes[] = {1, 2, 3, 4, 5, 59, 60, 61, 64, 4035, 4036, 4037, 4095, 4096, 4097,
                            8192, 65535, 65536, 65537};
    Bytes text = sampleText(65537, 11);
    Bytes runs = sampleRuns(65537, 12);
    Bytes random = sampleRandom(65537, 13);
    for (size_t size : sizes) {
        for (const Bytes* source : {&text, &runs, &random}) {
            Bytes input(source->begin(), source->begin() + size);
            expectRoundTrip(input, Type2Parse::optimal, "size " + std::to_string(size));
        }
    }
}

// Several hundred thousand symbols: the tree is rebuilt many times, with
// literals only (random bytes) and with a mix of literals and lengths.
TEST(Type2Encoder, StaysInStepWithTheDecoderAcrossManyTreeRebuilds) {
    Bytes mixed;
    for (uint32_t seed = 20; mixed.size() < 600000; ++seed) {
        Bytes part = seed % 2 ? sampleCode(50000, seed) : sampleRandom(50000, seed);
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    expectRoundTrip(mixed, Type2Parse::optimal, "mixed");
    expectRoundTrip(mixed, Type2Parse::greedy, "mixed, greedy");
}

TEST(Type2Encoder, HeaderHoldsTheTagAndTheComplementOfTheSize) {
    Bytes input = sampleText(1643, 30);
    Bytes stream = encodeType2(input.data(), input.size());
    ASSERT_GE(stream.size(), 8u);
    EXPECT_EQ((Bytes{'F', 'F', 'C', '@', 0x94, 0xF9, 0xFF, 0xFF}), Bytes(stream.begin(), stream.begin() + 8));
}

// The ring starts with 4036 spaces and 60 zero bytes; an encoder that
// knows it codes a leading run of either as one match into the ring. One
// that got the layout wrong either misses the match or, worse, sends a
// match the decoder fills with the other byte.
TEST(Type2Encoder, MatchesIntoTheRingsInitialContents) {
    struct Case {
        uint8_t byte;
        size_t size;
    };
    for (Case c : {Case{' ', 60}, Case{0, 60}, Case{' ', 4000}, Case{0, 59}}) {
        Bytes input(c.size, c.byte);
        Bytes stream = encodeType2(input.data(), input.size());
        expectRoundTrip(input, Type2Parse::optimal, "ring byte " + std::to_string(c.byte));
        // A match per 60 bytes, the first one into the ring: a length
        // symbol of at most 9 bits (the tree starts balanced over 313
        // symbols) and a position of at most 14. Starting with a literal
        // instead already costs a byte more for 60 bytes.
        const size_t matches = (c.size + 59) / 60;
        EXPECT_LE(stream.size(), 8 + (23 * matches + 7) / 8) << int(c.byte) << " x " << c.size;
    }
}

// Compression actually happens: a parse that lost its matches (or its
// length symbols) would still round-trip but would not get near these.
TEST(Type2Encoder, CompressesRedundantInputAndOptimalBeatsGreedy) {
    struct Case {
        const char* name;
        Bytes input;
        double most;  // largest acceptable output / input
    };
    const Case cases[] = {
        {"text", sampleText(150000, 40), 0.32},
        {"code", sampleCode(150000, 41), 0.30},
        {"runs", sampleRuns(150000, 42), 0.06},
    };
    size_t greedyTotal = 0, optimalTotal = 0;
    for (const Case& c : cases) {
        size_t greedy = encodeType2(c.input.data(), c.input.size(), Type2Parse::greedy).size();
        size_t optimal = encodeType2(c.input.data(), c.input.size(), Type2Parse::optimal).size();
        EXPECT_LE(double(optimal), c.most * double(c.input.size())) << c.name;
        greedyTotal += greedy;
        optimalTotal += optimal;
    }
    EXPECT_LT(optimalTotal, greedyTotal);
}

TEST(Type2Encoder, RandomInputGrowsOnlyByTheHeaderAndALittleCoding) {
    Bytes input = sampleRandom(100000, 50);
    Bytes stream = encodeType2(input.data(), input.size());
    // About 8.3 bits a byte while the tree is still balanced over 313 symbols.
    EXPECT_LE(stream.size(), input.size() + input.size() / 20);
}

// The symbol count comes from a walk over the finished stream with the
// encoder's model, so it is checked against what the decoder rebuilds: a
// walk that lost step with the stream would read garbage symbols and miss
// the decoded size, and the count of a random stream is known outright.
TEST(Type2Encoder, SymbolWalkCountsWhatTheStreamSends) {
    Bytes random = sampleRandom(50000, 60);  // hardly a match of 4 bytes
    Bytes stream = encodeType2(random.data(), random.size());
    Type2Symbols counts;
    ASSERT_TRUE(countType2Symbols(stream.data(), stream.size(), &counts));
    EXPECT_GE(counts.literals, random.size() - 60);
    EXPECT_LE(counts.matches, 1u);
    // The encoder sends no match past the end, so the symbols add up to the size.
    EXPECT_EQ(random.size(), counts.literals + counts.matchedBytes);

    Bytes spaces(600, ' ');  // ten longest matches into the ring's spaces
    stream = encodeType2(spaces.data(), spaces.size());
    ASSERT_TRUE(countType2Symbols(stream.data(), stream.size(), &counts));
    EXPECT_EQ(0u, counts.literals);
    EXPECT_EQ(10u, counts.matches);
    EXPECT_EQ(600u, counts.matchedBytes);

    Bytes text = sampleText(150000, 62);
    stream = encodeType2(text.data(), text.size());
    ASSERT_TRUE(countType2Symbols(stream.data(), stream.size(), &counts));
    EXPECT_EQ(text.size(), counts.literals + counts.matchedBytes);
    EXPECT_GT(counts.matches, text.size() / 60);

    EXPECT_FALSE(countType2Symbols(random.data(), random.size(), &counts));  // no stream header
}

// --fewer-symbols: a per-symbol cost makes the parse send fewer symbols
// (so the decoder takes fewer steps) for a little size, and the streams
// still decode to the input with the unchanged decoder. A cost the parse
// ignored would give the same count; one charged to only some symbols, or
// with the wrong sign, would not lower it in all.
TEST(Type2Encoder, SymbolCostLowersTheSymbolCountAndStillRoundTrips) {
    uint64_t totalBefore = 0, totalAfter = 0;
    for (const Sample& s : samples()) {
        Type2Symbols before, after;
        size_t sizeBefore = 0;
        for (int cost : {0, 4, kType2FewerSymbolsCost, kType2MaxSymbolCost}) {
            Type2Options options;
            options.symbolCost = cost;
            Bytes stream = encodeType2(s.bytes.data(), s.bytes.size(), options);
            const std::string what = std::string(s.name) + ", cost " + std::to_string(cost);
            Bytes back;
            ASSERT_EQ(1, decodeType2(stream, s.bytes.size(), back)) << what;
            ASSERT_TRUE(back == s.bytes) << what;
            Type2Symbols counts;
            ASSERT_TRUE(countType2Symbols(stream.data(), stream.size(), &counts)) << what;
            if (cost == 0) {
                before = counts;
                sizeBefore = stream.size();
                continue;
            }
            EXPECT_LE(counts.total(), before.total()) << what;
            // A little size. The parse at cost 0 is the smallest it finds
            // by its own estimate of the adaptive codes, which is not exact:
            // a cost may come out a few bytes smaller, never much.
            EXPECT_GE(stream.size() + sizeBefore / 1000, sizeBefore) << what;
            EXPECT_LE(stream.size(), sizeBefore + sizeBefore / 20) << what;
            after = counts;
        }
        totalBefore += before.total();
        totalAfter += after.total();
        if (std::string(s.name) == "text" || std::string(s.name) == "code") {
            EXPECT_LT(after.total(), before.total()) << s.name;
        }
    }
    EXPECT_LT(totalAfter, totalBefore);
}

TEST(Type2Encoder, SymbolCostOutsideItsRangeGivesNoStream) {
    Bytes input = sampleText(1000, 61);
    for (int cost : {-1, kType2MaxSymbolCost + 1}) {
        Type2Options options;
        options.symbolCost = cost;
        EXPECT_TRUE(encodeType2(input.data(), input.size(), options).empty()) << cost;
    }
}

TEST(Type2Encoder, InputsWithoutAStreamGiveNone) {
    uint8_t byte = 'x';
    EXPECT_TRUE(encodeType2(&byte, 0).empty());
    EXPECT_TRUE(encodeType2(nullptr, 10).empty());
    // The size field is a positive signed 32-bit number.
    EXPECT_TRUE(encodeType2(&byte, size_t(kFfsMaxStreamSize) + 1).empty());
}

// The encoder over an input read in pieces gives the same stream as over
// the whole input, however the pieces come and however often its window
// slides (the input here is over twice the window); a source that runs
// dry gives no stream.
TEST(Type2Pieces, SameStreamAsTheWholeInput) {
    using namespace packertest;
    Bytes mixed = sampleText(kType2PieceWindow + 1000000, 21);
    const Bytes code = sampleCode(kType2PieceWindow + 300000, 22);
    mixed.insert(mixed.end(), code.begin(), code.end());
    const Bytes shortInput = sampleCode(5000, 23);
    const Bytes* inputs[] = {&mixed, &shortInput};
    for (const Bytes* input : inputs) {
        for (int cost : {0, kType2FewerSymbolsCost}) {
            if (input == &mixed && cost != 0) continue;  // the costs change nothing of the window
            Type2Options options;
            options.symbolCost = cost;
            const Bytes whole = encodeType2(input->data(), input->size(), options);
            for (size_t step : {size_t(0), size_t(4093)}) {
                Feed f{input, 0, step};
                const Bytes pieces = encodeType2Pieces(Type2Source{feed, &f}, input->size(), options);
                EXPECT_TRUE(pieces == whole) << input->size() << " cost " << cost << " step " << step;
            }
        }
    }
    Feed dry{&shortInput, 0, 0};
    EXPECT_TRUE(encodeType2Pieces(Type2Source{feed, &dry}, shortInput.size() + 1, Type2Options()).empty());
}
