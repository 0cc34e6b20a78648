// Helpers shared by the archive and decoder tests: buffers that end at a
// page nobody may touch (an over-read or over-write crashes the test), a
// most-significant-bit-first bit writer, a log capture, a scratch folder
// and a small archive builder with the layout of every part recorded so
// tests can damage exactly the byte they mean.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/guarded-buffer.h"
#include "support/log-capture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/core.h"
#include "ffs/ffs-format.h"

namespace ffstest {

using testsupport::GuardedBuffer;

// What a decoder made of a stream: its result and the whole output buffer.
struct DecodeResult {
    int ok;
    std::vector<uint8_t> output;
};

// Runs a decoder (cmp1Decompress or cmp2Decompress) with input and output
// both ending at a guard page; the output starts filled with 0xA5 so that
// bytes the decoder did not write are visible.
template <class Decoder>
DecodeResult decodeGuarded(Decoder decoder, const std::vector<uint8_t>& stream, uint32_t outputLength) {
    GuardedBuffer in(stream);
    GuardedBuffer out(outputLength);
    out.fill(0xA5);
    const int ok = decoder(in.data(), uint32_t(in.size()), out.data(), outputLength);
    return {ok, out.bytes()};
}

// Bits written most significant first, as the type-2 stream stores them.
class BitWriter {
public:
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) putBit((value >> i) & 1);
    }
    void putBit(uint32_t bit) {
        if (used_ == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= uint8_t(0x80 >> used_);
        used_ = (used_ + 1) & 7;
    }
    size_t bitCount() const { return bytes_.size() * 8 - (used_ ? 8 - used_ : 0); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

inline void putLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline uint32_t readLe32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}
inline void setLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
// A parts record (ffs/ffs-format.h) of the given size and parts.
inline std::vector<uint8_t> partsRecord(uint32_t size, const std::vector<FfsPart>& parts) {
    std::vector<uint8_t> r(kFfsPartsTag, kFfsPartsTag + kFfsTagSize);
    putLe32(r, size);
    putLe32(r, uint32_t(parts.size()));
    for (const FfsPart& p : parts) {
        putLe32(r, p.block);
        putLe32(r, p.offset);
        putLe32(r, p.length);
    }
    return r;
}
inline std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A scratch folder of its own for one test program, removed at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag) {
        namespace fs = std::filesystem;
        path_ = fs::temp_directory_path() / ("kestrel-" + tag + "-" + std::to_string(uniqueNumber()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    static unsigned long uniqueNumber() {
#if defined(_WIN32)
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(getpid());
#endif
    }
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());  // text-mode log on Windows
    return s;
}

// The shared capture of the log (tests/support), by this namespace's name.
using ::LogCapture;

// ---- A small archive builder (test-only) ---------------------------------

struct TestEntry {
    std::string name;
    std::vector<uint8_t> stored;
};

struct BuiltArchive {
    std::vector<uint8_t> bytes;
    uint32_t start = 0;                   // position of the tag
    std::vector<uint32_t> crcs;           // directory order
    std::vector<uint32_t> headerOffsets;  // absolute, directory order
    std::vector<size_t> entryIndex;       // directory slot -> index in the input list
    size_t directoryAt() const { return start + 16; }
};

inline uint32_t testNameCrc(const std::string& name, uint32_t flags) {
    std::string s = name;
    if (flags & 0x2)
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
    return crc32(s.data(), s.size());
}

// stub bytes, then the archive, then (when the stub is not empty) the trailer.
inline BuiltArchive buildArchive(const std::vector<TestEntry>& entries, uint32_t flags,
                                 const std::vector<uint8_t>& stub = {}, bool trailer = true) {
    BuiltArchive a;
    a.bytes = stub;
    a.start = uint32_t(stub.size());
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return testNameCrc(entries[x].name, flags) < testNameCrc(entries[y].name, flags);
    });
    const uint32_t count = uint32_t(entries.size());
    a.bytes.insert(a.bytes.end(), {'F', 'F', 'S', '!'});
    putLe32(a.bytes, count);
    putLe32(a.bytes, ~count);
    putLe32(a.bytes, flags);
    uint32_t at = a.start + 16 + 8 * count;
    for (size_t i : order) {
        const uint32_t crc = testNameCrc(entries[i].name, flags);
        putLe32(a.bytes, crc);
        putLe32(a.bytes, at);
        a.crcs.push_back(crc);
        a.headerOffsets.push_back(at);
        a.entryIndex.push_back(i);
        at += 8 + uint32_t(entries[i].stored.size());
    }
    for (size_t i : order) {
        putLe32(a.bytes, testNameCrc(entries[i].name, flags));
        putLe32(a.bytes, uint32_t(entries[i].stored.size()));
        a.bytes.insert(a.bytes.end(), entries[i].stored.begin(), entries[i].stored.end());
    }
    if (!stub.empty() && trailer) putLe32(a.bytes, a.start);
    return a;
}

