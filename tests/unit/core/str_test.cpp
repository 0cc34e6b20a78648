// The text helpers and the quick CRC. Catches: copies that overflow their
// capacity or lose the NUL; case rules that fold bytes above 0x7F or the
// punctuation next to the letters ('[' and '{', '@' and '`'); comparisons
// that read past the texts' NULs; searches that find the empty pattern in
// an empty text or miss a match at the end; a quick CRC with the wrong
// shift cycle; a null pointer not reported, or a check that keeps the lock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/core.h"
#include "str/str.h"
#include "support.h"

using namespace coretest;

namespace {

// ---- Length, copy, append ------------------------------------------------

TEST(StringLength, Counts) {
    EXPECT_EQ(stringLength(""), 0);
    EXPECT_EQ(stringLength("abc"), 3);
    EXPECT_EQ(stringLength("\xFF\x80"), 2);
}

// Shared by both tables; Copy leaves start unused. The capacity counts the NUL, so 4 holds three
// characters, and result is 1 when the whole text fitted and 0 when it was cut.
struct CopyCase {
    const char* start;   // destination contents before (for append)
    const char* source;
    size_t capacity;
    int result;
    const char* text;  // destination afterwards
};

constexpr size_t kBuffer = 16;

// The tests fill the whole buffer with '#' first, so a byte past the given capacity that is no
// longer '#' was written by the helper.
void expectUntouchedBeyond(const char* buffer, size_t capacity) {
    for (size_t i = capacity; i < kBuffer; ++i) EXPECT_EQ(buffer[i], '#') << "byte " << i << " written";
}

class Copy : public testing::TestWithParam<CopyCase> {};

TEST_P(Copy, CutsAtCapacity) {
    const CopyCase c = GetParam();
    char buffer[kBuffer];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(stringCopy(buffer, c.capacity, c.source), c.result);
    // With capacity 0 not even a NUL may be written, so the buffer still holds nothing but '#' and
    // reading it as a text would run past its end.
    if (c.capacity > 0) {
        EXPECT_STREQ(buffer, c.text);
    }
    expectUntouchedBeyond(buffer, c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Table, Copy,
                         testing::Values(CopyCase{"", "abc", 16, 1, "abc"}, CopyCase{"", "abc", 4, 1, "abc"},
                                         CopyCase{"", "abcd", 4, 0, "abc"}, CopyCase{"", "abc", 1, 0, ""},
                                         CopyCase{"", "", 1, 1, ""}, CopyCase{"", "abc", 0, 0, ""}));

class Append : public testing::TestWithParam<CopyCase> {};

TEST_P(Append, CutsAtCapacity) {
    const CopyCase c = GetParam();
    char buffer[kBuffer];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.start, std::strlen(c.start) + 1);
    EXPECT_EQ(stringAppend(buffer, c.capacity, c.source), c.result);
    EXPECT_STREQ(buffer, c.text);
    expectUntouchedBeyond(buffer, c.capacity);
}

// "abc" and "defg" need 8 bytes with the NUL, so capacity 7 cuts to "abcdef" and gives 0.
// Appending "" to a full buffer gives 1, as nothing is lost.
INSTANTIATE_TEST_SUITE_P(Table, Append,
                         testing::Values(CopyCase{"C:\\x\\", "a.exe", 16, 1, "C:\\x\\a.exe"},
                                         CopyCase{"abc", "def", 7, 1, "abcdef"}, CopyCase{"abc", "defg", 7, 0, "abcdef"},
                                         CopyCase{"abc", "", 4, 1, "abc"}, CopyCase{"abc", "d", 4, 0, "abc"},
                                         CopyCase{"", "xyz", 3, 0, "xy"}));

TEST(Append, UnterminatedDestinationIsNotOverrun) {
    char buffer[kBuffer];
    std::memset(buffer, '#', sizeof buffer);
    // No NUL is left within the first 4 bytes, so the search for the end has to stop at the
    // capacity. The last 'a' gives way to the NUL, which makes "aaa".
    std::memset(buffer, 'a', 4);
    EXPECT_EQ(stringAppend(buffer, 4, "b"), 0);
    EXPECT_STREQ(buffer, "aaa");
    expectUntouchedBeyond(buffer, 4);
}

// The overloads without a size take the capacity from the array type: small[4] keeps three
// characters and the NUL, path[8] keeps seven.
TEST(ArrayOverloads, PassTheirOwnCapacity) {
    char small[4];
    EXPECT_EQ(stringCopy(small, "abcdef"), 0);
    EXPECT_STREQ(small, "abc");
    char path[8] = "ab";
    EXPECT_EQ(stringAppend(path, "cdefghij"), 0);
    EXPECT_STREQ(path, "abcdefg");
}

// ---- Equality --------------------------------------------------------------

struct EqualCase {
    const char* a;
    const char* b;
    int exact;
    int noCase;
};

class Equal : public testing::TestWithParam<EqualCase> {};

TEST_P(Equal, ExactAndIgnoringCase) {
    const EqualCase c = GetParam();
    EXPECT_EQ(stringEqual(c.a, c.b), c.exact) << c.a << " / " << c.b;
    EXPECT_EQ(stringEqual(c.b, c.a), c.exact);
    EXPECT_EQ(stringEqualNoCase(c.a, c.b), c.noCase) << c.a << " / " << c.b;
    EXPECT_EQ(stringEqualNoCase(c.b, c.a), c.noCase);
}

// '[' (0x5B) and '{' (0x7B) differ by 0x20 just as 'A' and 'a' do, so a fold that changes this bit
// without checking for a letter would call them equal. The same holds for '@' and '`', and for
// 0xC9 and 0xE9.
INSTANTIATE_TEST_SUITE_P(Table, Equal,
                         testing::Values(EqualCase{"InstallGotClass", "INSTALLGOTCLASS", 0, 1},
                                         EqualCase{"InstallGotClass", "InstallGotClass", 1, 1},
                                         EqualCase{"", "", 1, 1}, EqualCase{"abc", "abcd", 0, 0},
                                         EqualCase{"abc", "", 0, 0},
                                         EqualCase{"\xE9t\xE9", "\xC9T\xC9", 0, 0},  // above 0x7F: itself only
                                         EqualCase{"[", "{", 0, 0}, EqualCase{"@", "`", 0, 0},
                                         EqualCase{"]^_", "}~\x7F", 0, 0}, EqualCase{"a1", "A1", 0, 1}));

struct EqualNCase {
    const char* a;
    const char* b;
    int32_t n;
    int exact;
    int noCase;
};

class EqualN : public testing::TestWithParam<EqualNCase> {};

TEST_P(EqualN, FirstNBytes) {
    const EqualNCase c = GetParam();
    EXPECT_EQ(stringEqualN(c.a, c.b, c.n), c.exact) << c.a << " / " << c.b << " " << c.n;
    EXPECT_EQ(stringEqualNoCaseN(c.a, c.b, c.n), c.noCase) << c.a << " / " << c.b << " " << c.n;
}

// A count of 0 or below compares nothing and gives equal. "ab" and "abc" differ at the third byte,
// NUL against 'c', while 200 does no harm to "ab" and "AB" because the comparison ends at their
// shared NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, EqualN,
    testing::Values(EqualNCase{"abcX", "abcY", 3, 1, 1}, EqualNCase{"abcX", "abcY", 4, 0, 0},
                    EqualNCase{"abc", "ABD", 2, 0, 1}, EqualNCase{"abc", "ABD", 3, 0, 0},
                    EqualNCase{"x", "y", 0, 1, 1}, EqualNCase{"x", "y", -5, 1, 1},
                    EqualNCase{"ab", "abc", 3, 0, 0},  // the NUL is compared like a byte
                    // Both texts end before n: equal, and nothing after their NULs is read.
                    EqualNCase{"ab", "AB", 200, 0, 1}, EqualNCase{"", "", 4, 1, 1},
                    EqualNCase{"[x", "{x", 2, 0, 0}));

