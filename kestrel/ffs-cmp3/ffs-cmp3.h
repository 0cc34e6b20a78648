// Type-3 decoder: LZMA, a range coder over adaptive bit probabilities
// with literals coded in the context of the byte before them and matches
// coded through twelve states and the four most recent distances; archive
// entries tagged kFfsType3Tag (ffs/ffs-format.h). Layout of a stream:
//
//   0  the type-3 tag
//   4  decoded size, 32-bit little-endian (a positive signed number)
//   8  properties: lc + 9 * (lp + 5 * pb), with lc + lp <= 4 and pb <= 4
//   9  dictionary size, 32-bit little-endian: no match reaches further back
//  13  the range-coded data, without an end marker: the decoded size ends it
//
// The coding is drawn in doc/streams.md. The encoder (ffs-cmp3-encode.h)
// builds for the host only.
//
// Promise: cmp3Decompress and cmp3DecompressPieces never read outside
// their input buffer and never write outside their output buffer or window,
// whatever the bytes. A stream that would need either, that copies from
// before the output's start or from beyond its dictionary, or whose coder
// does not end clean with its last byte, is refused with 0.
//
// Concurrency: both decoders may run on several threads at once, each with
// its own Cmp3State (and pieces); they keep nothing between calls, write
// nothing but the state and the buffers they are given, and take no lock (a
// null pointer alone is reported, under the diagnostics lock).
#pragma once

#include <cstdint>

#include "ffs/ffs-format.h"

constexpr uint32_t kCmp3HeaderSize = 13;      // tag, size, properties, dictionary size
constexpr int kCmp3MaxLiteralBits = 4;        // lc + lp
constexpr int kCmp3MaxPositionBits = 4;       // pb
constexpr int kCmp3CoderProbabilities = 1847; // every probability but the literals'
constexpr int kCmp3LiteralProbabilities = 0x300;  // per literal context
constexpr int kCmp3Probabilities =
    kCmp3CoderProbabilities + (kCmp3LiteralProbabilities << kCmp3MaxLiteralBits);

// The decoder's working memory (about 28 KB): the caller's, one per thread
// that decodes. Every call sets up what it uses, so it needs no clearing.
struct Cmp3State {
    uint16_t probabilities[kCmp3Probabilities];
};

// The properties byte of lc, lp and pb; a stream's byte 8.
constexpr uint8_t cmp3Properties(int lc, int lp, int pb) { return uint8_t(lc + 9 * (lp + 5 * pb)); }

// 1 when the bytes start with the type-3 tag; 0 otherwise, or for null /
// fewer than 4 bytes.
int cmp3Check(const void* input, uint32_t inputLength);
// 1 and bytes 4..7 (little-endian, as stored) in *size; 0 only when there
// are no such bytes (null input or fewer than 8 bytes).
int cmp3Size(const void* input, uint32_t inputLength, uint32_t* size);
// Decodes a whole stream, header included, into output. Returns 0 when the
// header is refused (wrong tag, cut short, size not positive or not
// outputLength, properties beyond the limits above, a dictionary of 0
// bytes) and on a damaged stream; otherwise 1 after exactly outputLength
// bytes. On 0 the output holds what was produced so far. A null pointer is
// a fatal pointer report.
int cmp3Decompress(Cmp3State* state, const void* input, uint32_t inputLength, void* output,
                   uint32_t outputLength);

// ---- In pieces ----------------------------------------------------------------
// The window is the dictionary: it holds the last bytes a match may reach,
// min(dictionary size, decoded size) of them (cmp3History), and is used as a
// ring. A decode in pieces keeps at most kCmp3HistoryMost bytes of history,
// so a reader needs the input buffer, a window of at most that size and
// the state, whatever the stream's size; a stream that names a larger
// history is left to the caller to refuse (the archive reader does, with a
// log line naming the entry).
constexpr uint32_t kCmp3HistoryMost = 32u << 20;  // 32 MiB
constexpr uint32_t kCmp3PieceInputMinimum = kCmp3HeaderSize + 5;
// The sink gets the decoded bytes at least every kCmp3PieceStep bytes, in
// writes of at most that many.
constexpr uint32_t kCmp3PieceStep = 1u << 20;

// The history the stream whose first bytes these are needs: min(dictionary
// size, decoded size), at least 1; 0 when the bytes hold no type-3 header
// (fewer than kCmp3HeaderSize bytes, another tag, a size or dictionary not
// positive).
uint32_t cmp3History(const void* header, uint32_t length);
// Decodes a whole stream in pieces (ffs-format.h, FfsPieces): the stored
// bytes, header first, from pieces->read, exactly outputLength decoded bytes
// to pieces->write, in order. The window must hold cmp3History bytes of the
// stream (larger is allowed; any size is accepted up to the 32-bit limit)
// and the input buffer at least kCmp3PieceInputMinimum; 0 when either is
// short, when the sink stops, and where cmp3Decompress gives 0 (a stream
// with bytes left over after its end included).
int cmp3DecompressPieces(Cmp3State* state, const FfsPieces* pieces, uint32_t outputLength);
