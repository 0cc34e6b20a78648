// Type-2 decoder.
//
// The tree (weights, children, parents) is the adaptive Huffman tree of the
// literals and match lengths; it is rebuilt from scratch for every stream
// and is the only working memory (one state per thread that decodes).
//
// Speed comes from the loop, not from a different algorithm: the bits sit
// left-aligned in a buffer of the machine's word (32 bits on the 32-bit
// setup program, so that it takes one register and no carries) that is
// refilled a word at a time (the same bit sequence as a byte-at-a-time
// refill, zeros past the input's end); a node's weight and first child sit
// side by side, so one load serves the step down and the weight test; the
// walk down the tree takes one bit per step with no call and adds 1 to the
// nodes it passes, so that a symbol whose update moves no node (about half
// of them) is done when its leaf is found; a move trades two whole nodes;
// the rebuild is a merge in linear time; and matches are copied from the
// caller's buffer itself: it holds every byte the 4096-byte ring would
// hold, and the ring positions that nothing has been written to yet are
// reproduced from their initial contents (spaces below position 4036,
// zeros from 4036 up). doc/streams.md describes the layout and what it
// measured.
#include "ffs-cmp2/ffs-cmp2.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "core/core.h"
#include "ffs/ffs-format.h"

namespace {

constexpr int kRingStart = kCmp2RingSize - kCmp2MaxMatch;  // first write position, 4036
// The child field of a leaf is kLeafBase + 2 * symbol: even, like the
// first child of an inner node, so that every child field names a pair of
// entries in the parents array (the second one of a leaf is never read).
constexpr uint32_t kLeafBase = kCmp2NodeCount + 1;
constexpr uint32_t kParentCount = kLeafBase + 2 * kCmp2SymbolCount;

// The walk down the tree keeps pointers to the nodes it passes. A node's
// children sit below it (each weighs less than the node, every weight being
// at least 1, and the weights are sorted by position), so the positions
// passed fall at every step: a path has fewer entries than the tree has
// nodes.

// Siblings always sit in positions 2i and 2i + 1: the tree is built so, and
// a move trades the contents of two positions, never the pairs.
struct Node {
    uint16_t weight;
    uint16_t child;  // first child (the second is the next node), or kLeafBase + 2 * symbol
};
static_assert(sizeof(Node) == 4, "a node is one 32-bit word");

// The fixed prefix code of the upper six position bits, indexed by the
// first eight bits of a coded position: code lengths 3, 4 x3, 5 x8, 6 x12,
// 7 x24, 8 x16 for the values 0..63, assigned in order. Each state fills
// its own copy when it is made (a few hundred stores, where a constant copy
// would cost the program 512 bytes).
struct PositionTables {
    std::array<uint8_t, 256> code;
    std::array<uint8_t, 256> length;
};

constexpr void fillPositionTables(PositionTables& t) {
    int index = 0;
    for (int value = 0; value < 64; ++value) {
        const int bits = value < 1 ? 3 : value < 4 ? 4 : value < 12 ? 5 : value < 24 ? 6 : value < 48 ? 7 : 8;
        for (int k = 0; k < (1 << (8 - bits)); ++k) {
            t.code[index] = uint8_t(value);
            t.length[index] = uint8_t(bits);
            ++index;
        }
    }
}

constexpr PositionTables checkedTables() {
    PositionTables t{};
    fillPositionTables(t);
    return t;
}
constexpr PositionTables kChecked = checkedTables();  // never used at run time
static_assert(kChecked.code[31] == 0 && kChecked.code[32] == 1 && kChecked.code[255] == 63, "");
static_assert(kChecked.length[31] == 3 && kChecked.length[32] == 4 && kChecked.length[240] == 8, "");

// The run-time fill, built for size: it runs once per state.
__attribute__((cold, noinline)) void fillPositions(PositionTables& t) { fillPositionTables(t); }

}  // namespace

struct Cmp2State {
    // nodes[kCmp2NodeCount] has weight 0xFFFF, a sentinel that stops the
    // scans; the padding after it (also 0xFFFF) lets the scan read four at a time.
    Node nodes[kCmp2NodeCount + 4];
    // parents[i] is the parent of node i; parents[kLeafBase + 2 s] is the
    // leaf of symbol s. Pairs (2i, 2i + 1) are written together.
    alignas(4) uint16_t parents[kParentCount];
    PositionTables position;
};

