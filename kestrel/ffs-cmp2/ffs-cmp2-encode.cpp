// Type-2 encoder: LZSS over a 4096-byte ring, literals and match lengths
// coded by the adaptive Huffman tree the decoder keeps, the upper six bits
// of each position by the fixed prefix code and the lower six plainly.
//
// The tree below is the decoder's model step for step (build, update,
// rebuild with its tie rule and rounding); the encoder walks it from a leaf
// up to the root to find a symbol's code, then updates it exactly as the
// decoder will after reading that code. Any difference here shows up as a
// stream that decodes to wrong bytes, so the round-trip tests exercise far
// more than 32,000 symbols to cover the rebuilds.
//
// The parse: matches come from a binary-tree finder over the 4096-byte
// window (it yields, for every length, the nearest position that gives at
// least that length). The optimal parse prices each choice with the code
// lengths the tree has at the start of a short block, finds the cheapest
// path through the block and a little lookahead, and commits the choices
// that start inside the block.
#include "ffs-cmp2/ffs-cmp2-encode.h"

#include <algorithm>
#include <cstring>

#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs/ffs-format.h"

namespace {

// The stream's parameters, as the decoder defines them.
constexpr int kRingSize = kCmp2RingSize;
constexpr int kMaxMatch = kCmp2MaxMatch;
constexpr int kMinMatch = kCmp2MinMatch;
constexpr int kSymbolCount = kCmp2SymbolCount;  // 256 literals + 57 lengths
constexpr int kNodeCount = kCmp2NodeCount;      // 625
constexpr int kRoot = kCmp2Root;                // 624
constexpr uint16_t kMaxWeight = kCmp2MaxWeight;
constexpr int kRingStart = kRingSize - kMaxMatch;  // 4036: first write position

// ---- Position prefix code -------------------------------------------------
// Code lengths of the upper six position bits: 3 for value 0, 4 for 1-3,
// 5 for 4-11, 6 for 12-23, 7 for 24-47, 8 for 48-63, assigned in order as a
// canonical prefix code (the decoder's 256-entry tables follow from them).
struct PositionCode {
    uint8_t code[64];
    uint8_t length[64];
};

constexpr PositionCode makePositionCode() {
    PositionCode t{};
    int counts[6] = {1, 3, 8, 12, 24, 16};
    int value = 0;
    int code = 0;  // next code, as an 8-bit left-aligned number
    for (int group = 0; group < 6; ++group) {
        int length = 3 + group;
        for (int k = 0; k < counts[group]; ++k) {
            t.code[value] = static_cast<uint8_t>(code >> (8 - length));
            t.length[value] = static_cast<uint8_t>(length);
            code += 1 << (8 - length);
            ++value;
        }
    }
    return t;
}
constexpr PositionCode kPositionCode = makePositionCode();

// The code of upper bits `high`, as the first 8 bits of a coded position.
inline uint32_t leftAlignedCode(int high) {
    return uint32_t(kPositionCode.code[high]) << (8 - kPositionCode.length[high]);
}

// Bits a position costs in all (9 to 14).
inline int positionBits(int position) { return kPositionCode.length[position >> 6] + 6; }

// ---- The adaptive tree, as the decoder keeps it ---------------------------
struct Tree {
    uint16_t weights[kNodeCount + 1];
    uint16_t children[kNodeCount];
    uint16_t parents[kNodeCount + kSymbolCount];

    void build() {
        for (int s = 0; s < kSymbolCount; ++s) {
            weights[s] = 1;
            children[s] = static_cast<uint16_t>(s + kNodeCount);
            parents[s + kNodeCount] = static_cast<uint16_t>(s);
        }
        for (int i = 0, j = kSymbolCount; j <= kRoot; i += 2, ++j) {
            weights[j] = static_cast<uint16_t>(weights[i] + weights[i + 1]);
            children[j] = static_cast<uint16_t>(i);
            parents[i] = parents[i + 1] = static_cast<uint16_t>(j);
        }
        weights[kNodeCount] = 0xFFFF;
        parents[kRoot] = 0;
    }

