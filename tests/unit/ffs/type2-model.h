// A plain, slow model of the type-2 coding for the tests: the adaptive tree
// with its update and rebuild, an encoder that writes any chosen sequence
// of literals and matches (including the ones a real encoder never makes:
// matches into the ring's untouched area, streams cut short), and a
// decoder that keeps the 4096-byte ring and a 16-bit bit buffer, one byte
// fetched at a time. The decoder under test, which is built for speed,
// must agree with it bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "test-support.h"

namespace ffstest {

constexpr int kModelSymbols = 313;
constexpr int kModelNodes = 625;
constexpr int kModelRoot = 624;

struct Type2Tree {
    uint16_t weights[kModelNodes + 1];
    uint16_t children[kModelNodes];
    uint16_t parents[kModelNodes + kModelSymbols];

    void start() {
        for (int s = 0; s < kModelSymbols; ++s) {
            weights[s] = 1;
            children[s] = uint16_t(s + kModelNodes);
            parents[s + kModelNodes] = uint16_t(s);
        }
        for (int i = 0, j = kModelSymbols; j <= kModelRoot; i += 2, ++j) {
            weights[j] = uint16_t(weights[i] + weights[i + 1]);
            children[j] = uint16_t(i);
            parents[i] = parents[i + 1] = uint16_t(j);
        }
        weights[kModelNodes] = 0xFFFF;
        parents[kModelRoot] = 0;
    }

    void rebuild() {
        int j = 0;
        for (int i = 0; i < kModelNodes; ++i) {
            if (children[i] >= kModelNodes) {
                weights[j] = uint16_t((weights[i] + 1) / 2);
                children[j] = children[i];
                ++j;
            }
        }
        for (int i = 0, jj = kModelSymbols; jj < kModelNodes; i += 2, ++jj) {
            const unsigned f = weights[i] + weights[i + 1];
            int k = jj - 1;
            while (f < weights[k]) --k;
            ++k;
            for (int m = jj; m > k; --m) {
                weights[m] = weights[m - 1];
                children[m] = children[m - 1];
            }
            weights[k] = uint16_t(f);
            children[k] = uint16_t(i);
        }
        for (int i = 0; i < kModelNodes; ++i) {
            const int k = children[i];
            if (k >= kModelNodes) {
                parents[k] = uint16_t(i);
            } else {
                parents[k] = parents[k + 1] = uint16_t(i);
            }
        }
    }

    void update(int symbol) {
        if (weights[kModelRoot] == 0x8000) rebuild();
        int c = parents[symbol + kModelNodes];
        do {
            const unsigned k = ++weights[c];
            if (k > weights[c + 1]) {
                int l = c + 1;
                while (weights[l + 1] < k) ++l;
                weights[c] = weights[l];
                weights[l] = uint16_t(k);
                const int i = children[c];
                parents[i] = uint16_t(l);
                if (i < kModelNodes) parents[i + 1] = uint16_t(l);
                const int j = children[l];
                children[l] = uint16_t(i);
                parents[j] = uint16_t(c);
                if (j < kModelNodes) parents[j + 1] = uint16_t(c);
                children[c] = uint16_t(j);
                c = l;
            }
            c = parents[c];
        } while (c != 0);
    }

    // The bits that lead from the root to the leaf of `symbol`.
    std::vector<int> codeOf(int symbol) const {
        std::vector<int> up;
        int node = parents[symbol + kModelNodes];
        while (node != kModelRoot) {
            const int parent = parents[node];
            up.push_back(node - children[parent]);
            node = parent;
        }
        return std::vector<int>(up.rbegin(), up.rend());
    }
};

// Code length in bits of the upper six position bits.
inline int positionCodeLength(int high) {
    return high < 1 ? 3 : high < 4 ? 4 : high < 12 ? 5 : high < 24 ? 6 : high < 48 ? 7 : 8;
}
// The first 8-bit index whose upper bits code `high`.
inline int positionFirstIndex(int high) {
    int index = 0;
    for (int v = 0; v < high; ++v) index += 1 << (8 - positionCodeLength(v));
    return index;
}

// Writes a chosen sequence of literals and matches and keeps the output
// they produce (through the ring, exactly as the decoder sees it).
class Type2Writer {
public:
    Type2Writer() {
        tree_.start();
        std::memset(ring_, 0x20, 4036);
        std::memset(ring_ + 4036, 0, 60);
    }

