// The decoders as the setup program ships them: this program is built in
// the 32-bit Windows tree and links the very kestrel_ffs library (same
// objects, same flags) that install.exe links, and runs under Wine. It
// decodes the benchmark corpus with our type-2 and type-1 decoders, with the
// type-2 decoder of commit e093cac (previous-cmp2.cpp, the yardstick) and
// with zlib's inflate, and with each of our types in pieces too, through
// the buffers the archive reader gives them, in the same run: every round
// times each codec over the whole corpus, the order of the codecs turning
// from round to round, and the medians are reported with our speeds as
// ratios to zlib's and the type-2 speed as a ratio to the yardstick's. Then
// the corpus is read out of an archive in order, as INSTALL reads it, with
// the usual read and with 1 to 8 workers decoding ahead.
//
// Usage: decode_bench_win32 CORPUS_FOLDER [ROUNDS [TYPE3_FOLDER]]
// The corpus folder holds one subfolder per kind of file (bench/make-corpus.sh).
// TYPE3_FOLDER holds the same files as type-3 (LZMA) streams, made on the
// host (tools/bench.sh: this tree has no type-3 encoder); with it the type-3
// decoder joins the rounds.
#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs-cmp3/ffs-cmp3.h"
#include "ffs/ffs-ahead.h"
#include "ffs/ffs.h"
#include "ffs-writer/ffs-writer.h"
#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "previous-cmp2.h"

#if KESTREL_BENCH_CANDIDATE
namespace candidate_cmp2 {
int cmp2Create();
int cmp2Decompress(const void* input, uint32_t inputLength, void* output, uint32_t outputLength);
}  // namespace candidate_cmp2
#endif

