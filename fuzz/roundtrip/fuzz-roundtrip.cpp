// Encoder round trip: the input is encoded as type 1, as type 2 (greedy
// or optimal parse, chosen by the first byte) and as type 3 (the fast or
// the normal parse, and the literal and position bits, also chosen by the
// first byte), and must decode back to itself exactly, through the
// decoders the setup program uses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "ffs-cmp3/ffs-cmp3.h"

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
    Type3Options type3;
    type3.level = mode & 2 ? 6 : 0;
    type3.lc = (mode >> 2) % 5;
    type3.lp = (mode >> 5) % (5 - type3.lc);
    type3.pb = (mode >> 4) % 5;
    const std::vector<uint8_t> stream = encodeType3(data, size, type3);
    static Cmp3State state;
    std::vector<uint8_t> output(size);
    if (stream.empty() ||
        !cmp3Decompress(&state, stream.data(), uint32_t(stream.size()), output.data(), uint32_t(size)) ||
        std::memcmp(output.data(), data, size) != 0) {
        std::abort();
    }
    return 0;
}