    void literal(uint8_t byte) {
        putSymbol(byte);
        emit(byte);
    }

    // Pieces of a symbol for streams cut short: the symbol's code alone
    // (nothing is emitted) and raw bits.
    void symbolOnly(int symbol) { putSymbol(symbol); }
    void rawBits(uint32_t value, int count) { bits_.put(value, count); }

    // position is 0..4095: the match starts position + 1 bytes back.
    void match(int length, int position) {
        putSymbol(length + 252);
        const int high = position >> 6;
        const int bits = positionCodeLength(high);
        const int index = positionFirstIndex(high);
        bits_.put(uint32_t(index >> (8 - bits)), bits);
        bits_.put(uint32_t(position & 63), 6);
        const int from = (r_ - position - 1) & 4095;
        for (int k = 0; k < length; ++k) emit(ring_[(from + k) & 4095]);
    }

    // The whole stream with a header for `size` decoded bytes (default:
    // everything written so far).
    std::vector<uint8_t> stream(int64_t size = -1) const {
        std::vector<uint8_t> s = {'F', 'F', 'C', '@'};
        putLe32(s, ~uint32_t(size < 0 ? output_.size() : size_t(size)));
        s.insert(s.end(), bits_.bytes().begin(), bits_.bytes().end());
        return s;
    }
    const std::vector<uint8_t>& output() const { return output_; }
    size_t bitCount() const { return bits_.bitCount(); }
    size_t symbolCount() const { return symbols_; }
    const Type2Tree& tree() const { return tree_; }

private:
    void putSymbol(int symbol) {
        for (int bit : tree_.codeOf(symbol)) bits_.putBit(uint32_t(bit));
        tree_.update(symbol);
        ++symbols_;
    }
    void emit(uint8_t b) {
        output_.push_back(b);
        ring_[r_] = b;
        r_ = (r_ + 1) & 4095;
    }

    Type2Tree tree_;
    BitWriter bits_;
    uint8_t ring_[4096];
    int r_ = 4036;
    std::vector<uint8_t> output_;
    size_t symbols_ = 0;
};

// The decoder exactly as the format describes it, without any shortcut.
inline std::vector<uint8_t> referenceDecode(const uint8_t* input, uint32_t inputLength, uint32_t size) {
    Type2Tree tree;
    tree.start();
    uint8_t ring[4096];
    std::memset(ring, 0x20, 4036);
    std::memset(ring + 4036, 0, 60);
    uint16_t buffer = 0;
    unsigned count = 0;
    uint32_t pos = 8;
    auto refill = [&] {
        while (count <= 8) {
            const unsigned b = pos < inputLength ? input[pos++] : 0;
            buffer = uint16_t(buffer | (b << (8 - count)));
            count += 8;
        }
    };
    auto bit = [&] {
        refill();
        const int b = buffer >> 15;
        buffer = uint16_t(buffer << 1);
        --count;
        return b;
    };
    auto byte = [&] {
        refill();
        const int b = buffer >> 8;
        buffer = uint16_t(buffer << 8);
        count -= 8;
        return b;
    };
    std::vector<uint8_t> out;
    int r = 4036;
    uint32_t produced = 0;
    auto emit = [&](uint8_t b) {
        if (out.size() < size) out.push_back(b);
        ring[r] = b;
        r = (r + 1) & 4095;
        ++produced;
    };
    while (produced < size) {
        int c = tree.children[kModelRoot];
        while (c < kModelNodes) c = tree.children[c + bit()];
        c -= kModelNodes;
        tree.update(c);
        if (c < 256) {
            emit(uint8_t(c));
            continue;
        }
        const int b = byte();
        // The upper six bits: the value whose canonical code the byte starts with.
        static const std::vector<int> valueOf = [] {
            std::vector<int> table;
            for (int v = 0; v < 64; ++v) table.insert(table.end(), size_t(1) << (8 - positionCodeLength(v)), v);
            return table;
        }();
        const int value = valueOf[size_t(b)];
        const int length = positionCodeLength(value);
        int i = b;
        for (int n = 0; n < length - 2; ++n) i = i * 2 + bit();
        const int p = value * 64 + (i % 64);
        const int from = (r - p - 1) & 4095;
        for (int k = 0; k < c - 252; ++k) emit(ring[(from + k) & 4095]);
    }
    return out;
}

}  // namespace ffstest
