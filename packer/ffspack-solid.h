// Solid packing: small files packed together into blocks, and large files
// cut into blocks of their own, each block one type-3 (LZMA) stream; every
// file keeps its own entry, a parts record naming its block, offset and
// size (ffs/ffs-format.h).
//
// The rule, by size, in the order the script names the files (the order
// the setup program reads them in): a file smaller than the block size
// joins the current block, which is closed first when the file would make
// it larger; a file of the block size or more closes the current block and
// is cut into blocks of the block size (the last one shorter), whatever its
// size, so that its pieces decode on several cores (the setup program reads
// such a file in pieces, its blocks decoded ahead within the budget).
// Blocks are numbered from 1 in that order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"  // kMemoryMaximum
#include "ffs-writer/ffs-writer.h"
#include "packer/ffspack-entries.h"

// --solid without a size, and the default: the largest block. On Wine's PE
// files 32 MiB blocks came within 4 % of one solid stream (16 MiB: 9 %,
// 4 MiB: 39 % larger), and three of them fit the setup program's budget for
// decoding ahead at once; that installed faster than the zlib peer's
// installer on every payload of the benchmark (doc/benchmarks.md).
constexpr uint32_t kSolidDefaultBlock = 32u << 20;
constexpr uint32_t kSolidMaxBlock = 32u << 20;     // within the setup program's budget for decoding ahead

struct SolidFile {
    std::string name;
    uint64_t size;
};

// A block of the plan: which bytes of which files it holds, in order.
struct SolidPiece {
    size_t file;
    uint64_t offset;
    uint64_t length;
};
struct SolidPlan {
    std::vector<std::vector<SolidPiece>> blocks;  // block k + 1 is blocks[k]
};

// The blocks the rule above makes of `files` (none may be empty).
SolidPlan planSolid(const std::vector<SolidFile>& files, uint32_t blockSize);