    void rebuild() {
        // Leaves to the front, weights halved rounding up.
        int j = 0;
        for (int i = 0; i < kNodeCount; ++i) {
            if (children[i] >= kNodeCount) {
                weights[j] = static_cast<uint16_t>((weights[i] + 1) / 2);
                children[j] = children[i];
                ++j;
            }
        }
        // Join pairs; each new node goes just above the last node whose
        // weight does not exceed its own.
        for (int i = 0, n = kSymbolCount; n < kNodeCount; i += 2, ++n) {
            unsigned f = static_cast<unsigned>(weights[i]) + weights[i + 1];
            int k = n - 1;
            while (f < weights[k]) --k;
            ++k;
            std::memmove(&weights[k + 1], &weights[k], sizeof(uint16_t) * (n - k));
            std::memmove(&children[k + 1], &children[k], sizeof(uint16_t) * (n - k));
            weights[k] = static_cast<uint16_t>(f);
            children[k] = static_cast<uint16_t>(i);
        }
        for (int i = 0; i < kNodeCount; ++i) {
            int k = children[i];
            if (k >= kNodeCount) {
                parents[k] = static_cast<uint16_t>(i);
            } else {
                parents[k] = parents[k + 1] = static_cast<uint16_t>(i);
            }
        }
    }

    void update(int symbol) {
        if (weights[kRoot] == kMaxWeight) rebuild();
        int c = parents[symbol + kNodeCount];
        do {
            unsigned k = ++weights[c];
            if (k > weights[c + 1]) {
                int l = c + 1;
                while (weights[l + 1] < k) ++l;
                weights[c] = weights[l];
                weights[l] = static_cast<uint16_t>(k);
                int i = children[c];
                parents[i] = static_cast<uint16_t>(l);
                if (i < kNodeCount) parents[i + 1] = static_cast<uint16_t>(l);
                int j = children[l];
                children[l] = static_cast<uint16_t>(i);
                parents[j] = static_cast<uint16_t>(c);
                if (j < kNodeCount) parents[j + 1] = static_cast<uint16_t>(c);
                children[c] = static_cast<uint16_t>(j);
                c = l;
            }
            c = parents[c];
        } while (c != 0);
    }

    // Depth of every leaf: the bits each symbol costs now.
    void depths(uint8_t* out) const {
        for (int s = 0; s < kSymbolCount; ++s) {
            int d = 0;
            for (int node = parents[s + kNodeCount]; node != kRoot; node = parents[node]) ++d;
            out[s] = static_cast<uint8_t>(d);
        }
    }
};

// ---- Bits, most significant first -----------------------------------------
struct BitWriter {
    std::vector<uint8_t>& out;
    uint64_t buffer = 0;  // pending bits, right-aligned
    int count = 0;

    explicit BitWriter(std::vector<uint8_t>& o) : out(o) {}
    void put(uint32_t bits, int n) {  // n <= 32
        buffer = (buffer << n) | (bits & ((uint64_t(1) << n) - 1));
        count += n;
        while (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(buffer >> count));
        }
    }
    void finish() {
        if (count > 0) out.push_back(static_cast<uint8_t>(buffer << (8 - count)));
        count = 0;
        buffer = 0;
    }
};

struct Coder {
    Tree tree;
    BitWriter bits;

    explicit Coder(std::vector<uint8_t>& out) : bits(out) { tree.build(); }

    void symbol(int s) {
        // Collect the path from the leaf to the root, then send it root first.
        // Depth is bounded by the weights (a node at depth d weighs at least
        // the d-th Fibonacci number, and the root stays below 0x8000 + a few
        // updates), so it fits comfortably in 64 bits.
        uint64_t code = 0;
        int length = 0;
        int node = tree.parents[s + kNodeCount];
        while (node != kRoot) {
            int parent = tree.parents[node];
            code |= uint64_t(node - tree.children[parent]) << length;
            ++length;
            node = parent;
        }
        if (length > 32) {
            bits.put(static_cast<uint32_t>(code >> 32), length - 32);
            bits.put(static_cast<uint32_t>(code), 32);
        } else if (length > 0) {
            bits.put(static_cast<uint32_t>(code), length);
        }
        tree.update(s);
    }

