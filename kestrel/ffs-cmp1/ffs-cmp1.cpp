// Type-1 decoder. One pass over the opcodes, writing straight into the
// caller's buffer. Every operand fetch checks the room left in the input
// and every opcode the room left in the output before it writes, in the
// form `need > end - p`, so no pointer is ever formed past either buffer.
#include "ffs-cmp1/ffs-cmp1.h"

#include <cstring>

#include "core/core.h"
#include "ffs/ffs-format.h"

int cmp1Check(const void* input, uint32_t inputLength) {
    return ffsHasTag(input, inputLength, kFfsType1Tag);
}

int cmp1Size(const void* input, uint32_t inputLength, uint32_t* size) {
    if (input == nullptr || inputLength < kFfsStreamHeaderSize || size == nullptr) return 0;
    *size = ffsStreamSize(kFfsType1, static_cast<const uint8_t*>(input));
    return 1;
}

namespace {

// Where the stream comes from and the decoded bytes go: the caller's whole
// input and output, or (with pieces) an input buffer topped up from the
// caller's source and a window handed to its sink and slid along, keeping
// 64 KiB of history (the farthest a copy reaches).
struct Type1Io {
    const FfsPieces* pieces;  // null: whole buffers
    bool ended;               // the source has no more bytes
    uint32_t size;            // decoded bytes in all
    uint32_t base;            // stream position of the window's first byte
    uint32_t flushed;         // bytes of the window the sink already has
};

// Makes n input bytes available at in, moving the unread ones to the front
// of the input buffer and filling it behind them; false when they can't be.
bool moreInput(Type1Io& io, const uint8_t*& in, const uint8_t*& inEnd, size_t n) {
    if (io.pieces == nullptr || io.ended || n > io.pieces->inputCapacity) return false;
    const size_t left = size_t(inEnd - in);
    uint8_t* const buffer = io.pieces->input;
    std::memmove(buffer, in, left);
    size_t have = left;
    while (!io.ended && have < io.pieces->inputCapacity) {
        const uint32_t got = io.pieces->read(io.pieces->context, buffer + have, uint32_t(io.pieces->inputCapacity - have));
        if (got == 0 || got > io.pieces->inputCapacity - have) io.ended = true;
        else have += got;
    }
    in = buffer;
    inEnd = buffer + have;
    return n <= have;
}

// The end of the output the window can take now: the window's end, or the
// stream's when it lies inside.
uint8_t* windowEnd(const Type1Io& io, uint8_t* outStart) {
    const uint32_t capacity = io.pieces->windowCapacity;
    const uint32_t left = io.size - io.base;
    return outStart + (left < capacity ? left : capacity);
}

// Makes room for n output bytes at out: hands the window to the sink and
// keeps its last kFfsPieceHistory bytes. False when the stream's end is
// nearer than n bytes (or the sink stops).
bool moreOutput(Type1Io& io, uint8_t*& out, uint8_t* outStart, uint8_t*& outEnd, size_t n) {
    if (io.pieces == nullptr || io.size - io.base == uint32_t(outEnd - outStart)) return false;
    // The window is nearly full here: more than its history is in use.
    const uint32_t used = uint32_t(out - outStart);
    if (!io.pieces->write(io.pieces->context, outStart + io.flushed, used - io.flushed)) return false;
    std::memmove(outStart, out - kFfsPieceHistory, kFfsPieceHistory);
    io.base += used - kFfsPieceHistory;
    io.flushed = kFfsPieceHistory;
    out = outStart + kFfsPieceHistory;
    outEnd = windowEnd(io, outStart);
    return n <= size_t(outEnd - out);
}

// At the end marker: whether exactly the stream's size was produced; the
// sink then takes the rest of the window.
int finishOutput(Type1Io& io, uint8_t* out, uint8_t* outStart) {
    const uint32_t used = uint32_t(out - outStart);
    if (io.base + used != io.size) return 0;
    if (io.pieces == nullptr || used == io.flushed) return 1;
    return io.pieces->write(io.pieces->context, outStart + io.flushed, used - io.flushed) ? 1 : 0;
}

}  // namespace

// Fails the decode unless `n` more input bytes are available at `in`.
#define NEED_INPUT(n)                                                                   \
    do {                                                                                \
        if (size_t(n) > size_t(inEnd - in) && !moreInput(io, in, inEnd, size_t(n))) return 0; \
    } while (0)
// Fails the decode unless `n` more output bytes fit at `out`.
#define NEED_OUTPUT(n)                                                                           \
    do {                                                                                         \
        if (size_t(n) > size_t(outEnd - out) && !moreOutput(io, out, outStart, outEnd, size_t(n))) return 0; \
    } while (0)
// Fails the decode unless at least `n` bytes have been produced. Once the
// window has slid, it holds more history than any opcode reaches.
#define NEED_HISTORY(n)                                       \
    do {                                                      \
        if (size_t(n) > size_t(out - outStart)) return 0;     \
    } while (0)

