// The uninstaller image: scrambling, layout and the reader's check.
#include "uninst-image/uninst-image.h"

#include <cstring>

#include "core/byte-order.h"

void scrambleBytes(uint8_t* bytes, size_t count, const char* key, size_t keyLength) {
    // Without this return an empty key would still be read at key[0], and j would never wrap.
    if (keyLength == 0) return;
    size_t j = 0;
    for (size_t i = 0; i < count; ++i) {
        // With a key of 3 bytes, i = 4 gives j = 1, so the byte is XORed with key[1] and 5. While
        // i is below the key length, i ^ j is 0 and the key alone acts.
        bytes[i] ^= static_cast<uint8_t>(key[j]) ^ static_cast<uint8_t>((i ^ j) & 0xFF);
        if (++j == keyLength) j = 0;
    }
}

uint32_t imageSize(uint32_t programSize, uint32_t scriptLength, uint32_t limit) {
    // Each subtraction follows the test that keeps it from wrapping, and the sum below cannot
    // overflow. With limit 100 and programSize 60, scriptLength may reach 32.
    if (limit < kImageOverhead || programSize > limit - kImageOverhead ||
        scriptLength > limit - kImageOverhead - programSize)
        return 0;
    return programSize + scriptLength + kImageOverhead;
}

void layOutImage(uint8_t* image, uint32_t programSize, const char* script, uint32_t scriptLength,
                 const char* key, size_t keyLength) {
    uint8_t* marker = image + programSize;
    std::memcpy(marker, kImageMarker, kImageMarkerSize);
    uint8_t* copy = marker + kImageMarkerSize;
    // script may be null when its length is 0.
    if (scriptLength) std::memcpy(copy, script, scriptLength);
    scrambleBytes(copy, scriptLength, key, keyLength);
    writeLe32(copy + scriptLength, programSize);
}

int locateImageScript(const uint8_t* image, size_t size, uint32_t* programSize,
                      uint32_t* scriptLength) {
    if (size < kImageOverhead) return 0;
    const uint32_t offset = readLe32(image + size - kImageTrailerSize);
    // Keeps the marker comparison inside the image: for size 108 the largest offset is 100, with
    // the trailer at 104. The size check above keeps the subtraction from wrapping.
    if (offset > size - kImageOverhead) return 0;
    if (std::memcmp(image + offset, kImageMarker, kImageMarkerSize) != 0) return 0;
    *programSize = offset;
    *scriptLength = static_cast<uint32_t>(size - kImageOverhead - offset);
    return 1;
}

int recordPathOf(const char* programPath, char* path, size_t capacity) {
    const size_t length = std::strlen(programPath);
    size_t dot = length;
    size_t i = length;
    while (i > 0 && programPath[i - 1] != '\\' && programPath[i - 1] != '.') --i;
    // The scan stops at a backslash too, so a dot in a folder name is not taken for the extension:
    // "C:\a.b\prog" becomes "C:\a.b\prog.rec".
    if (i > 0 && programPath[i - 1] == '.') dot = i - 1;
    // The 5 bytes are ".rec" and its NUL: "uninst.exe" has dot = 6 and needs 11.
    if (dot + 5 > capacity) {
        if (capacity) path[0] = 0;
        return 0;
    }
    std::memcpy(path, programPath, dot);
    std::memcpy(path + dot, ".rec", 5);
    return 1;
}