namespace {

Cmp2State* state = nullptr;

// Sets the parent of both entries named by child field `child` (even).
inline void setParents(Cmp2State& s, uint32_t child, uint32_t parent) {
    const uint32_t both = parent * 0x10001u;
    std::memcpy(&s.parents[child], &both, sizeof both);
}


void buildTree(Cmp2State& s) {
    Node* const n = s.nodes;
    for (uint32_t i = 0; i < uint32_t(kCmp2SymbolCount); ++i) {
        n[i] = Node{1, uint16_t(kLeafBase + 2 * i)};
        setParents(s, kLeafBase + 2 * i, i);
    }
    for (uint32_t i = 0, j = kCmp2SymbolCount; j < uint32_t(kCmp2NodeCount); i += 2, ++j) {
        n[j] = Node{uint16_t(n[i].weight + n[i + 1].weight), uint16_t(i)};
        setParents(s, i, j);
    }
    for (uint32_t i = kCmp2NodeCount; i < uint32_t(kCmp2NodeCount + 4); ++i) n[i] = Node{0xFFFF, 0};
    s.parents[kCmp2Root] = 0;
}

// Rebuilds the tree when the root weight has reached kCmp2MaxWeight: the
// leaves are gathered in order with their weights halved (odd ones rounded
// up), then joined pairwise, each new node inserted above the last node
// whose weight does not exceed its own. The weights stay sorted by position
// (every update keeps them so) and the new nodes come in rising weight, so
// the insertions amount to a merge of two sorted runs, leaves first on a
// tie: one pass instead of a shift per new node.
void rebuildTree(Cmp2State& s) {
    Node* const n = s.nodes;
    Node leaves[kCmp2SymbolCount];
    uint32_t leafCount = 0;
    for (uint32_t i = 0; i < uint32_t(kCmp2NodeCount) && leafCount < uint32_t(kCmp2SymbolCount); ++i) {
        if (n[i].child >= kLeafBase) leaves[leafCount++] = Node{uint16_t((n[i].weight + 1) / 2), n[i].child};
    }
    // The tree always has every symbol's leaf; the merge relies on it.
    uint16_t joined[kCmp2SymbolCount] = {};  // weights of the new nodes, in order made
    uint32_t placed = 0, nextLeaf = 0, nextJoined = 0, made = 0;
    auto place = [&] {
        if (nextLeaf < leafCount && (nextJoined == made || leaves[nextLeaf].weight <= joined[nextJoined])) {
            n[placed] = leaves[nextLeaf++];
        } else {
            n[placed] = Node{joined[nextJoined], uint16_t(2 * nextJoined)};
            ++nextJoined;
        }
        ++placed;
    };
    for (; made < uint32_t(kCmp2SymbolCount - 1); ++made) {
        // New node `made` joins nodes 2 made and 2 made + 1, which are final
        // once placed: it goes above both.
        while (placed < 2 * made + 2) place();
        joined[made] = uint16_t(n[2 * made].weight + n[2 * made + 1].weight);
    }
    while (placed < uint32_t(kCmp2NodeCount)) place();
    for (uint32_t i = 0; i < uint32_t(kCmp2NodeCount); ++i) setParents(s, n[i].child, i);
}

// Moves node c, whose weight has just become k and now exceeds its right
// neighbour's, past the run of lighter nodes: it trades places with the
// last of them, l, which weighs k - 1: k goes to l with c's child field,
// k - 1 stays at c with l's. Returns l.
inline uint32_t moveNode(Cmp2State& s, uint32_t c, uint32_t k) {
    Node* const n = s.nodes;
    uint32_t l = c + 1;
    // Four weights per step, counted rather than searched: the weights are
    // sorted, so the ones below k come first and their count is the
    // distance to the run's end. The 0xFFFF sentinel and padding are never
    // below k.
    for (;;) {
        const uint32_t below = uint32_t(n[l + 1].weight < k) + uint32_t(n[l + 2].weight < k) +
                               uint32_t(n[l + 3].weight < k) + uint32_t(n[l + 4].weight < k);
        l += below;
        if (below < 4) break;
    }
    // The weights are known, so the nodes are read by their child fields
    // alone: a 32-bit load of a node whose weight was just stored would
    // wait for that store to reach the cache.
    const uint32_t i = n[c].child;
    const uint32_t j = n[l].child;
    n[c] = Node{uint16_t(k - 1), uint16_t(j)};
    n[l] = Node{uint16_t(k), uint16_t(i)};
    setParents(s, i, l);
    setParents(s, j, c);
    return l;
}

// One step of the update at node c: adds 1 to its weight and, when it now
// outweighs its right neighbour, moves it. Returns the node's position
// afterwards (c, or where it moved to).
inline uint32_t bumpNode(Cmp2State& s, uint32_t c) {
    const uint32_t k = ++s.nodes[c].weight;
    if (k <= s.nodes[c + 1].weight) return c;
    return moveNode(s, c, k);
}

// The update when the root weight has reached kCmp2MaxWeight: rebuilds the
// tree, then adds 1 to the weight of symbol `symbol` and of every node above
// it, from the leaf up to the root.
void rebuildAndUpdate(Cmp2State& s, uint32_t symbol) {
    rebuildTree(s);
    // The leaf may now sit at position 0, so the test for the end comes
    // after the first step.
    uint32_t c = s.parents[kLeafBase + 2 * symbol];
    do {
        c = s.parents[bumpNode(s, c)];
    } while (c != 0);
}

// The bit buffer is one machine word.
using Word = uintptr_t;
constexpr uint32_t kWordBits = sizeof(Word) * 8;
// The symbol walk starts with at least this many bits, which no path
// exceeds: a leaf at depth d under a root of weight w needs w >= F(d + 2)
// (Fibonacci; the tree keeps the sibling property), and w <= 0x8000 <
// F(24), so d <= 21.
constexpr uint32_t kWalkBits = 24;
static_assert(kWordBits - 7 >= kWalkBits, "a refill must cover the longest path");

inline Word readBeWord(const uint8_t* p) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    Word v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (sizeof(Word) == 8) {
        return Word(__builtin_bswap64(uint64_t(v)));
    } else {
        return Word(__builtin_bswap32(uint32_t(v)));
    }
#else
    Word v = 0;
    for (size_t k = 0; k < sizeof v; ++k) v = v << 8 | p[k];
    return v;
#endif
}

