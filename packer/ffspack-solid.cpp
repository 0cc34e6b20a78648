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
        const uint64_t size = files[f].size;
        if (size >= blockSize) {
            close();
            for (uint64_t at = 0; at < size; at += blockSize) {
                plan.blocks.push_back({SolidPiece{f, at, std::min<uint64_t>(blockSize, size - at)}});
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

