// Encoders and decoders of both entry types side by side with the peers a
// user would pick instead: zlib (deflate level 9, inflate) and xz (LZMA
// preset 6, the xz default with its CRC-64 check), over a corpus of the
// files an installer carries. One benchmark per (operation, codec, kind of
// file); each iteration handles every file of that kind, from memory to
// memory. Speeds are in MB/s of the original (decoded) data for encoding
// and decoding alike, so they compare directly.
//
// Usage: codec_bench CORPUS_FOLDER [Google Benchmark options]
// The corpus folder holds one subfolder per kind (bench/make-corpus.sh).
// After the benchmark's own output comes a summary table: size ratios per
// kind and in total, speeds, and our speeds as ratios to each peer's.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/core.h"
#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoded forms stay empty until prepare() fills them; the decode benchmarks then only read
// them, so no encoding falls inside a decode timing. The name is the bare file name, without its
// kind's folder.
struct File {
    std::string name;
    Bytes data;
    Bytes type1, type2, zlib, xz;  // the encoded forms, made once
    size_t greedy = 0;             // type 2 with the greedy parse, for its size
};

// The byte count is the sum of the decoded sizes of the files listed here. Every speed is computed
// from it, so it must change together with the list.
struct Kind {
    std::string name;
    std::vector<File> files;
    size_t bytes = 0;
};

// The order is fixed by printSummary(), which fills speed[0] to speed[3] from this array and
// prints them under headings written out by hand. A new or moved codec needs changes there and in
// the three dispatch functions below.
const char* const kCodecs[] = {"type1", "type2", "zlib", "xz"};

Bytes zlibEncode(const Bytes& in) {
    // compressBound() gives the worst-case length, so incompressible input fits too. compress2()
    // then overwrites size with the length really used, and the buffer is cut to that.
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, in.data(), uLong(in.size()), 9) != Z_OK) std::abort();
    out.resize(size);
    return out;
}

// The caller must size the output to the exact original length. That size goes in as the capacity
// and comes back as the length produced, so a stream that ends early, though valid to zlib, is
// still refused by the comparison.
bool zlibDecode(const Bytes& in, Bytes& out) {
    uLongf size = uLongf(out.size());
    return uncompress(out.data(), &size, in.data(), uLong(in.size())) == Z_OK && size == out.size();
}

Bytes xzEncode(const Bytes& in) {
    Bytes out(lzma_stream_buffer_bound(in.size()));
    size_t used = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &used, out.size()) !=
        LZMA_OK) {
        std::abort();
    }
    out.resize(used);
    return out;
}

bool xzDecode(const Bytes& in, Bytes& out) {
    // The largest value amounts to no memory limit. It needs a variable because liblzma takes a
    // pointer and may write the required amount back.
    uint64_t limit = UINT64_MAX;
    size_t inPos = 0, outPos = 0;
    return lzma_stream_buffer_decode(&limit, 0, nullptr, in.data(), &inPos, in.size(), out.data(), &outPos,
                                     out.size()) == LZMA_OK &&
           outPos == out.size();
}

Bytes encode(const std::string& codec, const Bytes& in) {
    if (codec == "type1") return encodeType1(in.data(), in.size());
    if (codec == "type2") return encodeType2(in.data(), in.size());
    if (codec == "zlib") return zlibEncode(in);
    // Any name that is not one of the first three ends up at xz, here and in the two functions
    // below, so a misspelt codec would be measured as xz without an error.
    return xzEncode(in);
}

// Returns a reference into the file, valid as long as the file is, so that the timed decode loop
// copies no input.
const Bytes& encoded(const std::string& codec, const File& f) {
    return codec == "type1" ? f.type1 : codec == "type2" ? f.type2 : codec == "zlib" ? f.zlib : f.xz;
}

// The size of the output is the expected decoded length for all four codecs, so it must be set
// before the call. Lengths are narrowed to 32 bits for the first two, which bounds a corpus file
// to less than 4 GiB.
bool decode(const std::string& codec, const Bytes& in, Bytes& out) {
    if (codec == "type1") return cmp1Decompress(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size())) == 1;
    if (codec == "type2") return cmp2Decompress(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size())) == 1;
    if (codec == "zlib") return zlibDecode(in, out);
    return xzDecode(in, out);
}

