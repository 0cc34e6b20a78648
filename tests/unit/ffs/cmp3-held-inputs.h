// The inputs and settings of the held type-3 streams (cmp3-held.h): each
// input is made by code, so the test compares the decoded bytes in full
// without carrying them. cmp3-held-make.cpp encodes them with the system's
// xz library into cmp3-held.h; the decoder tests run in every tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cmp3held {

struct Setting {
    const char* what;
    int input;  // which input (heldInput)
    size_t size;
    int lc, lp, pb;
    uint32_t dictionary;
    int level;
};

// Several settings, so that every part of the coder is exercised: literal
// contexts from 0 to 4 bits, position bits, the fast and the normal parse,
// small dictionaries, long runs (long matches, repeated distances) and
// noise (literals only).
constexpr Setting kSettings[] = {
    {"prose, lc3 lp0 pb2, 8 MiB, level 6", 0, 8000, 3, 0, 2, 8u << 20, 6},
    {"code, lc0 lp2 pb2, level 9", 1, 4000, 0, 2, 2, 8u << 20, 9},
    {"runs, lc4 lp0 pb0, level 9", 2, 20000, 4, 0, 0, 8u << 20, 9},
    {"noise, lc1 lp3 pb4, level 9", 3, 600, 1, 3, 4, 1u << 20, 9},
    {"records far apart, 4 KiB dictionary", 4, 9000, 3, 0, 2, 4096, 9},
    {"records, level 0 (fast parse)", 4, 9000, 3, 0, 2, 1u << 16, 0},
    {"one byte", 0, 1, 3, 0, 2, 4096, 6},
    {"32-bit words, lc0 lp2 pb2, level 3", 5, 8000, 0, 2, 2, 1u << 20, 3},
};

inline uint32_t nextRandom(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

inline std::vector<uint8_t> heldInput(int which, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    uint32_t s = 0x9E3779B9u + uint32_t(which) * 7919u;
    static const char* const words[] = {"the ", "setup ", "program ", "writes ", "files ", "into ", "a ",
                                        "folder ", "and ", "records ", "each ", "one.\r\n"};
    while (out.size() < size) {
        switch (which) {
        case 0: {  // prose
            const char* w = words[nextRandom(s) % 12];
            while (*w && out.size() < size) out.push_back(uint8_t(*w++));
            break;
        }
        case 1: {  // code-like: opcodes, small immediates, addresses
            const uint32_t r = nextRandom(s);
            const uint8_t ops[] = {0x8B, 0x89, 0xE8, 0x55, 0xC3, 0x83, 0x74, 0x75};
            out.push_back(ops[r % 8]);
            if (r & 0x100) out.push_back(uint8_t(r >> 16 & 0x3F));
            if (r & 0x200) {
                for (int k = 0; k < 4; ++k) out.push_back(uint8_t(k == 3 ? 0x00 : k == 2 ? 0x40 : r >> (8 * k)));
            }
            break;
        }
        case 2: {  // runs and repeated patterns
            const uint32_t r = nextRandom(s);
            const size_t n = 3 + r % 200;
            for (size_t k = 0; k < n; ++k) out.push_back(uint8_t((r >> 8) % 4 == 0 ? 0 : "ABAB-xyz"[(k + (r >> 12)) % 8]));
            break;
        }
        case 3:  // noise
            out.push_back(uint8_t(nextRandom(s)));
            break;
        case 4: {  // records that repeat 6,000 bytes apart, mostly (beyond a 4 KiB dictionary)
            const size_t at = out.size();
            if (at >= 6000 && nextRandom(s) % 5 != 0) {
                for (size_t k = 0; k < 64 && out.size() < size; ++k) out.push_back(out[at - 6000 + k]);
            } else {
                for (size_t k = 0; k < 64; ++k) out.push_back(uint8_t('a' + nextRandom(s) % 4));
            }
            break;
        }
        default: {  // 32-bit little-endian counters with noise in the low byte
            const uint32_t v = uint32_t(out.size()) * 3 + (nextRandom(s) & 7);
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
            break;
        }
        }
    }
    out.resize(size);
    return out;
}

}  // namespace cmp3held
