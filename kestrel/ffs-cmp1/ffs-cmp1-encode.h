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

#include "ffs/ffs-encode-pieces.h"
#include "ffs/ffs-format.h"

// Type 1 (kFfsType1Tag); bytes 4..7 hold the decoded size.
std::vector<uint8_t> encodeType1(const uint8_t* data, size_t size);
// The type-1 encoder finds the cheapest coding block by block, to bound its
// working memory; encodeType1 uses blocks of kType1Block bytes. Tests give
// small blocks, so their inputs cross many block boundaries at little cost.
constexpr size_t kType1Block = size_t(1) << 20;
std::vector<uint8_t> encodeType1Blocks(const uint8_t* data, size_t size, size_t blockSize);

// The same stream made from an input read in pieces and handed to `write`
// a block at a time, so that only a window of the input (a block and the
// 64 KiB behind it) and one block's stream are held, however large the
// input: `read` hands out up to `capacity` more bytes (0 when it can't).
// The same bytes as encodeType1Blocks of the whole input with that block
// size. False when the source ran dry or `write` refused (part of the
// stream may have gone out).
bool encodeType1Pieces(const EncodeSource& source, size_t size, const EncodeSink& sink, size_t blockSize = kType1Block);
// The parse's working memory per byte of a block (its costs, steps and
// the starts of literal runs), for budgets.
constexpr size_t kType1BytesPerBlockByte = 24;
