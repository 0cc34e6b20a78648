// SHA-256 against the published vectors (FIPS 180-2 appendix B and the
// NIST example values): catches a wrong constant, rotation or padding (the
// 56-byte message pads into a second block), and a digest that depends on
// how the bytes were handed in.
#include <gtest/gtest.h>

#include <string>

#include "core/sha256.h"

namespace {

std::string hexDigest(const std::string& message) {
    uint8_t digest[kSha256Size];
    sha256(message.data(), message.size(), digest);
    char text[kSha256TextSize];
    sha256Text(digest, text);
    return text;
}

struct Vector {
    std::string message;
    const char* digest;
};

const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
     "rstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectors) {
    for (const Vector& v : kVectors) EXPECT_EQ(hexDigest(v.message), v.digest) << v.message.size() << " bytes";
}

// Every split of a two-block message into two pieces, and byte by byte,
// gives the one-call digest.
TEST(Sha256, PiecesGiveTheSameDigest) {
    const std::string message = kVectors[3].message;
    for (size_t split = 0; split <= message.size(); ++split) {
        Sha256 context;
        sha256Start(&context);
        sha256Add(&context, message.data(), split);
        sha256Add(&context, message.data() + split, message.size() - split);
        uint8_t digest[kSha256Size];
        sha256Finish(&context, digest);
        char text[kSha256TextSize];
        sha256Text(digest, text);
        ASSERT_STREQ(text, kVectors[3].digest) << "split at " << split;
    }
    Sha256 context;
    sha256Start(&context);
    for (char c : std::string(1000000, 'a')) sha256Add(&context, &c, 1);
    uint8_t digest[kSha256Size];
    sha256Finish(&context, digest);
    char text[kSha256TextSize];
    sha256Text(digest, text);
    EXPECT_STREQ(text, kVectors[4].digest);
}

}  // namespace