// The bit reader: `bits` holds `available` unread bits at its top; the bits
// below them are either zero or the correct next bits of the stream. With
// pieces, the input buffer is topped up from the caller's source whenever
// fewer than a word's bytes are left in it.
struct BitReader {
    Word bits;
    uint32_t available;
    const uint8_t* in;
    const uint8_t* end;
    const FfsPieces* pieces;  // null: the whole input is [in, end)
    bool ended;               // the source has no more bytes

    // Tops the buffer up to at least kWordBits - 7 bits.
    inline void refill() {
        if (end - in >= ptrdiff_t(sizeof(Word))) {
            bits |= readBeWord(in) >> available;
            in += (kWordBits - 1 - available) >> 3;
            available |= kWordBits - 8;
        } else {
            refillNearEnd();
        }
    }

    // Moves the unread bytes to the front of the input buffer and fills
    // it behind them.
    void moreInput() {
        const size_t left = size_t(end - in);
        std::memmove(pieces->input, in, left);
        uint8_t* const buffer = pieces->input;
        size_t have = left;
        while (!ended && have < pieces->inputCapacity) {
            const uint32_t n = pieces->read(pieces->context, buffer + have, uint32_t(pieces->inputCapacity - have));
            if (n == 0 || n > pieces->inputCapacity - have) ended = true;
            else have += n;
        }
        in = buffer;
        end = buffer + have;
    }

    __attribute__((noinline)) void refillNearEnd() {
        if (pieces != nullptr && !ended) {
            moreInput();
            if (end - in >= ptrdiff_t(sizeof(Word))) {
                refill();
                return;
            }
        }
        while (available <= kWordBits - 8) {
            const Word b = in < end ? *in++ : 0;
            bits |= b << (kWordBits - 8 - available);
            available += 8;
        }
    }
};

