// Solid packing's rule (packer/ffspack-solid.h): small files share a block
// in their order, a block closes before the file that would overfill it,
// a file of the block size or more closes the block and is cut into
// blocks of its own.
#include <gtest/gtest.h>

#include "packer/ffspack-solid.h"

namespace {

struct PlanCase {
    const char* what;
    std::vector<size_t> sizes;
    // Per block: (file, offset, length) pieces.
    std::vector<std::vector<SolidPiece>> blocks;
};

bool samePieces(const std::vector<SolidPiece>& a, const std::vector<SolidPiece>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].file != b[k].file || a[k].offset != b[k].offset || a[k].length != b[k].length) return false;
    }
    return true;
}

TEST(Solid, BlocksFollowTheRule) {
    const uint32_t block = 4096;
    const PlanCase cases[] = {
        {"small files share one block", {100, 200, 300}, {{{0, 0, 100}, {1, 0, 200}, {2, 0, 300}}}},
        {"a file that would overfill starts the next", {4000, 96, 1}, {{{0, 0, 4000}, {1, 0, 96}}, {{2, 0, 1}}}},
        {"a file of the block size has a block of its own", {10, 4096, 10}, {{{0, 0, 10}}, {{1, 0, 4096}}, {{2, 0, 10}}}},
        {"a large file is cut into blocks",
         {50, 9000},
         {{{0, 0, 50}}, {{1, 0, 4096}}, {{1, 4096, 4096}}, {{1, 8192, 808}}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SolidFile> files;
        for (size_t k = 0; k < c.sizes.size(); ++k) files.push_back(SolidFile{"f" + std::to_string(k), c.sizes[k]});
        const SolidPlan plan = planSolid(files, block);
        ASSERT_EQ(plan.blocks.size(), c.blocks.size());
        for (size_t k = 0; k < plan.blocks.size(); ++k) EXPECT_TRUE(samePieces(plan.blocks[k], c.blocks[k])) << k;
    }
}

}  // namespace