    void position(int p) {
        int high = p >> 6;
        bits.put(kPositionCode.code[high], kPositionCode.length[high]);
        bits.put(static_cast<uint32_t>(p & 63), 6);
    }
};

// ---- The text the parse works on --------------------------------------------
// The input behind the ring's initial contents (60 zeros, then 4036
// spaces): text position kRingSize + k is input byte k. Whole, or (for an
// input read in pieces) a window of it that slides forward: the parse asks
// for the positions it will look at next, from its current position minus
// the ring on.
class TextWindow {
public:
    // The whole input, copied behind the ring's contents.
    TextWindow(const uint8_t* data, size_t size) : size_(kRingSize + size) {
        own_.resize(size_);
        prefix();
        if (size) std::memcpy(own_.data() + kRingSize, data, size);
        buffer_ = own_.data();
        filled_ = size_;
    }
    // The input from a source, `capacity` bytes of it at a time at most.
    TextWindow(const Type2Source& source, size_t size, size_t capacity)
        : size_(kRingSize + size), source_(&source) {
        own_.resize(std::max<size_t>(capacity, 4 * kRingSize));
        prefix();
        buffer_ = own_.data();
        filled_ = kRingSize;
    }
    // Makes the positions [from, to) available (to is cut at the text's
    // end); `from` never goes back. False when the source ran dry.
    bool ensure(size_t from, size_t to) {
        to = std::min(to, size_);
        if (to <= filled_) return true;
        if (to - base_ > own_.size()) {
            // Slides: what is kept moves to the front.
            std::memmove(own_.data(), own_.data() + (from - base_), filled_ - from);
            base_ = from;
        }
        // Reads as far as the buffer goes.
        const size_t end = std::min(size_, base_ + own_.size());
        while (filled_ < end) {
            const size_t n = source_->read(source_->context, own_.data() + (filled_ - base_), end - filled_);
            if (n == 0 || n > end - filled_) return false;
            filled_ += n;
        }
        return to <= filled_;
    }
    const uint8_t* at(size_t position) const { return buffer_ + (position - base_); }
    size_t size() const { return size_; }

private:
    void prefix() {
        const size_t zeros = kRingSize - kRingStart;
        std::fill(own_.begin(), own_.begin() + zeros, uint8_t(0));
        std::fill(own_.begin() + zeros, own_.begin() + kRingSize, uint8_t(' '));
    }
    std::vector<uint8_t> own_;
    const uint8_t* buffer_ = nullptr;
    size_t size_;
    size_t base_ = 0;    // text position of own_[0]
    size_t filled_ = 0;  // text positions below this are in the buffer
    const Type2Source* source_ = nullptr;
};

// ---- Match finder ----------------------------------------------------------
// Works on the input behind the ring's initial contents: 60 zero bytes and
// 4036 spaces, the bytes a match reaches before real output was written
// there. A binary tree per hash bucket, re-rooted at every insertion, keeps
// newer nodes above older ones, so the search path meets, for every length,
// the nearest earlier string sharing at least that many bytes.
struct Match {
    uint16_t length;
    uint16_t distance;  // 1..4096
};

class MatchFinder {
public:
    MatchFinder(const TextWindow& text) : text_(text), size_(text.size()) {
        head_.assign(kHashSize, kNone);
        left_.assign(kCycle, kNone);
        right_.assign(kCycle, kNone);
    }

