// Type-3 decoder.
//
// The range coder keeps `range` and `code` with code < range while the
// stream is sound; each bit splits the range at bound = (range >> 11) *
// probability, and a probability (11 bits, 1024 at the start) moves 1/32
// of the way towards the bit it saw. The range is renormalised (one input
// byte shifted in) whenever it falls below 2^24, before each bit. Past the
// input's end zeros are shifted in and the decode is refused at the next
// symbol, so no read needs a check of its own.
//
// The window is the dictionary: a match copies from the window itself,
// after the distance is checked against the bytes produced and the stream's
// dictionary size. Decoding a whole stream, the window is the caller's
// output. Decoding in pieces it is a ring of at least the stream's history
// (a multiple of 16 bytes, so that a byte's place in the ring gives the low
// bits of its position that the contexts use): a lap of the ring is handed
// to the sink a step at a time and the next lap overwrites it, and a match
// that the end of a step cuts goes on in the next one. Past the end of the
// input buffer it is refilled from the caller's source.
#include "ffs-cmp3/ffs-cmp3.h"

#include <cstddef>

#include "core/core.h"
#include "ffs/ffs-format.h"

namespace {

constexpr uint32_t kTop = 1u << 24;
constexpr int kProbabilityBits = 11;
constexpr uint32_t kProbabilityOne = 1u << kProbabilityBits;
constexpr int kMoveBits = 5;
constexpr uint32_t kStates = 12;
constexpr uint32_t kLiteralStates = 7;  // states below this follow a literal
constexpr uint32_t kMinMatch = 2;
constexpr uint32_t kEndSlotModel = 14;  // slots from here send their middle bits directly
constexpr int kAlignBits = 4;

// Where each group of probabilities starts in Cmp3State::probabilities.
enum : uint32_t {
    kIsMatch = 0,                               // [state][posState]
    kIsRep = kIsMatch + (kStates << kCmp3MaxPositionBits),
    kIsRepG0 = kIsRep + kStates,
    kIsRepG1 = kIsRepG0 + kStates,
    kIsRepG2 = kIsRepG1 + kStates,
    kIsRep0Long = kIsRepG2 + kStates,           // [state][posState]
    kSlot = kIsRep0Long + (kStates << kCmp3MaxPositionBits),  // [length state][64]
    kSpecial = kSlot + (4 << 6),                // reverse trees of slots 4..13
    kAlign = kSpecial + 115,
    kMatchLength = kAlign + (1 << kAlignBits),
    kRepLength = kMatchLength + 514,
    kLiterals = kRepLength + 514,
};
static_assert(kLiterals == uint32_t(kCmp3CoderProbabilities), "the layout fills the coder's probabilities");

// Within a length coder: two choices, then per posState a 3-bit tree of
// lengths 0..7 and one of 8..15, and one 8-bit tree of 16..271.
enum : uint32_t { kChoice = 0, kChoice2 = 1, kLow = 2, kMid = kLow + (16 << 3), kHigh = kMid + (16 << 3) };
static_assert(kHigh + 256 == 514, "a length coder holds 514 probabilities");

struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    const uint8_t* next;
    const uint8_t* end;
    bool overrun;
    const FfsPieces* pieces;  // null: the whole input is [next, end)
    bool ended;               // the source has no more bytes

    __attribute__((always_inline)) void normalize() {
        if (range < kTop) {
            range <<= 8;
            code <<= 8;
            code |= next != end ? *next++ : more();
        }
    }

    // The next input byte once the buffer is used up: from a refill, or 0
    // and the overrun noted.
    __attribute__((noinline)) uint32_t more() {
        if (pieces != nullptr && fill()) return *next++;
        overrun = true;
        return 0;
    }

    // Fills the input buffer from the source; false when it gave nothing.
    bool fill() {
        uint8_t* const buffer = pieces->input;
        const uint32_t capacity = pieces->inputCapacity;
        uint32_t have = 0;
        while (!ended && have < capacity) {
            const uint32_t n = pieces->read(pieces->context, buffer + have, capacity - have);
            if (n == 0 || n > capacity - have) ended = true;
            else have += n;
        }
        next = buffer;
        end = buffer + have;
        return have != 0;
    }

