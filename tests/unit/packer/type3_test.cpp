// Type-3 (LZMA) streams against the system's xz library, the reference
// (host only): every stream the encoder makes, with each group of settings,
// decodes through the setup program's decoder to exactly the input, and
// to exactly what the library's own decoder makes of it; a damaged stream
// is refused by ours exactly when the library refuses it, and otherwise
// decoded to the same bytes. A fault in a probability's place, the literal
// contexts, the matched-literal walk, the length or distance trees, the
// repeated distances or the state changes shows up as other bytes or
// another verdict, usually long after the faulty symbol, so the inputs are
// long and varied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "ffs-cmp3/ffs-cmp3.h"
#include "lzma-reference.h"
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
        {"audio stereo", sampleAudio16(20000, 2, 5)},
        {"image", sampleImage24(200, 150, 6)},
        {"random", sampleRandom(30000, 7)},
        {"runs", sampleRuns(120000, 8)},
        {"executable", ownExecutable()},
    };
}

struct Setting {
    const char* name;
    Type3Options options;
};

Type3Options optionsOf(int lc, int lp, int pb, uint32_t dictionary, int level) {
    Type3Options o;
    o.lc = lc;
    o.lp = lp;
    o.pb = pb;
    o.dictionarySize = dictionary;
    o.level = level;
    return o;
}

const Setting kSettings[] = {
    {"default", Type3Options{}},
    {"lc0 lp2 pb2", optionsOf(0, 2, 2, 1u << 20, 6)},
    {"lc4 lp0 pb0", optionsOf(4, 0, 0, 1u << 20, 6)},
    {"lc1 lp3 pb4", optionsOf(1, 3, 4, 1u << 20, 6)},
    {"4 KiB dictionary", optionsOf(3, 0, 2, 4096, 6)},
    {"level 0 (fast parse)", optionsOf(3, 0, 2, 1u << 16, 0)},
};

Cmp3State* state() {
    static Cmp3State s;
    return &s;
}

int decodeOurs(const Bytes& stream, size_t size, Bytes& out) {
    GuardedBuffer input(stream);
    GuardedBuffer output(size);
    const int ok = cmp3Decompress(state(), input.data(), uint32_t(input.size()), output.data(), uint32_t(size));
    out = output.bytes();
    return ok;
}

TEST(Type3, EveryStreamDecodesAsTheLibraryDecodesIt) {
    ASSERT_TRUE(cmp3EncoderAvailable());
    for (const Sample& sample : samples()) {
        for (const Setting& setting : kSettings) {
            SCOPED_TRACE(std::string(sample.name) + ", " + setting.name);
            const Bytes stream = encodeType3(sample.bytes.data(), sample.bytes.size(), setting.options);
            ASSERT_GT(stream.size(), kCmp3HeaderSize);
            Bytes ours, theirs;
            ASSERT_TRUE(lzmareference::decode(stream.data(), stream.size(), uint32_t(sample.bytes.size()), theirs));
            ASSERT_EQ(decodeOurs(stream, sample.bytes.size(), ours), 1);
            EXPECT_TRUE(ours == sample.bytes);
            EXPECT_TRUE(theirs == sample.bytes);
        }
    }
}

TEST(Type3, EncoderRefusesWhatNoStreamCanHold) {
    const Bytes one = {42};
    EXPECT_TRUE(encodeType3(one.data(), 0).empty());
    EXPECT_TRUE(encodeType3(nullptr, 5).empty());
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(4, 1, 2, 1u << 20, 6)).empty());   // lc + lp above 4
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(3, 0, 5, 1u << 20, 6)).empty());   // pb above 4
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(3, 0, 2, 1024, 6)).empty());       // dictionary below 4 KiB
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(3, 0, 2, 1u << 28, 6)).empty());   // beyond 128 MiB
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(3, 0, 2, 1u << 20, 10)).empty());  // no such level
    // The dictionary a stream names is capped at its input (at least 4 KiB).
    const Bytes text = sampleText(10000, 3);
    const Bytes stream = encodeType3(text.data(), text.size());
    ASSERT_GE(stream.size(), kCmp3HeaderSize);
    EXPECT_EQ(readLe32(stream.data() + 9), 10000u);
    EXPECT_EQ(readLe32(encodeType3(one.data(), 1).data() + 9), 4096u);
    EXPECT_EQ(readLe32(stream.data() + 4), 10000u);
    EXPECT_EQ(stream[8], cmp3Properties(3, 0, 2));
}