    // Inserts position pos (which must follow the previous one) and stores
    // its matches (increasing lengths, each with the nearest distance) in
    // out; returns how many.
    int find(uint32_t pos, Match* out) {
        size_t avail = size_ - pos;
        int maxLength = avail < size_t(kMaxMatch) ? static_cast<int>(avail) : kMaxMatch;
        if (maxLength < kMinMatch) return 0;
        const uint8_t* cur = text_.at(pos);
        uint32_t h = hash(cur);
        uint32_t candidate = head_[h];
        head_[h] = pos;
        uint32_t* ptrLeft = &left_[pos & (kCycle - 1)];
        uint32_t* ptrRight = &right_[pos & (kCycle - 1)];
        int lenLeft = 0, lenRight = 0;
        int best = kMinMatch - 1;
        int found = 0;
        for (int depth = 0; depth < kMaxDepth; ++depth) {
            if (candidate == kNone || pos - candidate > uint32_t(kRingSize)) break;
            const uint8_t* cand = text_.at(candidate);
            int len = std::min(lenLeft, lenRight);
            while (len < maxLength && cand[len] == cur[len]) ++len;
            uint32_t slot = candidate & (kCycle - 1);
            if (len > best) {
                best = len;
                out[found++] = Match{static_cast<uint16_t>(len), static_cast<uint16_t>(pos - candidate)};
                if (len == maxLength) {
                    *ptrLeft = left_[slot];
                    *ptrRight = right_[slot];
                    return found;
                }
            }
            if (len < maxLength && cand[len] < cur[len]) {
                *ptrLeft = candidate;  // smaller strings to the left
                ptrLeft = &right_[slot];
                candidate = *ptrLeft;
                lenLeft = len;
            } else {
                *ptrRight = candidate;
                ptrRight = &left_[slot];
                candidate = *ptrRight;
                lenRight = len;
            }
        }
        *ptrLeft = kNone;
        *ptrRight = kNone;
        return found;
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr uint32_t kHashBits = 16;
    static constexpr uint32_t kHashSize = 1u << kHashBits;
    static constexpr uint32_t kCycle = 2 * kRingSize;  // > the largest distance
    static constexpr int kMaxDepth = 512;

    static uint32_t hash(const uint8_t* p) {
        return (readLe32(p) * 2654435761u) >> (32 - kHashBits);
    }

    const TextWindow& text_;
    size_t size_;
    std::vector<uint32_t> head_, left_, right_;
};

std::vector<uint8_t> streamHeader(size_t size) {
    std::vector<uint8_t> out(kFfsStreamHeaderSize);
    ffsWriteStreamHeader(kFfsType2, static_cast<uint32_t>(size), out.data());
    return out;
}

void encodeGreedy(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    TextWindow text(data, size);
    MatchFinder finder(text);
    Match matches[kMaxMatch];
    for (uint32_t p = 0; p < uint32_t(kRingSize); ++p) finder.find(p, matches);
    Coder coder(out);
    size_t i = 0;
    while (i < size) {
        uint32_t pos = static_cast<uint32_t>(kRingSize + i);
        int n = finder.find(pos, matches);
        if (n == 0) {
            coder.symbol(data[i]);
            ++i;
            continue;
        }
        Match m = matches[n - 1];
        coder.symbol(256 + m.length - kMinMatch);
        coder.position(m.distance - 1);
        for (int k = 1; k < m.length; ++k) finder.find(pos + k, matches);
        i += m.length;
    }
    coder.bits.finish();
}

// Bytes of stream gathered before they go to a sink.
constexpr size_t kSinkPiece = size_t(1) << 20;

// One block of the optimal parse: the block's own bytes plus a lookahead,
// so a choice near the block's end still sees what follows.
constexpr size_t kBlock = 2048;
constexpr size_t kLookahead = 2 * kMaxMatch;

// symbolCost: extra bits charged for every symbol, literal or match.
// The window holds the text from the current position minus the ring on;
// the parse asks for it block by block.
bool encodeOptimal(TextWindow& text, size_t size, int symbolCost, std::vector<uint8_t>& out,
                   const Type2Sink* sink = nullptr) {
    MatchFinder finder(text);
    if (!text.ensure(0, kRingSize + kMaxMatch)) return false;
    Match scratch[kMaxMatch];
    for (uint32_t p = 0; p < uint32_t(kRingSize); ++p) finder.find(p, scratch);

    // Matches of positions already searched but not yet encoded, as a
    // window starting at `base`: matchFirst[k] .. matchFirst[k + 1] in pool.
    const size_t span = kBlock + kLookahead + 1;
    std::vector<uint32_t> matchFirst;
    std::vector<Match> pool;
    size_t base = 0, searched = 0;  // searched: first position not yet found

    std::vector<uint32_t> cost(span + 1);
    struct Step {
        uint16_t length;    // 1 for a literal
        uint16_t distance;  // 0 for a literal
    };
    std::vector<Step> from(span + 1);
    std::vector<Step> path;

    Coder coder(out);
    uint8_t depth[kSymbolCount];
    const uint32_t perSymbol = static_cast<uint32_t>(symbolCost);
    size_t i = 0;
    while (i < size) {
        size_t blockEnd = std::min(size, i + kBlock);
        size_t end = std::min(size, blockEnd + kLookahead);
        // Input bytes i - kRingSize .. end + kMaxMatch: text i .. end + kRingSize + kMaxMatch.
        if (!text.ensure(i, kRingSize + end + kMaxMatch)) return false;
        const uint8_t* const here = text.at(kRingSize + i);  // input bytes i .. end

        // Drop the matches of encoded positions, search the new ones.
        {
            size_t drop = i - base;
            if (drop > 0) {
                uint32_t firstKept = matchFirst[drop];
                pool.erase(pool.begin(), pool.begin() + firstKept);
                matchFirst.erase(matchFirst.begin(), matchFirst.begin() + drop);
                for (uint32_t& f : matchFirst) f -= firstKept;
                base = i;
            }
            if (matchFirst.empty()) matchFirst.push_back(0);
            while (searched < end) {
                int n = finder.find(static_cast<uint32_t>(kRingSize + searched), scratch);
                pool.insert(pool.end(), scratch, scratch + n);
                matchFirst.push_back(static_cast<uint32_t>(pool.size()));
                ++searched;
            }
        }

        coder.tree.depths(depth);
        size_t length = end - i;
        std::fill(cost.begin(), cost.begin() + length + 1, UINT32_MAX);
        cost[0] = 0;
        for (size_t k = 0; k < length; ++k) {
            uint32_t c = cost[k];
            uint32_t lit = c + depth[here[k]] + perSymbol;
            if (lit < cost[k + 1]) {
                cost[k + 1] = lit;
                from[k + 1] = Step{1, 0};
            }
            uint32_t first = matchFirst[k], last = matchFirst[k + 1];
            int len = kMinMatch;
            int room = static_cast<int>(std::min<size_t>(length - k, kMaxMatch));
            for (uint32_t m = first; m < last && len <= room; ++m) {
                int top = std::min<int>(pool[m].length, room);
                uint32_t dist = pool[m].distance;
                uint32_t base2 = c + perSymbol + positionBits(static_cast<int>(dist - 1));
                for (; len <= top; ++len) {
                    uint32_t total = base2 + depth[256 + len - kMinMatch];
                    if (total < cost[k + len]) {
                        cost[k + len] = total;
                        from[k + len] = Step{static_cast<uint16_t>(len), static_cast<uint16_t>(dist)};
                    }
                }
            }
        }

        // Walk back from the end, then encode the steps that start in the block.
        path.clear();
        for (size_t k = length; k > 0; k -= from[k].length) path.push_back(from[k]);
        std::reverse(path.begin(), path.end());
        for (const Step& s : path) {
            if (i >= blockEnd && end < size) break;
            if (s.distance == 0) {
                coder.symbol(*text.at(kRingSize + i));
            } else {
                coder.symbol(256 + s.length - kMinMatch);
                coder.position(s.distance - 1);
            }
            i += s.length;
        }
        // Finished bytes go on to the sink, so the stream is never held whole.
        if (sink != nullptr && out.size() >= kSinkPiece) {
            if (!sink->write(sink->context, out.data(), out.size())) return false;
            out.clear();
        }
    }
    coder.bits.finish();
    return sink == nullptr || out.empty() || sink->write(sink->context, out.data(), out.size());
}

}  // namespace