    __attribute__((always_inline)) uint32_t bit(uint16_t& probability) {
        normalize();
        const uint32_t bound = (range >> kProbabilityBits) * probability;
        if (code < bound) {
            range = bound;
            probability = uint16_t(probability + ((kProbabilityOne - probability) >> kMoveBits));
            return 0;
        }
        range -= bound;
        code -= bound;
        probability = uint16_t(probability - (probability >> kMoveBits));
        return 1;
    }

    // The same out of line, for the rarer decisions: the decoder's hot
    // paths (literals, trees) inline the bit, the rest share one copy.
    __attribute__((noinline)) uint32_t rareBit(uint16_t& probability) { return bit(probability); }

    // A symbol of `bits` bits, most significant first, from the tree at p
    // (nodes 1 .. 2^bits - 1).
    uint32_t tree(uint16_t* p, int bits) {
        uint32_t m = 1;
        for (int i = 0; i < bits; ++i) m = (m << 1) | bit(p[m]);
        return m - (1u << bits);
    }

    // The same, least significant bit first.
    uint32_t reverseTree(uint16_t* p, int bits) {
        uint32_t m = 1, symbol = 0;
        for (int i = 0; i < bits; ++i) {
            const uint32_t b = rareBit(p[m]);
            m = (m << 1) | b;
            symbol |= b << i;
        }
        return symbol;
    }

    // Bits of probability 1/2.
    uint32_t direct(int bits) {
        uint32_t symbol = 0;
        for (int i = 0; i < bits; ++i) {
            normalize();
            range >>= 1;
            const uint32_t b = code >= range ? 1u : 0u;
            code -= range & (0u - b);
            symbol = (symbol << 1) | b;
        }
        return symbol;
    }

    // A match length less kMinMatch (0..271).
    uint32_t length(uint16_t* p, uint32_t posState) {
        if (!rareBit(p[kChoice])) return tree(p + kLow + (posState << 3), 3);
        if (!rareBit(p[kChoice2])) return 8 + tree(p + kMid + (posState << 3), 3);
        return 16 + tree(p + kHigh, 8);
    }
};

// The index in the window of the byte `distance` bytes before `pos`:
// behind it, or in the last lap's part of the ring.
inline uint32_t behind(uint32_t pos, uint32_t distance, uint32_t capacity) {
    return pos >= distance ? pos - distance : pos + capacity - distance;
}

// Copies n bytes from `distance` bytes back to pos (n >= 1, pos + n within
// the window, distance within the window's history), byte by byte so that
// an overlap repeats; a source that reaches the window's end goes on from
// its start.
inline void copyMatch(uint8_t* out, uint32_t capacity, uint32_t& pos, uint32_t distance, uint32_t n) {
    const uint32_t from = behind(pos, distance, capacity);
    uint8_t* to = out + pos;
    const uint8_t* source = out + from;
    pos += n;
    if (n > capacity - from) {
        uint32_t first = capacity - from;
        n -= first;
        do {
            *to++ = *source++;
        } while (--first != 0);
        source = out;
    }
    do {
        *to++ = *source++;
    } while (--n != 0);
}

}  // namespace

int cmp3Check(const void* input, uint32_t inputLength) {
    return ffsHasTag(input, inputLength, kFfsType3Tag) ? 1 : 0;
}

// The pointer checks take the diagnostics lock only when they fail: the
// decoder runs on several threads at once and needs no lock of its own.
int cmp3Size(const void* input, uint32_t inputLength, uint32_t* size) {
    if (size == nullptr) CHECK_POINTER(size);
    if (input == nullptr || inputLength < kFfsStreamHeaderSize) return 0;
    *size = readLe32(static_cast<const uint8_t*>(input) + 4);
    return 1;
}

