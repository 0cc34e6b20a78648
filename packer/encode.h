// Encoders for the two compressed entry types. Each returns the complete
// stream as the reader stores it: the 4-byte tag, the size field and the
// encoded data, ready to be an entry's stored bytes.
//
// Both formats carry the decoded size as a positive signed 32-bit number, so
// an input of 0 bytes or of more than kMaxStreamSize bytes has no stream:
// the encoders then return an empty vector (store such a file plain, or not
// at all: the archive has no way to hold an empty entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kMaxStreamSize = 0x7FFFFFFF;

// Type 1 (kFfsType1Tag); bytes 4..7 hold the decoded size.
std::vector<uint8_t> encodeType1(const uint8_t* data, size_t size);
// The type-1 encoder finds the cheapest coding block by block, to bound its
// working memory; encodeType1 uses blocks of kType1Block bytes. Tests give
// small blocks, so their inputs cross many block boundaries at little cost.
constexpr size_t kType1Block = size_t(1) << 20;
std::vector<uint8_t> encodeType1Blocks(const uint8_t* data, size_t size, size_t blockSize);
// Type 2 (kFfsType2Tag); bytes 4..7 hold the bitwise NOT of the decoded size.
std::vector<uint8_t> encodeType2(const uint8_t* data, size_t size);

// How the type-2 encoder chooses between literals and matches: `greedy`
// takes the longest match at every position (the classic LZSS choice, kept
// as a yardstick); `optimal` (the default) finds the cheapest path through
// each block with the bit costs of the adaptive tree at the block's start.
enum class Type2Parse { greedy, optimal };
std::vector<uint8_t> encodeType2(const uint8_t* data, size_t size, Type2Parse parse);

// Decoding time follows the number of symbols (literals and matches) more
// than the number of bits, so the optimal parse can trade a little size for
// fewer symbols: `symbolCost` extra bits are charged for every symbol it
// sends, which makes it prefer fewer, longer matches and fewer literals
// between them. 0 is the smallest stream; the greedy parse ignores it.
constexpr int kType2MaxSymbolCost = 64;
struct Type2Options {
    Type2Parse parse = Type2Parse::optimal;
    int symbolCost = 0;  // 0..kType2MaxSymbolCost
};
// The options ffspack uses for --fewer-symbols without a value.
constexpr int kType2FewerSymbolsCost = 8;
std::vector<uint8_t> encodeType2(const uint8_t* data, size_t size, const Type2Options& options);

// What a type-2 stream is made of, counted by walking it with the encoder's
// own copy of the decoder's model: how many literals and matches it sends
// before its size is produced. False for a stream without a valid header.
struct Type2Symbols {
    uint64_t literals = 0;
    uint64_t matches = 0;
    uint64_t matchedBytes = 0;  // the bytes the matches produce
    uint64_t total() const { return literals + matches; }
};
bool countType2Symbols(const uint8_t* stream, size_t size, Type2Symbols* counts);
