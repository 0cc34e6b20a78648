// A decode in pieces (FfsPieces, ffs/ffs-format.h) fed from and collected
// into memory: the stored bytes of a stream handed out `step` bytes per read
// at most (0: as many as asked), the decoded bytes collected, with a count
// of the writes, the largest one, and a sink that can refuse.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct PiecePipe {
    const std::vector<uint8_t>* stream = nullptr;
    size_t step = 0;
    size_t at = 0;
    std::vector<uint8_t> out;
    size_t writes = 0;
    size_t stopAfter = SIZE_MAX;  // the sink refuses the write after this many
    uint32_t largestWrite = 0;

    // For FfsPieces::read and ::write (and the reader's FfsPieceWriter),
    // with the pipe as the context.
    static uint32_t read(void* context, uint8_t* buffer, uint32_t capacity) {
        PiecePipe& p = *static_cast<PiecePipe*>(context);
        size_t n = std::min<size_t>(capacity, p.stream->size() - p.at);
        if (p.step != 0) n = std::min(n, p.step);
        if (n != 0) std::memcpy(buffer, p.stream->data() + p.at, n);
        p.at += n;
        return uint32_t(n);
    }
    static int write(void* context, const uint8_t* bytes, uint32_t length) {
        PiecePipe& p = *static_cast<PiecePipe*>(context);
        if (p.writes++ >= p.stopAfter) return 0;
        p.out.insert(p.out.end(), bytes, bytes + length);
        p.largestWrite = std::max(p.largestWrite, length);
        return 1;
    }
};