namespace {

using Bytes = std::vector<uint8_t>;

struct File {
    std::string name;
    Bytes data, type1, type2, zlib, type3;
};

std::vector<File> files;
size_t corpusBytes = 0;

bool readWhole(const std::string& path, Bytes& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// Every file one folder below `folder`, in name order.
void loadCorpus(const std::string& folder) {
    std::vector<std::string> paths;
    WIN32_FIND_DATAA kind;
    HANDLE k = FindFirstFileA((folder + "\\*").c_str(), &kind);
    if (k == INVALID_HANDLE_VALUE) return;
    do {
        if (!(kind.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || kind.cFileName[0] == '.') continue;
        const std::string sub = folder + "\\" + kind.cFileName;
        WIN32_FIND_DATAA file;
        HANDLE f = FindFirstFileA((sub + "\\*").c_str(), &file);
        if (f == INVALID_HANDLE_VALUE) continue;
        do {
            if (!(file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) paths.push_back(sub + "\\" + file.cFileName);
        } while (FindNextFileA(f, &file));
        FindClose(f);
    } while (FindNextFileA(k, &kind));
    FindClose(k);
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths) {
        File f;
        f.name = p;
        if (!readWhole(p, f.data) || f.data.empty()) continue;
        corpusBytes += f.data.size();
        files.push_back(std::move(f));
    }
}

enum Codec {
    kType2,
    kType1,
    kZlib,
    kType3,
    kPrevious2,
    kType1Pieces,
    kType2Pieces,
    kType3Pieces,
#if KESTREL_BENCH_CANDIDATE
    kCandidate2,
#endif
    kCodecCount
};
const char* const kCodecNames[kCodecCount] = {"type2", "type1", "zlib", "type3", "type2-e093cac",
                                              "type1-pieces", "type2-pieces", "type3-pieces",
#if KESTREL_BENCH_CANDIDATE
                                              "type2-candidate",
#endif
};

// A decode in pieces as the reader makes it: the stored bytes a piece at a
// time from memory, the decoded ones copied out of the window.
struct PieceStream {
    const Bytes* stored;
    size_t read;
    uint8_t* out;
};

uint32_t readFromMemory(void* context, uint8_t* buffer, uint32_t capacity) {
    PieceStream& s = *static_cast<PieceStream*>(context);
    const size_t n = std::min(size_t(capacity), s.stored->size() - s.read);
    std::memcpy(buffer, s.stored->data() + s.read, n);
    s.read += n;
    return uint32_t(n);
}

int copyOut(void* context, const uint8_t* bytes, uint32_t length) {
    PieceStream& s = *static_cast<PieceStream*>(context);
    std::memcpy(s.out, bytes, length);
    s.out += length;
    return 1;
}

// The windows are the reader's: types 1 and 2 a piece and its history,
// type 3 its history (at least a piece, at most the file).
bool decodePieces(Codec codec, const Bytes& stored, Bytes& out) {
    static Bytes input(kFfsPieceSize), window(kCmp3HistoryMost);
    static Cmp2State* state = cmp2StateCreate();
    static Cmp3State state3;
    PieceStream s{&stored, 0, out.data()};
    uint32_t windowSize = kFfsPieceSize + kFfsPieceHistory;
    if (codec == kType3Pieces) {
        windowSize = std::max((cmp3History(stored.data(), uint32_t(stored.size())) + 15) & ~15u, kFfsPieceSize);
        windowSize = std::min(windowSize, uint32_t(out.size()));
    }
    FfsPieces pieces{readFromMemory, copyOut, &s, input.data(), uint32_t(input.size()), window.data(), windowSize};
    const int ok = codec == kType1Pieces   ? cmp1DecompressPieces(&pieces, uint32_t(out.size()))
                   : codec == kType2Pieces ? cmp2DecompressPieces(state, &pieces, uint32_t(out.size()))
                                           : cmp3DecompressPieces(&state3, &pieces, uint32_t(out.size()));
    return ok == 1 && s.out == out.data() + out.size();
}

bool decode(Codec codec, const File& f, Bytes& out) {
    out.resize(f.data.size());
    switch (codec) {
        case kType1Pieces:
            return decodePieces(codec, f.type1, out);
        case kType2Pieces:
            return decodePieces(codec, f.type2, out);
        case kType3Pieces:
            return decodePieces(codec, f.type3, out);
        case kType2:
            return cmp2Decompress(f.type2.data(), uint32_t(f.type2.size()), out.data(), uint32_t(out.size())) == 1;
        case kType1:
            return cmp1Decompress(f.type1.data(), uint32_t(f.type1.size()), out.data(), uint32_t(out.size())) == 1;
        case kType3: {
            static Cmp3State state;
            return cmp3Decompress(&state, f.type3.data(), uint32_t(f.type3.size()), out.data(), uint32_t(out.size())) == 1;
        }
        case kPrevious2:
            return previous_cmp2::cmp2Decompress(f.type2.data(), uint32_t(f.type2.size()), out.data(),
                                                 uint32_t(out.size())) == 1;
#if KESTREL_BENCH_CANDIDATE
        case kCandidate2:
            return candidate_cmp2::cmp2Decompress(f.type2.data(), uint32_t(f.type2.size()), out.data(),
                                                  uint32_t(out.size())) == 1;
#endif
        default: {
            uLongf size = uLongf(out.size());
            return uncompress(out.data(), &size, f.zlib.data(), uLong(f.zlib.size())) == Z_OK && size == out.size();
        }
    }
}

double now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every corpus file read out of an archive in order, as INSTALL reads
// them: the usual read (threads 0), or decoded ahead by that many workers.
void readArchive(int threads) {
    if (threads > 0) ffsAheadBegin(threads);
    size_t announced = 0;
    for (const File& f : files) {
        while (threads > 0 && announced < files.size() && ffsAheadQueue(files[announced].name.c_str())) ++announced;
        uint8_t* bytes = nullptr;
        int32_t size = 0;
        if (threads == 0 || !ffsAheadTake(f.name.c_str(), &bytes, &size)) {
            ffsFileSize(f.name.c_str(), &size);
            bytes = static_cast<uint8_t*>(MEMORY_ALLOC(size));
            ffsReadFile(f.name.c_str(), bytes, size);
        }
        MEMORY_FREE(&bytes, size);
    }
    if (threads > 0) ffsAheadEnd();
}

// The archive of the corpus's type-2 streams in a temporary file, opened.
bool openArchive(std::string& path) {
    std::vector<ArchiveEntry> entries;
    for (const File& f : files) entries.push_back({f.name, f.type2, StoredKind::type2});
    Bytes archive;
    std::string error;
    if (!writeArchive({}, entries, kArchiveDefaultFlags, archive, error)) return false;
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    path = std::string(folder) + "decode-bench-archive.ffs";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(archive.data(), 1, archive.size(), f);
    std::fclose(f);
    return ffsOpen(path.c_str()) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_bench_win32 CORPUS_FOLDER [ROUNDS [TYPE3_FOLDER]]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    memoryInit(kMemoryMaximum, 0);
    cmp2Create();
    previous_cmp2::cmp2Create();
#if KESTREL_BENCH_CANDIDATE
    candidate_cmp2::cmp2Create();
#endif
    loadCorpus(argv[1]);
    if (files.empty()) {
        std::fprintf(stderr, "decode_bench_win32: no files in %s\n", argv[1]);
        return 1;
    }
    const bool haveType3 = argc > 3;
    const std::string corpusFolder = argv[1];
    Bytes out;
    for (File& f : files) {
        if (haveType3 && !readWhole(std::string(argv[3]) + f.name.substr(corpusFolder.size()), f.type3)) {
            std::fprintf(stderr, "decode_bench_win32: no type-3 stream of %s in %s\n", f.name.c_str(), argv[3]);
            return 1;
        }
        f.type1 = encodeType1(f.data.data(), f.data.size());
        f.type2 = encodeType2(f.data.data(), f.data.size());
        uLongf size = compressBound(uLong(f.data.size()));
        f.zlib.resize(size);
        if (compress2(f.zlib.data(), &size, f.data.data(), uLong(f.data.size()), 9) != Z_OK) return 1;
        f.zlib.resize(size);
        for (int c = 0; c < kCodecCount; ++c) {
            if ((c == kType3 || c == kType3Pieces) && !haveType3) continue;
            if (!decode(Codec(c), f, out) || out != f.data) {
                std::fprintf(stderr, "decode_bench_win32: %s does not round-trip %s\n", kCodecNames[c], f.name.c_str());
                return 1;
            }
        }
    }

    std::vector<double> seconds[kCodecCount];
    for (int r = 0; r < rounds; ++r) {
        for (int step = 0; step < kCodecCount; ++step) {
            const Codec c = Codec((r + step) % kCodecCount);
            if ((c == kType3 || c == kType3Pieces) && !haveType3) continue;
            const double start = now();
            for (const File& f : files) decode(c, f, out);
            seconds[c].push_back(now() - start);
        }
    }
    double speed[kCodecCount];
    std::printf("i686 decoders as shipped, %zu files, %zu bytes, median of %d interleaved rounds\n", files.size(),
                corpusBytes, rounds);
    for (int c = 0; c < kCodecCount; ++c) speed[c] = seconds[c].empty() ? 0 : corpusBytes / 1e6 / median(seconds[c]);
    for (int c = 0; c < kCodecCount; ++c) {
        if (seconds[c].empty()) continue;
        std::printf("  %-15s %8.1f MB/s  /zlib %.3f\n", kCodecNames[c], speed[c], speed[c] / speed[kZlib]);
    }
    std::printf("  type2/zlib %.3f   type1/zlib %.3f   type2/type2-e093cac %.2f\n", speed[kType2] / speed[kZlib],
                speed[kType1] / speed[kZlib], speed[kType2] / speed[kPrevious2]);
    if (haveType3) {
        size_t type3Bytes = 0;
        for (const File& f : files) type3Bytes += f.type3.size();
        std::printf("  type3/zlib %.3f   type3/type2 %.3f   (type-3 streams %zu bytes)\n", speed[kType3] / speed[kZlib],
                    speed[kType3] / speed[kType2], type3Bytes);
    }

    // Reading the archive ahead, as INSTALL does, with 0 (the usual read)
    // to 8 workers; the machine's processors bound what can show.
    std::string archivePath;
    if (!openArchive(archivePath)) {
        std::fprintf(stderr, "decode_bench_win32: cannot write the archive\n");
        return 1;
    }
    const int threadCounts[] = {0, 1, 2, 4, 8};
    std::vector<double> readSeconds[5];
    for (int r = 0; r < rounds; ++r) {
        for (int step = 0; step < 5; ++step) {
            const int t = (r + step) % 5;
            const double start = now();
            readArchive(threadCounts[t]);
            readSeconds[t].push_back(now() - start);
        }
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    std::printf("archive read in order (type 2), %lu processors: MB/s and speed-up over the usual read\n",
                static_cast<unsigned long>(info.dwNumberOfProcessors));
    const double usual = median(readSeconds[0]);
    for (int t = 0; t < 5; ++t) {
        const double m = median(readSeconds[t]);
        std::printf("  %d workers %8.1f MB/s  %.2fx\n", threadCounts[t], corpusBytes / 1e6 / m, usual / m);
    }
    ffsClose();
    DeleteFileA(archivePath.c_str());
    cmp2Destroy();
    previous_cmp2::cmp2Destroy();
    return 0;
}