std::vector<Kind> loadCorpus(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<Kind> kinds;
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.is_directory()) dirs.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting here and below keeps the benchmarks and
    // table rows in the same order from run to run.
    std::sort(dirs.begin(), dirs.end());
    for (const fs::path& dir : dirs) {
        Kind kind;
        kind.name = dir.filename().string();
        std::vector<fs::path> paths;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.is_regular_file()) paths.push_back(e.path());
        }
        std::sort(paths.begin(), paths.end());
        for (const fs::path& p : paths) {
            std::ifstream in(p, std::ios::binary);
            File f;
            f.name = p.filename().string();
            f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // A file that cannot be read also arrives here empty and is left out. With the check
            // on empty kinds below, this keeps the original size above zero wherever the summary
            // divides by it.
            if (f.data.empty()) continue;
            kind.bytes += f.data.size();
            kind.files.push_back(std::move(f));
        }
        if (!kind.files.empty()) kinds.push_back(std::move(kind));
    }
    return kinds;
}

// Encodes every file once and checks that every form decodes back.
void prepare(std::vector<Kind>& kinds) {
    for (Kind& kind : kinds) {
        for (File& f : kind.files) {
            f.type1 = encodeType1(f.data.data(), f.data.size());
            f.type2 = encodeType2(f.data.data(), f.data.size());
            // Only the length is kept: the greedy form is neither decoded nor timed, it just
            // supplies a column of the size table.
            f.greedy = encodeType2(f.data.data(), f.data.size(), Type2Parse::greedy).size();
            f.zlib = zlibEncode(f.data);
            f.xz = xzEncode(f.data);
            for (const char* codec : kCodecs) {
                Bytes back(f.data.size());
                if (!decode(codec, encoded(codec, f), back) || back != f.data) {
                    std::fprintf(stderr, "codec_bench: %s does not round-trip %s/%s\n", codec, kind.name.c_str(),
                                 f.name.c_str());
                    std::exit(1);
                }
            }
        }
    }
}

