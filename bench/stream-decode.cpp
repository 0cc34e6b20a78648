// Decodes every type-1 and type-2 stream in a folder, once, for counting
// instructions per decoded byte under callgrind (tools/count-instructions.sh):
// the streams are written beforehand by stream_write, so the count holds
// the decoders alone. Prints the bytes decoded per type.
//
// Usage: stream_decode STREAM_FOLDER
#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stream_decode STREAM_FOLDER\n");
        return 2;
    }
    memoryInit(kMemoryMaximum, 0);
    Cmp2State* state = cmp2StateCreate();
    DIR* dir = opendir(argv[1]);
    if (dir == nullptr) return 1;
    unsigned long long decoded[2] = {0, 0};
    while (dirent* e = readdir(dir)) {
        const std::string path = std::string(argv[1]) + "/" + e->d_name;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr || e->d_name[0] == '.') {
            if (f) std::fclose(f);
            continue;
        }
        std::vector<uint8_t> in;
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) in.insert(in.end(), chunk, chunk + n);
        std::fclose(f);
        const uint32_t length = uint32_t(in.size());
        const bool type2 = cmp2Check(in.data(), length);
        uint32_t size = 0;
        if (!(type2 ? cmp2Size(in.data(), length, &size) : cmp1Size(in.data(), length, &size))) continue;
        std::vector<uint8_t> out(size);
        const int ok = type2 ? cmp2DecompressWith(state, in.data(), length, out.data(), size)
                             : cmp1Decompress(in.data(), length, out.data(), size);
        if (ok != 1) {
            std::fprintf(stderr, "stream_decode: %s does not decode\n", path.c_str());
            return 1;
        }
        decoded[type2 ? 1 : 0] += size;
    }
    closedir(dir);
    std::printf("type1 %llu bytes\ntype2 %llu bytes\n", decoded[0], decoded[1]);
    cmp2StateDestroy(&state);
    return 0;
}