// ---- The integrity record, written by hand (test-only) -------------------

// A stub that is a PE32 program as far as the headers go: "MZ", the PE
// header at 0x80, a PE32 optional header with 16 data directories; the
// rest is filler up to `size` bytes (at least 0x200).
inline std::vector<uint8_t> peStub(size_t size) {
    std::vector<uint8_t> s(std::max<size_t>(size, 0x200), 0xCC);
    std::fill(s.begin(), s.begin() + 0x200, uint8_t(0));
    s[0] = 'M', s[1] = 'Z';
    setLe32(s, 0x3C, 0x80);
    s[0x80] = 'P', s[0x81] = 'E';
    s[0x84] = 0x4C, s[0x85] = 0x01;                // i386
    s[0x94] = 0xE0;                                // optional header of 224 bytes
    s[0x98] = 0x0B, s[0x99] = 0x01;                // PE32
    setLe32(s, 0x98 + 64, 0x12345678);             // a checksum
    setLe32(s, 0x98 + 92, 16);                     // data directories
    return s;
}
constexpr size_t kPeStubChecksumAt = 0x98 + 64;
constexpr size_t kPeStubSecurityAt = 0x98 + 128;

// Adds padding to 8 bytes, the record and (behind a stub) the trailer to
// an archive built without a trailer, and sets the flag 0x8. `signedFields`
// lists the stub's bytes that signing changes (zeroed for that CRC).
inline void sealArchive(BuiltArchive& a, std::vector<size_t> signedFields = {}) {
    std::vector<uint8_t>& b = a.bytes;
    const size_t tail = 32 + (a.start ? 4 : 0);
    while ((b.size() + tail) % 8) b.push_back(0);
    setLe32(b, a.start + 12, uint32_t(b[a.start + 12]) | 0x8);
    const size_t headEnd = a.start + 16 + 8 * a.crcs.size();
    std::vector<uint8_t> masked(b.begin(), b.begin() + a.start);
    for (size_t at : signedFields) masked[at] = 0;
    std::vector<uint8_t> r = {'F', 'F', 'V', '!'};
    putLe32(r, 32);
    putLe32(r, a.start);
    putLe32(r, crc32(b.data(), a.start));
    putLe32(r, crc32(masked.data(), masked.size()));
    putLe32(r, crc32(b.data() + a.start, headEnd - a.start));
    putLe32(r, crc32(b.data() + headEnd, b.size() - headEnd));
    std::vector<uint8_t> trailer;
    if (a.start) putLe32(trailer, a.start);
    std::vector<uint8_t> covered = r;
    covered.insert(covered.end(), trailer.begin(), trailer.end());
    putLe32(r, crc32(covered.data(), covered.size()));
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), trailer.begin(), trailer.end());
}

// Signs a file as far as the layout goes: zero bytes to 8, a certificate
// table (its 8-byte header and `payload` bytes, padded to 8) named by the
// security directory, and a new checksum.
inline void signFile(std::vector<uint8_t>& b, size_t payload) {
    while (b.size() % 8) b.push_back(0);
    const size_t at = b.size();
    const size_t length = 8 + payload;
    putLe32(b, uint32_t(length));
    b.push_back(0x00), b.push_back(0x02), b.push_back(0x02), b.push_back(0x00);
    for (size_t k = 0; k < payload; ++k) b.push_back(uint8_t(k * 7));
    while (b.size() % 8) b.push_back(0);
    setLe32(b, kPeStubSecurityAt, uint32_t(at));
    setLe32(b, kPeStubSecurityAt + 4, uint32_t(b.size() - at));
    setLe32(b, kPeStubChecksumAt, 0x0BADF00D);
}

// ---- Type-1 streams --------------------------------------------------------

// A type-1 stream: tag, the size field, the opcode bytes as given.
inline std::vector<uint8_t> type1Stream(int32_t size, const std::vector<uint8_t>& opcodes) {
    std::vector<uint8_t> s = {'F', 'F', 'C', '!'};
    putLe32(s, uint32_t(size));
    s.insert(s.end(), opcodes.begin(), opcodes.end());
    return s;
}

}  // namespace ffstest
