// The type-2 decoder as the setup program shipped it at commit e093cac
// (built -Os with the rest of the stub), kept unchanged as the yardstick
// that decode_bench_win32 times the shipped decoder against. Its functions
// live in namespace previous_cmp2 so that both link into one program; only
// the benchmark builds this file.
#include <array>
#include <cstdint>
#include <cstring>

#include "core/core.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "previous-cmp2.h"

namespace previous_cmp2 {

// Type-2 decoder.
//
// The tree (weights, children, parents) is the adaptive Huffman tree of the
// literals and match lengths; it is rebuilt from scratch for every stream
// and is the only working memory (made once per archive open).
//
// Speed comes from the loop, not from a different algorithm: the bits sit
// left-aligned in a 64-bit buffer that is refilled up to eight bytes at a
// time (the same bit sequence as a byte-at-a-time refill, zeros past the
// input's end), the walk down the tree takes one bit per step with no call,
// and matches are copied from the caller's buffer itself: it holds every
// byte the 4096-byte ring would hold, and the ring positions that nothing
// has been written to yet are reproduced from their initial contents
// (spaces below position 4036, zeros from 4036 up).

namespace {

constexpr int kRingStart = kCmp2RingSize - kCmp2MaxMatch;  // first write position, 4036
constexpr uint32_t kLeafBase = kCmp2NodeCount;             // children[] of a leaf: symbol + this

// The walk down the tree keeps the positions it passes. A path is never
// longer than the tree has inner nodes (312); the mask keeps every access
// inside the array all the same.
constexpr uint32_t kPathMask = 511;
static_assert(kPathMask + 1 >= uint32_t(kCmp2SymbolCount), "path too short for the tree");

struct Cmp2State {
    // weights[kCmp2NodeCount] is a 0xFFFF sentinel that stops the scans;
    // the padding after it (also 0xFFFF) lets the scan read four at a time.
    uint16_t weights[kCmp2NodeCount + 4];
    uint16_t children[kCmp2NodeCount];
    // parents[kCmp2NodeCount + s] is the leaf of symbol s.
    uint16_t parents[kCmp2NodeCount + kCmp2SymbolCount];
};

Cmp2State* state = nullptr;

// The fixed prefix code of the upper six position bits, indexed by the
// first eight bits of a coded position: code lengths 3, 4 x3, 5 x8, 6 x12,
// 7 x24, 8 x16 for the values 0..63, assigned in order.
struct PositionTables {
    std::array<uint8_t, 256> code{};
    std::array<uint8_t, 256> length{};
};

constexpr PositionTables makePositionTables() {
    PositionTables t;
    int index = 0;
    for (int value = 0; value < 64; ++value) {
        int bits = value < 1 ? 3 : value < 4 ? 4 : value < 12 ? 5 : value < 24 ? 6 : value < 48 ? 7 : 8;
        for (int k = 0; k < (1 << (8 - bits)); ++k) {
            t.code[index] = uint8_t(value);
            t.length[index] = uint8_t(bits);
            ++index;
        }
    }
    return t;
}

constexpr PositionTables kPosition = makePositionTables();
static_assert(kPosition.code[31] == 0 && kPosition.code[32] == 1 && kPosition.code[255] == 63, "");
static_assert(kPosition.length[31] == 3 && kPosition.length[32] == 4 && kPosition.length[240] == 8, "");

void buildTree(Cmp2State& s) {
    for (uint32_t i = 0; i < uint32_t(kCmp2SymbolCount); ++i) {
        s.weights[i] = 1;
        s.children[i] = uint16_t(i + kLeafBase);
        s.parents[i + kLeafBase] = uint16_t(i);
    }
    for (uint32_t i = 0, j = kCmp2SymbolCount; j < uint32_t(kCmp2NodeCount); i += 2, ++j) {
        s.weights[j] = uint16_t(s.weights[i] + s.weights[i + 1]);
        s.children[j] = uint16_t(i);
        s.parents[i] = s.parents[i + 1] = uint16_t(j);
    }
    for (uint32_t i = kCmp2NodeCount; i < uint32_t(kCmp2NodeCount + 4); ++i) s.weights[i] = 0xFFFF;
    s.parents[kCmp2Root] = 0;
}

// Rebuilds the tree when the root weight has reached kCmp2MaxWeight: the
// leaves are gathered in order with their weights halved (odd ones rounded
// up), then joined pairwise, each new node inserted above the last node
// whose weight does not exceed its own.
void rebuildTree(Cmp2State& s) {
    uint16_t* const w = s.weights;
    uint16_t* const ch = s.children;
    uint32_t j = 0;
    for (uint32_t i = 0; i < uint32_t(kCmp2NodeCount); ++i) {
        if (ch[i] >= kLeafBase) {
            w[j] = uint16_t((w[i] + 1) / 2);
            ch[j] = ch[i];
            ++j;
        }
    }
    for (uint32_t i = 0, j2 = kCmp2SymbolCount; j2 < uint32_t(kCmp2NodeCount); i += 2, ++j2) {
        const uint32_t f = uint32_t(w[i]) + w[i + 1];
        // The weights below j2 are sorted and f is at least w[i + 1], so
        // the scan stops above i + 1; the bound only makes that explicit.
        uint32_t k = j2 - 1;
        while (k > i + 1 && f < w[k]) --k;
        ++k;
        const size_t moved = j2 - k;
        std::memmove(&w[k + 1], &w[k], moved * sizeof w[0]);
        std::memmove(&ch[k + 1], &ch[k], moved * sizeof ch[0]);
        w[k] = uint16_t(f);
        ch[k] = uint16_t(i);
    }
    for (uint32_t i = 0; i < uint32_t(kCmp2NodeCount); ++i) {
        const uint32_t k = ch[i];
        if (k >= kLeafBase) {
            s.parents[k] = uint16_t(i);
        } else {
            s.parents[k] = s.parents[k + 1] = uint16_t(i);
        }
    }
}

// Moves node c, whose weight has just become k and now exceeds its right
// neighbour's, past the run of lighter nodes: it trades places with the
// last of them. Returns its new position.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
uint32_t moveNode(Cmp2State& s, uint32_t c, uint32_t k) {
    uint16_t* const w = s.weights;
    uint16_t* const ch = s.children;
    uint16_t* const pa = s.parents;
    uint32_t l = c + 1;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four weights per step. Every weight below the root is under 0x8000
    // and k is at most 0x7FFF, so with the top bit of each lane set the
    // subtraction borrows across no lane, and a lane keeps its top bit
    // exactly when its weight is not below k (the 0xFFFF sentinel and
    // padding always do).
    const uint64_t kLaneTop = 0x8000800080008000ull;
    const uint64_t k4 = uint64_t(k) * 0x0001000100010001ull;
    for (;;) {
        uint64_t lanes;
        std::memcpy(&lanes, &w[l + 1], sizeof lanes);
        const uint64_t stop = ((lanes | kLaneTop) - k4) & kLaneTop;
        if (stop != 0) {
            l += uint32_t(__builtin_ctzll(stop)) >> 4;
            break;
        }
        l += 4;
    }
#else
    while (k > w[l + 1]) ++l;
#endif
    w[c] = w[l];
    w[l] = uint16_t(k);
    const uint32_t i = ch[c];
    pa[i] = uint16_t(l);
    if (i < kLeafBase) pa[i + 1] = uint16_t(l);
    const uint32_t j = ch[l];
    ch[l] = uint16_t(i);
    pa[j] = uint16_t(c);
    if (j < kLeafBase) pa[j + 1] = uint16_t(c);
    ch[c] = uint16_t(j);
    return l;
}

// One step of the update at node c: adds 1 to its weight and, when it now
// outweighs its right neighbour, moves it. Returns the node's position
// afterwards (c, or where it moved to).
inline uint32_t bumpNode(Cmp2State& s, uint32_t c) {
    const uint32_t k = ++s.weights[c];
    if (k <= s.weights[c + 1]) return c;
    return moveNode(s, c, k);
}

// The update when the root weight has reached kCmp2MaxWeight: rebuilds the
// tree, then adds 1 to the weight of symbol `symbol` and of every node above
// it, from the leaf up to the root.
void rebuildAndUpdate(Cmp2State& s, uint32_t symbol) {
    rebuildTree(s);
    // The leaf may now sit at position 0, so the test for the end comes
    // after the first step.
    uint32_t c = s.parents[symbol + kLeafBase];
    do {
        c = s.parents[bumpNode(s, c)];
    } while (c != 0);
}

inline uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t readBe64(const uint8_t* p) {
#if defined(__GNUC__)
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
#else
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = v << 8 | p[k];
    return v;
#endif
}

// The bit reader: `bits` holds `available` unread bits at its top; the bits
// below them are either zero or the correct next bits of the stream.
struct BitReader {
    uint64_t bits;
    uint32_t available;
    const uint8_t* in;
    const uint8_t* end;

