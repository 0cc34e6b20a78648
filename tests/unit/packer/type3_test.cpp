// Type-3 (LZMA) streams against the system's xz library, the reference
// (host only): every stream the encoder makes, with each group of settings,
// decodes through the setup program's decoder to exactly the input, and
// to exactly what the library's own decoder makes of it; a damaged stream
// is refused by ours exactly when the library refuses it, and otherwise
// decoded to the same bytes. A fault in a probability's place, the literal
// contexts, the matched-literal walk, the length or distance trees, the
// repeated distances or the state changes shows up as other bytes or
// another verdict, usually long after the faulty symbol, so the inputs are
// long and varied. In pieces, through the smallest window the decoder takes,
// the ring laps many times and matches are cut at its end and at the
// hand-overs to the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "ffs-cmp3/ffs-cmp3.h"
#include "ffs-writer/ffs-writer.h"
#include "ffs/ffs.h"
#include "support/log-capture.h"
#include "support/piece-pipe.h"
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

// The stored bytes `step` at a time (0: as many as asked) into the
// smallest window, a ring of the stream's history rounded up to 16 bytes.
int decodeOursInPieces(const Bytes& stream, size_t size, size_t step, Bytes& out) {
    PiecePipe pipe;
    pipe.stream = &stream;
    pipe.step = step;
    const uint32_t windowSize = (cmp3History(stream.data(), uint32_t(stream.size())) + 15) & ~15u;
    GuardedBuffer input(4096), window(windowSize);
    const FfsPieces pieces{PiecePipe::read, PiecePipe::write, &pipe, input.data(), 4096, window.data(), windowSize};
    const int ok = cmp3DecompressPieces(state(), &pieces, uint32_t(size));
    out = pipe.out;
    return ok && pipe.largestWrite <= kCmp3PieceStep ? ok : 0;
}

TEST(Type3, PiecesDecodeEveryStreamToItsInput) {
    for (const Sample& sample : samples()) {
        for (const Setting& setting : kSettings) {
            SCOPED_TRACE(std::string(sample.name) + ", " + setting.name);
            Type3Options small = setting.options;
            small.dictionarySize = std::min<uint32_t>(small.dictionarySize, 1u << 16);  // the ring laps
            for (const Type3Options& options : {setting.options, small}) {
                const Bytes stream = encodeType3(sample.bytes.data(), sample.bytes.size(), options);
                Bytes out;
                for (size_t step : {size_t(0), size_t(5)}) {
                    ASSERT_EQ(decodeOursInPieces(stream, sample.bytes.size(), step, out), 1) << step;
                    EXPECT_TRUE(out == sample.bytes) << step;
                }
            }
        }
    }
    // Larger than a hand-over to the sink, with a window that holds it all
    // and one that laps every 64 KiB.
    const Bytes big = sampleText(2500000, 9);
    for (uint32_t dictionary : {8u << 20, 1u << 16}) {
        const Bytes stream = encodeType3(big.data(), big.size(), optionsOf(3, 0, 2, dictionary, 6));
        Bytes out;
        ASSERT_EQ(decodeOursInPieces(stream, big.size(), 0, out), 1) << dictionary;
        EXPECT_TRUE(out == big) << dictionary;
    }
}