std::vector<uint8_t> encodeType2(const uint8_t* data, size_t size) {
    return encodeType2(data, size, Type2Parse::optimal);
}

std::vector<uint8_t> encodeType2(const uint8_t* data, size_t size, Type2Parse parse) {
    Type2Options options;
    options.parse = parse;
    return encodeType2(data, size, options);
}

std::vector<uint8_t> encodeType2(const uint8_t* data, size_t size, const Type2Options& options) {
    if (size == 0 || size > kFfsMaxStreamSize || !data) return {};
    if (options.symbolCost < 0 || options.symbolCost > kType2MaxSymbolCost) return {};
    std::vector<uint8_t> out = streamHeader(size);
    out.reserve(8 + size / 2 + 64);
    if (options.parse == Type2Parse::greedy) {
        encodeGreedy(data, size, out);
    } else {
        TextWindow text(data, size);
        encodeOptimal(text, size, options.symbolCost, out);
    }
    return out;
}

bool encodeType2Pieces(const Type2Source& source, size_t size, const Type2Options& options, const Type2Sink& sink) {
    if (size == 0 || size > kFfsMaxStreamSize || !source.read || !sink.write) return false;
    if (options.symbolCost < 0 || options.symbolCost > kType2MaxSymbolCost) return false;
    if (options.parse != Type2Parse::optimal) return false;
    std::vector<uint8_t> out = streamHeader(size);
    out.reserve(kSinkPiece + 4096);
    TextWindow text(source, size, kType2PieceWindow);
    return encodeOptimal(text, size, options.symbolCost, out, &sink);
}