// Where the decoded bytes go: the caller's whole output, or (with pieces)
// a window that is handed to the caller's sink and slid along, keeping the
// ring's 4096 bytes of history.
struct Output {
    uint8_t* start;
    uint8_t* end;
    uint32_t base;     // stream position of start[0]
    uint32_t flushed;  // bytes of the window the sink already has
    const FfsPieces* pieces;
};

// Decodes `size` bytes. The tree has been built, the reader points at the
// coded bits.
int decodeStream(Cmp2State& s, BitReader& br, Output& o, uint32_t size) {
    Node* const nodes = s.nodes;
    uint8_t* const outStart = o.start;
    uint8_t* out = outStart;
    Node* path[kCmp2NodeCount];  // nodes passed on the way down
    for (;;) {
        // A segment: up to the stream's end when the window holds it, else up
        // to where the longest match still fits the window.
        const uint32_t remaining = size - (o.base + uint32_t(out - outStart));
        const bool last = remaining <= size_t(o.end - out);
        uint8_t* const outEnd = last ? out + remaining : o.end;
        uint8_t* const limit = last ? outEnd : o.end - kCmp2MaxMatch;
        while (out < limit) {
            if (br.available < kWalkBits) br.refill();
            uint32_t c = nodes[kCmp2Root].child;
            if (nodes[kCmp2Root].weight == kCmp2MaxWeight) {
                // The update rebuilds the tree first; this symbol takes the
                // plain walk and the plain update.
                do {
                    if (br.available == 0) br.refill();
                    const uint32_t bit = uint32_t(br.bits >> (kWordBits - 1));
                    br.bits <<= 1;
                    --br.available;
                    c = nodes[c + bit].child;
                } while (c < kLeafBase);
                c = (c - kLeafBase) >> 1;
                rebuildAndUpdate(s, c);
            } else {
                // The walk adds 1 to every node it passes, the root first, and
                // notes the deepest one that will move: a node as heavy as its
                // right neighbour. The nodes below that one keep their new
                // weights (none of them moves, and their parents are the ones
                // passed). Where a node moves, the nodes above it take the 1
                // back: the update from there on goes up from the node's new
                // place, by parent pointers. The 1 added to an ancestor changes
                // no test below it: an ancestor outweighs every node beneath it.
                Word bits = br.bits;
                Node** p = path;
                Node** moveAt = nullptr;
                ++nodes[kCmp2Root].weight;
                do {
                    // The bit picks the base, so the next load waits only for c.
                    Node* base = nodes + uint32_t(bits >> (kWordBits - 1));
                    bits <<= 1;
    #if defined(__GNUC__)
                    asm("" : "+r"(base));  // keeps the compiler from folding the bit back into c
    #endif
                    Node* const a = base + c;
                    c = a->child;
                    moveAt = a->weight == a[1].weight ? p : moveAt;
                    ++a->weight;
                    *p++ = a;
                } while (c < kLeafBase);
                const uint32_t depth = uint32_t(p - path);
                br.bits = bits;
                // A path takes at most kWalkBits bits; the count stays sane all
                // the same.
                br.available = depth > br.available ? 0 : br.available - depth;
                c = (c - kLeafBase) >> 1;
                if (moveAt != nullptr) {
                    // The root keeps its 1 (it is on every path and never moves).
                    for (Node* const* q = path; q < moveAt; ++q) --(*q)->weight;
                    Node* const a = *moveAt;
                    uint32_t n = s.parents[moveNode(s, uint32_t(a - nodes), a->weight)];
                    while (n != kCmp2Root) n = s.parents[bumpNode(s, n)];
                }
            }
            if (c < 256) {
                *out++ = uint8_t(c);
                continue;
            }

            // A match: 8 bits fetched as a byte, then 1 to 6 more bits.
            if (br.available < 14) br.refill();
            const uint32_t first = uint32_t(br.bits >> (kWordBits - 8));
            br.bits <<= 8;
            const uint32_t extra = s.position.length[first] - 2u;
            const uint32_t low = ((first << extra) | uint32_t(br.bits >> (kWordBits - extra))) & 63u;
            br.bits <<= extra;
            br.available -= 8 + extra;
            const uint32_t distance = ((uint32_t(s.position.code[first]) << 6) | low) + 1;  // 1..4096
            uint32_t length = c - (256 - kCmp2MinMatch);
            // The last match may run past the size: its surplus is dropped.
            if (length > size_t(outEnd - out)) length = uint32_t(outEnd - out);
            // Before the window first slides, its start is the stream's; after,
            // it holds the whole ring, so the case below never arises.
            const size_t produced = size_t(o.base) + size_t(out - outStart);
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
        if (last) break;
        // The window is full: the sink takes what it has not had, and the last
        // ring's worth of bytes moves to the front.
        if (o.pieces == nullptr) return 0;
        const uint32_t used = uint32_t(out - outStart);
        if (!o.pieces->write(o.pieces->context, outStart + o.flushed, used - o.flushed)) return 0;
        std::memmove(outStart, out - kCmp2RingSize, kCmp2RingSize);
        o.base += used - uint32_t(kCmp2RingSize);
        o.flushed = uint32_t(kCmp2RingSize);
        out = outStart + kCmp2RingSize;
    }
    if (o.pieces != nullptr) {
        const uint32_t used = uint32_t(out - outStart);
        if (used > o.flushed && !o.pieces->write(o.pieces->context, outStart + o.flushed, used - o.flushed)) return 0;
    }
    return 1;
}

// A whole stream, its header at the reader's first byte: the header
// checked, the tree built, the coded bits decoded.
int decodeWhole(Cmp2State& s, BitReader& br, Output& o, uint32_t outputLength) {
    if (!ffsHasTag(br.in, size_t(br.end - br.in), kFfsType2Tag) || br.end - br.in < ptrdiff_t(kFfsStreamHeaderSize))
        return 0;
    const uint32_t decoded = ffsStreamSize(kFfsType2, br.in);
    if (int32_t(decoded) <= 0 || decoded != outputLength) return 0;
    br.in += kFfsStreamHeaderSize;
    buildTree(s);
    return decodeStream(s, br, o, outputLength);
}

}  // namespace