// The reader's read in pieces (ffsReadFilePieces) of type-3 entries: one
// whose history is its whole size, one whose 64 KiB ring laps, both larger
// than the hand-overs to the writer, come back whole in writes of at most a
// piece, within the type-3 ceiling of tracked memory; an entry whose header
// names a history beyond the ceiling is refused with its log line before
// anything is written.
TEST(Type3, TheReaderReadsType3EntriesInPieces) {
    memoryInit(kMemoryMaximum, 0);
    const Bytes text = sampleText(3000000, 21), code = sampleCode(2500000, 22);
    const Bytes huge = [] {
        Bytes s = encodeType3(reinterpret_cast<const uint8_t*>("x"), 1);
        writeLe32(s.data() + 4, 40u << 20);  // 40 MiB, with a 64 MiB dictionary
        writeLe32(s.data() + 9, 64u << 20);
        return s;
    }();
    const std::vector<ArchiveEntry> entries = {
        {"text.txt", encodeType3(text.data(), text.size()), StoredKind::type3},
        {"code.exe", encodeType3(code.data(), code.size(), optionsOf(3, 0, 2, 1u << 16, 6)), StoredKind::type3},
        {"huge.bin", huge, StoredKind::type3},
    };
    Bytes image;
    std::string error;
    ASSERT_TRUE(writeArchive({}, entries, kArchiveDefaultFlags, image, error)) << error;
    const std::string path = scratchFile("type3-pieces.ffs");
    ASSERT_TRUE(writeScratchFile(path, image));
    ASSERT_EQ(1, ffsOpen(path.c_str()));
    const MemoryStatistics before = memoryStatistics();
    for (const auto& [name, content] : {std::pair{"text.txt", &text}, std::pair{"code.exe", &code}}) {
        int32_t size = 0;
        ASSERT_EQ(1, ffsFileSize(name, &size));
        PiecePipe c;
        ASSERT_EQ(1, ffsReadFilePieces(name, size, PiecePipe::write, &c)) << name;
        EXPECT_TRUE(c.out == *content) << name;
        EXPECT_LE(c.largestWrite, kFfsPieceSize) << name;
        EXPECT_GE(c.writes, 3u) << name;
    }
    const MemoryStatistics after = memoryStatistics();
    EXPECT_LE(after.peakBytes, std::max(before.peakBytes, before.bytesInUse + kFfsPieceMemoryType3));
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    {
        LogCapture log;
        int32_t size = 0;
        ASSERT_EQ(1, ffsFileSize("huge.bin", &size));
        EXPECT_EQ(size, int32_t(40u << 20));
        PiecePipe c;
        EXPECT_EQ(0, ffsReadFilePieces("huge.bin", size, PiecePipe::write, &c));
        EXPECT_TRUE(c.out.empty());
        EXPECT_NE(log.text().find("FFS: Dictionary of 'huge.bin' is 67108864 bytes, more than the 33554432 a read "
                                  "in pieces holds\n"),
                  std::string::npos)
            << log.text();
    }
    EXPECT_EQ(memoryStatistics().bytesInUse, before.bytesInUse);
    ffsClose();
}

TEST(Type3, EncoderRefusesWhatNoStreamCanHold) {
    const Bytes one = {42};
    EXPECT_TRUE(encodeType3(one.data(), 0).empty());
    EXPECT_TRUE(encodeType3(nullptr, 5).empty());
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(4, 1, 2, 1u << 20, 6)).empty());   // lc + lp above 4
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(3, 0, 5, 1u << 20, 6)).empty());   // pb above 4
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(3, 0, 2, 1024, 6)).empty());       // dictionary below 4 KiB
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(3, 0, 2, 1u << 28, 6)).empty());   // beyond 32 MiB
    EXPECT_TRUE(encodeType3(one.data(), 1, optionsOf(3, 0, 2, kCmp3HistoryMost + 1, 6)).empty());
    EXPECT_FALSE(encodeType3(one.data(), 1, optionsOf(3, 0, 2, kCmp3HistoryMost, 6)).empty());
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

// One byte changed at a time, all through the coded bytes of three streams
// (one with a 4 KiB dictionary, whose ring laps when decoded in pieces),
// decoded whole and in pieces.
TEST(Type3, DamagedStreamsGetTheLibrarysVerdict) {
    const Bytes inputs[] = {sampleText(20000, 11), sampleCode(20000, 12), sampleText(20000, 13)};
    int refused = 0, tried = 0;
    for (const Bytes& input : inputs) {
        const Bytes stream = encodeType3(input.data(), input.size(),
                                         &input == &inputs[2] ? optionsOf(3, 0, 2, 4096, 6) : Type3Options{});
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
            Bytes pieces;
            ASSERT_EQ(decodeOursInPieces(damaged, input.size(), 0, pieces), ok) << "byte " << at;
            if (ok) {
                ASSERT_TRUE(pieces == theirs) << "byte " << at;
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
                ASSERT_TRUE(encodeType3Pieces(EncodeSource{feed, &f}, input->size(), setting.options,
                                              EncodeSink{collect, &pieces}));
                EXPECT_TRUE(pieces == whole) << input->size() << " " << setting.name << " step " << step;
            }
            Feed stream{&whole, 0, 777}, expected{input, 0, 0};
            EXPECT_TRUE(type3DecodesTo(EncodeSource{feed, &stream}, input->size(), next, &expected)) << setting.name;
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
        EXPECT_FALSE(type3DecodesTo(EncodeSource{feed, &s}, mixed.size(), next, &e)) << b.what;
    }
    Feed dry{&small, 0, 0};
    Bytes out;
    EXPECT_FALSE(encodeType3Pieces(EncodeSource{feed, &dry}, small.size() + 1, Type3Options{}, EncodeSink{collect, &out}));
}
