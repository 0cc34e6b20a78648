// The brand stamp and the uninstaller image's layout. Catches: a stamp
// written past the file's end or at the second tag, a tag matched across the
// file's end or without regard to case, a scramble whose mask ignores the
// position, an image whose marker or trailer is misplaced, and a reader
// that trusts a trailer pointing outside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "brand/brand.h"
#include "uninst-image/scramble-key.h"
#include "uninst-image/uninst-image.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }
std::string textOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(BrandStamp, Cases) {
    const std::string z(1, '\0');
    struct Case {
        const char* what;
        std::string file;
        const char* text;
        BrandStampResult result;
        std::string expected;
    } cases[] = {
        {"tag at the start", "[BRND42]tail", "ACME", BRAND_STAMPED, "ACME" + z + "42]tail"},
        {"only the first of two tags", "ab[BRND42]cd[BRND42]", "X", BRAND_STAMPED,
         "abX" + z + "RND42]cd[BRND42]"},
        {"text and zero fill the file's last bytes", "..[BRND42]", "1234567", BRAND_STAMPED,
         "..1234567" + z},
        {"text one byte too long for the end", "..[BRND42]", "12345678", BRAND_NO_ROOM, "..[BRND42]"},
        {"tag cut by the file's end", "xx[BRND4", "ACME", BRAND_NO_TAG, "xx[BRND4"},
        {"tag in other letters", "[brnd42]", "ACME", BRAND_NO_TAG, "[brnd42]"},
        {"no tag", "plain bytes", "ACME", BRAND_NO_TAG, "plain bytes"},
        {"empty file", "", "ACME", BRAND_NO_TAG, ""},
        {"empty brand text", "[BRND42]", "", BRAND_STAMPED, z + "BRND42]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = bytesOf(c.file);
        // The buffer is exactly the file: a write past its end shows up
        // under the sanitizers.
        std::vector<uint8_t> exact(file);
        EXPECT_EQ(stampBrand(exact.data(), exact.size(), c.text), c.result);
        EXPECT_EQ(textOf(exact), c.expected);
    }
}

TEST(BrandField, UnbrandedAndStamped) {
    char field[kBrandFieldSize] = KESTREL_UNBRANDED_FIELD;
    EXPECT_FALSE(brandFieldStamped(field));
    EXPECT_EQ(std::memcmp(field, kBrandTag, kBrandTagSize), 0);
    EXPECT_EQ(field[kBrandFieldSize - 1], 0);
    for (size_t i = kBrandTagSize; i < kBrandFieldSize - 1; ++i) EXPECT_EQ(field[i], ' ');

    char text[kBrandFieldSize];
    std::memset(field, 0, sizeof field);
    std::memcpy(field, "ACME Corp", 9);
    EXPECT_TRUE(brandFieldStamped(field));
    EXPECT_EQ(brandFieldText(field, text), 9u);
    EXPECT_STREQ(text, "ACME Corp");

    // A field without any zero byte gives its first 79 bytes.
    std::memset(field, 'B', sizeof field);
    EXPECT_EQ(brandFieldText(field, text), kBrandTextMaximum);
    EXPECT_EQ(std::string(text), std::string(kBrandTextMaximum, 'B'));
}

TEST(Scramble, TwiceIsIdentityAndMaskDependsOnPosition) {
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::vector<uint8_t> original = bytes;
    scrambleBytes(bytes.data(), bytes.size(), kScrambleKey, kScrambleKeySize);
    EXPECT_NE(bytes, original);
    scrambleBytes(bytes.data(), bytes.size(), kScrambleKey, kScrambleKeySize);
    EXPECT_EQ(bytes, original);

    // Bytes 0 and 14 use the same key byte; the position term is 0 for the
    // first and 14 for the second. Byte 300 (index 6) has (300 ^ 6) & 0xFF.
    std::vector<uint8_t> zeros(301, 0);
    scrambleBytes(zeros.data(), zeros.size(), kScrambleKey, kScrambleKeySize);
    const uint8_t key0 = static_cast<uint8_t>(kScrambleKey[0]);
    EXPECT_EQ(zeros[0], key0);
    EXPECT_EQ(zeros[14], key0 ^ 14);
    EXPECT_EQ(zeros[300], static_cast<uint8_t>(kScrambleKey[300 % 14] ^ ((300 ^ (300 % 14)) & 0xFF)));
}

TEST(ScrambleKey, FourteenPrintableCharacters) {
    for (char c : kScrambleKey) {
        EXPECT_GE(c, 0x20);
        EXPECT_LE(c, 0x7E);
    }
}

TEST(UninstallerImage, LayoutOfTheWorkedExample) {
    const uint32_t programSize = 101376, scriptLength = 1643;
    const uint32_t size = imageSize(programSize, scriptLength, 0xFFFFFFF);
    ASSERT_EQ(size, 103027u);
    std::vector<uint8_t> image(size, 0xEE);
    std::string script(scriptLength, 'S');
    layOutImage(image.data(), programSize, script.data(), scriptLength, kScrambleKey, kScrambleKeySize);
    EXPECT_EQ(std::memcmp(&image[101376], "FFS?", 4), 0);
    EXPECT_EQ(image[101375], 0xEE);  // the program's bytes are left alone
    const uint8_t trailer[] = {0x00, 0x8C, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(&image[103023], trailer, 4), 0);

    std::vector<uint8_t> copy(image.begin() + 101380, image.begin() + 103023);
    scrambleBytes(copy.data(), copy.size(), kScrambleKey, kScrambleKeySize);
    EXPECT_EQ(textOf(copy), script);

    uint32_t foundProgram = 0, foundScript = 0;
    ASSERT_EQ(locateImageScript(image.data(), image.size(), &foundProgram, &foundScript), 1);
    EXPECT_EQ(foundProgram, programSize);
    EXPECT_EQ(foundScript, scriptLength);
}

TEST(UninstallerImage, ReaderRefusesDamage) {
    const std::string program = "MZ program bytes";
    const std::string script = "\x16" "COMPANY NAME:Acme\r\n";
    const uint32_t size = imageSize(static_cast<uint32_t>(program.size()),
                                    static_cast<uint32_t>(script.size()), 0xFFFFFFF);
    std::vector<uint8_t> image(size);
    std::memcpy(image.data(), program.data(), program.size());
    layOutImage(image.data(), static_cast<uint32_t>(program.size()), script.data(),
                static_cast<uint32_t>(script.size()), kScrambleKey, kScrambleKeySize);
    uint32_t p = 0, l = 0;
    ASSERT_EQ(locateImageScript(image.data(), image.size(), &p, &l), 1);

    // Every cut of the image is refused, read from an exact-size copy.
    for (size_t cut = 0; cut < image.size(); ++cut) {
        std::vector<uint8_t> shorter(image.begin(), image.begin() + cut);
        EXPECT_EQ(locateImageScript(shorter.data(), shorter.size(), &p, &l), 0) << "cut at " << cut;
    }
    struct Damage {
        const char* what;
        size_t offset;
        uint8_t value;
    } damages[] = {
        {"marker", program.size() + 3, '!'},
        {"trailer names a later offset", size - 4, static_cast<uint8_t>(program.size() + 1)},
        {"trailer names an earlier offset", size - 4, static_cast<uint8_t>(program.size() - 1)},
        {"trailer's high byte", size - 1, 0x80},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> damaged = image;
        damaged[d.offset] = d.value;
        EXPECT_EQ(locateImageScript(damaged.data(), damaged.size(), &p, &l), 0) << d.what;
    }
}

TEST(UninstallerImage, SizeLimit) {
    EXPECT_EQ(imageSize(0, 0, 100), 8u);
    EXPECT_EQ(imageSize(92, 0, 100), 100u);
    EXPECT_EQ(imageSize(93, 0, 100), 0u);
    EXPECT_EQ(imageSize(50, 43, 100), 0u);
    EXPECT_EQ(imageSize(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF), 0u);
}

}  // namespace