Cmp2State* cmp2StateCreate() {
    Cmp2State* s = static_cast<Cmp2State*>(MEMORY_ALLOC(int32_t(sizeof(Cmp2State))));
    fillPositions(s->position);
    return s;
}

void cmp2StateDestroy(Cmp2State** s) {
    if (*s != nullptr) MEMORY_FREE(s, int32_t(sizeof(Cmp2State)));
}

int cmp2Create() {
    if (state == nullptr) state = cmp2StateCreate();
    return 1;
}

int cmp2Destroy() {
    cmp2StateDestroy(&state);
    return 1;
}

int cmp2Check(const void* input, uint32_t inputLength) {
    return ffsHasTag(input, inputLength, kFfsType2Tag);
}

int cmp2Size(const void* input, uint32_t inputLength, uint32_t* size) {
    if (input == nullptr || inputLength < kFfsStreamHeaderSize || size == nullptr) return 0;
    *size = ffsStreamSize(kFfsType2, static_cast<const uint8_t*>(input));
    return 1;
}

int cmp2Decompress(const void* input, uint32_t inputLength, void* output, uint32_t outputLength) {
    return cmp2DecompressWith(state, input, inputLength, output, outputLength);
}

int cmp2DecompressWith(Cmp2State* st, const void* input, uint32_t inputLength, void* output,
                       uint32_t outputLength) {
    CHECK_POINTER(input);
    CHECK_POINTER(output);
    CHECK_POINTER(st);
    BitReader br{0, 0, static_cast<const uint8_t*>(input), static_cast<const uint8_t*>(input) + inputLength, nullptr,
                 true};
    uint8_t* const outStart = static_cast<uint8_t*>(output);
    Output o{outStart, outStart + outputLength, 0, 0, nullptr};
    return decodeWhole(*st, br, o, outputLength);
}

int cmp2DecompressPieces(Cmp2State* st, const FfsPieces* pieces, uint32_t outputLength) {
    CHECK_POINTER(st);
    CHECK_POINTER(pieces);
    if (pieces->inputCapacity < kFfsPieceInputMinimum || pieces->windowCapacity < kFfsPieceWindowMinimum) return 0;
    BitReader br{0, 0, pieces->input, pieces->input, pieces, false};
    br.moreInput();
    Output o{pieces->window, pieces->window + pieces->windowCapacity, 0, 0, pieces};
    return decodeWhole(*st, br, o, outputLength);
}
