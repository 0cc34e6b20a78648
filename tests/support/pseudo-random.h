// Bytes that look random and come out the same on every run: the contents
// of test files that must not compress well.
#pragma once

#include <cstddef>
#include <string>

// size bytes from the linear congruential sequence started at seed (the
// high half of each step).
inline std::string pseudoRandom(size_t size, unsigned seed) {
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}