namespace {

// Decodes a whole stream: `have` bytes of it at `in` (all of it, or with
// pieces the first fill of pieces->input), the decoded bytes into `window`
// (the whole output, or with pieces the caller's window).
int decodeStream(Cmp3State* state, const uint8_t* in, uint32_t have, const FfsPieces* pieces, uint8_t* const out,
                 uint32_t windowCapacity, uint32_t outputLength, bool ended) {
    // The header and the coder's first five bytes.
    if (!ffsHasTag(in, have, kFfsType3Tag) || have < kCmp3HeaderSize + 5) return 0;
    const uint32_t size = readLe32(in + 4);
    if (int32_t(size) <= 0 || size != outputLength) return 0;
    const uint32_t properties = in[8];
    const uint32_t lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
    if (properties >= 9 * 5 * 5 || lc + lp > uint32_t(kCmp3MaxLiteralBits) || pb > uint32_t(kCmp3MaxPositionBits))
        return 0;
    const uint32_t dictionary = readLe32(in + 9);
    if (dictionary == 0) return 0;
    // A window that holds the whole output never laps; a ring is a
    // multiple of 16 bytes and holds the stream's history.
    const uint32_t capacity = windowCapacity >= size ? size : windowCapacity & ~15u;
    if (capacity < (dictionary < size ? dictionary : size)) return 0;

    uint16_t* p = state->probabilities;
    const uint32_t used = kLiterals + (uint32_t(kCmp3LiteralProbabilities) << (lc + lp));
    for (uint32_t i = 0; i < used; ++i) p[i] = uint16_t(kProbabilityOne / 2);

    const uint8_t* coded = in + kCmp3HeaderSize;
    if (coded[0] != 0) return 0;  // the encoder's first byte is always 0
    RangeDecoder rc = {0xFFFFFFFFu,
                       uint32_t(coded[1]) << 24 | uint32_t(coded[2]) << 16 | uint32_t(coded[3]) << 8 | coded[4],
                       coded + 5, in + have, false, pieces, ended};
    if (rc.code == rc.range) return 0;

    const uint32_t posMask = (1u << pb) - 1, literalPosMask = (1u << lp) - 1;
    // out[pos] is the stream's byte base + pos; the sink has out[0, flushed).
    uint32_t base = 0, pos = 0, flushed = 0;
    uint32_t pending = 0;  // bytes of the last match still to copy
    uint32_t st = 0;
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;  // distances less 1
    for (;;) {
        // A step: to the stream's end or the ring's, and with pieces to the
        // next hand-over at most.
        uint32_t limit = size - base < capacity ? size - base : capacity;
        if (pieces != nullptr && limit - flushed > kCmp3PieceStep) limit = flushed + kCmp3PieceStep;
        while (pos < limit) {
            // A match is copied here, as far as the step goes: the rest
            // waits for the next step.
            if (pending != 0) {
                const uint32_t n = pending < limit - pos ? pending : limit - pos;
                copyMatch(out, capacity, pos, rep0 + 1, n);
                pending -= n;
                continue;
            }
            if (rc.overrun) return 0;
            const uint32_t posState = pos & posMask;
            if (!rc.bit(p[kIsMatch + (st << kCmp3MaxPositionBits) + posState])) {
                const uint32_t previous = pos > 0 ? out[pos - 1] : base != 0 ? out[capacity - 1] : 0;
                uint16_t* literal = p + kLiterals +
                                    kCmp3LiteralProbabilities * (((pos & literalPosMask) << lc) + (previous >> (8 - lc)));
                uint32_t symbol = 1;
                if (st >= kLiteralStates) {
                    // After a match the byte at rep0 steers the tree while the
                    // bits agree with it (rep0 is within the history: the
                    // match checked it).
                    uint32_t matchByte = out[behind(pos, rep0 + 1, capacity)];
                    do {
                        const uint32_t matchBit = (matchByte >> 7) & 1;
                        matchByte <<= 1;
                        const uint32_t b = rc.bit(literal[((1 + matchBit) << 8) + symbol]);
                        symbol = (symbol << 1) | b;
                        if (b != matchBit) break;
                    } while (symbol < 0x100);
                }
                while (symbol < 0x100) symbol = (symbol << 1) | rc.bit(literal[symbol]);
                out[pos++] = uint8_t(symbol);
                st = st < 4 ? 0 : st < 10 ? st - 3 : st - 6;
                continue;
            }
            uint32_t length;
            if (rc.bit(p[kIsRep + st])) {
                if (!rc.rareBit(p[kIsRepG0 + st])) {
                    if (!rc.rareBit(p[kIsRep0Long + (st << kCmp3MaxPositionBits) + posState])) {
                        // One byte from rep0.
                        if (rep0 >= base + pos || rep0 >= dictionary) return 0;
                        st = st < kLiteralStates ? 9 : 11;
                        out[pos] = out[behind(pos, rep0 + 1, capacity)];
                        ++pos;
                        continue;
                    }
                } else {
                    uint32_t distance;
                    if (!rc.rareBit(p[kIsRepG1 + st])) {
                        distance = rep1;
                    } else {
                        if (!rc.rareBit(p[kIsRepG2 + st])) {
                            distance = rep2;
                        } else {
                            distance = rep3;
                            rep3 = rep2;
                        }
                        rep2 = rep1;
                    }
                    rep1 = rep0;
                    rep0 = distance;
                }
                length = rc.length(p + kRepLength, posState);
                st = st < kLiteralStates ? 8 : 11;
            } else {
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                length = rc.length(p + kMatchLength, posState);
                st = st < kLiteralStates ? 7 : 10;
                const uint32_t slot = rc.tree(p + kSlot + ((length < 3 ? length : 3) << 6), 6);
                if (slot < 4) {
                    rep0 = slot;
                } else {
                    const int middle = int(slot >> 1) - 1;
                    uint32_t distance = (2 | (slot & 1)) << middle;
                    if (slot < kEndSlotModel) {
                        distance += rc.reverseTree(p + kSpecial + distance - slot, middle);
                    } else {
                        distance += rc.direct(middle - kAlignBits) << kAlignBits;
                        distance += rc.reverseTree(p + kAlign, kAlignBits);
                    }
                    rep0 = distance;  // the end marker (all ones) fails the check below
                }
            }
            length += kMinMatch;
            if (rep0 >= base + pos || rep0 >= dictionary || length > size - (base + pos)) return 0;
            pending = length;
        }
        if (pieces == nullptr) break;
        if (!pieces->write(pieces->context, out + flushed, pos - flushed)) return 0;
        flushed = pos;
        if (base + pos == size) break;
        if (pos == capacity) {
            base += capacity;
            pos = flushed = 0;
        }
    }
    // The encoder flushes its low end so that the coder ends at 0 with the
    // last input byte; with pieces the source must have no more bytes.
    rc.normalize();
    if (rc.overrun || rc.code != 0 || rc.next != rc.end) return 0;
    return pieces == nullptr || !rc.fill() ? 1 : 0;
}

}  // namespace

