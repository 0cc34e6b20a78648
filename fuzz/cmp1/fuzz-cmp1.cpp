// The type-1 decoder on arbitrary streams. The first byte chooses the form:
// odd, the input is the whole stream and the buffer has the header's size
// (or a small one when that is not usable); even, bytes 1..2 give the size
// and the decoder gets a valid header followed by bytes 3 on. The output
// buffer has exactly that size, so any overrun is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs/ffs-format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    std::vector<uint8_t> stream;
    uint32_t outputLength = 0;
    if (data[0] & 1) {
        stream.assign(data + 1, data + size);
        uint32_t announced = 0;
        outputLength = cmp1Size(stream.data(), uint32_t(stream.size()), &announced) && announced > 0 &&
                               announced <= (1u << 20)
                           ? announced
                           : 1 + data[1];
    } else {
        outputLength = 1 + (uint32_t(data[1]) | uint32_t(data[2]) << 8);
        stream.assign(kFfsType1Tag, kFfsType1Tag + kFfsTagSize);
        for (int i = 0; i < 4; ++i) stream.push_back(uint8_t(outputLength >> (8 * i)));
        stream.insert(stream.end(), data + 3, data + size);
    }
    // Exact-size copies of the input too, so an over-read is caught.
    uint8_t* input = static_cast<uint8_t*>(std::malloc(stream.size()));
    std::memcpy(input, stream.data(), stream.size());
    uint8_t* output = static_cast<uint8_t*>(std::malloc(outputLength));
    cmp1Decompress(input, uint32_t(stream.size()), output, outputLength);
    std::free(output);
    std::free(input);
    return 0;
}
