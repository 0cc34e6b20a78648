// Type-3 decoder: header refusals, the held streams the system's xz
// library made with several settings decoded byte for byte, every cut of a
// stream refused, a dictionary smaller than a stream's matches refused,
// damaged bytes never reaching outside the buffers, and decodes on several
// threads at once, each with its own state. In pieces: the same bytes and
// verdicts however the stored bytes arrive and with the smallest window
// (the ring laps in the middle of matches), what the window or the input
// buffer cannot hold refused. Input, output and the pieces' buffers end at
// no-access pages, so one byte too far crashes the test. (The comparison
// with the library's own decoder over many inputs is the host's
// packer_type3_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "cmp3-held-inputs.h"
#include "cmp3-held.h"
#include "ffs-cmp3/ffs-cmp3.h"
#include "support/piece-pipe.h"
#include "test-support.h"

using ffstest::GuardedBuffer;
using Bytes = std::vector<uint8_t>;

namespace {

Cmp3State* testState() {
    static Cmp3State state;
    return &state;
}

ffstest::DecodeResult decode(const Bytes& stream, uint32_t outputLength, Cmp3State* state = testState()) {
    return ffstest::decodeGuarded(
        [state](const void* in, uint32_t n, void* out, uint32_t m) { return cmp3Decompress(state, in, n, out, m); },
        stream, outputLength);
}


// The smallest window the decoder takes for a stream: its history, rounded
// up to the ring's 16 bytes.
uint32_t smallestWindow(const Bytes& stream) {
    return (cmp3History(stream.data(), uint32_t(stream.size())) + 15) & ~15u;
}

using Pipe = PiecePipe;

// Through an input buffer and a window that end at guard pages.
int decodePieces(Pipe& pipe, uint32_t outputLength, uint32_t inputSize, uint32_t windowSize,
                 Cmp3State* state = testState()) {
    GuardedBuffer input(inputSize), window(windowSize);
    const FfsPieces pieces{Pipe::read, Pipe::write, &pipe, input.data(), inputSize, window.data(), windowSize};
    return cmp3DecompressPieces(state, &pieces, outputLength);
}

Bytes heldInputOf(size_t k) {
    const cmp3held::Setting& s = cmp3held::kSettings[k];
    return cmp3held::heldInput(s.input, s.size);
}

TEST(Cmp3, HeaderHelpers) {
    const Bytes s = {'F', 'F', 'C', '#', 0x6B, 0x06, 0x00, 0x00, 0x5D, 0, 0, 0x80, 0};
    uint32_t size = 0;
    EXPECT_EQ(cmp3Check(s.data(), 13), 1);
    EXPECT_EQ(cmp3Size(s.data(), 13, &size), 1);
    EXPECT_EQ(size, 1643u);
    EXPECT_EQ(cmp3Check("FFC@xxxx", 8), 0);
    EXPECT_EQ(cmp3Check(nullptr, 8), 0);
    EXPECT_EQ(cmp3Check(s.data(), 3), 0);
    EXPECT_EQ(cmp3Size(nullptr, 8, &size), 0);
    EXPECT_EQ(cmp3Size(s.data(), 7, &size), 0);
    EXPECT_EQ(cmp3Properties(3, 0, 2), 0x5D);
}

TEST(Cmp3, HeldStreamsDecodeToTheirInputs) {
    const auto& streams = cmp3held::heldStreams();
    ASSERT_EQ(streams.size(), std::size(cmp3held::kSettings));
    for (size_t k = 0; k < streams.size(); ++k) {
        SCOPED_TRACE(cmp3held::kSettings[k].what);
        const Bytes input = heldInputOf(k);
        const auto r = decode(streams[k], uint32_t(input.size()));
        EXPECT_EQ(r.ok, 1);
        EXPECT_TRUE(r.output == input);
    }
}

// Each case damages the header of the prose stream; none may write a byte.
TEST(Cmp3, RefusesBadHeaders) {
    const Bytes good = cmp3held::heldStreams()[0];
    const uint32_t size = uint32_t(cmp3held::kSettings[0].size);
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        uint32_t outputLength;
    };
    const Case cases[] = {
        {"another tag", 3, '@', size},
        {"size 0", 4, 0, 0},
        {"size above 2 GiB", 7, 0x80, size},
        {"output length one short", 0, 'F', size - 1},
        {"output length one long", 0, 'F', size + 1},
        {"properties byte 225", 8, 225, size},
        {"lc 4 with lp 1 (lc + lp above 4)", 8, uint8_t(cmp3Properties(4, 1, 0)), size},
        {"lc 5 (lc + lp above 4)", 8, uint8_t(cmp3Properties(5, 0, 2)), size},
        {"dictionary of 0 bytes", 12, 0, size},
        {"first coder byte not 0", 13, 1, size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = good;
        s[c.at] = c.value;
        if (c.at == 4) s[5] = s[6] = s[7] = 0;
        if (c.at == 12) s[9] = s[10] = s[11] = 0;
        const auto r = decode(s, c.outputLength == 0 ? 1 : c.outputLength);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), 0xA5), std::ptrdiff_t(r.output.size()));
    }
    // Shorter than a header and the coder's first five bytes.
    for (size_t n = 0; n < 18; ++n) {
        const auto r = decode(Bytes(good.begin(), good.begin() + ptrdiff_t(n)), size);
        EXPECT_EQ(r.ok, 0) << n;
    }
}

