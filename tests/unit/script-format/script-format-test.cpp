// The script format on its own: the field reader, list counting, the
// number forms, the flag words and the keyword table. Catches: fields read
// past their end byte or beyond the destination, a list count that moves
// past the end byte, number forms that differ from the setup program's
// (wrapping, rounding, what a scan reports as the end), flag words found
// only as whole words, and a keyword table whose rows disagree with
// themselves (field counts, widths, quick CRCs that collide).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "script-format/script-format.h"
#include "str/str.h"

namespace {

// ---- Field readers -------------------------------------------------------

struct FieldCase {
    // gtest makes it part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::string bytes;       // from the field's first byte
    // Counts the terminating zero, so 160 leaves room for 159 characters.
    size_t capacity;
    std::string expected;    // what the destination holds
    int32_t position;        // where the position ends
};

class ReadFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ReadFieldTest, CopiesUpToTheEndByteAndMovesBehindIt) {
    const FieldCase& c = GetParam();
    // The extra zeros give a reader that runs past its end byte something to stop at inside the
    // string, so the fault shows as a wrong position.
    std::string bytes = c.bytes + std::string(4, '\0');
    char destination[200];
    // The fill makes a write behind the capacity visible. The array is larger than any capacity in
    // the table so that there are bytes left to check.
    std::memset(destination, 'Z', sizeof destination);
    int32_t position = 0;
    // The result is 1 for empty and cut fields too, so it does not tell a caller that text was
    // lost.
    EXPECT_EQ(readField(bytes.data(), destination, c.capacity, &position), 1);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(std::string(destination), c.expected);
    // Nothing written beyond the capacity.
    for (size_t i = c.capacity; i < sizeof destination; ++i) ASSERT_EQ(destination[i], 'Z') << i;
}

