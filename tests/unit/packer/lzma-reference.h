// The system's xz library as the reference decoder of type-3 streams (host
// only): its raw LZMA1 decoder with the stream's properties and decoded
// size, no end marker. Used by the bit-exact tests and the fuzz target.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ffs-cmp3/ffs-cmp3.h"
#include "ffs/ffs-format.h"

namespace lzmareference {

// True when the library accepts the stream whole (every input byte used)
// and decodes it to exactly outputLength bytes, which land in `out`.
inline bool decode(const uint8_t* stream, size_t size, uint32_t outputLength, std::vector<uint8_t>& out) {
    out.clear();
    if (size < kCmp3HeaderSize || !ffsHasTag(stream, size, kFfsType3Tag)) return false;
    const uint32_t properties = stream[8];
    if (properties >= 225) return false;
    lzma_options_lzma options{};
    options.lc = properties % 9;
    options.lp = properties / 9 % 5;
    options.pb = properties / 45;
    options.dict_size = readLe32(stream + 9);
    options.ext_flags = 0;
    lzma_set_ext_size(options, outputLength);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    out.assign(outputLength, 0);
    size_t inPos = kCmp3HeaderSize, outPos = 0;
    const lzma_ret ret = lzma_raw_buffer_decode(filters, nullptr, stream, &inPos, size, out.data(), &outPos, out.size());
    return ret == LZMA_OK && inPos == size && outPos == outputLength;
}

}  // namespace lzmareference
