// Writes the type-1 and type-2 streams of every corpus file into a folder,
// for stream_decode: NAME.t1 and NAME.t2, NAME being KIND-FILE. SYMBOL_COST
// is the type-2 parse's per-symbol cost (ffspack --fewer-symbols=N), 0 unless
// given.
//
// Usage: stream_write CORPUS_FOLDER STREAM_FOLDER [SYMBOL_COST]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: stream_write CORPUS_FOLDER STREAM_FOLDER [SYMBOL_COST]\n");
        return 2;
    }
    Type2Options type2;
    type2.symbolCost = argc == 4 ? std::atoi(argv[3]) : 0;
    namespace fs = std::filesystem;
    fs::create_directories(argv[2]);
    for (const auto& kind : fs::directory_iterator(argv[1])) {
        if (!kind.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(kind.path())) {
            std::ifstream in(file.path(), std::ios::binary);
            const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (data.empty()) continue;
            const std::string base = std::string(argv[2]) + "/" + kind.path().filename().string() + "-" +
                                     file.path().filename().string();
            const std::vector<uint8_t> streams[2] = {encodeType1(data.data(), data.size()),
                                                     encodeType2(data.data(), data.size(), type2)};
            for (int t = 0; t < 2; ++t) {
                std::ofstream out(base + (t ? ".t2" : ".t1"), std::ios::binary);
                out.write(reinterpret_cast<const char*>(streams[t].data()), std::streamsize(streams[t].size()));
            }
        }
    }
    return 0;
}
