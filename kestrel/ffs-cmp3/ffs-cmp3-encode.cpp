// Type-3 encoder over the xz library's raw LZMA1 coder, without an end
// marker: the stream's header carries the decoded size, which ends it.
#include "ffs-cmp3/ffs-cmp3-encode.h"

#include <lzma.h>

#include <cstring>

#include "ffs-cmp3/ffs-cmp3.h"
#include "ffs/ffs-format.h"

// Turns input into type-3 streams, whole or piece by piece, and can decode a stream again to
// compare it with the expected bytes. Both encoders and the memory estimate first pass
// optionsValid, then setUp, which fills the coder's settings and the header together so that the
// two agree. The check goes the other way and takes its settings from the header alone. Nothing is
// shared between calls: each one has its own settings, coder and buffers.
bool cmp3EncoderAvailable() { return true; }

namespace {

constexpr size_t kPiece = size_t(1) << 20;

// Must pass before setUp, which casts these values to uint32_t without looking at them. The size
// limit keeps the decoded size positive as a signed 32-bit number.
bool optionsValid(size_t size, const Type3Options& options) {
    return size != 0 && size <= 0x7FFFFFFF && options.level >= 0 && options.level <= 9 && options.lc >= 0 &&
           options.lp >= 0 && options.pb >= 0 && options.lc + options.lp <= kCmp3MaxLiteralBits &&
           options.pb <= kCmp3MaxPositionBits && options.dictionarySize >= kType3MinDictionary &&
           options.dictionarySize <= kType3MaxDictionary;
}

// The coder's settings for an input of `size` bytes, and the stream's
// 13-byte header. False when the preset is refused.
bool setUp(size_t size, const Type3Options& options, lzma_options_lzma& lzma, uint8_t* header) {
    // The preset call returns true on failure. It fills the whole structure, so the fields set
    // below have to come after it.
    if (lzma_lzma_preset(&lzma, uint32_t(options.level) | (options.extreme ? LZMA_PRESET_EXTREME : 0u))) return false;
    // No match reaches further back than the input's start: a smaller
    // dictionary says the same and costs the encoder less memory.
    uint32_t dictionary = options.dictionarySize;
    // With a 1 MiB dictionary, an input of 100000 bytes gets 100000, unless that is below
    // kType3MinDictionary, which then applies.
    if (dictionary > size) dictionary = uint32_t(size) < kType3MinDictionary ? kType3MinDictionary : uint32_t(size);
    lzma.dict_size = dictionary;
    lzma.lc = uint32_t(options.lc);
    lzma.lp = uint32_t(options.lp);
    lzma.pb = uint32_t(options.pb);
    lzma.ext_flags = 0;  // no end marker
    lzma.ext_size_low = 0;
    lzma.ext_size_high = 0;
    ffsWriteStreamHeader(kFfsType3, uint32_t(size), header);
    header[8] = cmp3Properties(options.lc, options.lp, options.pb);
    // The reduced dictionary is stored, not the one asked for, because type3DecodesTo sets up its
    // decoder from this field.
    writeLe32(header + 9, dictionary);
    return true;
}

// Ends a coder however it is left.
struct Coder {
    lzma_stream stream = LZMA_STREAM_INIT;
    ~Coder() { lzma_end(&stream); }
};

}  // namespace

std::vector<uint8_t> encodeType3(const uint8_t* data, size_t size, const Type3Options& options) {
    if (data == nullptr || !optionsValid(size, options)) return {};
    lzma_options_lzma lzma;
    // Leaves room for data that grows: 3000 bytes get 13 + 3000 + 1000 + 1024 = 5037. If the coder
    // needs more, it fails and the result is empty.
    std::vector<uint8_t> out(kCmp3HeaderSize + size + size / 3 + 1024);
    if (!setUp(size, options, lzma, out.data())) return {};
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The coder appends at `used` and advances it, so the header stays in front and `used` ends as
    // the stream's length.
    size_t used = kCmp3HeaderSize;
    if (lzma_raw_buffer_encode(filters, nullptr, data, size, out.data(), &used, out.size()) != LZMA_OK) return {};
    out.resize(used);
    return out;
}

