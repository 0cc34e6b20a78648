// Solid packing.
#include "packer/ffspack-solid.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "ffs/ffs-format.h"

SolidPlan planSolid(const std::vector<SolidFile>& files, uint32_t blockSize) {
    SolidPlan plan;
    std::vector<SolidPiece> current;
    size_t filled = 0;
    auto close = [&] {
        if (!current.empty()) plan.blocks.push_back(std::move(current));
        current.clear();
        filled = 0;
    };
    for (size_t f = 0; f < files.size(); ++f) {
        const size_t size = files[f].data->size();
        if (size >= blockSize) {
            close();
            for (size_t at = 0; at < size; at += blockSize) {
                plan.blocks.push_back({SolidPiece{f, at, std::min<size_t>(blockSize, size - at)}});
            }
            continue;
        }
        if (filled + size > blockSize) close();
        current.push_back(SolidPiece{f, 0, size});
        filled += size;
    }
    close();
    return plan;
}

bool runInParallel(size_t n, unsigned threads, bool (*work)(size_t, void*), void* context, size_t* failed) {
    if (threads == 0) threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::atomic<size_t> firstFailure{n};
    auto run = [&] {
        for (size_t k = next++; k < n; k = next++) {
            if (!work(k, context)) {
                size_t seen = firstFailure.load();
                while (k < seen && !firstFailure.compare_exchange_weak(seen, k)) {
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < n; ++t) pool.emplace_back(run);
    run();
    for (std::thread& t : pool) t.join();
    if (failed != nullptr) *failed = firstFailure.load();
    return firstFailure.load() == n;
}

namespace {

struct BlockWork {
    const std::vector<SolidFile>* files;
    const SolidPlan* plan;
    const PackOptions* options;
    std::vector<std::vector<uint8_t>> streams;
    std::vector<size_t> sizes;
};

bool encodeBlock(size_t k, void* context) {
    BlockWork& w = *static_cast<BlockWork*>(context);
    std::vector<uint8_t> content;
    for (const SolidPiece& p : w.plan->blocks[k]) {
        const std::vector<uint8_t>& data = *(*w.files)[p.file].data;
        content.insert(content.end(), data.begin() + std::ptrdiff_t(p.offset),
                       data.begin() + std::ptrdiff_t(p.offset + p.length));
    }
    w.sizes[k] = content.size();
    Type3Options type3;
    type3.dictionarySize = w.options->dictionarySize;
    std::vector<uint8_t> stream = encodeType3(content.data(), content.size(), type3);
    std::vector<uint8_t> back;
    std::string why;
    if (stream.empty() || !unpackStored(stream, back, &why) || back != content) return false;
    w.streams[k] = std::move(stream);
    return true;
}

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    writeLe32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

bool packSolid(const std::vector<SolidFile>& files, uint32_t blockSize, const PackOptions& options, unsigned threads,
               std::vector<PackedEntry>& packed, std::vector<ArchiveEntry>& entries, std::string* error) {
    if (!cmp3EncoderAvailable()) {
        *error = "this build of ffspack makes no LZMA (type-3) streams, so no solid blocks; use the Linux build";
        return false;
    }
    for (const SolidFile& f : files) {
        if (f.data->empty()) {
            *error = "'" + f.name + "' is empty; the archive cannot hold an empty entry";
            return false;
        }
    }
    const SolidPlan plan = planSolid(files, blockSize);
    BlockWork work{&files, &plan, &options, std::vector<std::vector<uint8_t>>(plan.blocks.size()),
                   std::vector<size_t>(plan.blocks.size())};
    size_t failed = 0;
    if (!runInParallel(plan.blocks.size(), threads, encodeBlock, &work, &failed)) {
        *error = "block " + std::to_string(failed + 1) + ": the type-3 stream does not decode back to its files";
        return false;
    }
    // Each file's parts, in block order.
    std::vector<std::vector<FfsPart>> parts(files.size());
    for (size_t k = 0; k < plan.blocks.size(); ++k) {
        size_t offset = 0;
        for (const SolidPiece& p : plan.blocks[k]) {
            parts[p.file].push_back(FfsPart{uint32_t(k + 1), uint32_t(offset), uint32_t(p.length)});
            offset += p.length;
        }
        char name[kFfsBlockNameSize];
        ffsBlockName(uint32_t(k + 1), name);
        PackedEntry block;
        block.name = name;
        block.type = StoredType::Type3;
        block.inputSize = work.sizes[k];
        block.stored = std::move(work.streams[k]);
        block.note = "a block of " + std::to_string(plan.blocks[k].size()) + " file" +
                     (plan.blocks[k].size() == 1 ? "" : "s") + " or pieces";
        entries.push_back(ArchiveEntry{block.name, block.stored, StoredKind::type3});
        packed.push_back(std::move(block));
    }
    for (size_t f = 0; f < files.size(); ++f) {
        if (parts[f].size() > kFfsMaxParts) {
            *error = "'" + files[f].name + "' needs more than " + std::to_string(kFfsMaxParts) + " blocks";
            return false;
        }
        PackedEntry entry;
        entry.name = files[f].name;
        entry.type = StoredType::Parts;
        entry.inputSize = files[f].data->size();
        entry.stored.assign(kFfsPartsTag, kFfsPartsTag + kFfsTagSize);
        putLe32(entry.stored, uint32_t(entry.inputSize));
        putLe32(entry.stored, uint32_t(parts[f].size()));
        for (const FfsPart& p : parts[f]) {
            putLe32(entry.stored, p.block);
            putLe32(entry.stored, p.offset);
            putLe32(entry.stored, p.length);
        }
        entries.push_back(ArchiveEntry{entry.name, entry.stored, StoredKind::parts});
        packed.push_back(std::move(entry));
    }
    return true;
}