    // Tops the buffer up to at least 57 bits.
    inline void refill() {
        if (end - in >= 8) {
            bits |= readBe64(in) >> available;
            in += (63 - available) >> 3;
            available |= 56;
        } else {
            while (available <= 56) {
                const uint64_t b = in < end ? *in++ : 0;
                bits |= b << (56 - available);
                available += 8;
            }
        }
    }
};

}  // namespace

int cmp2Create() {
    if (state == nullptr) {
        state = static_cast<Cmp2State*>(MEMORY_ALLOC(int32_t(sizeof(Cmp2State))));
    }
    return 1;
}

int cmp2Destroy() {
    if (state != nullptr) MEMORY_FREE(&state, int32_t(sizeof(Cmp2State)));
    return 1;
}

int cmp2Check(const void* input, uint32_t inputLength) {
    if (input == nullptr || inputLength < 4) return 0;
    return std::memcmp(input, "FFC@", 4) == 0;
}

int cmp2Size(const void* input, uint32_t inputLength, uint32_t* size) {
    if (input == nullptr || inputLength < 8 || size == nullptr) return 0;
    *size = ~readLe32(static_cast<const uint8_t*>(input) + 4);
    return 1;
}

int cmp2Decompress(const void* input, uint32_t inputLength, void* output, uint32_t outputLength) {
    CHECK_POINTER(input);
    CHECK_POINTER(output);
    CHECK_POINTER(state);
    if (!cmp2Check(input, inputLength)) return 0;
    uint32_t decoded = 0;
    if (!cmp2Size(input, inputLength, &decoded)) return 0;
    const int32_t size = int32_t(decoded);
    if (size <= 0 || uint32_t(size) != outputLength) return 0;

    Cmp2State& s = *state;
    buildTree(s);
    const uint16_t* const children = s.children;

    BitReader br{0, 0, static_cast<const uint8_t*>(input) + 8,
                 static_cast<const uint8_t*>(input) + inputLength};
    uint8_t* const outStart = static_cast<uint8_t*>(output);
    uint8_t* out = outStart;
    uint8_t* const outEnd = outStart + outputLength;

    uint16_t path[kPathMask + 1];  // positions passed on the way down
    uint16_t* const weights = s.weights;
    while (out < outEnd) {
        if (br.available < 32) br.refill();
        uint32_t c = children[kCmp2Root];
        uint32_t depth = 0;
        if (weights[kCmp2Root] == kCmp2MaxWeight) {
            // The update rebuilds the tree first; this symbol takes the
            // plain walk and the plain update.
            do {
                if (br.available == 0) br.refill();
                const uint32_t bit = uint32_t(br.bits >> 63);
                br.bits <<= 1;
                --br.available;
                c = children[c + bit];
            } while (c < kLeafBase);
            c -= kLeafBase;
            rebuildAndUpdate(s, c);
        } else {
            // The walk notes the deepest node the update will move: one
            // that weighs what its right neighbour weighs. Neither weight
            // changes before the update reaches that node (the nodes below
            // it have lower positions), so the update adds 1 along the path
            // up to it, moves it, and only then follows parent pointers.
            uint32_t moveAt = kPathMask + 1;  // none
            for (;;) {
                // Bits for this stretch of the walk; refilled when a path is
                // longer than the buffer.
                const uint32_t limit = depth + br.available;
                uint64_t bits = br.bits;
                do {
                    // The bit picks the base, so the next load waits only for c.
                    const uint32_t bit = uint32_t(bits >> 63);
                    bits <<= 1;
                    const uint32_t at = c + bit;
                    path[depth & kPathMask] = uint16_t(at);
                    moveAt = weights[at] == weights[at + 1] ? depth : moveAt;
                    ++depth;
                    const uint16_t* base = children + bit;
#if defined(__GNUC__)
                    asm("" : "+r"(base));  // keeps the compiler from folding the bit back into c
#endif
                    c = base[c];
                } while ((c < kLeafBase) & (depth < limit));
                br.bits = bits;
                br.available = limit - depth;
                if (c >= kLeafBase) break;
                br.refill();
            }
            c -= kLeafBase;
            if (moveAt > kPathMask) {
                for (uint32_t d = 0; d < depth; ++d) ++weights[path[d & kPathMask]];
                ++weights[kCmp2Root];
            } else {
                for (uint32_t d = moveAt + 1; d < depth; ++d) ++weights[path[d & kPathMask]];
                const uint32_t at = path[moveAt & kPathMask];
                uint32_t n = s.parents[moveNode(s, at, weights[at] + 1u)];
                while (n != 0) n = s.parents[bumpNode(s, n)];
            }
        }
        if (c < 256) {
            *out++ = uint8_t(c);
            continue;
        }

        // A match: 8 bits fetched as a byte, then 1 to 6 more bits.
        if (br.available < 14) br.refill();
        const uint32_t first = uint32_t(br.bits >> 56);
        br.bits <<= 8;
        const uint32_t extra = kPosition.length[first] - 2u;
        const uint32_t low = ((first << extra) | uint32_t(br.bits >> (64 - extra))) & 63u;
        br.bits <<= extra;
        br.available -= 8 + extra;
        const uint32_t distance = ((uint32_t(kPosition.code[first]) << 6) | low) + 1;  // 1..4096

        uint32_t length = c - (256 - kCmp2MinMatch);
        // The last match may run past the size: its surplus is dropped.
        if (length > size_t(outEnd - out)) length = uint32_t(outEnd - out);
        const size_t produced = size_t(out - outStart);
        if (distance >= 8 && distance <= produced && size_t(outEnd - out) >= kCmp2MaxMatch + 8) {
            // Eight bytes at a time: each block's source was written at
            // least eight bytes earlier, so the pattern repeats as it would
            // byte by byte. The blocks may pass the match's end, never the
            // buffer's; the bytes beyond are overwritten later.
            const uint8_t* from = out - distance;
            for (uint32_t k = 0; k < length; k += 8) std::memcpy(out + k, from + k, 8);
        } else if (distance <= produced) {
            const uint8_t* from = out - distance;
            for (uint32_t k = 0; k < length; ++k) out[k] = from[k];
        } else {
            // Starts in ring positions not yet written in this stream.
            for (uint32_t k = 0; k < length; ++k) {
                const ptrdiff_t at = ptrdiff_t(produced + k) - ptrdiff_t(distance);
                uint8_t b;
                if (at >= 0) {
                    b = outStart[at];
                } else {
                    b = at >= -ptrdiff_t(kRingStart) ? 0x20 : 0x00;
                }
                out[k] = b;
            }
        }
        out += length;
    }
    return 1;
}

}  // namespace previous_cmp2
