/*
 * Supplies test data, decoding helpers and scratch files. The synthetic generators draw their
 * variation from a Random built on the caller's seed, so a test picks its data by kind, size and
 * seed. Those that take a byte size, apart from the purely random one, append whole pieces until
 * the size is reached and then cut the surplus. The decode helpers set up the memory layer on
 * first use and run the decoders on guarded buffers of exact size. Scratch files share one
 * directory per process, and two callbacks stream bytes out of a Feed and into a Bytes.
 */
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/core.h"
#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"

namespace packertest {

namespace {

void put16le(Bytes& b, int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// Negative values come out in two's complement, high byte first: -200 becomes FF 38.
void put16be(Bytes& b, int v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32be(Bytes& b, uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
}

// Draws from the caller's generator, so the words and the text built from them both follow from
// one seed. Each word has one to three syllables and is never empty, which sampleText relies on
// when it capitalises word[0]. Duplicates may occur.
std::vector<std::string> vocabulary(Random& r) {
    static const char* syllables[] = {"in", "stal", "la", "tion", "pro", "gram", "file", "set", "up", "the",
                                      "and", "of", "to", "soft", "ware", "li", "cen", "se", "you", "may",
                                      "dis", "tri", "bute", "copy", "right", "hold", "er", "ter", "ms", "con"};
    std::vector<std::string> words;
    for (int w = 0; w < 400; ++w) {
        std::string word;
        int parts = 1 + int(r.below(3));
        for (int p = 0; p < parts; ++p) word += syllables[r.below(std::size(syllables))];
        words.push_back(word);
    }
    return words;
}

}  // namespace

Bytes sampleText(size_t size, uint32_t seed) {
    Random r(seed);
    std::vector<std::string> words = vocabulary(r);
    Bytes out;
    size_t column = 0;
    bool sentenceStart = true;
    while (out.size() < size) {
        // Zipf-like choice: low ranks far more often.
        uint32_t a = r.below(uint32_t(words.size())), b = r.below(uint32_t(words.size()));
        // Squaring the smaller of two draws favours low ranks: draws 100 and 300 give 100 * 100 /
        // 400 = 25. The first word comes up whenever either draw is below 20, almost one time in
        // ten. The largest result is 399 * 399 / 400 = 398, so the index stays inside the list.
        std::string word = words[std::min(a, b) * std::min(a, b) / words.size()];
        // Subtracting 32 makes an ASCII capital; this holds because every syllable starts with a
        // lowercase letter.
        if (sentenceStart) word[0] = char(word[0] - 32);
        sentenceStart = false;
        uint32_t mark = r.below(20);
        if (mark == 0) word += ",";
        if (mark == 1) {
            word += ".";
            sentenceStart = true;
        }
        if (column + word.size() > 72) {
            out.push_back('\n');
            column = 0;
        } else if (column > 0) {
            out.push_back(' ');
            ++column;
        }
        out.insert(out.end(), word.begin(), word.end());
        column += word.size();
    }
    // The loop stops at or beyond the size, so the last word may be cut to give exactly the
    // requested length.
    out.resize(size);
    return out;
}

Bytes sampleCode(size_t size, uint32_t seed) {
    Random r(seed);
    static const Bytes idioms[] = {
        {0x55, 0x8B, 0xEC},              // push ebp; mov ebp, esp
        {0x83, 0xEC, 0x10},              // sub esp, 16
        {0x8B, 0x45, 0x08},              // mov eax, [ebp+8]
        {0x8B, 0x4D, 0x0C},              // mov ecx, [ebp+12]
        {0x89, 0x45, 0xFC},              // mov [ebp-4], eax
        {0x85, 0xC0, 0x74},              // test eax, eax; je
        {0x5D, 0xC3},                    // pop ebp; ret
        {0x33, 0xC0},                    // xor eax, eax
        {0x50}, {0x51}, {0x56}, {0x57},  // pushes
        {0xFF, 0x15},                    // call [import]
    };
    static const char* names[] = {"GetProcAddress", "LoadLibraryA", "CreateFileA", "ReadFile", "WriteFile",
                                  "CloseHandle", "RegOpenKeyExA", "MessageBoxA", "GetWindowTextA"};
    Bytes out;
    uint32_t base = 0x10001000;
    while (out.size() < size) {
        // Of 100 draws about 80 give an instruction idiom, 10 an import-like name, 7 an address
        // table and 3 padding. These are shares of pieces, not of bytes, since one padding piece
        // can be 512 bytes long.
        uint32_t what = r.below(100);
        if (what < 80) {
            const Bytes& idiom = idioms[r.below(std::size(idioms))];
            out.insert(out.end(), idiom.begin(), idiom.end());
            if (r.below(4) == 0) {  // call rel32 / an address nearby
                out.push_back(0xE8);
                // The value is stored as an absolute number from 0x10001000 to 0x10004FFF, low
                // byte first, so its last two bytes are always 00 10. The address tables below
                // share that ending, which gives a compressor partial matches.
                uint32_t target = base + r.below(0x4000);
                for (int k = 0; k < 4; ++k) out.push_back(uint8_t(target >> (8 * k)));
            } else if (r.below(3) == 0) {
                out.push_back(uint8_t(r.below(64)));
            }
        } else if (what < 90) {
            const char* n = names[r.below(std::size(names))];
            // The + 1 copies the terminating zero too, as in a real string table.
            out.insert(out.end(), n, n + std::strlen(n) + 1);
        } else if (what < 97) {
            for (int k = 0; k < 8; ++k) {  // a table of addresses
                uint32_t v = base + 0x100 * uint32_t(k) + r.below(16) * 4;
                for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (8 * b)));
            }
        } else {
            // Pads to the next multiple of 512: at 1000 bytes it adds 24. When the output already
            // sits on a boundary, a full 512 bytes are added, so the piece is never empty.
            size_t pad = 512 - out.size() % 512;  // section padding
            out.insert(out.end(), pad, r.below(2) ? 0x00 : 0xCC);
        }
    }
    out.resize(size);
    return out;
}

// Imitates the byte patterns of a font, not a loadable one: the glyph data starts right behind the
// 166-byte directory, whatever offsets the directory announces. A size below 166 returns only part
// of the directory.
Bytes sampleFont(size_t size, uint32_t seed) {
    Random r(seed);
    Bytes out;
    // Table directory: tag, checksum, offset, length, offsets increasing.
    static const char* tags[] = {"OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post"};
    put32be(out, 0x00010000);
    put16be(out, 10);
    uint32_t offset = 0x100;
    for (const char* t : tags) {
        out.insert(out.end(), t, t + 4);
        put32be(out, r.next());
        put32be(out, offset);
        uint32_t length = 0x200 + r.below(0x4000);
        put32be(out, length);
        // Rounds each length up to a multiple of 4 before adding it, so offsets stay aligned:
        // 0x201 advances by 0x204.
        offset += (length + 3) & ~3u;
    }
    // Glyphs: contours, bounding box, flags with repeats, coordinate deltas.
    while (out.size() < size) {
        int points = 4 + int(r.below(40));
        put16be(out, 1 + int(r.below(3)));
        for (int k = 0; k < 4; ++k) put16be(out, int(r.below(2048)) - 200);
        put16be(out, points - 1);
        put16be(out, 0);
        // A flag byte stands for one point unless bit 0x08 is set; then a count byte follows and
        // the pair covers count + 1 points. With repeat 3, two bytes describe four points.
        for (int p = 0; p < points;) {
            int repeat = int(r.below(4));
            out.push_back(r.below(2) ? 0x01 : 0x37);
            if (repeat > 1) {
                out.back() |= 0x08;
                out.push_back(uint8_t(repeat));
                p += repeat + 1;
            } else {
                ++p;
            }
        }
        for (int p = 0; p < 2 * points; ++p) {
            if (r.below(3) == 0) {
                put16be(out, int(r.below(600)) - 300);
            } else {
                out.push_back(uint8_t(r.below(120)));
            }
        }
        // The directory has an even length, so this keeps every glyph starting at an even offset.
        if (out.size() & 1) out.push_back(0);
    }
    out.resize(size);
    return out;
}

// Here the size counts samples per channel, so the result has samples * channels * 2 bytes, with
// the channels interleaved. The tones peak at 650 and the noise adds at most 2, so values fit 16
// bits without wrapping and the high bytes stay close to 00 or FF.
Bytes sampleAudio16(size_t samples, int channels, uint32_t seed) {
    Random r(seed);
    Bytes out;
    out.reserve(samples * channels * 2);
    const double rate = 22050.0;
    for (size_t n = 0; n < samples; ++n) {
        double t = double(n) / rate;
        double envelope = 0.5 + 0.5 * std::sin(2 * 3.14159265 * 0.7 * t);
        for (int c = 0; c < channels; ++c) {
            double v = envelope * (500 * std::sin(2 * 3.14159265 * (55.0 + 20 * c) * t) +
                                   150 * std::sin(2 * 3.14159265 * 110.0 * t + c));
            int noise = int(r.below(5)) - 2;
            put16le(out, int(std::lround(v)) + noise);
        }
    }
    return out;
}

Bytes sampleImage24(int width, int height, uint32_t seed) {
    Random r(seed);
    Bytes out;
    // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets a stride of
    // 16.
    const int stride = (width * 3 + 3) & ~3;
    out.reserve(size_t(stride) * height);
    for (int y = 0; y < height; ++y) {
        size_t rowStart = out.size();
        for (int x = 0; x < width; ++x) {
            // Blue by row, green one step a pixel (a gradient across).
            int b = 40 + y, g = (20 + x + y) & 0xFF, red = 10;
            bool box = x > width / 4 && x < width / 2 && y > height / 3 && y < height * 2 / 3;
            bool noisy = x > width * 3 / 4 && y < height / 4;
            if (box) {
                b = 230;
                g = 230;
                red = 240;
            }
            if (noisy) {
                b = int(r.below(256));
                g = int(r.below(256));
                red = int(r.below(256));
            }
            out.push_back(uint8_t(b));
            out.push_back(uint8_t(g));
            out.push_back(uint8_t(red));
        }
        while (out.size() - rowStart < size_t(stride)) out.push_back(0);
    }
    return out;
}

Bytes sampleRandom(size_t size, uint32_t seed) {
    Random r(seed);
    Bytes out(size);
    for (uint8_t& b : out) b = uint8_t(r.next() >> 24);
    return out;
}

// Mixes three pieces: runs of 1 to 3000 equal bytes, three quarters of them zeros; patterns of 2
// to 8 bytes repeated over up to 499 bytes, which invite overlapping copies at short distances;
// and up to 19 random bytes. The last two may add nothing, and the loop simply draws again.
Bytes sampleRuns(size_t size, uint32_t seed) {
    Random r(seed);
    Bytes out;
    while (out.size() < size) {
        uint32_t what = r.below(3);
        if (what == 0) {
            out.insert(out.end(), 1 + r.below(3000), uint8_t(r.below(4) ? 0 : r.next()));
        } else if (what == 1) {
            Bytes pattern(2 + r.below(7));
            for (uint8_t& b : pattern) b = uint8_t(r.next());
            size_t length = r.below(500);
            for (size_t k = 0; k < length; ++k) out.push_back(pattern[k % pattern.size()]);
        } else {
            for (uint32_t k = r.below(20); k > 0; --k) out.push_back(uint8_t(r.next()));
        }
    }
    out.resize(size);
    return out;
}

// Real machine code as input, so the bytes change with each build and tests must not expect fixed
// values. If the file cannot be opened the result is empty; a larger file is cut to
// kOwnExecutableMost.
Bytes ownExecutable() {
#if defined(_WIN32)
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::ifstream f(path, std::ios::binary);
#else
    std::ifstream f("/proc/self/exe", std::ios::binary);
#endif
    Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() > kOwnExecutableMost) bytes.resize(kOwnExecutableMost);
    return bytes;
}

