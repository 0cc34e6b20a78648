// The image reader against images laid out by the setup program's own
// writer (layOutImage): catches a script copy taken from the wrong place or
// with a byte too many or too few, an image read although its marker,
// trailer or key is wrong, and a cut image read beyond its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "support/guarded-buffer.h"
#include "uninst-image/scramble-key.h"
#include "uninst-image/uninst-image.h"
#include "uninstaller/image-reader.h"

namespace {

using testsupport::GuardedBuffer;

const std::string kScript =
    "\x16" "COMPANY NAME:Acme\r\n"
    "\x16" "PRODUCT NAME:Gadget\r\n"
    "\x16" "FILE LIST:a.txt,b.txt\r\n"
    "\x16" "INSTALL:\r\n";

std::vector<uint8_t> image(const std::string& program, const std::string& script, const char* key,
                           size_t keyLength) {
    std::vector<uint8_t> bytes(imageSize(uint32_t(program.size()), uint32_t(script.size()), 1u << 30));
    std::copy(program.begin(), program.end(), bytes.begin());
    layOutImage(bytes.data(), uint32_t(program.size()), script.data(), uint32_t(script.size()), key, keyLength);
    return bytes;
}

struct Read {
    ImageResult result;
    std::string script;
};

// Reads from a guarded copy, so that a read past the image's end faults.
Read read(const std::vector<uint8_t>& bytes, const char* key = kScrambleKey, size_t keyLength = kScrambleKeySize) {
    GuardedBuffer guarded(bytes.size());
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), guarded.data());
    char* script = nullptr;
    int32_t length = -1;
    Read r;
    r.result = readImageScript(guarded.data(), bytes.size(), key, keyLength, &script, &length);
    if (script) {
        EXPECT_EQ(script[length], 0) << "the copy ends in a zero byte";
        r.script.assign(script, size_t(length));
        MEMORY_FREE(&script, length + 1);
    } else {
        EXPECT_EQ(length, 0);
    }
    return r;
}

class ImageReader : public ::testing::Test {
protected:
    void SetUp() override { memoryInit(kMemoryMaximum, 0); }
    void TearDown() override { EXPECT_EQ(memoryStatistics().allocationCount, 0) << "a block was left"; }
};

TEST_F(ImageReader, ReadsTheScriptBackByteForByte) {
    const std::string program = "MZ" + std::string(1000, '\x90') + "FFS?";  // a marker inside the program
    Read r = read(image(program, kScript, kScrambleKey, kScrambleKeySize));
    ASSERT_EQ(r.result, IMAGE_OK);
    EXPECT_EQ(r.script, kScript);
}

TEST_F(ImageReader, DamagedImagesAreRefused) {
    const std::vector<uint8_t> good = image("MZ program", kScript, kScrambleKey, kScrambleKeySize);
    const size_t programSize = 10;
    struct Damage {
        const char* name;
        std::vector<uint8_t> bytes;
        ImageResult expected;
    };
    std::vector<Damage> cases;
    cases.push_back({"empty", {}, IMAGE_NO_SCRIPT});
    cases.push_back({"trailer only", {0, 0, 0, 0}, IMAGE_NO_SCRIPT});
    std::vector<uint8_t> b = good;
    b.pop_back();
    cases.push_back({"last byte cut", b, IMAGE_NO_SCRIPT});
    b = good;
    b.erase(b.begin() + long(programSize) + 6);
    cases.push_back({"a script byte cut out", b, IMAGE_BAD_SCRIPT});
    b = good;
    b.resize(programSize + 2);
    cases.push_back({"cut in the marker", b, IMAGE_NO_SCRIPT});
    b = good;
    b[programSize + 3] = '!';
    cases.push_back({"wrong marker", b, IMAGE_NO_SCRIPT});
    b = good;
    b[b.size() - 4] ^= 1;
    cases.push_back({"trailer one off", b, IMAGE_NO_SCRIPT});
    b = good;
    b[b.size() - 1] = 0x80;
    cases.push_back({"trailer beyond the file", b, IMAGE_NO_SCRIPT});
    cases.push_back({"program without an image", std::vector<uint8_t>(good.begin(), good.begin() + long(programSize)),
                     IMAGE_NO_SCRIPT});
    cases.push_back({"empty script", image("MZ program", "", kScrambleKey, kScrambleKeySize), IMAGE_BAD_SCRIPT});
    cases.push_back({"script of an unknown command", image("MZ program", "\x16WHAT:\r\n", kScrambleKey, kScrambleKeySize),
                     IMAGE_BAD_SCRIPT});
    cases.push_back({"script without a command", image("MZ program", "text\r\n", kScrambleKey, kScrambleKeySize),
                     IMAGE_BAD_SCRIPT});
    const char otherKey[] = "Another key 14";
    cases.push_back({"another key", image("MZ program", kScript, otherKey, 14), IMAGE_BAD_SCRIPT});
    for (const Damage& d : cases) {
        Read r = read(d.bytes);
        EXPECT_EQ(r.result, d.expected) << d.name;
        EXPECT_EQ(r.script, "") << d.name;
    }
}

// The key of this build reads an image of this build, and another key
// reads nothing, whichever key the image was made with.
TEST_F(ImageReader, OnlyTheImagesKeyReadsIt) {
    const char otherKey[] = "Another key 14";
    const std::vector<uint8_t> other = image("MZ", kScript, otherKey, 14);
    EXPECT_EQ(read(other, otherKey, 14).result, IMAGE_OK);
    EXPECT_EQ(read(other).result, IMAGE_BAD_SCRIPT);
    EXPECT_EQ(read(image("MZ", kScript, kScrambleKey, kScrambleKeySize), otherKey, 14).result, IMAGE_BAD_SCRIPT);
}

}  // namespace
