// Type-2 encoder (the direction ffs-cmp2.h decodes). It returns the complete
// stream as the reader stores it: the 4-byte tag, the size field and the
// encoded data, ready to be an entry's stored bytes.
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

// The optimal parse over an input read in pieces, for files too large to
// hold: `read` hands out up to `capacity` more bytes (0 when it can't), and
// only a window of kType2PieceWindow bytes of the input is held however
// large it is. The same stream as encodeType2 of the whole input; empty
// when the source gives fewer than `size` bytes, or for the greedy parse.
struct Type2Source {
    size_t (*read)(void* context, uint8_t* buffer, size_t capacity);
    void* context;
};
constexpr size_t kType2PieceWindow = size_t(4) << 20;
std::vector<uint8_t> encodeType2Pieces(const Type2Source& source, size_t size, const Type2Options& options);
// The same stream handed to `write` as it is made, about 1 MiB at a time,
// so that neither the input nor the stream is held whole. False when the
// source ran dry or `write` refused (part of the stream may have gone out).
struct Type2Sink {
    bool (*write)(void* context, const uint8_t* bytes, size_t length);
    void* context;
};
bool encodeType2Pieces(const Type2Source& source, size_t size, const Type2Options& options, const Type2Sink& sink);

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