// CR, 0x16, a zero and a tab each end a field, and the position lands one byte behind, so "abc"
// with its CR gives 4 and the LF stays unread. In the cut row 159 of 200 characters are kept, yet
// the position is 201; otherwise the next read would return the rest of this field. Bytes such as
// 0xE9 are negative in a signed char and must not pass for control bytes.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadFieldTest,
    ::testing::Values(
        FieldCase{"EndsAtCr", "abc\r\n", 160, "abc", 4},
        FieldCase{"EndsAtSeparator", "abc\x16" "def\r", 160, "abc", 4},
        FieldCase{"EmptyBetweenSeparators", "\x16" "x", 160, "", 1},
        FieldCase{"EndsAtNul", std::string("ab\0cd", 5), 160, "ab", 3},
        FieldCase{"EndsAtTab", "a b\tc", 160, "a b", 4},
        FieldCase{"HighBytesArePartOfTheField", "\xE9t\xE9\r", 160, "\xE9t\xE9", 4},
        FieldCase{"CutToCapacityButSkippedWhole", std::string(200, 'x') + "\r", 160,
                  std::string(159, 'x'), 201},
        FieldCase{"ExactlyCapacityMinusOne", std::string(79, 'y') + "\r", 80, std::string(79, 'y'), 80},
        FieldCase{"OneOverCapacity", std::string(80, 'y') + "\r", 80, std::string(79, 'y'), 81}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

TEST(ReadField, ConsecutiveReadsWalkTheFields) {
    // The literal is split before "four" because f is a hexadecimal digit and would become part of
    // the escape. The separators are at 3, 7 and 8 and the CR at 13, so the reads leave the
    // position at 4, 8, 9 and 14.
    const char bytes[] = "one\x16two\x16\x16" "four\r\n";
    char a[16], b[16], c[16], d[16];
    int32_t position = 0;
    readField(bytes, a, &position);
    readField(bytes, b, &position);
    readField(bytes, c, &position);
    readField(bytes, d, &position);
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(b, "two");
    EXPECT_STREQ(c, "");
    EXPECT_STREQ(d, "four");
    EXPECT_EQ(position, 14);  // behind the CR
}

// There is no room even for a terminator, so nothing may be stored, but the field is still
// skipped: three characters and the CR give 4.
TEST(ReadField, ZeroCapacityWritesNothing) {
    char destination = 'Z';
    int32_t position = 0;
    readField("abc\r", &destination, 0, &position);
    EXPECT_EQ(destination, 'Z');
    EXPECT_EQ(position, 4);
}

struct ListCase {
    const char* name;
    std::string bytes;
    int32_t count;     // starting at 1
    int32_t position;  // on the end byte
};

class CountListTest : public ::testing::TestWithParam<ListCase> {};

// The caller starts the count at 1 and each separator adds one. Unlike readField, the count stops
// on the end byte and not behind it, so whoever reads on must deal with that byte.
TEST_P(CountListTest, CountsSeparatorsAndStopsOnTheEndByte) {
    const ListCase& c = GetParam();
    int32_t count = 1;
    int32_t position = 0;
    EXPECT_EQ(countListEntries(c.bytes.c_str(), ',', &count, &position), 1);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(position, c.position);
}

// In the first row the commas are at 5 and 11 and the CR at 17. An empty list still counts as one
// entry, as the count starts there, and two commas alone make three. A blank does not end the
// list, but 0x16 does, so the comma of the next field is not counted.
INSTANTIATE_TEST_SUITE_P(
    Lists, CountListTest,
    ::testing::Values(ListCase{"ThreeNames", "a.exe,b.dll,c.txt\r\n", 3, 17},
                      ListCase{"Empty", "\r\n", 1, 0},
                      ListCase{"OnlyCommas", ",,\r", 3, 2},
                      ListCase{"BlankAfterComma", "a, b\r", 2, 4},
                      ListCase{"StopsAtSeparatorByte", "a,b\x16" "c,d\r", 2, 3}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(CountList, StartsFromAGivenPosition) {
    const char bytes[] = "xx\x16" "a,b\r";
    int32_t count = 1;
    // The list begins behind the first 0x16. The position stays relative to the start of the
    // bytes, so the CR is reported at 6 and not at 3.
    int32_t position = 3;
    countListEntries(bytes, ',', &count, &position);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(position, 6);
}

// ---- Number forms --------------------------------------------------------

TEST(NumberForms, Integers) {
    struct Case { const char* text; int32_t value; };
    // Leading blanks and tabs are skipped, one sign is taken and digits are read up to the first
    // other character. "- 3" is 0 because a blank after the sign ends the number before it begins.
    // 4294967297 is 2^32 + 1 and wraps to 1, and a leading zero does not mean octal.
    const Case cases[] = {{"116", 116}, {"  42", 42}, {"-7", -7},     {"+9", 9},
                          {"12abc", 12}, {"abc", 0},  {"", 0},         {"- 3", 0},
                          {"\t5", 5},    {"007", 7},  {"4294967297", 1}};
    for (const Case& c : cases) EXPECT_EQ(parseInteger(c.text), c.value) << c.text;
}

TEST(NumberForms, FractionsAreTheNearestFloat) {
    struct Case { const char* text; float value; };
    // The comparison is exact, so a value one rounding step away from the compiler's own constant
    // fails. An exponent without digits is ignored, as in "5e", and 1e-50 is too small for a float
    // and becomes 0.
    const Case cases[] = {{"0.014", 0.014f}, {"0.02", 0.02f},  {"0.90", 0.90f},   {"1", 1.0f},
                          {".5", 0.5f},      {"-0.25", -0.25f}, {" 2.5e-1", 0.25f}, {"1E2", 100.0f},
                          {"3.", 3.0f},      {"abc", 0.0f},    {"", 0.0f},        {".", 0.0f},
                          {"0.1x", 0.1f},    {"5e", 5.0f},     {"1e-50", 0.0f},
                          {"0.333333333333333333333333", 0.333333333f}};
    for (const Case& c : cases) EXPECT_EQ(parseFraction(c.text), c.value) << c.text;
}

TEST(NumberForms, HugeFractionsStayFinite) {
    // The exponent is beyond a double as well as a float, so a plain conversion would give
    // infinity. The result has to stop at the largest finite float.
    float f = parseFraction("1e400");
    EXPECT_GT(f, 1e38f);  // the largest finite values
    EXPECT_LE(f, 3.4028235e38f);
}

// ---- What a scan reports -------------------------------------------------

// The packer accepts a field when the number is found, fits and ends it;
// the setup program reads the same scan's value.
TEST(NumberForms, ScansReportTheEndAndWhetherTheNumberFits) {
    struct Case { const char* text; size_t end; bool found; bool fits; };
    // An end before the end of the text means trailing characters: "12abc" stops at 2. A lone sign
    // is consumed but is no number. The limits of 32 bits lie between the neighbouring rows, and a
    // number that does not fit is still read to its last digit, 20 characters in the final row.
    const Case integers[] = {{"116", 3, true, true},          {" -7", 3, true, true},
                             {"12abc", 2, true, true},        {"abc", 0, false, false},
                             {"+", 1, false, false},          {"2147483647", 10, true, true},
                             {"2147483648", 10, true, false}, {"-2147483648", 11, true, true},
                             {"-2147483649", 11, true, false}, {"99999999999999999999", 20, true, false}};
    for (const Case& c : integers) {
        int32_t value = 0;
        NumberScan scan = scanInteger(c.text, &value);
        EXPECT_EQ(size_t(scan.end - c.text), c.end) << c.text;
        EXPECT_EQ(scan.found, c.found) << c.text;
        EXPECT_EQ(scan.fits, c.fits) << c.text;
        // This holds for numbers that do not fit too, so the scan and the plain parser give the
        // same wrapped value.
        EXPECT_EQ(value, parseInteger(c.text)) << c.text;
    }
    // "5e" ends at 1, before the e, since no digits follow it, while "1e-5x" takes its exponent
    // and ends at 4. 3.4e38 is just under the largest float and fits; 1e39 does not.
    const Case fractions[] = {{"0.5", 3, true, true},   {"5e", 1, true, true},   {"1e-5x", 4, true, true},
                              {".", 1, false, false},   {"1e39", 4, true, false}, {"-1e39", 5, true, false},
                              {"3.4e38", 6, true, true}, {"2.5E+1", 6, true, true}};
    for (const Case& c : fractions) {
        float value = 0;
        NumberScan scan = scanFraction(c.text, &value);
        EXPECT_EQ(size_t(scan.end - c.text), c.end) << c.text;
        EXPECT_EQ(scan.found, c.found) << c.text;
        EXPECT_EQ(scan.fits, c.fits) << c.text;
        EXPECT_EQ(value, parseFraction(c.text)) << c.text;
    }
}

TEST(NumberForms, ColourListsKeepWhatTheyDoNotName) {
    struct Case { const char* field; uint8_t expected[3]; };
    // Each colour starts as 1, 2, 3. "300" keeps only its low byte, 300 - 256 = 44, and leaves the
    // other two alone. An empty entry that is present reads as 0, so ",,9" gives 0, 0, 9 and an
    // empty field clears only the first. A fourth number is ignored.
    const Case cases[] = {{"17,21,147", {17, 21, 147}}, {"0, 0, 64", {0, 0, 64}},
                          {"300", {44, 2, 3}},          {",,9", {0, 0, 9}},
                          {"1,2,3,4", {1, 2, 3}},       {"", {0, 2, 3}}};
    for (const Case& c : cases) {
        uint8_t colour[3] = {1, 2, 3};
        EXPECT_EQ(parseColorList(colour, c.field), 1);
        EXPECT_EQ(colour[0], c.expected[0]) << c.field;
        EXPECT_EQ(colour[1], c.expected[1]) << c.field;
        EXPECT_EQ(colour[2], c.expected[2]) << c.field;
    }
}

// ---- Flag words ----------------------------------------------------------

TEST(FlagWords, AnyWordInsideTheFieldSetsItsBit) {
    struct Case { const char* field; uint32_t flags; };
    // The words are looked for anywhere in the field without regard to case, so comma, blank and
    // bar all serve as separators and "SETUP" sets the bit for UP. LEFT and DOWN have no bit and
    // are passed over silently.
    const Case cases[] = {
        {"LEFT,UP,BOLD", DISPLAY_UP | DISPLAY_BOLD},
        {"right centery italic", DISPLAY_RIGHT | DISPLAY_CENTERY | DISPLAY_ITALIC},
        {"SETUP", DISPLAY_UP},
        {"CenterX|Underline", DISPLAY_CENTERX | DISPLAY_UNDERLINE},
        {"LEFT DOWN", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parseFlagWords(c.field), c.flags) << c.field;
}

// ---- List entries and keywords -------------------------------------------

TEST(ListEntry, TakesAnEntryAsInstallDoes) {
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        std::string entry;
        size_t rest;  // bytes of the input left at the cursor
    };
    // An entry of exactly this length is accepted; one more character makes the result 0.
    const std::string longest(kListEntryMaximum, 'a');
    // The cursor moves behind a comma but stays on an end byte, so "b.exe" leaves CR and LF
    // unread. An entry that is too long is still skipped together with its comma: the cursor is
    // left at "x" while the buffer holds the shortened name, so a caller has to look at the result
    // before using it.
    const Case cases[] = {
        {"entry and comma", "a.exe,b.exe\r", 1, "a.exe", 6},
        {"last entry", "b.exe\r\n", 1, "b.exe", 2},
        {"empty entry", ",b\r", 1, "", 2},
        {"blanks are part of the name", " a b ,x\r", 1, " a b ", 2},
        {"the end byte of the field", "\x16next", 1, "", 5},
        {"longest entry", longest + ",x\r", 1, longest, 2},
        {"one character too many", longest + "b,x\r", 0, longest, 2},
    };
    for (const Case& c : cases) {
        const char* cursor = c.bytes.c_str();
        char entry[kListEntrySize];
        // Without a terminator written by the function, the fill would show up behind the entry.
        std::memset(entry, 'Z', sizeof entry);
        EXPECT_EQ(takeListEntry(&cursor, entry), c.result) << c.name;
        EXPECT_EQ(std::string(entry), c.entry) << c.name;
        EXPECT_EQ(c.bytes.size() - size_t(cursor - c.bytes.c_str()), c.rest) << c.name;
    }
}

TEST(ScanKeyword, StopsAtTheColonAtTheCutOrAtTheEnd) {
    struct Case {
        const char* name;
        std::string bytes;  // from the 0x16
        size_t end;         // bytes the scan may look at
        std::string keyword;
        size_t stop;  // where it stopped
    };
    // The scan begins behind the 0x16 at index 0, so a keyword of 39 characters stops at 40. Both
    // the longest keyword and the cut one stop there with the same text; only the byte at the
    // stop, a colon or the next letter, tells them apart. In the last row the limit of 3 leaves
    // just "TE".
    const std::string k39(kKeywordSize - 1, 'K');
    const Case cases[] = {
        {"whole keyword", "\x16TEXT:a", 9, "TEXT", 5},
        {"empty keyword", "\x16:a", 3, "", 1},
        {"control bytes are part of it", "\x16TE\r\nXT:a", 11, "TE\r\nXT", 7},
        {"longest keyword", "\x16" + k39 + ":", 41, k39, 40},
        {"cut after 39 characters", "\x16" + k39 + "LONG:", 45, k39, 40},
        {"the end comes first", "\x16TEXT:a", 3, "TE", 3},
    };
    for (const Case& c : cases) {
        char keyword[kKeywordSize];
        const char* stop = scanKeyword(c.bytes.data(), c.bytes.data() + c.end, keyword);
        EXPECT_EQ(std::string(keyword), c.keyword) << c.name;
        EXPECT_EQ(size_t(stop - c.bytes.data()), c.stop) << c.name;
    }
}

// ---- The keyword table ---------------------------------------------------

TEST(KeywordTable, RowsAgreeWithThemselves) {
    for (const CommandFormat& format : kCommandFormats) {
        const size_t length = std::strlen(format.keyword);
        EXPECT_LT(length, size_t(kKeywordSize)) << format.keyword;
        // Comparing addresses, not contents, also catches a keyword that is in the table twice,
        // since the lookup can return only one of the rows.
        EXPECT_EQ(findCommandFormat(format.keyword, length), &format);
        ASSERT_LE(format.fieldCount, kMaximumFieldCount) << format.keyword;
        for (int i = 0; i < kMaximumFieldCount; ++i) {
            const FieldFormat& field = format.fields[i];
            if (i < format.fieldCount) {
                ASSERT_NE(field.name, nullptr) << format.keyword << " field " << i;
                // A capacity of 0 marks a list and nothing else, so a text field given no capacity
                // by mistake fails here.
                EXPECT_EQ(field.capacity == 0, field.kind == FieldKind::List) << format.keyword;
            } else {
                // Slots behind the last field have to stay empty. A name there means that
                // fieldCount is too small for the row.
                EXPECT_EQ(field.name, nullptr) << format.keyword << " field " << i;
            }
        }
    }
}

TEST(KeywordTable, LookupFoldsCaseAndComparesTheWholeKeyword) {
    // The row numbers are part of the check: a row inserted or moved ahead of these two makes the
    // comparison fail.
    EXPECT_EQ(findCommandFormat("install size", 12), &kCommandFormats[24]);
    EXPECT_EQ(findCommandFormat("Install Path", 12), &kCommandFormats[26]);
    // The first 12 characters of this text are exactly "INSTALL PATH". With a length of 11 the
    // same keyword is one character short and is refused, so a beginning is not enough.
    EXPECT_EQ(findCommandFormat("INSTALL PATHS", 12), &kCommandFormats[26]);  // the length decides
    EXPECT_EQ(findCommandFormat("INSTALL PATH", 11), nullptr);
    EXPECT_EQ(findCommandFormat("INSTALLPATH", 11), nullptr);
    EXPECT_EQ(findCommandFormat("", 0), nullptr);
    // Checked while compiling, so a moved row or a changed width stops the build before any test
    // runs.
    static_assert(commandIndex("BREAK") == 19);
    static_assert(fieldCapacity("INSTALL DIR", 0) == 158);
}

// The registry finds a keyword by (length, quick CRC) alone: no two rows
// may share a quick CRC, or registration would log "Matching quick CRC's".
TEST(KeywordTable, QuickCrcsAreDistinct) {
    // Starting j behind i compares each pair once and never a row with itself.
    for (size_t i = 0; i < std::size(kCommandFormats); ++i)
        for (size_t j = i + 1; j < std::size(kCommandFormats); ++j) {
            uint32_t a = 0, b = 0;
            quickCrc(kCommandFormats[i].keyword, &a);
            quickCrc(kCommandFormats[j].keyword, &b);
            EXPECT_NE(a, b) << kCommandFormats[i].keyword << " / " << kCommandFormats[j].keyword;
        }
}

// Where the two lookups differ: the quick CRC folds character i with
// character i + 5, so swapping them keeps length and CRC. The installer's
// registry (length and quick CRC) runs such a twin as the command; the
// format table's lookup (the uninstaller, the packer) refuses it.
TEST(KeywordTable, QuickCrcTwinsAreFoundOnlyByTheRegistry) {
    int twins = 0;
    for (const CommandFormat& format : kCommandFormats) {
        std::string twin = format.keyword;
        // A keyword shorter than six characters has no partner at index 5. Equal characters would
        // swap into the same keyword, which the table rightly finds, so neither case makes a twin.
        if (twin.size() < 6 || twin[0] == twin[5]) continue;
        std::swap(twin[0], twin[5]);
        uint32_t a = 0, b = 0;
        quickCrc(format.keyword, &a);
        quickCrc(twin.c_str(), &b);
        EXPECT_EQ(a, b) << twin;
        EXPECT_EQ(findCommandFormat(twin.c_str(), twin.size()), nullptr) << twin;
        ++twins;
    }
    // If every keyword were skipped, the loop would pass without having checked anything.
    EXPECT_GT(twins, 0);
    uint32_t a = 0, b = 0;
    quickCrc("INSTALL SIZE", &a);
    quickCrc("LNSTAIL SIZE", &b);
    EXPECT_EQ(a, b);
}

}  // namespace
