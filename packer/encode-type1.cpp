// Type-1 encoder: literal runs and byte runs only, so far.
#include "packer/encode.h"

#include <algorithm>

namespace {

// Codes the input as literal runs and byte runs in one scan. Bytes stay pending as literals until
// a run worth coding turns up; flush writes them first, then the run follows. putCount picks the
// header form for both: a count of 9 shares one byte with the opcode, 20 becomes the opcode and 5,
// and 300 the opcode, 0, 0x2C, 0x01.
void putCount(std::vector<uint8_t>& out, int opcode, uint32_t count) {
    if (count >= 1 && count <= 15) {
        out.push_back(static_cast<uint8_t>(count << 4 | opcode));
    } else if (count >= 16 && count <= 270) {
        out.push_back(static_cast<uint8_t>(opcode));
        out.push_back(static_cast<uint8_t>(count - 15));
    } else {
        out.push_back(static_cast<uint8_t>(opcode));
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(count));
        out.push_back(static_cast<uint8_t>(count >> 8));
    }
}

}  // namespace

std::vector<uint8_t> encodeType1(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxStreamSize || !data) return {};
    std::vector<uint8_t> out = {'F', 'F', 'C', '!'};
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(size >> (8 * k)));
    size_t i = 0, literalStart = 0;
    auto flush = [&](size_t until) {
        while (literalStart < until) {
            // The longest count form has 16 bits, so longer literals go out in several pieces.
            size_t n = std::min<size_t>(until - literalStart, 65535);
            putCount(out, 0, static_cast<uint32_t>(n));
            out.insert(out.end(), data + literalStart, data + literalStart + n);
            literalStart += n;
        }
    };
    while (i < size) {
        size_t run = 1;
        while (i + run < size && run < 65535 && data[i + run] == data[i]) ++run;
        // A run of 3 would save nothing once the literals behind it need a new header, so it stays
        // pending.
        if (run >= 4) {
            flush(i);
            putCount(out, 1, static_cast<uint32_t>(run));
            out.push_back(data[i]);
            i += run;
            literalStart = i;
        } else {
            i += run;
        }
    }
    flush(size);
    // A run header with count 0, which no real run has, ends the data.
    out.insert(out.end(), {1, 0, 0, 0});
    return out;
}