// One byte changed at a time, all through the coded bytes of two streams.
TEST(Type3, DamagedStreamsGetTheLibrarysVerdict) {
    const Bytes inputs[] = {sampleText(20000, 11), sampleCode(20000, 12)};
    int refused = 0, tried = 0;
    for (const Bytes& input : inputs) {
        const Bytes stream = encodeType3(input.data(), input.size());
        ASSERT_GT(stream.size(), kCmp3HeaderSize);
        Random random(5);
        for (size_t at = kCmp3HeaderSize + 1; at < stream.size(); at += 1 + random.below(23)) {
            Bytes damaged = stream;
            damaged[at] ^= uint8_t(1 + random.below(255));
            Bytes ours, theirs;
            const bool theyAccept = lzmareference::decode(damaged.data(), damaged.size(), uint32_t(input.size()), theirs);
            const int ok = decodeOurs(damaged, input.size(), ours);
            ASSERT_EQ(ok, theyAccept ? 1 : 0) << "byte " << at;
            if (ok) {
                ASSERT_TRUE(ours == theirs) << "byte " << at;
            }
            refused += !ok;
            ++tried;
        }
    }
    EXPECT_GT(refused, tried / 2);
}

}  // namespace

// The encoder over an input read in pieces: the same stream as the
// whole-input encoder (the library's coder does not depend on how its
// input arrives), for inputs larger than its 1 MiB pieces and than the
// dictionary, in pieces of odd sizes; and the check in pieces by the
// library's decoder passes that stream and refuses one damaged, cut short,
// with bytes behind it, or compared against other bytes.
namespace {

bool next(void* context, uint8_t* buffer, size_t n) { return feed(context, buffer, n) == n; }

}  // namespace

TEST(Type3Pieces, SameStreamAsTheWholeInputAndCheckedInPieces) {
    ASSERT_TRUE(cmp3EncoderAvailable());
    Bytes mixed = sampleText(1500000, 31);
    const Bytes code = sampleCode(1200000, 32);
    mixed.insert(mixed.end(), code.begin(), code.end());
    const Bytes small = sampleCode(5000, 33);
    for (const Bytes* input : {static_cast<const Bytes*>(&mixed), &small}) {
        for (const Setting& setting : {kSettings[0], kSettings[4]}) {
            const Bytes whole = encodeType3(input->data(), input->size(), setting.options);
            ASSERT_FALSE(whole.empty());
            for (size_t step : {size_t(0), size_t(4093)}) {
                Feed f{input, 0, step};
                Bytes pieces;
                ASSERT_TRUE(encodeType3Pieces(Type3Source{feed, &f}, input->size(), setting.options,
                                              Type3Sink{collect, &pieces}));
                EXPECT_TRUE(pieces == whole) << input->size() << " " << setting.name << " step " << step;
            }
            Feed stream{&whole, 0, 777}, expected{input, 0, 0};
            EXPECT_TRUE(type3DecodesTo(Type3Source{feed, &stream}, input->size(), next, &expected)) << setting.name;
        }
    }
    const Bytes stream = encodeType3(mixed.data(), mixed.size());
    Bytes damaged = stream, cut(stream.begin(), stream.end() - 100), longer = stream, other = mixed;
    damaged[stream.size() / 2] ^= 0x40;
    longer.push_back(0);
    other[mixed.size() - 10] ^= 1;
    const struct {
        const char* what;
        const Bytes* stream;
        const Bytes* expected;
    } bad[] = {{"damaged", &damaged, &mixed}, {"cut short", &cut, &mixed}, {"bytes behind", &longer, &mixed},
               {"other bytes", &stream, &other}};
    for (const auto& b : bad) {
        Feed s{b.stream, 0, 0}, e{b.expected, 0, 0};
        EXPECT_FALSE(type3DecodesTo(Type3Source{feed, &s}, mixed.size(), next, &e)) << b.what;
    }
    Feed dry{&small, 0, 0};
    Bytes out;
    EXPECT_FALSE(encodeType3Pieces(Type3Source{feed, &dry}, small.size() + 1, Type3Options{}, Type3Sink{collect, &out}));
}
