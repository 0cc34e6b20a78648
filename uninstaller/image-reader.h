// The image reader: the script copy the setup program appended to the
// uninstaller (layout in uninst-image/uninst-image.h), found through the
// trailer and the marker, unscrambled and checked to parse. Portable: the
// caller reads its own file into memory.
#pragma once

#include <cstddef>
#include <cstdint>

enum ImageResult {
    IMAGE_OK,
    IMAGE_NO_SCRIPT,   // too short, the trailer names no place for the marker, no marker there
    IMAGE_BAD_SCRIPT,  // the unscrambled copy is empty or does not parse (a wrong key, damage)
};

// Reads the script copy of image[0, size) with key. On IMAGE_OK *script is
// a tracked block of *length + 1 bytes (the last one 0) that the caller
// frees with MEMORY_FREE(script, *length + 1); otherwise it is null.
ImageResult readImageScript(const uint8_t* image, size_t size, const char* key, size_t keyLength, char** script,
                            int32_t* length);
