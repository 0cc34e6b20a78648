// The type-2 decoder on arbitrary streams, in the two forms of the type-1
// target (odd first byte: the whole stream; even: a valid header of the
// size in bytes 1..2 and the coded bits from byte 3). Every accepted stream
// must also decode bit for bit as the plain model of the tests does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs/ffs-format.h"
#include "unit/ffs/type2-model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int created = cmp2Create();
    (void)created;
    if (size < 3) return 0;
    std::vector<uint8_t> stream;
    uint32_t outputLength = 0;
    if (data[0] & 1) {
        stream.assign(data + 1, data + size);
        uint32_t announced = 0;
        outputLength = cmp2Size(stream.data(), uint32_t(stream.size()), &announced) && int32_t(announced) > 0 &&
                               announced <= (1u << 16)
                           ? announced
                           : 1 + data[1];
    } else {
        outputLength = 1 + (uint32_t(data[1]) | uint32_t(data[2]) << 8);
        stream.assign(kFfsType2Tag, kFfsType2Tag + kFfsTagSize);
        for (int i = 0; i < 4; ++i) stream.push_back(uint8_t(~outputLength >> (8 * i)));
        stream.insert(stream.end(), data + 3, data + size);
    }
    uint8_t* input = static_cast<uint8_t*>(std::malloc(stream.size()));
    std::memcpy(input, stream.data(), stream.size());
    uint8_t* output = static_cast<uint8_t*>(std::malloc(outputLength));
    const int ok = cmp2Decompress(input, uint32_t(stream.size()), output, outputLength);
    if (ok) {
        const std::vector<uint8_t> model = ffstest::referenceDecode(input, uint32_t(stream.size()), outputLength);
        if (model.size() != outputLength || std::memcmp(model.data(), output, outputLength) != 0) std::abort();
    }
    std::free(output);
    std::free(input);
    return 0;
}
