// The type-3 decoder on arbitrary streams, in two forms (odd first byte:
// the whole stream as given; even: a header made from bytes 1..4 (size
// 1..65536, properties, a dictionary of 4 KiB << 0..11) and the coded bytes
// from byte 5 behind the coder's leading 0). In the second form the verdict
// and every decoded byte must be those of the system's xz library. In both,
// the decode in pieces, through the smallest window the stream takes and an
// input buffer of a size the input picks, must give the whole decode's
// verdict and bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <algorithm>

#include "ffs-cmp3/ffs-cmp3.h"
#include "ffs/ffs-format.h"
#include "unit/packer/lzma-reference.h"

namespace {

struct Pipe {
    const std::vector<uint8_t>* stream;
    size_t at;
    std::vector<uint8_t> out;
};

uint32_t readFrom(void* context, uint8_t* buffer, uint32_t capacity) {
    Pipe& p = *static_cast<Pipe*>(context);
    const size_t n = std::min<size_t>(capacity, p.stream->size() - p.at);
    std::memcpy(buffer, p.stream->data() + p.at, n);
    p.at += n;
    return uint32_t(n);
}

int writeTo(void* context, const uint8_t* bytes, uint32_t length) {
    Pipe& p = *static_cast<Pipe*>(context);
    p.out.insert(p.out.end(), bytes, bytes + length);
    return 1;
}

// The decode in pieces against the whole decode's verdict and output.
void comparePieces(const std::vector<uint8_t>& stream, uint32_t outputLength, uint32_t inputSize, int ok,
                   const uint8_t* output) {
    static Cmp3State state;
    const uint32_t history = cmp3History(stream.data(), uint32_t(stream.size()));
    if (history == 0 || history > (1u << 16)) return;  // refused by the header either way
    const uint32_t windowSize = (history + 15) & ~15u;
    uint8_t* input = static_cast<uint8_t*>(std::malloc(inputSize));
    uint8_t* window = static_cast<uint8_t*>(std::malloc(windowSize));
    Pipe pipe{&stream, 0, {}};
    const FfsPieces pieces{readFrom, writeTo, &pipe, input, inputSize, window, windowSize};
    const int piecesOk = cmp3DecompressPieces(&state, &pieces, outputLength);
    if (piecesOk != ok) std::abort();
    if (ok && (pipe.out.size() != outputLength || std::memcmp(pipe.out.data(), output, outputLength) != 0))
        std::abort();
    std::free(window);
    std::free(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Cmp3State state;
    if (size < 5) return 0;
    std::vector<uint8_t> stream;
    uint32_t outputLength = 0;
    const bool compare = (data[0] & 1) == 0;
    if (!compare) {
        stream.assign(data + 1, data + size);
        uint32_t announced = 0;
        outputLength = cmp3Size(stream.data(), uint32_t(stream.size()), &announced) && int32_t(announced) > 0 &&
                               announced <= (1u << 16)
                           ? announced
                           : 1 + data[1];
    } else {
        outputLength = 1 + (uint32_t(data[1]) | uint32_t(data[2]) << 8);
        stream.assign(kFfsType3Tag, kFfsType3Tag + kFfsTagSize);
        for (int i = 0; i < 4; ++i) stream.push_back(uint8_t(outputLength >> (8 * i)));
        const uint8_t properties = uint8_t(data[3] % 225);
        stream.push_back(properties);
        const uint32_t dictionary = 4096u << (data[4] % 12);
        for (int i = 0; i < 4; ++i) stream.push_back(uint8_t(dictionary >> (8 * i)));
        stream.push_back(0);
        stream.insert(stream.end(), data + 5, data + size);
    }
    uint8_t* input = static_cast<uint8_t*>(std::malloc(stream.size()));
    std::memcpy(input, stream.data(), stream.size());
    uint8_t* output = static_cast<uint8_t*>(std::malloc(outputLength));
    const int ok = cmp3Decompress(&state, input, uint32_t(stream.size()), output, outputLength);
    const uint32_t properties = stream.size() > 8 ? stream[8] : 0;
    // Properties beyond the decoder's limits are refused by it alone.
    if (compare && properties % 9 + properties / 9 % 5 <= uint32_t(kCmp3MaxLiteralBits)) {
        std::vector<uint8_t> reference;
        const bool accepted = lzmareference::decode(input, stream.size(), outputLength, reference);
        if (accepted != (ok != 0)) std::abort();
        if (ok && std::memcmp(reference.data(), output, outputLength) != 0) std::abort();
    }
    comparePieces(stream, outputLength, kCmp3PieceInputMinimum + data[size - 1] % 64, ok, output);
    std::free(output);
    std::free(input);
    return 0;
}