// Stamping in pieces gives the bytes and the result of stamping the whole
// file, wherever the pieces are cut: a tag or a text across a cut, a tag in
// the last bytes, two tags, no room for the text, no tag.
namespace {

int collect(void* context, const uint8_t* bytes, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + length);
    return 1;
}

}  // namespace

TEST(BrandStream, StampsAsTheWholeFileWhereverThePiecesAreCut) {
    const std::string tag(kBrandTag, kBrandTagSize);
    const std::string text = "Kestrel Works Ltd.";  // 19 bytes with its zero
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"tag at the start", tag + std::string(40, 'x')},
        {"tag in the middle", std::string(30, 'a') + tag + std::string(30, 'b')},
        {"two tags", std::string(5, 'a') + tag + "[BRND4" + tag + std::string(30, 'b')},
        {"text ends the file", std::string(9, 'a') + tag + std::string(text.size() + 1 - kBrandTagSize, 'c')},
        {"no room", std::string(9, 'a') + tag + std::string(3, 'c')},
        {"tag ends the file", std::string(12, 'a') + tag},
        {"no tag", std::string(50, 'z') + "[BRND42" + std::string(3, 'q')},
        {"short", "[BR"},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> whole(k.file.begin(), k.file.end());
        const BrandStampResult expected = stampBrand(whole.data(), whole.size(), text.c_str());
        // Every cut into two pieces, and every piece size from 1 to 9.
        std::vector<std::vector<size_t>> splits;
        for (size_t cut = 0; cut <= k.file.size(); ++cut) splits.push_back({cut, k.file.size() - cut});
        for (size_t step = 1; step <= 9; ++step) {
            std::vector<size_t> sizes;
            for (size_t at = 0; at < k.file.size(); at += step) sizes.push_back(std::min(step, k.file.size() - at));
            splits.push_back(sizes);
        }
        for (const std::vector<size_t>& sizes : splits) {
            BrandStream stream;
            brandStreamBegin(&stream, text.c_str(), k.file.size());
            std::vector<uint8_t> out;
            size_t at = 0;
            for (size_t n : sizes) {
                ASSERT_EQ(1, brandStreamFeed(&stream, reinterpret_cast<const uint8_t*>(k.file.data()) + at, n, collect,
                                             &out));
                at += n;
            }
            ASSERT_EQ(1, brandStreamEnd(&stream, collect, &out));
            EXPECT_EQ(out, whole) << k.what << ", first piece " << sizes[0];
            EXPECT_EQ(stream.result, expected) << k.what << ", first piece " << sizes[0];
        }
    }
}
