// Decoding in pieces (cmp1DecompressPieces, cmp2DecompressPieces): every
// stream decodes to the same bytes as the whole-buffer decoders, however
// the stored bytes arrive (one byte per read, odd sizes, whole buffers) and
// with the smallest window the decoders accept, so the window slides many
// times in the middle of copies and runs. The faults caught: history lost
// when the window slides (a copy reaching behind the kept bytes), a copy or
// run cut at the window's end, bits lost when the input buffer is topped up,
// output short or long at the end, a sink that stops and a decode that
// goes on, reads or writes outside the caller's two buffers (both end at a
// guard page).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "ffs-writer/ffs-writer.h"
#include "ffs/ffs.h"
#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "samples.h"
#include "support/piece-pipe.h"

using namespace packertest;

namespace {

using Pipe = PiecePipe;

int decodeInPieces(int type, Pipe& pipe, uint32_t size, uint32_t inputSize = kFfsPieceInputMinimum,
                   uint32_t windowSize = kFfsPieceWindowMinimum) {
    GuardedBuffer input(inputSize), window(windowSize);
    FfsPieces pieces{Pipe::read, Pipe::write, &pipe, input.data(), inputSize, window.data(), windowSize};
    if (type == 1) return cmp1DecompressPieces(&pieces, size);
    Cmp2State* state = cmp2StateCreate();
    const int ok = cmp2DecompressPieces(state, &pieces, size);
    cmp2StateDestroy(&state);
    return ok;
}

struct Sample {
    const char* what;
    Bytes bytes;
};

std::vector<Sample> samples() {
    // Long runs and copies that reach nearly 64 KiB back across the slides.
    Bytes reach = sampleRandom(60000, 7);
    Bytes again = reach;
    reach.insert(reach.end(), again.begin(), again.end());
    reach.insert(reach.end(), size_t(200000), uint8_t(0x41));
    reach.insert(reach.end(), again.begin(), again.end());
    return {
        {"text", sampleText(700000, 1)},
        {"code", sampleCode(500000, 2)},
        {"runs", sampleRuns(600000, 3)},
        {"audio", sampleAudio16(200000, 2, 4)},
        {"random", sampleRandom(300000, 5)},
        {"far copies", reach},
        {"one byte", Bytes{0x42}},
    };
}

class Pieces : public ::testing::Test {
protected:
    void SetUp() override { memoryInit(kMemoryMaximum, 0); }
};

TEST_F(Pieces, DecodeToTheSameBytesHoweverTheInputArrives) {
    for (const Sample& sample : samples()) {
        for (int type : {1, 2}) {
            const Bytes stream = type == 1 ? encodeType1(sample.bytes.data(), sample.bytes.size())
                                           : encodeType2(sample.bytes.data(), sample.bytes.size());
            ASSERT_FALSE(stream.empty());
            for (size_t step : {size_t(0), size_t(1), size_t(7), size_t(65537)}) {
                if (step == 1 && sample.bytes.size() > 200000) continue;  // slow, and nothing more to learn
                Pipe pipe;
                pipe.stream = &stream;
                pipe.step = step;
                ASSERT_EQ(1, decodeInPieces(type, pipe, uint32_t(sample.bytes.size())))
                    << sample.what << " type " << type << " step " << step;
                EXPECT_TRUE(pipe.out == sample.bytes) << sample.what << " type " << type << " step " << step;
                EXPECT_LE(pipe.largestWrite, kFfsPieceWindowMinimum);
            }
            // Larger buffers, as the reader gives them.
            Pipe pipe;
            pipe.stream = &stream;
            ASSERT_EQ(1, decodeInPieces(type, pipe, uint32_t(sample.bytes.size()), 1u << 20, (1u << 20) + 0x10000));
            EXPECT_TRUE(pipe.out == sample.bytes) << sample.what << " type " << type;
        }
    }
}

TEST_F(Pieces, RefuseWhatTheWholeDecodersRefuse) {
    const Bytes data = sampleCode(300000, 9);
    for (int type : {1, 2}) {
        const Bytes stream = type == 1 ? encodeType1(data.data(), data.size()) : encodeType2(data.data(), data.size());
        const uint32_t size = uint32_t(data.size());
        struct Case {
            const char* what;
            Bytes stream;
            uint32_t size;
        } cases[] = {
            {"another size", stream, size - 1},
            {"no tag", Bytes(stream.begin() + 1, stream.end()), size},
            {"header cut short", Bytes(stream.begin(), stream.begin() + 5), size},
        };
        for (const Case& k : cases) {
            Pipe pipe;
            pipe.stream = &k.stream;
            EXPECT_EQ(0, decodeInPieces(type, pipe, k.size)) << k.what << " type " << type;
            EXPECT_TRUE(pipe.out.empty()) << k.what << " type " << type;
        }
        // Buffers below their minimum.
        Pipe pipe;
        pipe.stream = &stream;
        EXPECT_EQ(0, decodeInPieces(type, pipe, size, kFfsPieceInputMinimum - 1));
        EXPECT_EQ(0, decodeInPieces(type, pipe, size, kFfsPieceInputMinimum, kFfsPieceWindowMinimum - 1));
        // A sink that stops ends the decode.
        Pipe stopping;
        stopping.stream = &stream;
        stopping.stopAfter = 1;
        EXPECT_EQ(0, decodeInPieces(type, stopping, size)) << type;
        EXPECT_EQ(2u, stopping.writes) << type;
    }
    // A type-1 stream cut anywhere fails (its end marker is missing); a
    // type-2 stream reads zeros past its end, so it decodes to its size.
    const Bytes stream1 = encodeType1(data.data(), data.size());
    const Bytes stream2 = encodeType2(data.data(), data.size());
    for (size_t cut : {size_t(9), stream1.size() / 2, stream1.size() - 1}) {
        Bytes part(stream1.begin(), stream1.begin() + long(cut));
        Pipe pipe;
        pipe.stream = &part;
        EXPECT_EQ(0, decodeInPieces(1, pipe, uint32_t(data.size()))) << cut;
        EXPECT_LT(pipe.out.size(), data.size()) << cut;
    }
    Bytes part2(stream2.begin(), stream2.begin() + long(stream2.size() / 2));
    Pipe pipe;
    pipe.stream = &part2;
    EXPECT_EQ(1, decodeInPieces(2, pipe, uint32_t(data.size())));
    EXPECT_EQ(pipe.out.size(), data.size());
}

// The reader's read in pieces (ffsReadFilePieces) over a real archive: each
// kind of entry comes back whole in order, in writes of at most a piece,
// with the checks and messages of the whole read; a writer that refuses
// stops the read.
TEST_F(Pieces, TheReaderHandsEveryKindOfEntryOutInPieces) {
    const Bytes text = sampleText(2500000, 11), code = sampleCode(1500000, 12), noise = sampleRandom(2200000, 13);
    const std::vector<ArchiveEntry> entries = {
        {"text.txt", encodeType2(text.data(), text.size()), StoredKind::type2},
        {"code.exe", encodeType1(code.data(), code.size()), StoredKind::type1},
        {"noise.bin", noise, StoredKind::plain},
    };
    const Bytes* contents[] = {&text, &code, &noise};
    for (uint32_t flags : {kArchiveDefaultFlags, kArchiveDefaultFlags | FFS_FLAG_TURBO}) {
        Bytes image;
        std::string error;
        ASSERT_TRUE(writeArchive({}, entries, flags, image, error)) << error;
        const std::string path = scratchFile("pieces.ffs");
        ASSERT_TRUE(writeScratchFile(path, image));
        ASSERT_EQ(1, ffsOpen(path.c_str()));
        const MemoryStatistics before = memoryStatistics();
        for (size_t k = 0; k < entries.size(); ++k) {
            int32_t size = 0;
            ASSERT_EQ(1, ffsFileSize(entries[k].name.c_str(), &size));
            ASSERT_EQ(size_t(size), contents[k]->size());
            Pipe pipe;
            ASSERT_EQ(1, ffsReadFilePieces(entries[k].name.c_str(), size, Pipe::write, &pipe)) << entries[k].name;
            EXPECT_TRUE(pipe.out == *contents[k]) << entries[k].name;
            EXPECT_LE(pipe.largestWrite, kFfsPieceSize + kFfsPieceHistory) << entries[k].name;
            EXPECT_GT(pipe.writes, 1u) << entries[k].name;
            // The wrong size is refused as the whole read refuses it.
            Pipe wrong;
            EXPECT_EQ(0, ffsReadFilePieces(entries[k].name.c_str(), size - 1, Pipe::write, &wrong));
            EXPECT_TRUE(wrong.out.empty());
            // A writer that refuses stops the read.
            Pipe stopping;
            stopping.stopAfter = 0;
            EXPECT_EQ(0, ffsReadFilePieces(entries[k].name.c_str(), size, Pipe::write, &stopping));
            EXPECT_EQ(1u, stopping.writes);
        }
        const MemoryStatistics after = memoryStatistics();
        EXPECT_LE(after.peakBytes, std::max(before.peakBytes, before.bytesInUse + kFfsPieceMemory));
        EXPECT_EQ(after.bytesInUse, before.bytesInUse);
        ffsClose();
    }
}

}  // namespace