// Seconds per iteration of each benchmark, by name, as they are reported.
std::map<std::string, double> secondsOf;

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Aggregate rows, such as the mean over repetitions, are passed over. When a benchmark
            // is repeated, the last repetition overwrites the earlier ones.
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
                // The accumulated time covers all iterations: 2 s over 40 iterations stores 0.05 s
                // for one pass over the kind. The function name is the name as registered, without
                // the suffix that real-time measuring adds, so it equals what key() builds.
                secondsOf[r.run_name.function_name] = r.real_accumulated_time / double(r.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Registration and the summary's lookup must build the same string, for example
// "decode/zlib/text". The operation comes first because printSummary() recognises it by prefix.
std::string key(const std::string& op, const std::string& codec, const std::string& kind) {
    return op + "/" + codec + "/" + kind;
}

void registerAll(const std::vector<Kind>& kinds) {
    for (const std::string op : {"decode", "encode"}) {
        for (const Kind& kind : kinds) {
            for (const std::string codec : kCodecs) {
                // The benchmarks run long after this loop ends, so they hold a pointer rather than
                // a copy of the files. The vector of kinds must therefore stay alive and unchanged
                // until the run is over.
                const Kind* k = &kind;
                auto run = [k, op, codec](benchmark::State& state) {
                    size_t largest = 0;
                    for (const File& f : k->files) largest = std::max(largest, f.data.size());
                    // Sized once for the largest file, outside the timed loop, so the resize
                    // before each decode never allocates.
                    Bytes out(largest);
                    for (auto _ : state) {
                        for (const File& f : k->files) {
                            if (op == "decode") {
                                out.resize(f.data.size());
                                if (!decode(codec, encoded(codec, f), out)) state.SkipWithError("decode failed");
                                benchmark::DoNotOptimize(out.data());
                            } else {
                                Bytes e = encode(codec, f.data);
                                benchmark::DoNotOptimize(e.data());
                            }
                        }
                    }
                    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k->bytes));
                };
                benchmark::RegisterBenchmark(key(op, codec, kind.name).c_str(), run)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
}

// ---- The summary -----------------------------------------------------------

struct Sizes {
    size_t original = 0, type1 = 0, type2 = 0, greedy = 0, best = 0, zlib = 0, xz = 0;
    void add(const File& f) {
        original += f.data.size();
        type1 += f.type1.size();
        type2 += f.type2.size();
        greedy += f.greedy;
        // The choice is made file by file, so the sum can be below every single column. Two files
        // of 100 bytes with type 1 at 60 and 40 and type 2 at 50 and 55 give 50 + 40 = 90, against
        // 100 and 105.
        best += std::min({f.type1.size(), f.type2.size(), f.data.size()});
        zlib += f.zlib.size();
        xz += f.xz.size();
    }
};

double megabytesPerSecond(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

void printSummary(const std::vector<Kind>& kinds) {
    std::vector<std::pair<std::string, Sizes>> rows;
    Sizes total;
    for (const Kind& kind : kinds) {
        Sizes s;
        for (const File& f : kind.files) {
            s.add(f);
            // The total adds up bytes instead of averaging the ratios of the kinds, so large files
            // weigh more.
            total.add(f);
        }
        rows.push_back({kind.name + " (" + std::to_string(kind.files.size()) + ")", s});
    }
    rows.push_back({"total", total});

    std::printf("\nSize ratio (stored / original; best = smallest of type 1, type 2, plain per file)\n");
    std::printf("%-12s %10s %7s %7s %8s %7s %7s %7s\n", "kind", "bytes", "type1", "type2", "greedy2", "best", "zlib9",
                "xz6");
    for (const auto& [name, s] : rows) {
        double o = double(s.original);
        std::printf("%-12s %10zu %7.4f %7.4f %8.4f %7.4f %7.4f %7.4f\n", name.c_str(), s.original, s.type1 / o,
                    s.type2 / o, s.greedy / o, s.best / o, s.zlib / o, s.xz / o);
    }

    // Speeds per kind, and in total from the summed times.
    std::map<std::string, double> totalSeconds;
    for (const char* op : {"decode", "encode"}) {
        bool measured = false;
        // A benchmark filter can leave out a whole operation; its table is then skipped rather
        // than printed full of zeros.
        for (const auto& [name, seconds] : secondsOf) measured |= name.rfind(op, 0) == 0;
        if (!measured) continue;
        std::printf("\n%s speed, MB/s of original data, and ours / peer\n", op);
        std::printf("%-12s %8s %8s %8s %8s | %10s %10s %10s %10s\n", "kind", "type1", "type2", "zlib", "xz",
                    "t1/zlib", "t2/zlib", "t1/xz", "t2/xz");
        auto line = [&](const std::string& name, size_t bytes, const std::map<std::string, double>& seconds) {
            double speed[4];
            for (int c = 0; c < 4; ++c) {
                auto it = seconds.find(kCodecs[c]);
                speed[c] = it == seconds.end() ? 0 : megabytesPerSecond(bytes, it->second);
            }
            // A peer without a measured time has speed 0, and the ratio then prints as 0 instead
            // of dividing by it.
            auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
            std::printf("%-12s %8.1f %8.1f %8.1f %8.1f | %10.3f %10.3f %10.3f %10.3f\n", name.c_str(), speed[0],
                        speed[1], speed[2], speed[3], ratio(speed[0], speed[2]), ratio(speed[1], speed[2]),
                        ratio(speed[0], speed[3]), ratio(speed[1], speed[3]));
        };
        // Times are summed per codec and the total line divides the corpus size by them. Two kinds
        // of 10 MB taking 0.1 s and 0.4 s give 20 / 0.5 = 40 MB/s, not the 62.5 that averaging 100
        // and 25 would.
        std::map<std::string, double> sums;
        for (const Kind& kind : kinds) {
            std::map<std::string, double> seconds;
            for (const char* codec : kCodecs) {
                auto it = secondsOf.find(key(op, codec, kind.name));
                if (it == secondsOf.end()) continue;
                seconds[codec] = it->second;
                sums[codec] += it->second;
            }
            line(kind.name, kind.bytes, seconds);
        }
        line("total", total.original, sums);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: codec_bench CORPUS_FOLDER [benchmark options]\n");
        return 2;
    }
    std::string folder = argv[1];
    // Drops the folder from the arguments while keeping the program name first, as the benchmark
    // library expects: {program, corpus, option} with a count of 3 becomes {program, option} with
    // 2.
    argv[1] = argv[0];
    --argc;
    ++argv;
    memoryInit(kMemoryMaximum, 0);
    cmp2Create();
    std::vector<Kind> kinds = loadCorpus(folder);
    if (kinds.empty()) {
        std::fprintf(stderr, "codec_bench: no files in %s\n", folder.c_str());
        return 1;
    }
    // Must come before the run, since the decode benchmarks read the encoded forms made here. A
    // codec that fails to round-trip ends the program before anything is timed.
    prepare(kinds);
    registerAll(kinds);
    benchmark::Initialize(&argc, argv);
    // Colour and tabular layout are used only when standard output is a terminal, so redirected
    // output holds no colour codes.
    RecordingReporter reporter(isatty(1) ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(kinds);
    cmp2Destroy();
    return 0;
}
