// Little-endian numbers in bytes: the one definition every format of the
// project reads and writes them with (the archive and its integrity
// record, the uninstaller image's trailer, CRC-32's words, the shortcut
// files ffspack try reads). Header only, no state.
#pragma once

#include <cstdint>

constexpr uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void writeLe32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}