namespace {

// Decodes the opcodes from in up to the end marker.
int decodeOpcodes(Type1Io& io, const uint8_t* in, const uint8_t* inEnd, uint8_t* const outStart, uint8_t* outEnd) {
    uint8_t* out = outStart;
    for (;;) {
        NEED_INPUT(1);
        const int opcodeByte = *in++;
        const int opcode = opcodeByte & 0x0F;
        const int nibble = opcodeByte >> 4;
        if (opcode > kByteCopy) {
            debugPrint("Unknown Opcode (%d)\n", opcode);
            return 0;
        }

        if (opcode >= kDeltaP) {
            // Short value: the nibble; no operands.
            const uint32_t d = uint32_t(nibble);
            if (opcode == kByteCopy) {
                NEED_HISTORY(d + 1);
                NEED_OUTPUT(1);
                *out = out[-1 - ptrdiff_t(d)];
                ++out;
                continue;
            }
            NEED_HISTORY(2);
            NEED_OUTPUT(2);
            const bool littleEndian = opcode == kDeltaP || opcode == kDeltaPX;
            uint32_t w = littleEndian ? uint32_t(out[-2]) | uint32_t(out[-1]) << 8
                                      : uint32_t(out[-2]) << 8 | uint32_t(out[-1]);
            w = (opcode == kDeltaP || opcode == kDeltaN) ? w + d : w - d;
            w &= 0xFFFF;
            if (littleEndian) {
                out[0] = uint8_t(w);
                out[1] = uint8_t(w >> 8);
            } else {
                out[0] = uint8_t(w >> 8);
                out[1] = uint8_t(w);
            }
            out += 2;
            continue;
        }

        // Long count: the nibble, or b1 + 15, or the 16-bit number after b1.
        uint32_t count = uint32_t(nibble);
        if (count == 0) {
            NEED_INPUT(1);
            const uint32_t b1 = *in++;
            if (b1 != 0) {
                count = b1 + 15;
            } else {
                NEED_INPUT(2);
                count = uint32_t(in[0]) | uint32_t(in[1]) << 8;
                in += 2;
                if (opcode == kRun && count == 0) {
                    // End marker. A well-formed stream has produced exactly
                    // the header's size by now; anything short is damaged.
                    return finishOutput(io, out, outStart);
                }
            }
        }

        switch (opcode) {
        case kUnique:
            NEED_INPUT(count);
            NEED_OUTPUT(count);
            std::memcpy(out, in, count);
            in += count;
            out += count;
            break;
        case kRun:
            NEED_INPUT(1);
            NEED_OUTPUT(count);
            std::memset(out, *in++, count);
            out += count;
            break;
        case kStringNear:
        case kStringFar: {
            uint32_t distance;
            if (opcode == kStringNear) {
                NEED_INPUT(1);
                distance = *in++;
            } else {
                NEED_INPUT(2);
                distance = uint32_t(in[0]) | uint32_t(in[1]) << 8;
                in += 2;
            }
            if (distance == 0) return 0;
            NEED_HISTORY(distance);
            NEED_OUTPUT(count);
            const uint8_t* from = out - distance;
            if (distance >= count) {
                std::memcpy(out, from, count);
                out += count;
            } else {
                // Overlapping: forward, byte by byte, so the last `distance`
                // bytes repeat.
                for (uint32_t k = 0; k < count; ++k) out[k] = from[k];
                out += count;
            }
            break;
        }
        case kDelta: {
            NEED_INPUT(1);
            const uint8_t step = *in++;
            NEED_HISTORY(1);
            NEED_OUTPUT(count);
            uint8_t v = out[-1];
            for (uint32_t k = 0; k < count; ++k) {
                v = uint8_t(v + step);
                out[k] = v;
            }
            out += count;
            break;
        }
        case kDeltaC: {
            NEED_INPUT(1);
            const uint32_t channels = *in++;
            if (channels == 0 || channels > uint32_t(kCmp1Channels)) return 0;
            NEED_INPUT(channels);
            NEED_HISTORY(channels);
            NEED_OUTPUT(count);
            // The running values and steps live in the call: several
            // decodes may run at once on other threads.
            uint8_t deltaValues[kCmp1Channels];
            uint8_t deltaSteps[kCmp1Channels];
            for (uint32_t i = 0; i < channels; ++i) {
                deltaSteps[i] = in[i];
                deltaValues[i] = out[ptrdiff_t(i) - ptrdiff_t(channels)];
            }
            in += channels;
            uint32_t c = 0;
            for (uint32_t k = 0; k < count; ++k) {
                deltaValues[c] = uint8_t(deltaValues[c] + deltaSteps[c]);
                out[k] = deltaValues[c];
                if (++c == channels) c = 0;
            }
            out += count;
            break;
        }
        }
    }
}

}  // namespace

namespace {

// A whole stream from in: the header checked, then the opcodes.
int decodeWhole(Type1Io& io, const uint8_t* in, const uint8_t* inEnd, uint8_t* outStart, uint32_t windowCapacity) {
    if (!ffsHasTag(in, size_t(inEnd - in), kFfsType1Tag) || inEnd - in < ptrdiff_t(kFfsStreamHeaderSize)) return 0;
    const uint32_t stored = ffsStreamSize(kFfsType1, in);
    if (int32_t(stored) <= 0 || stored != io.size) return 0;
    return decodeOpcodes(io, in + kFfsStreamHeaderSize, inEnd, outStart,
                         outStart + (io.size < windowCapacity ? io.size : windowCapacity));
}

}  // namespace

int cmp1Decompress(const void* input, uint32_t inputLength, void* output, uint32_t outputLength) {
    CHECK_POINTER(input);
    CHECK_POINTER(output);
    Type1Io io{nullptr, true, outputLength, 0, 0};
    const uint8_t* in = static_cast<const uint8_t*>(input);
    return decodeWhole(io, in, in + inputLength, static_cast<uint8_t*>(output), outputLength);
}

int cmp1DecompressPieces(const FfsPieces* pieces, uint32_t outputLength) {
    CHECK_POINTER(pieces);
    if (pieces->inputCapacity < kFfsPieceInputMinimum || pieces->windowCapacity < kFfsPieceWindowMinimum) return 0;
    Type1Io io{pieces, false, outputLength, 0, 0};
    const uint8_t* in = pieces->input;
    const uint8_t* inEnd = in;
    moreInput(io, in, inEnd, 0);
    return decodeWhole(io, in, inEnd, pieces->window, pieces->windowCapacity);
}
