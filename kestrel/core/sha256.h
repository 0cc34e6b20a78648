// SHA-256 (FIPS 180-4): the digest that vouches for the installation
// record. Portable, no allocation, no state outside the caller's context.
// Checked against the published test vectors (tests/unit/core/sha256_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha256Size = 32;
constexpr size_t kSha256TextSize = 2 * kSha256Size + 1;  // hex digits and a terminator

struct Sha256 {
    uint32_t state[8];
    uint64_t length;     // bytes taken so far
    uint8_t block[64];   // the block being filled
    uint32_t filled;     // bytes of it in use, always below 64
};

void sha256Start(Sha256* context);
void sha256Add(Sha256* context, const void* bytes, size_t length);
// Writes the digest and leaves the context spent (start it again to reuse).
void sha256Finish(Sha256* context, uint8_t (&digest)[kSha256Size]);
// The digest of bytes[0, length) in one call.
void sha256(const void* bytes, size_t length, uint8_t (&digest)[kSha256Size]);
// The digest as 64 lower-case hex digits and a terminator.
void sha256Text(const uint8_t (&digest)[kSha256Size], char (&text)[kSha256TextSize]);