// ---- Searches --------------------------------------------------------------

struct FindCase {
    const char* text;
    const char* pattern;
    int exact;   // offset found exactly, -1 none
    int noCase;  // offset found ignoring case, -1 none
};

class Find : public testing::TestWithParam<FindCase> {};

TEST_P(Find, FirstPosition) {
    const FindCase c = GetParam();
    const char* found = c.text;  // must be replaced, also by null
    EXPECT_EQ(stringFind(c.text, c.pattern, &found), c.exact >= 0 ? 1 : 0);
    // EXPECT_EQ compares the pointers, not the characters, so the result has to point into c.text
    // itself at the expected offset.
    EXPECT_EQ(found, c.exact >= 0 ? c.text + c.exact : nullptr) << c.text << " / " << c.pattern;
    found = c.text;
    EXPECT_EQ(stringFindNoCase(c.text, c.pattern, &found), c.noCase >= 0 ? 1 : 0);
    EXPECT_EQ(found, c.noCase >= 0 ? c.text + c.noCase : nullptr) << c.text << " / " << c.pattern;
}

// In "aab" the try at 0 fails on the second character and the search has to go on from 1. In
// "xAbAB" the exact search finds nothing, while the other stops at the first hit, 1, and not at 3.
INSTANTIATE_TEST_SUITE_P(
    Table, Find,
    testing::Values(FindCase{"C:\\SETUP.EXE", ".exe", -1, 8}, FindCase{"C:\\setup.exe", ".exe", 8, 8},
                    FindCase{"C:\\a.exe.dir\\setup", ".exe", 4, 4},  // inside a directory name
                    FindCase{"", "", -1, -1}, FindCase{"", "a", -1, -1},  // nothing in an empty text
                    FindCase{"abc", "", 0, 0}, FindCase{"abc", "abcd", -1, -1}, FindCase{"aab", "ab", 1, 1},
                    FindCase{"abc", "c", 2, 2}, FindCase{"xAbAB", "ab", -1, 1},
                    FindCase{"\xE9t\xE9", "\xC9", -1, -1}));

