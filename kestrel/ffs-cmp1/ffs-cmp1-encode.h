// Type-1 encoder (the direction ffs-cmp1.h decodes). It returns the complete
// stream as the reader stores it: the 4-byte tag, the size field and the
// opcodes, ready to be an entry's stored bytes.
//
// An input of 0 bytes or of more than kFfsMaxStreamSize bytes has no stream:
// the encoder then returns an empty vector (store such a file plain, or not
// at all: the archive has no way to hold an empty entry). Built for the
// packaging tool and tests, never linked into the setup program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ffs/ffs-format.h"

// Type 1 (kFfsType1Tag); bytes 4..7 hold the decoded size.
std::vector<uint8_t> encodeType1(const uint8_t* data, size_t size);
// The type-1 encoder finds the cheapest coding block by block, to bound its
// working memory; encodeType1 uses blocks of kType1Block bytes. Tests give
// small blocks, so their inputs cross many block boundaries at little cost.
constexpr size_t kType1Block = size_t(1) << 20;
std::vector<uint8_t> encodeType1Blocks(const uint8_t* data, size_t size, size_t blockSize);
