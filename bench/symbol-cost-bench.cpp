// The type-2 encoder's share of decoding time: the corpus is encoded with
// several per-symbol costs of the optimal parse (ffspack --fewer-symbols=N)
// and with the greedy parse, and each set of streams is decoded by the
// decoder as this tree builds it (in the win32 tree: the objects the setup
// program ships, run under Wine). Every round decodes the whole corpus once
// per setting, the order of the settings turning from round to round; the
// medians are printed with the stored size, the symbols sent and the
// decoding speed, each as a ratio to the default parse.
//
// Usage: symbol_cost_bench CORPUS_FOLDER [ROUNDS [COST...]]
// The corpus folder holds one subfolder per kind of file (bench/make-corpus.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/core.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Setting {
    std::string name;
    Type2Options options;
    std::vector<Bytes> streams;  // one per corpus file
    size_t stored = 0;
    Type2Symbols symbols;
    double encodeSeconds = 0;
    std::vector<double> decodeSeconds;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every file one folder below `folder`, in path order.
std::vector<Bytes> loadCorpus(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> paths;
    for (const auto& kind : fs::directory_iterator(folder)) {
        if (!kind.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(kind.path())) {
            if (file.is_regular_file()) paths.push_back(file.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Bytes> files;
    for (const fs::path& p : paths) {
        std::ifstream in(p, std::ios::binary);
        Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!data.empty()) files.push_back(std::move(data));
    }
    return files;
}

bool decodeAll(Cmp2State* state, const Setting& s, const std::vector<Bytes>& files, Bytes& out) {
    for (size_t f = 0; f < files.size(); ++f) {
        out.resize(files[f].size());
        if (cmp2DecompressWith(state, s.streams[f].data(), uint32_t(s.streams[f].size()), out.data(),
                               uint32_t(out.size())) != 1) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: symbol_cost_bench CORPUS_FOLDER [ROUNDS [COST...]]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::vector<int> costs;
    for (int a = 3; a < argc; ++a) costs.push_back(std::atoi(argv[a]));
    if (costs.empty()) costs = {0, 2, 4, 8, 16, 32};
    memoryInit(kMemoryMaximum, 0);
    const std::vector<Bytes> files = loadCorpus(argv[1]);
    if (files.empty()) {
        std::fprintf(stderr, "symbol_cost_bench: no files in %s\n", argv[1]);
        return 1;
    }
    size_t corpusBytes = 0;
    for (const Bytes& f : files) corpusBytes += f.size();

    std::vector<Setting> settings;
    for (int cost : costs) {
        Setting s;
        s.name = "cost " + std::to_string(cost);
        s.options.symbolCost = cost;
        settings.push_back(s);
    }
    Setting greedy;
    greedy.name = "greedy";
    greedy.options.parse = Type2Parse::greedy;
    settings.push_back(greedy);

    Cmp2State* state = cmp2StateCreate();
    Bytes out;
    for (Setting& s : settings) {
        const double start = now();
        for (const Bytes& f : files) s.streams.push_back(encodeType2(f.data(), f.size(), s.options));
        s.encodeSeconds = now() - start;
        for (size_t f = 0; f < files.size(); ++f) {
            Type2Symbols counted;
            out.resize(files[f].size());
            if (!countType2Symbols(s.streams[f].data(), s.streams[f].size(), &counted) ||
                cmp2DecompressWith(state, s.streams[f].data(), uint32_t(s.streams[f].size()), out.data(),
                                   uint32_t(out.size())) != 1 ||
                out != files[f]) {
                std::fprintf(stderr, "symbol_cost_bench: %s does not round-trip file %zu\n", s.name.c_str(), f);
                return 1;
            }
            s.stored += s.streams[f].size();
            s.symbols.literals += counted.literals;
            s.symbols.matches += counted.matches;
        }
    }

    for (int r = 0; r < rounds; ++r) {
        for (size_t step = 0; step < settings.size(); ++step) {
            Setting& s = settings[(r + step) % settings.size()];
            const double start = now();
            if (!decodeAll(state, s, files, out)) return 1;
            s.decodeSeconds.push_back(now() - start);
        }
    }

    std::printf("type-2 parse settings, %zu files, %zu bytes, decode median of %d interleaved rounds (%zu-bit)\n",
                files.size(), corpusBytes, rounds, sizeof(void*) * 8);
    std::printf("%-8s %10s %7s %7s %10s %9s %9s %7s %7s %9s\n", "setting", "stored", "ratio", "size", "symbols",
                "literals", "matches", "symbols", "decode", "decode");
    std::printf("%-8s %10s %7s %7s %10s %9s %9s %7s %7s %9s\n", "", "bytes", "", "/first", "", "", "", "/first",
                "MB/s", "/first");
    const Setting& base = settings.front();
    const double baseSpeed = corpusBytes / 1e6 / median(base.decodeSeconds);
    for (const Setting& s : settings) {
        const double speed = corpusBytes / 1e6 / median(s.decodeSeconds);
        std::printf("%-8s %10zu %7.4f %7.4f %10llu %9llu %9llu %7.4f %7.1f %9.3f   (encode %.1f MB/s)\n",
                    s.name.c_str(), s.stored, double(s.stored) / corpusBytes, double(s.stored) / base.stored,
                    static_cast<unsigned long long>(s.symbols.total()),
                    static_cast<unsigned long long>(s.symbols.literals),
                    static_cast<unsigned long long>(s.symbols.matches),
                    double(s.symbols.total()) / double(base.symbols.total()), speed, speed / baseSpeed,
                    corpusBytes / 1e6 / s.encodeSeconds);
    }
    cmp2StateDestroy(&state);
    return 0;
}
