// Type-3 encoder: LZMA streams for archive entries tagged kFfsType3Tag
// (layout in ffs-cmp3.h), made with the system's xz library on the host.
// The Windows build of the packaging tool has no such library and makes no
// type-3 streams (cmp3EncoderAvailable says so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ffs-cmp3/ffs-cmp3.h"
#include "ffs/ffs-encode-pieces.h"

constexpr uint32_t kType3MinDictionary = 1u << 12;
constexpr uint32_t kType3MaxDictionary = 32u << 20;  // 32 MiB: kCmp3HistoryMost, what a read in pieces holds
static_assert(kType3MaxDictionary <= kCmp3HistoryMost, "every stream the encoder makes decodes in pieces");
constexpr uint32_t kType3DefaultDictionary = 1u << 23;  // 8 MiB

struct Type3Options {
    uint32_t dictionarySize = kType3DefaultDictionary;  // capped at the input's size, at least 4 KiB
    int level = 9;         // the library's preset, 0..9
    bool extreme = false;  // the preset's slower, slightly smaller variant
    int lc = 3, lp = 0, pb = 2;  // literal context bits, literal and match position bits
};

// Whether this build can make type-3 streams.
bool cmp3EncoderAvailable();
// The complete stream (header and coded data), or an empty vector when the
// input is empty, larger than a stream can announce (0x7FFFFFFF bytes), the
// options are out of range, or this build has no encoder.
std::vector<uint8_t> encodeType3(const uint8_t* data, size_t size, const Type3Options& options = {});

// The same stream made from an input read in pieces and handed to `write`
// as it is made (about 1 MiB at a time), so that neither the input nor the
// stream is held: `read` hands out up to `capacity` more bytes (0 when it
// can't). The same bytes as encodeType3 of the whole input. False when the
// options or size are refused, the source ran dry or `write` refused.
bool encodeType3Pieces(const EncodeSource& source, size_t size, const Type3Options& options, const EncodeSink& sink);
// The encoder's working memory for an input of `size` bytes with these
// options, as the library reckons it (0 when refused or not built): about
// ten times the dictionary (capped at the input's size) at level 9.
uint64_t type3EncoderMemory(size_t size, const Type3Options& options);
// Whether a type-3 stream read in pieces from `stream` decodes to exactly
// `size` bytes that `next` hands out in order (it copies n bytes into the
// buffer; false when it can't), decoded a piece at a time by the library's
// own decoder (the check of a stream too large to decode whole here).
bool type3DecodesTo(const EncodeSource& stream, size_t size,
                    bool (*next)(void* context, uint8_t* buffer, size_t n), void* nextContext);
