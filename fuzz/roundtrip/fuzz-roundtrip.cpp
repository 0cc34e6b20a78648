// Encoder round trip: the input is encoded as type 1 and as type 2 (greedy
// or optimal parse, chosen by the first byte) and must decode back to
// itself exactly, through the decoders the setup program uses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"

namespace {

void expectRoundTrip(const std::vector<uint8_t>& stream, const uint8_t* data, size_t size, bool type1) {
    if (stream.empty()) std::abort();  // every non-empty input has a stream
    uint8_t* output = static_cast<uint8_t*>(std::malloc(size));
    const int ok = type1 ? cmp1Decompress(stream.data(), uint32_t(stream.size()), output, uint32_t(size))
                         : cmp2Decompress(stream.data(), uint32_t(stream.size()), output, uint32_t(size));
    if (!ok || std::memcmp(output, data, size) != 0) std::abort();
    std::free(output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int created = cmp2Create();
    (void)created;
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    expectRoundTrip(encodeType1(data, size), data, size, true);
    expectRoundTrip(encodeType2(data, size, mode & 1 ? Type2Parse::optimal : Type2Parse::greedy), data, size, false);
    return 0;
}
