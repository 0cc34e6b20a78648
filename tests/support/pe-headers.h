// The first 0x200 bytes of a 32-bit Windows program (a PE32 optional header
// for i386 with 16 data directories), as ffspack insists a stub begins.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> peHeaders() {
    std::vector<uint8_t> h(0x200, 0);
    h[0] = 'M', h[1] = 'Z', h[0x3C] = 0x80;
    h[0x80] = 'P', h[0x81] = 'E', h[0x84] = 0x4C, h[0x85] = 0x01;  // i386
    h[0x94] = 0xE0;                                                // optional header of 224 bytes
    h[0x98] = 0x0B, h[0x99] = 0x01, h[0x98 + 92] = 16;             // PE32, 16 directories
    return h;
}