// ---- In-place changes ------------------------------------------------------

TEST(StringUpper, AsciiLettersOnly) {
    // The punctuation next to the letter ranges and two bytes above 0x7F are in the text because a
    // range off by one, or a fold by the code page, would change them.
    char text[] = "abz-AZ 019_[{@`\xE9\xFF";
    EXPECT_EQ(stringUpper(text), 1);
    EXPECT_STREQ(text, "ABZ-AZ 019_[{@`\xE9\xFF");
}

// The rule of a record's or journal's line. Catches a control byte let
// through, and a byte above 0x7F (a letter of the code page) refused as a
// negative char.
TEST(StringPlain, NoByteBelowASpace) {
    // The border lies between 0x1F, which is refused, and the space; 0x7F passes although ASCII
    // counts it as a control code.
    for (const char* plain : {"", "C:\\Program Files\\Acme", "caf\xE9", "\x7F\xFF"}) EXPECT_EQ(stringPlain(plain), 1) << plain;
    for (const char* control : {"a\tb", "line\n", "\r", "\x1F"}) EXPECT_EQ(stringPlain(control), 0) << control;
}

TEST(StringReverse, InPlace) {
    for (auto [in, out] : {std::pair<std::string, std::string>{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"},
                           {"C:\\dir\\", "\\rid\\:C"}}) {
        std::string text = in;
        EXPECT_EQ(stringReverse(text.data()), 1);
        EXPECT_EQ(text, out);
    }
    EXPECT_EQ(stringReverse(nullptr), 0);  // no check, and no crash
}

// ---- Quick CRC and formatting ----------------------------------------------

struct CrcCase {
    const char* text;
    uint32_t crc;
};

class QuickCrc : public testing::TestWithParam<CrcCase> {};

TEST_P(QuickCrc, Values) {
    // A start value other than 0 shows that the helper stores its result and does not mix in what
    // was there, most clearly for the empty text, which gives 0.
    uint32_t h = 0xDEADBEEF;
    EXPECT_EQ(quickCrc(GetParam().text, &h), 1);
    EXPECT_EQ(h, GetParam().crc) << GetParam().text;
}

// Letters are folded to upper case, shifted and combined by exclusive or: "ABC" is 0x41, 0x42
// shifted by 7 (0x2100) and 0x43 shifted by 13 (0x86000), together 0x84141. In "AAAAAA" the sixth
// letter is back at shift 0 and cancels the first.
INSTANTIATE_TEST_SUITE_P(Table, QuickCrc,
                         testing::Values(CrcCase{"abc", 0x00084141u}, CrcCase{"ABC", 0x00084141u}, CrcCase{"", 0u},
                                         CrcCase{"AAAAAA", 0x0C180080u},  // shifts 0,7,13,20,27, then 0 again
                                         CrcCase{"COMPANY NAME", 0x01ED89C0u}, CrcCase{"company name", 0x01ED89C0u},
                                         CrcCase{"Install Path", 0x004E4551u}));

TEST(StringFormat, BoundedButMeasuresTheWholeText) {
    char buffer[kBuffer];
    std::memset(buffer, '#', sizeof buffer);
    // The result is the length of the whole text, 6 for "abc-12", although just three characters
    // and the NUL fit. A result equal to or above the capacity therefore means a cut: the 16 below
    // loses its last 'n'.
    EXPECT_EQ(stringFormat(buffer, 4, "%s-%d", "abc", 12), 6);
    EXPECT_STREQ(buffer, "abc");
    expectUntouchedBeyond(buffer, 4);
    EXPECT_EQ(stringFormat(buffer, sizeof buffer, "%s Installation", "Kit"), 16);
    EXPECT_STREQ(buffer, "Kit Installatio");
}

// ---- Pointer checks --------------------------------------------------------

struct NullCase {
    const char* name;
    // Held as a function so that the call runs inside EXPECT_EXIT, in the child process, and not
    // while the table is built.
    std::function<void()> call;
};

void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

class NullPointer : public testing::TestWithParam<NullCase> {
  protected:
    void SetUp() override { resetCore(); }
};

TEST_P(NullPointer, IsAFatalAssertion) {
    EXPECT_EXIT(GetParam().call(), testing::ExitedWithCode(1),
                boxed("ASSERT:Pointer is NULL...\n       (str.cpp/") + ".*" + exactly(")\n"));
}

// At namespace scope because the lambdas in the table capture nothing. buffer is an array, which
// the overloads without a capacity need.
char buffer[8] = "x";
const char* found;

// EqualN is given 0 bytes to compare and must still report the null, so the pointer check has to
// come before the count is looked at.
INSTANTIATE_TEST_SUITE_P(
    Table, NullPointer,
    testing::Values(NullCase{"Length", [] { stringLength(nullptr); }},
                    NullCase{"CopyDestination", [] { stringCopy(nullptr, 4, "a"); }},
                    NullCase{"CopySource", [] { stringCopy(buffer, nullptr); }},
                    NullCase{"AppendSource", [] { stringAppend(buffer, nullptr); }},
                    NullCase{"Equal", [] { stringEqual("a", nullptr); }},
                    NullCase{"EqualNoCase", [] { stringEqualNoCase(nullptr, "a"); }},
                    NullCase{"EqualN", [] { stringEqualN(nullptr, "a", 0); }},
                    NullCase{"EqualNoCaseN", [] { stringEqualNoCaseN("a", nullptr, 1); }},
                    NullCase{"FindText", [] { stringFind(nullptr, "a", &found); }},
                    NullCase{"FindFound", [] { stringFindNoCase("a", "a", nullptr); }},
                    NullCase{"Upper", [] { stringUpper(nullptr); }},
                    NullCase{"QuickCrcResult", [] { quickCrc("a", nullptr); }},
                    NullCase{"Format", [] { stringFormat(nullptr, 4, "a"); }}),
    [](const testing::TestParamInfo<NullCase>& info) { return std::string(info.param.name); });

// Passes valid pointers to each helper in turn and probes the lock once at the end, so a failure
// tells that one of them kept it, not which. The probe uses a second thread, which would wait in
// vain for a lock still held by this one.
TEST(LockBalance, EveryCheckedHelperReleasesTheLock) {
    resetCore();
    char text[16] = "abc";
    const char* where = nullptr;
    uint32_t h = 0;
    stringLength(text);
    stringCopy(text, "def");
    stringAppend(text, "g");
    stringEqual(text, "x");
    stringEqualNoCase(text, "x");
    stringEqualN(text, "x", 1);
    stringEqualNoCaseN(text, "x", 1);
    stringFind(text, "e", &where);
    // "z" does not occur in "defg", so the way out after a failed search is covered too.
    stringFindNoCase(text, "z", &where);
    stringUpper(text);
    quickCrc(text, &h);
    stringFormat(text, sizeof text, "%d", 1);
    EXPECT_TRUE(lockFreeForOtherThread());
}

}  // namespace
