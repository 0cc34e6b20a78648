// The type-2 decoder of commit e093cac (previous-cmp2.cpp), for timing the
// shipped decoder against it; same contract as cmp2Create and cmp2Decompress.
#pragma once

#include <cstdint>

namespace previous_cmp2 {
int cmp2Create();
int cmp2Destroy();
int cmp2Decompress(const void* input, uint32_t inputLength, void* output, uint32_t outputLength);
}  // namespace previous_cmp2
