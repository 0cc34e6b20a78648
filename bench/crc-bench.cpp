// CRC-32 and the integrity check: the core's crc32Continue (slices of
// eight) against zlib's crc32 over the same buffers in the same run, and
// what the check adds to installing: opening an installer with the record
// and reading every entry, against the same installer without one. The
// installer is made here: a program-like stub and a product of text and
// code-like files, stored as type-2 streams like a default build.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "ffs/ffs.h"
#include "ffs-writer/ffs-writer.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"

namespace {

std::vector<uint8_t> pseudoText(size_t n, uint32_t seed) {
    static const char* const words[] = {"the ", "setup ", "program ", "installs ", "files ", "into ", "a ",
                                        "folder ", "of ", "your ", "choice.\r\n", "and ", "shortcuts "};
    std::vector<uint8_t> out;
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 13];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> pseudoCode(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out[i] = (x & 3) == 0 ? uint8_t(x >> 8) : uint8_t(0x8B + (x >> 29));
    }
    return out;
}

// Kestrel's CRC and zlib's over 1 MiB, checked to agree.
void BM_Crc32Kestrel(benchmark::State& state) {
    const std::vector<uint8_t> data = pseudoCode(size_t(state.range(0)), 1);
    for (auto _ : state) benchmark::DoNotOptimize(crc32Continue(0, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
void BM_Crc32Zlib(benchmark::State& state) {
    const std::vector<uint8_t> data = pseudoCode(size_t(state.range(0)), 1);
    if (::crc32(0, data.data(), uInt(data.size())) != crc32Continue(0, data.data(), data.size())) {
        state.SkipWithError("the two CRCs differ");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(::crc32(0, data.data(), uInt(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Kestrel)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(64 << 10)->Arg(1 << 20);

struct Installer {
    std::string sealed, unsealed;
    std::vector<std::pair<std::string, int32_t>> entries;
};

// The installer in a temporary file, with and without its record.
const Installer& installer() {
    static Installer made;
    if (!made.sealed.empty()) return made;
    std::vector<ArchiveEntry> entries;
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } files[] = {{"install.dat", pseudoText(3000, 1)},    {"readme.txt", pseudoText(20000, 2)},
                 {"licence.txt", pseudoText(6000, 3)},   {"gadget.exe", pseudoCode(400000, 4)},
                 {"gadget.hlp", pseudoText(300000, 5)}, {"uninst.exe", pseudoCode(60000, 6)}};
    for (const auto& f : files) {
        entries.push_back({f.name, encodeType2(f.data.data(), f.data.size()), StoredKind::type2});
        made.entries.push_back({f.name, int32_t(f.data.size())});
    }
    std::vector<uint8_t> stub = pseudoCode(80000, 7), image;
    stub[0] = 'M', stub[1] = 'Z';
    std::string error;
    if (!writeArchive(stub, entries, kArchiveDefaultFlags, image, error)) return made;
    // An older tool's file: no record, no flag.
    const size_t start = archiveStartOf(image);
    std::vector<uint8_t> old(image.begin(), image.end() - 36);
    old[start + 12] &= uint8_t(~FFS_FLAG_INTEGRITY);
    for (int k = 0; k < 4; ++k) old.push_back(uint8_t(start >> (8 * k)));
    made.sealed = "crc-bench-sealed.exe";
    made.unsealed = "crc-bench-unsealed.exe";
    for (const auto& f : {std::make_pair(made.sealed, &image), std::make_pair(made.unsealed, &old)}) {
        std::FILE* out = std::fopen(f.first.c_str(), "wb");
        if (out) {
            std::fwrite(f.second->data(), 1, f.second->size(), out);
            std::fclose(out);
        }
    }
    return made;
}

// Opening (with the check when the file has a record) and reading every
// entry as the installer does: the check's share is the difference.
void BM_InstallReads(benchmark::State& state) {
    const Installer& in = installer();
    const std::string& path = state.range(0) ? in.sealed : in.unsealed;
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        if (!ffsOpen(path.c_str())) {
            state.SkipWithError("the installer does not open");
            break;
        }
        for (const auto& e : in.entries) ffsReadFile(e.first.c_str(), buffer.data(), e.second);
        ffsClose();
    }
    state.SetLabel(state.range(0) ? "with the integrity check" : "without a record");
}
void BM_OpenOnly(benchmark::State& state) {
    const Installer& in = installer();
    const std::string& path = state.range(0) ? in.sealed : in.unsealed;
    for (auto _ : state) {
        ffsOpen(path.c_str());
        ffsClose();
    }
    state.SetLabel(state.range(0) ? "with the integrity check" : "without a record");
}
BENCHMARK(BM_InstallReads)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenOnly)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    memoryInit(kMemoryMaximum, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::remove("crc-bench-sealed.exe");
    std::remove("crc-bench-unsealed.exe");
    return 0;
}
