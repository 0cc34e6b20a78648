// The brand field: an 80-byte field in the stub (and the uninstaller) that
// the tool stamps with the text the setup program shows as its brand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brand/brand.h"

// The tag as a text, for messages.
inline std::string brandTagText() { return std::string(kBrandTag, kBrandTagSize); }
// An unbranded field: the tag, 71 spaces, a zero byte.
std::string unbrandedField();
// Offsets of every unbranded brand field in image[0, end).
std::vector<size_t> findBrandFields(const std::vector<uint8_t>& image, size_t end);
// Whether the bytes hold the brand tag anywhere (branded or not).
bool holdsBrandTag(const std::vector<uint8_t>& bytes);
// Checks an ANSI brand text (empty, too long, control bytes, the tag).
bool checkBrandText(const std::string& text, std::string* error);
// Stamps the one unbranded field of image[0, end): the text, a zero byte,
// zeros to the field's end. Fails without a change when there is none or
// more than one.
bool stampBrand(std::vector<uint8_t>& image, size_t end, const std::string& text,
                std::string* error);
