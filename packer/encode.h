// Encoders for the two compressed entry types. Each returns the complete
// stream as the reader stores it: the 4-byte tag, the size field and the
// encoded data, ready to be an entry's stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Type 1, tag "FFC!"; bytes 4..7 hold the decoded size.
std::vector<uint8_t> encodeType1(const uint8_t* data, size_t size);
// Type 2, tag "FFC@"; bytes 4..7 hold the bitwise NOT of the decoded size.
std::vector<uint8_t> encodeType2(const uint8_t* data, size_t size);
