// SHA-256, written from FIPS 180-4: eight 32-bit words of state, 64-byte
// blocks, 64 rounds each; the message padded with 0x80, zeros and its
// length in bits, big-endian.
#include "core/sha256.h"

#include <cstring>

namespace {

// Computes SHA-256 over input that may arrive in pieces of any size. sha256Start sets the state,
// sha256Add gathers bytes in the context's block and runs compress each time it fills, and
// sha256Finish feeds the padding and length through sha256Add before reading out the state.
// Everything carried between calls lives in the caller's context, so a context must be started
// before bytes are added.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31: with 0, the left shift would be by 32, which is undefined for a
// 32-bit word.
uint32_t rotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(uint32_t (&state)[8], const uint8_t* block) {
    uint32_t w[64];
    // The bytes are widened before shifting because a plain uint8_t promotes to signed int, where
    // a byte of 0x80 or more shifted by 24 reaches the sign bit.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    std::memcpy(v, state, sizeof v);
    for (int i = 0; i < 64; ++i) {
        const uint32_t e = v[4], a = v[0];
        const uint32_t t1 = v[7] + (rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25)) +
                            ((e & v[5]) ^ (~e & v[6])) + kRound[i] + w[i];
        const uint32_t t2 = (rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22)) +
                            ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
        // Shifting the eight words up by one must follow t1 and t2, which read the old values.
        // Afterwards v[4] holds the old v[3], ready for t1 to be added, and v[0] is overwritten.
        std::memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i) state[i] += v[i];
}

}  // namespace

void sha256Start(Sha256* context) {
    static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(context->state, kInitial, sizeof kInitial);
    context->length = 0;
    context->filled = 0;
}

void sha256Add(Sha256* context, const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    context->length += length;
    while (length > 0) {
        const size_t room = sizeof context->block - context->filled;
        const size_t n = length < room ? length : room;
        std::memcpy(context->block + context->filled, p, n);
        context->filled += static_cast<uint32_t>(n);
        p += n;
        length -= n;
        // Compressing as soon as the block is full keeps filled below 64 between calls, so room is
        // never zero and the loop always advances.
        if (context->filled == sizeof context->block) {
            compress(context->state, context->block);
            context->filled = 0;
        }
    }
}

void sha256Finish(Sha256* context, uint8_t (&digest)[kSha256Size]) {
    // Taken before padding, because sha256Add also counts the padding bytes in length.
    const uint64_t bits = context->length * 8;
    static constexpr uint8_t kPad[64] = {0x80};
    // The padding ends 8 bytes before a block's end, where the length goes.
    const uint32_t pad = context->filled < 56 ? 56 - context->filled : 120 - context->filled;
    sha256Add(context, kPad, pad);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // These 8 bytes fill the block exactly, which triggers the last compress.
    sha256Add(context, tail, sizeof tail);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(context->state[i] >> (24 - 8 * j));
}

void sha256(const void* bytes, size_t length, uint8_t (&digest)[kSha256Size]) {
    Sha256 context;
    sha256Start(&context);
    sha256Add(&context, bytes, length);
    sha256Finish(&context, digest);
}

void sha256Text(const uint8_t (&digest)[kSha256Size], char (&text)[kSha256TextSize]) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < kSha256Size; ++i) {
        // High half first, so byte 0xa5 becomes "a5".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    text[2 * kSha256Size] = 0;
}