TEST(Cmp3, RefusesEveryCutAndTrailingBytes) {
    const auto& streams = cmp3held::heldStreams();
    for (size_t k : {size_t(0), size_t(3), size_t(6)}) {  // prose, noise, one byte
        SCOPED_TRACE(cmp3held::kSettings[k].what);
        const uint32_t size = uint32_t(cmp3held::kSettings[k].size);
        for (size_t n = 18; n < streams[k].size(); ++n) {
            ASSERT_EQ(decode(Bytes(streams[k].begin(), streams[k].begin() + ptrdiff_t(n)), size).ok, 0) << n;
        }
        Bytes longer = streams[k];
        longer.push_back(0);
        EXPECT_EQ(decode(longer, size).ok, 0);
    }
}

// The prose stream copies its words from far back: with a dictionary of
// 64 bytes in its header some match reaches beyond it. The header names
// the input's size (the encoder's cap), which the decode needs no more of.
TEST(Cmp3, RefusesMatchesBeyondTheDictionary) {
    const Bytes input = heldInputOf(0);
    Bytes s = cmp3held::heldStreams()[0];
    EXPECT_EQ(ffstest::readLe32(s, 9), uint32_t(input.size()));
    ffstest::setLe32(s, 9, 64);
    EXPECT_EQ(decode(s, uint32_t(input.size())).ok, 0);
    ffstest::setLe32(s, 9, uint32_t(input.size()));
    EXPECT_EQ(decode(s, uint32_t(input.size())).ok, 1);
    EXPECT_EQ(ffstest::readLe32(cmp3held::heldStreams()[4], 9), 4096u);  // made with 4 KiB, decodes above
}

// Damaged coded bytes: whatever the decoder makes of them, it stays inside
// its buffers (the guard pages), and a refusal is the usual outcome.
TEST(Cmp3, DamagedBytesStayInsideTheBuffers) {
    const auto& streams = cmp3held::heldStreams();
    int refused = 0, tried = 0;
    for (size_t k = 0; k < streams.size(); ++k) {
        const uint32_t size = uint32_t(cmp3held::kSettings[k].size);
        const size_t step = streams[k].size() / 40 + 1;
        for (size_t at = 14; at < streams[k].size(); at += step) {
            for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                Bytes s = streams[k];
                s[at] ^= flip;
                refused += decode(s, size).ok == 0;
                ++tried;
            }
        }
    }
    EXPECT_GT(refused, tried * 3 / 4);
}


TEST(Cmp3, HistoryOfAHeader) {
    const Bytes s = cmp3held::heldStreams()[4];  // 9000 bytes, 4 KiB dictionary
    EXPECT_EQ(cmp3History(s.data(), kCmp3HeaderSize), 4096u);
    EXPECT_EQ(cmp3History(cmp3held::heldStreams()[0].data(), kCmp3HeaderSize), 8000u);  // the size, below the dictionary
    EXPECT_EQ(cmp3History(s.data(), kCmp3HeaderSize - 1), 0u);
    Bytes bad = s;
    bad[3] = '@';
    EXPECT_EQ(cmp3History(bad.data(), kCmp3HeaderSize), 0u);
    bad = s;
    ffstest::setLe32(bad, 9, 0);
    EXPECT_EQ(cmp3History(bad.data(), kCmp3HeaderSize), 0u);
    bad = s;
    ffstest::setLe32(bad, 4, 0x80000000u);
    EXPECT_EQ(cmp3History(bad.data(), kCmp3HeaderSize), 0u);
}

