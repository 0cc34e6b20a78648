// Type-3 encoder over the xz library's raw LZMA1 coder, without an end
// marker: the stream's header carries the decoded size, which ends it.
#include "ffs-cmp3/ffs-cmp3-encode.h"

#include <lzma.h>

#include "ffs-cmp3/ffs-cmp3.h"
#include "ffs/ffs-format.h"

bool cmp3EncoderAvailable() { return true; }

std::vector<uint8_t> encodeType3(const uint8_t* data, size_t size, const Type3Options& options) {
    if (data == nullptr || size == 0 || size > 0x7FFFFFFF || options.level < 0 || options.level > 9 ||
        options.lc < 0 || options.lp < 0 || options.pb < 0 || options.lc + options.lp > kCmp3MaxLiteralBits ||
        options.pb > kCmp3MaxPositionBits || options.dictionarySize < kType3MinDictionary ||
        options.dictionarySize > kType3MaxDictionary) {
        return {};
    }
    lzma_options_lzma lzma;
    if (lzma_lzma_preset(&lzma, uint32_t(options.level) | (options.extreme ? LZMA_PRESET_EXTREME : 0u))) return {};
    // No match reaches further back than the input's start: a smaller
    // dictionary says the same and costs the encoder less memory.
    uint32_t dictionary = options.dictionarySize;
    if (dictionary > size) dictionary = uint32_t(size) < kType3MinDictionary ? kType3MinDictionary : uint32_t(size);
    lzma.dict_size = dictionary;
    lzma.lc = uint32_t(options.lc);
    lzma.lp = uint32_t(options.lp);
    lzma.pb = uint32_t(options.pb);
    lzma.ext_flags = 0;  // no end marker
    lzma.ext_size_low = 0;
    lzma.ext_size_high = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::vector<uint8_t> out(kCmp3HeaderSize + size + size / 3 + 1024);
    ffsWriteStreamHeader(kFfsType3, uint32_t(size), out.data());
    out[8] = cmp3Properties(options.lc, options.lp, options.pb);
    writeLe32(out.data() + 9, dictionary);
    size_t used = kCmp3HeaderSize;
    if (lzma_raw_buffer_encode(filters, nullptr, data, size, out.data(), &used, out.size()) != LZMA_OK) return {};
    out.resize(used);
    return out;
}
