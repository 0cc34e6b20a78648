// The archive reader on an arbitrary file: open it, walk the directory,
// size and read every entry (stored bytes and decoded content), ask for a
// few names, then reopen and read everything in stored order so that turbo
// reading runs too. Nothing may crash, leak or end in a fatal report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/core.h"
#include "ffs/ffs.h"

namespace {

constexpr int32_t kLargestRead = 1 << 20;

const std::string& scratchPath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("kestrel-fuzz-reader-" + std::to_string(getpid()) + ".bin"))
            .string();
    return path;
}

void readDecoded(uint32_t crc, int32_t size) {
    if (size <= 0 || size > kLargestRead) return;
    void* buffer = std::malloc(size_t(size));  // exact size: an overrun is caught
    ffsReadFileCrc(crc, buffer, size);
    std::free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchPath();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const int32_t blocksBefore = memoryStatistics().allocationCount;

    std::vector<uint32_t> crcs;
    std::vector<int32_t> sizes;
    if (ffsOpen(path.c_str())) {
        for (uint32_t i = 0; i < ffsEntryCount() && i < 256; ++i) {
            uint32_t crc = 0, offset = 0, stored = 0;
            int32_t decoded = 0;
            ffsEntryAt(i, &crc, &offset);
            if (ffsEntryInfo(crc, &stored, &decoded)) {
                if (stored <= uint32_t(kLargestRead)) {
                    void* raw = std::malloc(stored);
                    ffsReadStored(crc, raw, stored);
                    std::free(raw);
                }
                readDecoded(crc, decoded);
                readDecoded(crc, decoded - 1);  // a wrong size is refused
            }
            crcs.push_back(crc);
            sizes.push_back(decoded);
        }
        for (const char* name : {"install.dat", "uninst.exe", "INSTALL.DAT"}) {
            int32_t n = 0;
            if (ffsFileSize(name, &n) && n <= kLargestRead) {
                void* buffer = std::malloc(size_t(n));
                ffsReadFile(name, buffer, n);
                std::free(buffer);
            }
        }
    }
    ffsClose();

    // Again, in stored order without size queries: the turbo path.
    if (ffsOpen(path.c_str())) {
        for (size_t i = 0; i < crcs.size(); ++i) readDecoded(crcs[i], sizes[i]);
    }
    ffsClose();

    if (memoryStatistics().allocationCount != blocksBefore) {
        std::fprintf(stderr, "tracked blocks left allocated\n");
        std::abort();
    }
    return 0;
}
