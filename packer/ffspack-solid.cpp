// Solid packing.
#include "packer/ffspack-solid.h"

#include <algorithm>

#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "ffs/ffs-format.h"

SolidPlan planSolid(const std::vector<SolidFile>& files, uint32_t blockSize) {
    SolidPlan plan;
    std::vector<SolidPiece> current;
    size_t filled = 0;
    auto close = [&] {
        if (!current.empty()) plan.blocks.push_back(std::move(current));
        // A moved-from vector's state is unspecified; clearing makes it reliably empty for the
        // next block.
        current.clear();
        filled = 0;
    };
    for (size_t f = 0; f < files.size(); ++f) {
        const uint64_t size = files[f].size;
        if (size >= blockSize) {
            close();
            // blockSize must not be zero, or this never advances. With 32, a size of 70 gives
            // lengths 32, 32 and 6.
            for (uint64_t at = 0; at < size; at += blockSize) {
                plan.blocks.push_back({SolidPiece{f, at, std::min<uint64_t>(blockSize, size - at)}});
            }
            continue;
        }
        // A file that fills the block exactly still joins it.
        if (filled + size > blockSize) close();
        current.push_back(SolidPiece{f, 0, size});
        filled += size;
    }
    // Small files after the last close are still pending.
    close();
    return plan;
}