namespace {

bool appendTo(void* context, const uint8_t* bytes, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + length);
    return true;
}

}  // namespace

std::vector<uint8_t> encodeType2Pieces(const Type2Source& source, size_t size, const Type2Options& options) {
    std::vector<uint8_t> out;
    if (!encodeType2Pieces(source, size, options, Type2Sink{appendTo, &out})) return {};
    return out;
}

bool countType2Symbols(const uint8_t* stream, size_t size, Type2Symbols* counts) {
    *counts = Type2Symbols();
    if (!stream || size < kFfsStreamHeaderSize || !ffsHasTag(stream, uint32_t(size), kFfsType2Tag)) return false;
    const int32_t decoded = static_cast<int32_t>(ffsStreamSize(kFfsType2, stream));
    if (decoded <= 0) return false;
    // Bits most significant first, zeros past the end, as the decoder reads them.
    size_t bitAt = size_t(kFfsStreamHeaderSize) * 8;
    auto bit = [&]() -> uint32_t {
        const size_t byte = bitAt >> 3;
        const uint32_t b = byte < size ? (stream[byte] >> (7 - (bitAt & 7))) & 1u : 0u;
        ++bitAt;
        return b;
    };
    Tree tree;
    tree.build();
    int64_t left = decoded;
    while (left > 0) {
        int c = tree.children[kRoot];
        while (c < kNodeCount) c = tree.children[c + bit()];
        const int symbol = c - kNodeCount;
        tree.update(symbol);
        if (symbol < 256) {
            ++counts->literals;
            --left;
            continue;
        }
        // The position: a prefix code of 3 to 8 bits (codes in rising order,
        // so the value is the last one whose code does not exceed the next
        // 8 bits), then 6 plain bits.
        uint32_t next8 = 0;
        for (int k = 0; k < 8; ++k) next8 = next8 << 1 | bit();
        int high = 0;
        while (high < 63 && leftAlignedCode(high + 1) <= next8) ++high;
        bitAt = bitAt - 8 + kPositionCode.length[high] + 6;
        const int length = symbol - 256 + kMinMatch;
        ++counts->matches;
        counts->matchedBytes += uint64_t(length);
        left -= length;
    }
    return true;
}
