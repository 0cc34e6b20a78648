// Inputs for the encoder tests, made by code: each kind of file an
// installer carries, in a few hundred kilobytes at most, plus buffers that
// end at a page nobody may touch, so a decoder that reads or writes past
// its buffer crashes the test instead of passing by luck.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/guarded-buffer.h"

namespace packertest {

using Bytes = std::vector<uint8_t>;

// Deterministic generator (xorshift), so every run tests the same bytes.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint32_t state_;
};

Bytes sampleText(size_t size, uint32_t seed);        // English-like prose with line breaks
Bytes sampleCode(size_t size, uint32_t seed);        // x86-like code, tables, strings and zero padding
Bytes sampleFont(size_t size, uint32_t seed);        // TrueType-like tables: offsets, glyph points
Bytes sampleAudio16(size_t samples, int channels, uint32_t seed);  // 16-bit PCM, quiet and smooth (steps mostly below 16), with noise
Bytes sampleImage24(int width, int height, uint32_t seed);         // BGR rows: gradients, a flat box, a noisy corner
Bytes sampleRandom(size_t size, uint32_t seed);
Bytes sampleRuns(size_t size, uint32_t seed);        // long runs and short repeated patterns
// The running test program's own file, a real executable of this tree: its
// first kOwnExecutableMost bytes (headers, code and data; the debug
// information of a sanitizer build would only make the tests slow).
constexpr size_t kOwnExecutableMost = 256 * 1024;
Bytes ownExecutable();

using testsupport::GuardedBuffer;

// An input handed to an encoder in pieces (`feed`, the encoders' source
// functions): at most `step` bytes per read (0: as many as asked); and a
// stream collected as an encoder hands it out (`collect`, their sinks).
struct Feed {
    const Bytes* data;
    size_t at = 0;
    size_t step = 0;
};
size_t feed(void* context, uint8_t* buffer, size_t capacity);
bool collect(void* context, const uint8_t* bytes, size_t length);

// Decodes a whole stream with the reader's decoders, from a guarded copy
// of the stream into a guarded buffer of exactly `size` bytes. Returns the
// decoder's result; `out` gets the decoded bytes.
int decodeType1(const Bytes& stream, size_t size, Bytes& out);
int decodeType2(const Bytes& stream, size_t size, Bytes& out);

// A fresh scratch folder for the test program (removed when it ends).
std::string scratchFile(const std::string& name);

// Writes `bytes` to `path` (a scratch file); true when all were written.
bool writeScratchFile(const std::string& path, const Bytes& bytes);

}  // namespace packertest