int cmp3Decompress(Cmp3State* state, const void* input, uint32_t inputLength, void* output,
                   uint32_t outputLength) {
    if (state == nullptr || input == nullptr || output == nullptr) {
        CHECK_POINTER(state);
        CHECK_POINTER(input);
        CHECK_POINTER(output);
    }
    return decodeStream(state, static_cast<const uint8_t*>(input), inputLength, nullptr,
                        static_cast<uint8_t*>(output), outputLength, outputLength, true);
}

uint32_t cmp3History(const void* header, uint32_t length) {
    if (!ffsHasTag(header, length, kFfsType3Tag) || length < kCmp3HeaderSize) return 0;
    const uint8_t* h = static_cast<const uint8_t*>(header);
    const uint32_t size = readLe32(h + 4), dictionary = readLe32(h + 9);
    if (int32_t(size) <= 0 || dictionary == 0) return 0;
    return dictionary < size ? dictionary : size;
}

int cmp3DecompressPieces(Cmp3State* state, const FfsPieces* pieces, uint32_t outputLength) {
    if (state == nullptr || pieces == nullptr) {
        CHECK_POINTER(state);
        CHECK_POINTER(pieces);
    }
    if (pieces->input == nullptr || pieces->window == nullptr || pieces->inputCapacity < kCmp3PieceInputMinimum)
        return 0;
    RangeDecoder source = {0, 0, nullptr, nullptr, false, pieces, false};
    source.fill();
    return decodeStream(state, source.next, uint32_t(source.end - source.next), pieces, pieces->window,
                        pieces->windowCapacity, outputLength, source.ended);
}