// ---- Decoding through the reader's decoders --------------------------------

namespace {
void memoryReady() {
    static bool done = false;
    if (!done) {
        memoryInit(kMemoryMaximum, 0);
        done = true;
    }
}
}  // namespace

// Both buffers have exactly the length told to the decoder, so no spare room hides an access past
// the end. The output is copied to the caller even when decoding fails, so check the return value
// before using it.
int decodeType1(const Bytes& stream, size_t size, Bytes& out) {
    memoryReady();
    GuardedBuffer input(stream);
    GuardedBuffer output(size);
    int ok = cmp1Decompress(input.data(), uint32_t(input.size()), output.data(), uint32_t(size));
    out = output.bytes();
    return ok;
}

int decodeType2(const Bytes& stream, size_t size, Bytes& out) {
    memoryReady();
    GuardedBuffer input(stream);
    GuardedBuffer output(size);
    // cmp2Decompress is given no state argument, so it must run between this call and cmp2Destroy,
    // which follows on failure too.
    cmp2Create();
    int ok = cmp2Decompress(input.data(), uint32_t(input.size()), output.data(), uint32_t(size));
    cmp2Destroy();
    out = output.bytes();
    return ok;
}

// ---- Scratch files ---------------------------------------------------------

namespace {
struct Scratch {
    std::filesystem::path path;
    Scratch() {
#if defined(_WIN32)
        unsigned long id = GetCurrentProcessId();
#else
        unsigned long id = static_cast<unsigned long>(getpid());
#endif
        path = std::filesystem::temp_directory_path() / ("kestrel-packer-" + std::to_string(id));
        // Process ids are reused, so a directory left by an earlier run that ended without cleanup
        // may be in the way.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Scratch() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
}  // namespace

std::string scratchFile(const std::string& name) {
    // Created on the first call and removed at normal program exit. The same name gives the same
    // path each time, so a later test that writes it replaces the earlier file.
    static Scratch scratch;
    return (scratch.path / name).string();
}

bool writeScratchFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so the file is closed even after a short write. Its
    // result counts as well, because buffered bytes may only reach the disk, and fail, at that
    // point.
    return std::fclose(f) == 0 && written;
}

size_t feed(void* context, uint8_t* buffer, size_t capacity) {
    Feed& f = *static_cast<Feed*>(context);
    size_t n = std::min(capacity, f.data->size() - f.at);
    if (f.step) n = std::min(n, f.step);
    std::memcpy(buffer, f.data->data() + f.at, n);
    f.at += n;
    return n;
}

// The context must point to a Bytes. It always returns true, so this sink never asks the producer
// to stop.
bool collect(void* context, const uint8_t* bytes, size_t length) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + length);
    return true;
}

}  // namespace packertest
