// The brand field and the brand stamp.
#include "brand/brand.h"

#include <cstring>

bool brandFieldStamped(const char* field) {
    return std::memcmp(field, kBrandTag, kBrandTagSize) != 0;
}

size_t brandFieldText(const char* field, char* text) {
    size_t length = 0;
    while (length < kBrandTextMaximum && field[length] != 0) {
        text[length] = field[length];
        ++length;
    }
    text[length] = 0;
    return length;
}

int64_t findBrandTag(const uint8_t* bytes, size_t size) {
    if (size < kBrandTagSize) return -1;
    const size_t last = size - kBrandTagSize;
    for (size_t i = 0; i <= last; ++i) {
        if (bytes[i] == static_cast<uint8_t>(kBrandTag[0]) &&
            std::memcmp(bytes + i, kBrandTag, kBrandTagSize) == 0)
            return static_cast<int64_t>(i);
    }
    return -1;
}

BrandStampResult stampBrand(uint8_t* bytes, size_t size, const char* text) {
    const int64_t found = findBrandTag(bytes, size);
    if (found < 0) return BRAND_NO_TAG;
    const size_t at = static_cast<size_t>(found);
    const size_t length = std::strlen(text) + 1;  // with its zero byte
    if (length > size - at) return BRAND_NO_ROOM;
    std::memcpy(bytes + at, text, length);
    return BRAND_STAMPED;
}
