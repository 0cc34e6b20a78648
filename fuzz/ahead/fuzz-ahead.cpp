// Decoding ahead on fuzzed entries: the input is cut into up to 16 stored
// entries (type 1, type 2, plain or damaged, whatever the bytes are), put
// into an archive, read once on the caller's thread and then decoded ahead
// by 1 to 4 workers at once. Every entry given ahead must equal the
// one-thread read byte for byte, and an entry the one-thread read refuses
// must not be given. Nothing may crash, leak or end in a fatal report.
//
// Input: byte 0 picks the worker count (1 + b % 4); then entries, each a
// 16-bit little-endian length and that many stored bytes, to the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/core.h"
#include "ffs/ffs-ahead.h"
#include "ffs/ffs.h"
#include "unit/ffs/test-support.h"

namespace {

constexpr int32_t kLargestEntry = 1 << 20;
constexpr size_t kMostEntries = 16;

const std::string& scratchPath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("kestrel-fuzz-ahead-" + std::to_string(getpid()) + ".bin"))
            .string();
    return path;
}

void fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int lockOpen = debugOpen("fuzz-ahead.log", 0);  // the workers share the core's lock
    (void)lockOpen;
    const int32_t workers = 1 + data[0] % 4;
    std::vector<ffstest::TestEntry> entries;
    for (size_t at = 1; at + 2 <= size && entries.size() < kMostEntries;) {
        size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (length > size - at) length = size - at;
        if (length == 0) continue;  // the archive holds no empty entry
        entries.push_back({"e" + std::to_string(entries.size()), std::vector<uint8_t>(data + at, data + at + length)});
        at += length;
    }
    if (entries.empty()) return 0;
    ffstest::writeFile(scratchPath(), ffstest::buildArchive(entries, 0x4).bytes);
    const int32_t blocksBefore = memoryStatistics().allocationCount;

    if (ffsOpen(scratchPath().c_str())) {
        // The one-thread read.
        std::vector<std::vector<uint8_t>> expected(entries.size());
        std::vector<bool> readable(entries.size(), false);
        for (size_t i = 0; i < entries.size(); ++i) {
            int32_t n = 0;
            if (!ffsFileSize(entries[i].name.c_str(), &n) || n <= 0 || n > kLargestEntry) continue;
            expected[i].resize(size_t(n));
            readable[i] = ffsReadFile(entries[i].name.c_str(), expected[i].data(), n) == 1;
        }
        ffsAheadBeginWithBudget(workers, 8 << 20);
        for (const ffstest::TestEntry& e : entries) ffsAheadQueue(e.name.c_str());
        for (size_t i = 0; i < entries.size(); ++i) {
            uint8_t* bytes = nullptr;
            int32_t n = 0;
            if (!ffsAheadTake(entries[i].name.c_str(), &bytes, &n)) continue;
            if (!readable[i]) fail("given ahead, refused by the one-thread read", entries[i].name);
            if (size_t(n) != expected[i].size() || std::memcmp(bytes, expected[i].data(), size_t(n)) != 0)
                fail("decoded ahead differs from the one-thread read", entries[i].name);
            MEMORY_FREE(&bytes, n);
        }
        ffsAheadEnd();
    }
    ffsClose();
    if (memoryStatistics().allocationCount != blocksBefore) {
        std::fprintf(stderr, "tracked blocks left allocated\n");
        std::abort();
    }
    return 0;
}
