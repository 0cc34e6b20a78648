// Type-2 decoder: LZSS over a 4096-byte ring of recent output with the
// literals and match lengths coded by an adaptive Huffman tree and the
// upper six bits of each match position by a fixed prefix code; archive
// entries tagged kFfsType2Tag (ffs/ffs-format.h). Layout of a stream:
//
//   0  the type-2 tag
//   4  bitwise NOT of the decoded size, 32-bit little-endian
//   8  the coded bits, most significant bit of each byte first
//
// The coding is drawn in doc/streams.md.
//
// Promise: cmp2Decompress never reads outside input[0, inputLength) and
// never writes outside output[0, outputLength), whatever the bytes. Past
// the input's end every bit reads as 0, so any accepted header decodes to
// exactly outputLength bytes.
//
// Concurrency: cmp2Decompress uses the program's one state, so it serves
// one caller at a time (the archive reader's thread). cmp2DecompressWith
// and cmp2DecompressPieces may run on several threads at once, each with
// its own state, input and output (or pieces); nothing else they touch is
// writable (the position tables are the state's own, filled when it is
// made), and their pointer checks take the diagnostics lock.
#pragma once

#include <cstdint>

#include "ffs/ffs-format.h"

constexpr int kCmp2RingSize = 4096;     // positions are 12 bits
constexpr int kCmp2MaxMatch = 60;       // longest match
constexpr int kCmp2MinMatch = 4;        // shortest match
constexpr int kCmp2SymbolCount = 313;   // 256 literals + 57 match lengths
constexpr int kCmp2NodeCount = 2 * kCmp2SymbolCount - 1;
constexpr int kCmp2Root = kCmp2NodeCount - 1;
constexpr int kCmp2MaxWeight = 0x8000;  // root weight that triggers a rebuild

// The program's decoder state, made by the archive open and freed by its
// close; cmp2Decompress uses it, so its decodes must not overlap.
int cmp2Create();
int cmp2Destroy();

// A state of the caller's own (tracked memory), for decoding on several
// threads at once: one state per thread, each used by one decode at a time.
struct Cmp2State;
Cmp2State* cmp2StateCreate();
void cmp2StateDestroy(Cmp2State** state);

// 1 when the bytes start with the type-2 tag; 0 otherwise, or for null / fewer than
// 4 bytes.
int cmp2Check(const void* input, uint32_t inputLength);
// 1 and the bitwise NOT of bytes 4..7 in *size; 0 only when there are no
// such bytes (null input or fewer than 8 bytes).
int cmp2Size(const void* input, uint32_t inputLength, uint32_t* size);
// Decodes a whole stream, header included, into output. Returns 0, writing
// nothing, when the tag is not the type-2 tag or the decoded size is not positive
// (as a signed 32-bit number) or differs from outputLength; otherwise 1
// after exactly outputLength bytes. Needs the state of cmp2Create (a
// missing state is a fatal pointer report).
int cmp2Decompress(const void* input, uint32_t inputLength, void* output, uint32_t outputLength);
// The same with the given state (a null state is a fatal pointer report).
int cmp2DecompressWith(Cmp2State* state, const void* input, uint32_t inputLength, void* output,
                       uint32_t outputLength);
// Decodes a whole stream in pieces (ffs-format.h, FfsPieces): the stored
// bytes, header first, from pieces->read, exactly outputLength decoded bytes
// to pieces->write, in order; the window keeps the ring's 4096 bytes. 0 as
// cmp2Decompress does, also when a buffer is smaller than its minimum or
// the sink stops. The same promise: nothing read or written outside the
// caller's two buffers.
int cmp2DecompressPieces(Cmp2State* state, const FfsPieces* pieces, uint32_t outputLength);
