// Type-1 streams for tests, made opcode by opcode: Type1Writer appends
// each opcode's bytes and produces its output itself, so a test knows what
// a stream must decode to without asking the decoder. type1Mixed draws a
// valid stream of every opcode, with long multi-channel DeltaC runs: the
// opcode whose running values a decoder must keep to itself when several
// decode at once.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "ffs-cmp1/ffs-cmp1.h"

namespace ffstest {

class Type1Writer {
public:
    // Opcodes with a long count (Unique .. DeltaC): the shortest form of it.
    void count(Cmp1Opcode op, uint32_t n) {
        if (n >= 1 && n <= 15) {
            code_.push_back(uint8_t(n << 4 | op));
        } else if (n >= 16 && n <= 270) {
            code_.push_back(op);
            code_.push_back(uint8_t(n - 15));
        } else {
            code_.push_back(op);
            code_.push_back(0);
            code_.push_back(uint8_t(n));
            code_.push_back(uint8_t(n >> 8));
        }
    }
    void unique(const std::vector<uint8_t>& bytes) {
        count(kUnique, uint32_t(bytes.size()));
        code_.insert(code_.end(), bytes.begin(), bytes.end());
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    void run(uint32_t n, uint8_t fill) {
        count(kRun, n);
        code_.push_back(fill);
        out_.insert(out_.end(), n, fill);
    }
    void string(uint32_t n, uint32_t distance) {
        const bool close = distance <= 0xFF;
        count(close ? kStringNear : kStringFar, n);
        code_.push_back(uint8_t(distance));
        if (!close) code_.push_back(uint8_t(distance >> 8));
        for (uint32_t k = 0; k < n; ++k) out_.push_back(out_[out_.size() - distance]);
    }
    void delta(uint32_t n, uint8_t step) {
        count(kDelta, n);
        code_.push_back(step);
        uint8_t v = out_.back();
        for (uint32_t k = 0; k < n; ++k) out_.push_back(v = uint8_t(v + step));
    }
    void deltaC(uint32_t n, const std::vector<uint8_t>& steps) {
        count(kDeltaC, n);
        code_.push_back(uint8_t(steps.size()));
        code_.insert(code_.end(), steps.begin(), steps.end());
        const size_t m = steps.size();
        std::vector<uint8_t> v(out_.end() - ptrdiff_t(m), out_.end());
        for (uint32_t k = 0; k < n; ++k) {
            const size_t c = k % m;
            v[c] = uint8_t(v[c] + steps[c]);
            out_.push_back(v[c]);
        }
    }
    // DeltaP, DeltaN, DeltaPX, DeltaNX with the short value d.
    void delta16(Cmp1Opcode op, uint32_t d) {
        code_.push_back(uint8_t(d << 4 | op));
        const size_t n = out_.size();
        const bool little = op == kDeltaP || op == kDeltaPX;
        uint32_t w = little ? uint32_t(out_[n - 2]) | uint32_t(out_[n - 1]) << 8
                            : uint32_t(out_[n - 2]) << 8 | uint32_t(out_[n - 1]);
        w = (op == kDeltaP || op == kDeltaN ? w + d : w - d) & 0xFFFF;
        out_.push_back(uint8_t(little ? w : w >> 8));
        out_.push_back(uint8_t(little ? w >> 8 : w));
    }
    void byteCopy(uint32_t d) {
        code_.push_back(uint8_t(d << 4 | kByteCopy));
        out_.push_back(out_[out_.size() - 1 - d]);
    }

    const std::vector<uint8_t>& output() const { return out_; }
    // The whole stream: tag, size, the opcodes and the end marker.
    std::vector<uint8_t> stream() const {
        std::vector<uint8_t> s = {'F', 'F', 'C', '!'};
        const uint32_t size = uint32_t(out_.size());
        for (int k = 0; k < 4; ++k) s.push_back(uint8_t(size >> (8 * k)));
        s.insert(s.end(), code_.begin(), code_.end());
        s.insert(s.end(), {0x01, 0x00, 0x00, 0x00});
        return s;
    }

private:
    std::vector<uint8_t> code_;
    std::vector<uint8_t> out_;
};

// A valid stream of at least `size` decoded bytes using every opcode, varied
// by seed; about half its output comes from DeltaC runs of 2 to 8 channels.
inline std::vector<uint8_t> type1Mixed(uint32_t seed, size_t size, std::vector<uint8_t>& decoded) {
    std::mt19937 random(seed);
    Type1Writer w;
    std::vector<uint8_t> first(16);
    for (uint8_t& b : first) b = uint8_t(random());
    w.unique(first);
    while (w.output().size() < size) {
        const size_t have = w.output().size();
        switch (random() % 10) {
        case 0: {
            std::vector<uint8_t> bytes(1 + random() % 300);
            for (uint8_t& b : bytes) b = uint8_t(random());
            w.unique(bytes);
            break;
        }
        case 1: w.run(1 + random() % 2000, uint8_t(random())); break;
        case 2: {
            const uint32_t distance = 1 + uint32_t(random() % (have < 65535 ? have : 65535));
            w.string(1 + random() % 500, distance);
            break;
        }
        case 3: w.delta(1 + random() % 400, uint8_t(random())); break;
        case 4: w.delta16(Cmp1Opcode(kDeltaP + random() % 4), random() % 16); break;
        case 5: w.byteCopy(random() % 16); break;
        default: {
            std::vector<uint8_t> steps(2 + random() % 7);
            for (uint8_t& s : steps) s = uint8_t(random());
            w.deltaC(uint32_t(500 + random() % 6000), steps);
            break;
        }
        }
    }
    decoded = w.output();
    return w.stream();
}

}  // namespace ffstest