// Every held stream, its bytes one at a time, a few at a time and all at
// once, through input buffers from the least the decoder takes up, and into
// the smallest window, a window one byte larger (the ring keeps a multiple of
// 16) and one that holds the whole output.
TEST(Cmp3, PiecesDecodeToTheSameBytesHoweverTheyArrive) {
    const auto& streams = cmp3held::heldStreams();
    for (size_t k = 0; k < streams.size(); ++k) {
        SCOPED_TRACE(cmp3held::kSettings[k].what);
        const Bytes input = heldInputOf(k);
        const uint32_t size = uint32_t(input.size());
        const uint32_t smallest = smallestWindow(streams[k]);
        for (uint32_t window : {smallest, smallest + 1, size}) {
            for (uint32_t inputSize : {kCmp3PieceInputMinimum, 1000u, 1u << 20}) {
                for (size_t step : {size_t(0), size_t(1), size_t(7), size_t(4099)}) {
                    Pipe pipe;
                    pipe.stream = &streams[k];
                    pipe.step = step;
                    ASSERT_EQ(1, decodePieces(pipe, size, inputSize, window))
                        << "window " << window << " input " << inputSize << " step " << step;
                    ASSERT_TRUE(pipe.out == input) << "window " << window << " input " << inputSize << " step " << step;
                    EXPECT_LE(pipe.largestWrite, std::min(window, kCmp3PieceStep));
                }
            }
        }
    }
    // The 4 KiB stream's window laps twice: the sink had a write per lap.
    Pipe pipe;
    pipe.stream = &streams[4];
    ASSERT_EQ(1, decodePieces(pipe, 9000, 1u << 20, 4096));
    EXPECT_EQ(pipe.writes, 3u);
}

TEST(Cmp3, PiecesRefuseWhatTheWholeDecodeRefuses) {
    const Bytes& stream = cmp3held::heldStreams()[4];
    const uint32_t size = 9000;
    const uint32_t window = smallestWindow(stream);
    // A window one ring step short of the history, an input buffer short of
    // the header and the coder's first bytes.
    Pipe pipe;
    pipe.stream = &stream;
    EXPECT_EQ(0, decodePieces(pipe, size, 1u << 20, window - 1));
    EXPECT_EQ(0, decodePieces(pipe, size, kCmp3PieceInputMinimum - 1, window));
    EXPECT_TRUE(pipe.out.empty());
    // The wrong size; a cut anywhere; a byte too many.
    EXPECT_EQ(0, decodePieces(pipe, size + 1, 1u << 20, window));
    for (size_t cut : {size_t(0), size_t(17), size_t(18), stream.size() / 2, stream.size() - 1}) {
        const Bytes part(stream.begin(), stream.begin() + ptrdiff_t(cut));
        Pipe p;
        p.stream = &part;
        EXPECT_EQ(0, decodePieces(p, size, 1000, window)) << cut;
    }
    // The extra byte inside the last fill of the input buffer, and as the
    // whole of a fill of its own.
    Bytes longer = stream;
    longer.push_back(0);
    for (uint32_t inputSize : {1000u, uint32_t(stream.size())}) {
        Pipe p;
        p.stream = &longer;
        EXPECT_EQ(0, decodePieces(p, size, inputSize, window)) << inputSize;
    }
    // A sink that stops ends the decode: no write after the refused one.
    Pipe stopping;
    stopping.stream = &stream;
    stopping.stopAfter = 1;
    EXPECT_EQ(0, decodePieces(stopping, size, 1u << 20, window));
    EXPECT_EQ(stopping.writes, 2u);
}

// Damaged coded bytes through the smallest window: the verdict and the
// bytes of the whole decode, and nothing outside the buffers.
TEST(Cmp3, DamagedBytesInPiecesGetTheWholeDecodesVerdict) {
    const auto& streams = cmp3held::heldStreams();
    for (size_t k = 0; k < streams.size(); ++k) {
        const uint32_t size = uint32_t(cmp3held::kSettings[k].size);
        const size_t step = streams[k].size() / 30 + 1;
        for (size_t at = 14; at < streams[k].size(); at += step) {
            Bytes s = streams[k];
            s[at] ^= 0x5A;
            const auto whole = decode(s, size);
            Pipe pipe;
            pipe.stream = &s;
            pipe.step = 5;
            const int ok = decodePieces(pipe, size, 100, smallestWindow(s));
            ASSERT_EQ(ok, whole.ok) << k << " byte " << at;
            if (ok) {
                ASSERT_TRUE(pipe.out == whole.output) << k << " byte " << at;
            }
        }
    }
}

TEST(Cmp3, DecodesOnSeveralThreadsAtOnce) {
    const auto& streams = cmp3held::heldStreams();
    constexpr int kThreads = 4;
    std::vector<Cmp3State> states(kThreads);
    int failures[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (size_t k = 0; k < streams.size(); ++k) {
                    const Bytes input = heldInputOf((k + size_t(t)) % streams.size());
                    Bytes out(input.size());
                    const Bytes& s = streams[(k + size_t(t)) % streams.size()];
                    if (!cmp3Decompress(&states[size_t(t)], s.data(), uint32_t(s.size()), out.data(),
                                        uint32_t(out.size())) ||
                        out != input) {
                        ++failures[t];
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
