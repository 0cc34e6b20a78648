// The wizard's text and path functions on their own: the paragraph reflow
// of the licence and message texts, the figures with thousands separators
// (negative and past 32 bits too), joining a browsed folder with the
// default sub-directory, the caption and confirmation limits, the default
// destination and the kilobyte conversion. A fault here shows as a wrong
// text or path in the dialogs, or as a write past a buffer.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "installer/wizard.h"

namespace {

// Takes a copy because reflowText works in place. A joined line end shrinks from two bytes to one,
// but the std::string keeps its old size; building the result from c_str() drops what lies behind
// the new terminator.
std::string reflowed(std::string text) {
    reflowText(&text[0]);
    return std::string(text.c_str());
}

struct ReflowCase {
    const char* name;
    const char* input;
    const char* expected;
};

// The rows add up to one rule: exactly two control bytes with printable text on both sides become
// one space. In "one\r\ntwo" the pair is replaced; in "a\t\r\nb" there are three control bytes and
// they stay, as do the four of a blank line. A pair at the very start or end lacks a neighbour and
// stays too.
const ReflowCase kReflowCases[] = {
    {"line break inside a paragraph", "one\r\ntwo", "one two"},
    {"every line of a paragraph", "a b\r\nc d\r\ne f", "a b c d e f"},
    {"blank line between paragraphs stays", "end.\r\n\r\nNext", "end.\r\n\r\nNext"},
    {"paragraphs joined, blank line kept", "one\r\ntwo\r\n\r\nthree\r\nfour",
     "one two\r\n\r\nthree four"},
    {"single LF stays", "one\ntwo", "one\ntwo"},
    {"single CR stays", "one\rtwo", "one\rtwo"},
    {"any two control bytes join", "one\n\ntwo", "one two"},
    {"two tabs join", "a\t\tb", "a b"},
    {"line end at the very end stays", "last line\r\n", "last line\r\n"},
    {"three control bytes stay", "a\r\n\nb", "a\r\n\nb"},
    {"bytes above 127 count as printable", "caf\xe9\r\n\xe0 la", "caf\xe9 \xe0 la"},
    {"control byte before the break stays", "a\t\r\nb", "a\t\r\nb"},
    {"leading break stays", "\r\nword", "\r\nword"},
    {"single character paragraphs", "a\r\nb\r\nc", "a b c"},
    {"empty text", "", ""},
};

class ReflowTest : public testing::TestWithParam<ReflowCase> {};

TEST_P(ReflowTest, JoinsParagraphLinesAndKeepsBlankLines) {
    EXPECT_EQ(reflowed(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReflowTest, testing::ValuesIn(kReflowCases),
                         [](const testing::TestParamInfo<ReflowCase>& info) {
                             // The names here contain spaces, which test names may not, so each
                             // character that is no letter or digit becomes '_': "two tabs join"
                             // gives two_tabs_join. The cast keeps isalnum defined for bytes above
                             // 127.
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(Reflow, NeverWritesPastTheTerminator) {
    // The text ends in two control bytes: a reader that looked past the
    // terminator for the byte after them would join into the guard.
    char buffer[] = {'a', '\r', '\n', '\0', 'b', 'X'};
    reflowText(buffer);
    EXPECT_STREQ(buffer, "a\r\n");
    EXPECT_EQ(buffer[4], 'b');
    EXPECT_EQ(buffer[5], 'X');
}

struct ThousandsCase {
    int64_t value;
    const char* expected;
};

// -123 guards against a separator right after the sign, as in "-,123", and 100000 against one
// before a full first group. INT64_MIN has no positive counterpart in 64 bits, so simply negating
// the value would not work for it.
const ThousandsCase kThousandsCases[] = {
    {0, "0"},
    {7, "7"},
    {123, "123"},
    {1000, "1,000"},
    {999999, "999,999"},
    {1234567, "1,234,567"},
    {100000, "100,000"},
    {2147483647, "2,147,483,647"},
    {-1, "-1"},
    {-123, "-123"},
    {-1000, "-1,000"},
    {-1234567, "-1,234,567"},
    {-2147483647LL - 1, "-2,147,483,648"},
    {3221225472LL, "3,221,225,472"},
    {INT64_MAX, "9,223,372,036,854,775,807"},
    {INT64_MIN, "-9,223,372,036,854,775,808"},
};

class ThousandsTest : public testing::TestWithParam<ThousandsCase> {};

TEST_P(ThousandsTest, GroupsDigitsInThrees) {
    // kThousandsSize must hold the longest row, INT64_MIN: 19 digits, 6 commas and the sign are 26
    // characters, 27 bytes with the terminator.
    char out[kThousandsSize];
    EXPECT_EQ(formatThousands(GetParam().value, out), 1);
    EXPECT_STREQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThousandsTest, testing::ValuesIn(kThousandsCases));

TEST(Thousands, RefusesABufferTooSmallWithoutWritingPastIt) {
    char out[8];
    std::memset(out, 'X', sizeof out);
    // The size passed is 8, the true size of out. A refusal empties the text by writing its first
    // byte, and the loop below checks that the other seven keep their 'X'.
    EXPECT_EQ(formatThousands(1234567, out, 9 - 1), 0);  // "1,234,567" needs 10
    EXPECT_STREQ(out, "");
    for (size_t i = 1; i < sizeof out; ++i) EXPECT_EQ(out[i], 'X') << i;
    // Nine characters and the terminator: the smallest buffer that must still be accepted.
    char exact[10];
    EXPECT_EQ(formatThousands(1234567, exact), 1);
    EXPECT_STREQ(exact, "1,234,567");
}

struct MergeCase {
    const char* path;
    const char* installDir;
    const char* expected;
};

// Components are compared whole and without regard to case: "makers\" is not "maker\", but
// "MAKER\" is. A partial match takes the sub-directory's own spelling, so "D:\APPS\MAKER\" becomes
// "D:\APPS\maker\product\", while a path that already ends in the full sub-directory keeps its
// spelling.
const MergeCase kMergeCases[] = {
    {"D:\\Apps\\maker\\", "maker\\product\\", "D:\\Apps\\maker\\product\\"},
    {"D:\\Apps\\", "maker\\product\\", "D:\\Apps\\maker\\product\\"},
    {"D:\\Apps\\maker\\product\\", "maker\\product\\", "D:\\Apps\\maker\\product\\"},
    {"D:\\maker\\", "maker\\product\\", "D:\\maker\\product\\"},
    {"D:\\", "maker\\product\\", "D:\\maker\\product\\"},
    {"D:\\APPS\\MAKER\\", "maker\\product\\", "D:\\APPS\\maker\\product\\"},
    {"D:\\Apps\\Maker\\Product\\", "maker\\product\\", "D:\\Apps\\Maker\\Product\\"},
    {"D:\\product\\", "maker\\product\\", "D:\\product\\maker\\product\\"},
    {"D:\\makers\\", "maker\\product\\", "D:\\makers\\maker\\product\\"},
    {"D:\\a\\maker\\prod\\", "maker\\product\\", "D:\\a\\maker\\prod\\maker\\product\\"},
    // Only a tail that is a beginning of the sub-directory counts: "two\" is
    // not, so the walk stops there and nothing is cut.
    {"D:\\x\\one\\two\\", "one\\two\\three\\", "D:\\x\\one\\two\\one\\two\\three\\"},
    {"D:\\x\\one\\", "one\\two\\three\\", "D:\\x\\one\\two\\three\\"},
    {"C:\\Program Files\\", "product\\", "C:\\Program Files\\product\\"},
    {"C:\\Program Files\\product\\", "product\\", "C:\\Program Files\\product\\"},
};

class MergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, AppendsOnlyTheComponentsNotAlreadyThere) {
    char path[320];
    std::strcpy(path, GetParam().path);
    EXPECT_EQ(mergeInstallDir(path, sizeof path, GetParam().installDir), 1);
    EXPECT_STREQ(path, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTest, testing::ValuesIn(kMergeCases));

TEST(Merge, RefusesAResultThatDoesNotFitAndLeavesThePath) {
    char path[24];
    // The array is larger than either size passed below, and the filling makes a write at index
    // 22, the first byte beyond the smaller size, visible.
    std::memset(path, 'X', sizeof path);
    std::strcpy(path, "D:\\Apps\\");                  // 8 characters
    const char* dir = "maker\\product\\";           // 14: 22 + NUL fits in 23, not in 22
    EXPECT_EQ(mergeInstallDir(path, 22, dir), 0);
    EXPECT_STREQ(path, "D:\\Apps\\");
    EXPECT_EQ(path[22], 'X');
    EXPECT_EQ(mergeInstallDir(path, 23, dir), 1);
    EXPECT_STREQ(path, "D:\\Apps\\maker\\product\\");
}

TEST(Caption, UpToSeventyNineCharactersIsKept) {
    char caption[kCaptionSize];
    std::string exact(79, 'c');
    copyCaption(caption, exact.c_str());
    EXPECT_EQ(std::string(caption), exact);
    // Copied over the 79 letters in the same buffer, so a missing terminator would leave some of
    // them behind the shorter text.
    copyCaption(caption, "End User Agreement...");
    EXPECT_STREQ(caption, "End User Agreement...");
}

TEST(Caption, LongerOneIsCutVisiblyWithinItsEightyBytes) {
    char caption[kCaptionSize + 1];
    caption[kCaptionSize] = 'X';
    // 151 characters. The letters change right after the 76th, so a cut at any later place would
    // show a 'b' before the dots. 76 and "..." give 79, which with the terminator fills the
    // caption.
    std::string longer = std::string(76, 'a') + "bcdef" + std::string(70, 'z');
    // copyCaption takes an array of exactly kCaptionSize bytes. The cast presents the first part
    // of the longer array as one, which leaves the last byte as a guard.
    copyCaption(*reinterpret_cast<char(*)[kCaptionSize]>(caption), longer.c_str());
    EXPECT_EQ(std::string(caption), std::string(76, 'a') + "...");
    EXPECT_EQ(caption[kCaptionSize], 'X');
}

TEST(Confirmation, NamesProductAndPath) {
    char text[kConfirmTextSize];
    formatConfirmation(text, "Kestrel Demo", "C:\\Program Files\\maker\\product\\");
    EXPECT_STREQ(text, "Install Kestrel Demo into C:\\Program Files\\maker\\product\\?");
}

TEST(Confirmation, LongProductNameIsShortenedAndThePathStaysWhole) {
    // The longest of both: a 159-character product name and a 143-character
    // path are 317 characters in a 224-byte text.
    std::string product(159, 'p');
    std::string path = "C:\\" + std::string(139, 'd') + "\\";
    ASSERT_EQ(path.size(), 143u);
    char text[kConfirmTextSize + 1];
    text[kConfirmTextSize] = 'X';
    formatConfirmation(*reinterpret_cast<char(*)[kConfirmTextSize]>(text), product.c_str(),
                       path.c_str());
    std::string shown = text;
    EXPECT_EQ(shown.size(), size_t(kConfirmTextSize - 1));
    EXPECT_EQ(shown.substr(0, 8), "Install ");
    // The 10 stands for "... into ", 9 characters, and the closing "?". The tail so cut out must
    // hold the dots and the complete path.
    EXPECT_EQ(shown.substr(shown.size() - path.size() - 10), "... into " + path + "?");
    EXPECT_EQ(text[kConfirmTextSize], 'X');
}

TEST(Confirmation, ProductNameThatJustFitsIsNotShortened) {
    std::string path = "C:\\" + std::string(139, 'd') + "\\";
    // 15 is the fixed wording: "Install " 8, " into " 6 and "?" 1. With the path's 143 and one
    // byte for the terminator, 65 of the 224 bytes remain for the name, so one letter more would
    // have to be shortened.
    std::string product(kConfirmTextSize - 1 - 15 - 143, 'p');
    char text[kConfirmTextSize];
    formatConfirmation(text, product.c_str(), path.c_str());
    EXPECT_EQ(std::string(text), "Install " + product + " into " + path + "?");
}

struct DefaultPathCase {
    const char* systemDir;
    const char* expected;
};

// Only the drive root of the system directory counts: the folder names behind it vary and are
// dropped, and a bare "E:\" works as well.
const DefaultPathCase kDefaultPathCases[] = {
    {"D:\\WINNT\\SYSTEM32\\", "D:\\Program Files\\"},
    {"C:\\windows\\system32\\", "C:\\Program Files\\"},
    {"E:\\", "E:\\Program Files\\"},
};

class DefaultPathTest : public testing::TestWithParam<DefaultPathCase> {};

TEST_P(DefaultPathTest, DriveRootOfTheSystemDirectoryAndProgramFiles) {
    char out[160];
    defaultInstallPath(GetParam().systemDir, out, sizeof out);
    EXPECT_STREQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultPathTest, testing::ValuesIn(kDefaultPathCases));

TEST(Kilobytes, WholeKilobytesPastThirtyTwoBits) {
    EXPECT_EQ(kilobytesFromBytes(0), 0);
    EXPECT_EQ(kilobytesFromBytes(1023), 0);
    EXPECT_EQ(kilobytesFromBytes(1024), 1);
    EXPECT_EQ(kilobytesFromBytes(2ULL << 40), 2147483648LL);        // 2 TiB: past int32
    EXPECT_EQ(kilobytesFromBytes(3ULL << 40), 3221225472LL);
    // Even the largest byte count fits the signed result, since dividing by 1024 removes ten bits.
    // Fractions are dropped, as with the 1023 bytes above that give 0.
    EXPECT_EQ(kilobytesFromBytes(UINT64_MAX), int64_t(UINT64_MAX >> 10));
}

}  // namespace