// False may come after the sink has taken part of the stream, so the caller must then discard what
// it received.
bool encodeType3Pieces(const EncodeSource& source, size_t size, const Type3Options& options, const EncodeSink& sink) {
    if (source.read == nullptr || sink.write == nullptr || !optionsValid(size, options)) return false;
    lzma_options_lzma lzma;
    uint8_t header[kCmp3HeaderSize];
    if (!setUp(size, options, lzma, header)) return false;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    Coder coder;
    // Started before the header goes out, so that settings the coder refuses leave the sink
    // untouched.
    if (lzma_raw_encoder(&coder.stream, filters) != LZMA_OK) return false;
    if (!sink.write(sink.context, header, sizeof header)) return false;
    std::vector<uint8_t> in(kPiece), out(kPiece);
    size_t left = size;
    coder.stream.next_out = out.data();
    coder.stream.avail_out = out.size();
    for (;;) {
        // Refilled only once the coder has used everything, since next_in points into this same
        // buffer.
        if (coder.stream.avail_in == 0 && left > 0) {
            const size_t n = source.read(source.context, in.data(), left < in.size() ? left : in.size());
            // The header already promises `size` bytes, so a source that runs dry early is a
            // failure.
            if (n == 0 || n > left) return false;
            left -= n;
            coder.stream.next_in = in.data();
            coder.stream.avail_in = n;
        }
        // Once the last piece is handed over, every call says LZMA_FINISH and no input is added,
        // as the library requires.
        const lzma_ret ret = lzma_code(&coder.stream, left == 0 ? LZMA_FINISH : LZMA_RUN);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END) return false;
        if (coder.stream.avail_out == 0 || ret == LZMA_STREAM_END) {
            const size_t n = out.size() - coder.stream.avail_out;
            if (n > 0 && !sink.write(sink.context, out.data(), n)) return false;
            coder.stream.next_out = out.data();
            coder.stream.avail_out = out.size();
        }
        if (ret == LZMA_STREAM_END) return true;
    }
}

// 0 stands for refused options or settings; the library reports the latter as UINT64_MAX.
uint64_t type3EncoderMemory(size_t size, const Type3Options& options) {
    if (!optionsValid(size, options)) return 0;
    lzma_options_lzma lzma;
    uint8_t header[kCmp3HeaderSize];
    if (!setUp(size, options, lzma, header)) return 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t memory = lzma_raw_encoder_memusage(filters);
    return memory == UINT64_MAX ? 0 : memory;
}

bool type3DecodesTo(const EncodeSource& stream, size_t size,
                    bool (*next)(void* context, uint8_t* buffer, size_t n), void* nextContext) {
    uint8_t header[kCmp3HeaderSize];
    for (size_t got = 0; got < sizeof header;) {
        const size_t n = stream.read(stream.context, header + got, sizeof header - got);
        if (n == 0) return false;
        got += n;
    }
    if (!ffsHasTag(header, sizeof header, kFfsType3Tag) || readLe32(header + 4) != size || size == 0) return false;
    const int properties = header[8];
    // Undoes (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2.
    const int lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
    if (properties >= 9 * 5 * 5 || lc + lp > kCmp3MaxLiteralBits || pb > kCmp3MaxPositionBits) return false;
    lzma_options_lzma lzma;
    std::memset(&lzma, 0, sizeof lzma);
    lzma.dict_size = readLe32(header + 9);
    if (lzma.dict_size == 0) return false;
    lzma.lc = uint32_t(lc);
    lzma.lp = uint32_t(lp);
    lzma.pb = uint32_t(pb);
    lzma.ext_flags = 0;
    // Without an end marker the decoder needs the size to know where to stop. It equals a 32-bit
    // header field, so the high half is 0.
    lzma.ext_size_low = uint32_t(size);
    lzma.ext_size_high = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    Coder coder;
    if (lzma_raw_decoder(&coder.stream, filters) != LZMA_OK) return false;
    std::vector<uint8_t> in(kPiece), out(kPiece), expected(kPiece);
    size_t produced = 0;
    bool ended = false;  // the stream has no more bytes
    coder.stream.next_out = out.data();
    coder.stream.avail_out = out.size();
    for (;;) {
        if (coder.stream.avail_in == 0 && !ended) {
            const size_t n = stream.read(stream.context, in.data(), in.size());
            ended = n == 0;
            coder.stream.next_in = in.data();
            coder.stream.avail_in = n;
        }
        const lzma_ret ret = lzma_code(&coder.stream, ended ? LZMA_FINISH : LZMA_RUN);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END) return false;
        const size_t n = out.size() - coder.stream.avail_out;
        // Output is compared when the buffer is full or the stream is over; after the input's end,
        // whatever there is goes at once, which the test for a cut stream below relies on.
        if (n > 0 && (coder.stream.avail_out == 0 || ret == LZMA_STREAM_END || ended)) {
            // The length is tested first, so `next` is never asked for more than `size` bytes in
            // total and the subtraction can't wrap.
            if (n > size - produced || !next(nextContext, expected.data(), n) ||
                std::memcmp(out.data(), expected.data(), n) != 0) {
                return false;
            }
            produced += n;
            coder.stream.next_out = out.data();
            coder.stream.avail_out = out.size();
        }
        if (ret == LZMA_STREAM_END) {
            // Every stored byte is the stream's: nothing may follow it.
            return produced == size && coder.stream.avail_in == 0 &&
                   (ended || stream.read(stream.context, in.data(), 1) == 0);
        }
        if (ended && n == 0) return false;  // cut short
    }
}
