// Type-1 encoder: every stream must decode, through the reader's decoder,
// to exactly the input and end with the end marker; each opcode must be
// used where it is the cheap way to say something (a fixture per opcode,
// with the smallest stream it allows); and no stream may contain a copy the
// decoder does not repeat byte by byte (distance 1 to 3, longer than its
// distance).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "samples.h"

using namespace packertest;

namespace {

// One opcode of a stream, as the format lays it out.
struct Op {
    int opcode;
    uint32_t count;     // long count, or the short value
    uint32_t operand;   // fill byte, distance, step, or channel count
    Bytes steps;        // DeltaC steps
    size_t produces;    // output bytes
};

// Splits a stream into its opcodes; fails the test on anything malformed.
std::vector<Op> walk(const Bytes& s) {
    std::vector<Op> ops;
    size_t p = 8;
    while (true) {
        EXPECT_LT(p, s.size()) << "stream ends without the end marker";
        if (p >= s.size()) return ops;
        Op op{s[p] & 15, uint32_t(s[p] >> 4), 0, {}, 0};
        if (op.opcode > 10) {
            ADD_FAILURE() << "invalid opcode at " << p;
            return ops;
        }
        ++p;
        if (op.opcode <= 5 && op.count == 0) {
            if (s.at(p) != 0) {
                op.count = s[p] + 15u;
                p += 1;
            } else {
                op.count = s.at(p + 1) | uint32_t(s.at(p + 2)) << 8;
                p += 3;
            }
        }
        switch (op.opcode) {
        case 0: p += op.count; op.produces = op.count; break;
        case 1:
            if (op.count == 0) {
                EXPECT_EQ(p, s.size()) << "bytes after the end marker";
                ops.push_back(op);
                return ops;
            }
            op.operand = s.at(p++);
            op.produces = op.count;
            break;
        case 2: op.operand = s.at(p++); op.produces = op.count; break;
        case 3: op.operand = s.at(p) | uint32_t(s.at(p + 1)) << 8; p += 2; op.produces = op.count; break;
        case 4: op.operand = s.at(p++); op.produces = op.count; break;
        case 5:
            op.operand = s.at(p++);
            op.steps.assign(s.begin() + p, s.begin() + p + op.operand);
            p += op.operand;
            op.produces = op.count;
            break;
        case 10: op.produces = 1; break;
        default: op.produces = 2; break;  // the 16-bit opcodes
        }
        ops.push_back(op);
    }
}

// Encodes (in blocks of blockSize bytes), decodes with the reader's
// decoder, and checks the stream's form.
Bytes roundTrip(const Bytes& input, const std::string& what, size_t blockSize = kType1Block) {
    Bytes stream = encodeType1Blocks(input.data(), input.size(), blockSize);
    EXPECT_GE(stream.size(), 12u) << what;
    if (stream.size() < 12) return stream;
    EXPECT_EQ((Bytes{'F', 'F', 'C', '!'}), Bytes(stream.begin(), stream.begin() + 4)) << what;
    size_t produced = 0;
    for (const Op& op : walk(stream)) {
        if (op.opcode == 2 || op.opcode == 3) {
            EXPECT_NE(0u, op.operand) << what;
            EXPECT_TRUE(op.operand >= 4 || op.count <= op.operand)
                << what << ": copy of " << op.count << " bytes from " << op.operand << " back";
        }
        if (op.opcode == 5) {
            EXPECT_TRUE(op.operand >= 1 && op.operand <= 8) << what;
        }
        produced += op.produces;
    }
    EXPECT_EQ(input.size(), produced) << what;
    Bytes back;
    EXPECT_EQ(1, decodeType1(stream, input.size(), back)) << what;
    if (back != input) {
        size_t k = 0;
        while (k < input.size() && back[k] == input[k]) ++k;
        ADD_FAILURE() << what << ": first wrong byte at " << k << " of " << input.size();
    }
    return stream;
}

bool uses(const Bytes& stream, int opcode) {
    for (const Op& op : walk(stream)) {
        if (op.opcode == opcode) return true;
    }
    return false;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(Type1Encoder, RoundTripsEveryKindOfInput) {
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {
        {"text", sampleText(60000, 1)},
        {"code", sampleCode(80000, 2)},
        {"font", sampleFont(60000, 3)},
        {"audio mono", sampleAudio16(30000, 1, 4)},
        {"audio stereo", sampleAudio16(15000, 2, 5)},
        {"image", sampleImage24(160, 120, 6)},
        {"random", sampleRandom(70000, 7)},
        {"runs", sampleRuns(200000, 8)},
        {"executable", ownExecutable()},
    };
    for (const auto& c : cases) roundTrip(c.input, c.name);
}

// Count widths change at 15/16 and 270/271 and end at 65,535; the encoder
// works in blocks (kType1Block in use). Small blocks put many boundaries
// into a mixed input: runs, copies and progressions that a boundary cuts,
// and blocks longer than the longest count.
TEST(Type1Encoder, RoundTripsAtCountLimitsAndAcrossItsBlocks) {
    for (size_t size : {1, 2, 3, 4, 15, 16, 17, 270, 271, 4096, 65535, 65536, 65537, 131071}) {
        roundTrip(Bytes(size, 0x41), "run of " + std::to_string(size));
        roundTrip(sampleRandom(size, uint32_t(size)), "random " + std::to_string(size));
        roundTrip(sampleText(size, uint32_t(size)), "text " + std::to_string(size));
    }
    const Bytes mixed = concat({sampleRuns(60000, 1), sampleCode(40000, 2), sampleAudio16(15000, 1, 3)});
    for (size_t blockSize : {size_t(17), size_t(271), size_t(4096), size_t(65537)}) {
        ASSERT_GT(mixed.size(), blockSize);
        roundTrip(mixed, "mixed, in blocks of " + std::to_string(blockSize), blockSize);
    }
}

// Each fixture has one cheapest coding; the encoder must find an opcode of
// that kind and come out no larger than that coding.
TEST(Type1Encoder, UsesEachOpcodeWhereItPays) {
    Bytes random100 = sampleRandom(100, 1), random300 = sampleRandom(300, 2), random1000 = sampleRandom(1000, 3);
    Bytes ramp, channels, sawLe, sawBe, fallLe, fallBe, separated;
    for (int k = 0; k < 200; ++k) ramp.push_back(uint8_t(3 * k));
    for (int k = 0; k < 100; ++k) {
        channels.push_back(uint8_t(10 + k));
        channels.push_back(uint8_t(200 - 2 * k));
        channels.push_back(uint8_t(7 * k));
    }
    // 16-bit samples whose steps vary (so no byte progression fits) and
    // carry between the bytes.
    const int stepsUp[] = {3, 11, 7, 15, 1, 9, 4, 13, 6, 2};
    int v = 0x01F0;
    for (int k = 0; k < 100; ++k) {
        sawLe.push_back(uint8_t(v));
        sawLe.push_back(uint8_t(v >> 8));
        sawBe.push_back(uint8_t(v >> 8));
        sawBe.push_back(uint8_t(v));
        v += stepsUp[k % 10];
    }
    v = 0x3005;
    for (int k = 0; k < 100; ++k) {
        fallLe.push_back(uint8_t(v));
        fallLe.push_back(uint8_t(v >> 8));
        fallBe.push_back(uint8_t(v >> 8));
        fallBe.push_back(uint8_t(v));
        v -= stepsUp[k % 10];
    }
    // Runs of 10 with one byte between them that last appeared 11 back.
    separated.push_back(0x55);
    for (int k = 0; k < 30; ++k) {
        separated.insert(separated.end(), 10, uint8_t(0x60 + k));
        separated.push_back(0x55);
    }
    const struct {
        const char* name;
        Bytes input;
        int opcode;
        size_t most;  // bytes of the cheapest coding, header and end marker included
    } cases[] = {
        {"Unique", random100, 0, 8 + 2 + 100 + 4},
        {"Run", Bytes(1000, 0x61), 1, 8 + 4 + 1 + 4},
        {"String (near)", concat({random100, random100, random100}), 2, 8 + 102 + 3 + 4},
        {"String (far)", concat({random300, random1000, random300}), 3, 8 + 1304 + 6 + 4},
        {"Delta", ramp, 4, 8 + 2 + 3 + 4},
        {"DeltaC", channels, 5, 8 + 4 + 4 + 1 + 3 + 4},
        {"DeltaP", sawLe, 6, 8 + 3 + 99 + 4},
        {"DeltaN", sawBe, 7, 8 + 3 + 99 + 4},
        {"DeltaPX", fallLe, 8, 8 + 3 + 99 + 4},
        {"DeltaNX", fallBe, 9, 8 + 3 + 99 + 4},
        {"ByteCopy", separated, 10, 8 + 2 + 30 * (2 + 1) + 4},
    };
    for (const auto& c : cases) {
        Bytes stream = roundTrip(c.input, c.name);
        EXPECT_TRUE(uses(stream, c.opcode)) << c.name;
        EXPECT_LE(stream.size(), c.most) << c.name;
    }
}

TEST(Type1Encoder, DeltaCCarriesTheChannelStepsAndEndsWithTheMarker) {
    Bytes channels;
    for (int k = 0; k < 100; ++k) {
        channels.push_back(uint8_t(10 + k));
        channels.push_back(uint8_t(200 - 2 * k));
        channels.push_back(uint8_t(7 * k));
    }
    Bytes stream = roundTrip(channels, "three channels");
    std::vector<Op> ops = walk(stream);
    bool found = false;
    for (const Op& op : ops) {
        if (op.opcode == 5) {
            EXPECT_EQ(3u, op.operand);
            EXPECT_EQ((Bytes{1, 0xFE, 7}), op.steps);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ((Bytes{1, 0, 0, 0}), Bytes(stream.end() - 4, stream.end()));
}

// The delta opcodes are what type 1 has over type 2: on quiet, smooth
// samples and on pictures with gradients it must come out smaller.
TEST(Type1Encoder, BeatsType2OnSmoothAudioAndImages) {
    const struct {
        const char* name;
        Bytes input;
    } cases[] = {{"audio", sampleAudio16(60000, 1, 9)}, {"image", sampleImage24(320, 200, 10)}};
    for (const auto& c : cases) {
        size_t one = roundTrip(c.input, c.name).size();
        size_t two = encodeType2(c.input.data(), c.input.size()).size();
        EXPECT_LT(one, two) << c.name;
    }
}

TEST(Type1Encoder, InputsWithoutAStreamGiveNone) {
    uint8_t byte = 'x';
    EXPECT_TRUE(encodeType1(&byte, 0).empty());
    EXPECT_TRUE(encodeType1(nullptr, 10).empty());
    EXPECT_TRUE(encodeType1(&byte, size_t(kFfsMaxStreamSize) + 1).empty());
}

// The encoder over an input read in pieces keeps only a block and the
// 64 KiB behind it: its stream must be the whole-input encoder's, byte for
// byte, with blocks much smaller than the history (the window slides at
// every block), runs and progressions longer than the window (whose scans
// stop at the block's end and go on in the next), copies reaching back
// across several blocks, and pieces of odd sizes.
TEST(Type1Pieces, SameStreamAsTheWholeInput) {
    Bytes ramp;
    for (size_t k = 0; k < 150000; ++k) ramp.push_back(uint8_t(k * 3));
    const Bytes text = sampleText(100000, 4);
    const Bytes mixed = concat({Bytes(200000, 0x41), sampleCode(90000, 5), text, ramp, sampleAudio16(40000, 2, 6),
                                sampleRandom(20000, 7), text, sampleRuns(80000, 8)});
    for (size_t blockSize : {size_t(4096), size_t(70001), size_t(1) << 20}) {
        const Bytes whole = encodeType1Blocks(mixed.data(), mixed.size(), blockSize);
        for (size_t step : {size_t(0), size_t(4093)}) {
            Feed f{&mixed, 0, step};
            Bytes pieces;
            ASSERT_TRUE(encodeType1Pieces(EncodeSource{feed, &f}, mixed.size(), EncodeSink{collect, &pieces}, blockSize));
            EXPECT_TRUE(pieces == whole) << "blocks of " << blockSize << ", step " << step;
        }
    }
    Feed dry{&text, 0, 0};
    Bytes out;
    EXPECT_FALSE(encodeType1Pieces(EncodeSource{feed, &dry}, text.size() + 1, EncodeSink{collect, &out}));
}
