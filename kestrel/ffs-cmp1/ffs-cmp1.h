// Type-1 decoder: the byte-aligned opcode stream of archive entries tagged
// kFfsType1Tag (ffs/ffs-format.h). Layout of a stream:
//
//   0  the type-1 tag
//   4  decoded size, signed 32-bit little-endian
//   8  opcodes, back to back, ending with the end marker 01 00 00 00
//
// The opcodes are drawn in doc/streams.md.
//
// Promise: cmp1Decompress never reads outside input[0, inputLength) and
// never writes outside output[0, outputLength), whatever the bytes. A stream
// that would need either is refused with 0.
//
// Concurrency: cmp1Decompress keeps no state outside its call (its DeltaC
// values and steps are locals), so it may run on several threads at once,
// each with its own input and output. Its pointer checks and its one log
// line take the diagnostics lock.
#pragma once

#include <cstdint>

#include "ffs/ffs-format.h"

constexpr int kCmp1Channels = 8;  // most channels a DeltaC opcode can carry

// The opcodes of a stream (the low nibble of an opcode byte), shared by the
// decoder and the encoder.
enum Cmp1Opcode : uint8_t {
    kUnique = 0,
    kRun = 1,
    kStringNear = 2,
    kStringFar = 3,
    kDelta = 4,
    kDeltaC = 5,
    kDeltaP = 6,
    kDeltaN = 7,
    kDeltaPX = 8,
    kDeltaNX = 9,
    kByteCopy = 10,
};

// 1 when the bytes start with the type-1 tag; 0 otherwise, or for null / fewer than
// 4 bytes.
int cmp1Check(const void* input, uint32_t inputLength);
// 1 and bytes 4..7 (little-endian, as stored) in *size; 0 only when there
// are no such bytes (null input or fewer than 8 bytes).
int cmp1Size(const void* input, uint32_t inputLength, uint32_t* size);
// Decodes a whole stream, header included, into output. Returns 1 when the
// end marker was reached with exactly outputLength bytes produced. Returns 0
// when the header is refused (wrong tag, size not positive or not
// outputLength), on an unknown opcode 11..15 (logged as "Unknown Opcode
// (%d)\n"), and on a damaged stream: a copy or seed reaching before the
// output's start, a DeltaC channel count of 0 or above 8, an operand beyond
// inputLength, output beyond outputLength, or an end marker before
// outputLength bytes. On 0 the output holds what was produced so far.
int cmp1Decompress(const void* input, uint32_t inputLength, void* output, uint32_t outputLength);
// Decodes a whole stream in pieces (ffs-format.h, FfsPieces): the stored
// bytes, header first, from pieces->read, exactly outputLength decoded bytes
// to pieces->write, in order; the window keeps 64 KiB of history. 0 as
// cmp1Decompress does, also when a buffer is smaller than its minimum or
// the sink stops. The same promise: nothing read or written outside the
// caller's two buffers.
int cmp1DecompressPieces(const FfsPieces* pieces, uint32_t outputLength);
