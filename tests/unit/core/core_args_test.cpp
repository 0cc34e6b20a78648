// The command-line tokenizer and CRC-32. Catches: quotes kept or not
// grouping, tabs not separating, bytes above 0x7F taken for separators
// (signed chars), an empty "" argument lost, an argument past the end
// found, a too small destination overflowed; the programs' switches
// matched with letter case counting, found inside another argument (a path
// holding "/S"), a quoted value cut at its first blank, a value too long
// cut into another folder, an unknown or malformed switch let through, a
// log switch's longer word taken as known; CRC-32 with the wrong
// polynomial, reflection or final inversion.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/core.h"
#include "support.h"

using namespace coretest;

namespace {

// ---- The programs' switches ----------------------------------------------

struct SwitchCase {
    const char* name;
    std::string arguments;
    const KnownSwitch* table;  // the program's table, of kSetupSwitches or kUninstallerSwitches
    bool silent;
    bool directoryGiven;
    std::string directory;   // the value, '/' turned into '\'; empty when unusable
    std::string logPath;     // "" when not given
    std::string refused;     // the first argument refused; "" when all are known
    bool registering = false;
};

constexpr const KnownSwitch* kSetup = kSetupSwitches;
constexpr const KnownSwitch* kUninst = kUninstallerSwitches;
const std::string kFits(kSwitchValueSize - 1, 'x');

const SwitchCase kSwitchCases[] = {
    {"None", "", kSetup, false, false, "", "", ""},
    {"SlashS", "/S", kSetup, true, false, "", "", ""},
    {"SmallS", "/s", kSetup, true, false, "", "", ""},
    {"DashSilent", "-silent", kSetup, true, false, "", "", ""},
    {"SlashSILENT", "/SILENT", kSetup, true, false, "", "", ""},
    {"DashSILENT", "-SILENT", kSetup, true, false, "", "", ""},
    {"MixedCase", "/Silent", kSetup, true, false, "", "", ""},
    {"Quoted", "\"-silent\"", kSetup, true, false, "", "", ""},
    {"AmongLogSwitches", "-debug /S -window -append", kSetup, true, false, "", "", ""},
    {"LongerWord", "-silently", kSetup, false, false, "", "", "-silently"},
    {"SlashSWord", "/Sx", kSetup, false, false, "", "", "/Sx"},
    {"StrayWord", "-silent now", kSetup, true, false, "", "", "now"},
    {"BlankInsteadOfEquals", "-silent -dir C:\\Other", kSetup, true, false, "", "", "-dir"},
    {"SlashDWithoutValue", "/D", kSetup, false, false, "", "", "/D"},
    {"Dir", "-dir=D:\\Apps", kSetup, false, true, "D:\\Apps", "", ""},
    {"DirCase", "-DIR=D:\\Apps", kSetup, false, true, "D:\\Apps", "", ""},
    {"SlashD", "/D=D:\\Apps", kSetup, false, true, "D:\\Apps", "", ""},
    {"ForwardSlashes", "-dir=C:/Tools/Probe", kSetup, false, true, "C:\\Tools\\Probe", "", ""},
    {"QuotedValue", "-dir=\"C:\\Program Files\\Acme\" -silent", kSetup, true, true, "C:\\Program Files\\Acme", "", ""},
    {"QuotedArgument", "-debug \"-dir=C:\\Program Files\\Acme\"", kSetup, false, true, "C:\\Program Files\\Acme", "", ""},
    {"FirstOfTwo", "-dir=D:\\One -dir=D:\\Two", kSetup, false, true, "D:\\One", "", ""},
    {"OtherSwitchOfThatPrefix", "-directory=D:\\Apps", kSetup, false, false, "", "", "-directory=D:\\Apps"},
    {"EmptyValue", "-dir= -silent", kSetup, true, true, "", "", ""},
    {"EmptyQuotes", "-dir=\"\"", kSetup, false, true, "", "", ""},
    {"ExactlyFits", "-dir=" + kFits, kSetup, false, true, kFits, "", ""},
    {"TooLong", "-dir=" + kFits + "y", kSetup, false, true, "", "", ""},
    {"Log", "-log=C:\\Logs\\setup.log", kSetup, false, false, "", "C:\\Logs\\setup.log", ""},
    {"SlashLOG", "/LOG=C:/Logs/setup.log", kSetup, false, false, "", "C:\\Logs\\setup.log", ""},
    {"LogWithoutValue", "-log=", kSetup, false, false, "", "", "-log="},
    {"LogWithoutEquals", "/LOG", kSetup, false, false, "", "", "/LOG"},
    {"LogSwitchesExactly", "-debug -window -append", kSetup, false, false, "", "", ""},
    // The log switches ignore letter case nowhere: "-DEBUG" turns no log
    // on, and is refused so that the deployment learns why it has none.
    {"LogSwitchInCapitals", "-DEBUG", kSetup, false, false, "", "", "-DEBUG"},
    // "-debugX" turns the log on (found anywhere) and is refused as
    // unknown: the refusal is in that log.
    {"LogSwitchLongerWord", "-debugX /S", kSetup, true, false, "", "", "-debugX"},
    {"SlashDebug", "/debug", kSetup, false, false, "", "", "/debug"},
    {"FirstRefusedIsNamed", "-x -y", kSetup, false, false, "", "", "-x"},
    {"LongRefusedIsCut", "-" + std::string(100, 'q'), kSetup, false, false, "", "",
     "-" + std::string(kSwitchNameSize - 5, 'q') + "..."},
    {"UninstallerSilent", "/s", kUninst, true, false, "", "", ""},
    {"UninstallerSILENT", "-SILENT /LOG=C:\\u.log", kUninst, true, false, "", "C:\\u.log", ""},
    {"UninstallerInstReg", "-InstReg", kUninst, false, false, "", "", "", true},
    {"UninstallerInstRegCase", "-instreg", kUninst, false, false, "", "", "", true},
    {"UninstallerHasNoDir", "/S -dir=C:\\x", kUninst, true, false, "", "", "-dir=C:\\x"},
    {"SetupHasNoInstReg", "-InstReg", kSetup, false, false, "", "", "-InstReg"},
};

class ProgramSwitches : public testing::TestWithParam<SwitchCase> {};

TEST_P(ProgramSwitches, Table) {
    const SwitchCase& c = GetParam();
    CommandSwitches s;
    std::memset(&s, '#', sizeof s);
    const int32_t count = c.table == kSetup ? int32_t(std::size(kSetupSwitches)) : int32_t(std::size(kUninstallerSwitches));
    EXPECT_EQ(readSwitches(c.arguments.c_str(), c.table, count, &s), c.refused.empty() ? 1 : 0);
    EXPECT_EQ(s.silent, c.silent);
    EXPECT_EQ(s.registering, c.registering);
    EXPECT_EQ(s.directoryGiven, c.directoryGiven);
    EXPECT_EQ(std::string(s.directory), c.directory) << "nothing but the whole value, or nothing";
    EXPECT_EQ(s.logGiven, !c.logPath.empty());
    EXPECT_EQ(std::string(s.logPath), c.logPath);
    EXPECT_EQ(std::string(s.refused), c.refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramSwitches, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// The log switches keep their rule: found anywhere in the text, letter
// case counting, also where readSwitches refuses the argument.
TEST(ProgramSwitches, LogSwitchesStillFoundInsideWords) {
    EXPECT_EQ(debugSwitches("-silent -dir=C:\\x-debug"), DEBUG_FILE | DEBUG_VERBOSE);
    EXPECT_EQ(debugSwitches("-debugX"), DEBUG_FILE | DEBUG_VERBOSE);
    EXPECT_EQ(debugSwitches("-DEBUG -WINDOW"), 0);
}

// What both programs make of a command line they read: the log's flags
// and the refusal's box text (the program adds what was not done).
TEST(ProgramSwitches, LogFlagsAndRefusalTexts) {
    struct FlagCase {
        const char* arguments;
        int32_t flags;
    };
    const FlagCase flagCases[] = {
        {"", 0},
        {"-window", DEBUG_CONSOLE},
        {"/S", DEBUG_FILE | DEBUG_VERBOSE},
        {"-log=C:\\x.log -window -append", DEBUG_CONSOLE | DEBUG_FILE | DEBUG_VERBOSE | DEBUG_APPEND},
        {"-log=", 0},  // refused, and no log of its own
    };
    for (const FlagCase& c : flagCases) {
        CommandSwitches s;
        readSwitches(c.arguments, kSetupSwitches, &s);
        EXPECT_EQ(switchLogFlags(debugSwitches(c.arguments), s), c.flags) << c.arguments;
    }

    CommandSwitches s;
    char text[2 * kSwitchValueSize] = "untouched";
    readSwitches("-silent", kSetupSwitches, &s);
    EXPECT_EQ(switchRefusalText(s, 1, "Nothing was installed.", text, sizeof text), 0);
    EXPECT_STREQ(text, "untouched");
    readSwitches("/quiet -log=C:\\Logs\\u.log", kUninstallerSwitches, &s);
    EXPECT_EQ(switchRefusalText(s, 1, "Nothing was removed.", text, sizeof text), 1);
    EXPECT_STREQ(text, "Unknown or malformed switch '/quiet'. Nothing was removed.");
    // A log that cannot be written is named first: the refusal is not in it.
    EXPECT_EQ(switchRefusalText(s, 0, "Nothing was removed.", text, sizeof text), 1);
    EXPECT_STREQ(text, "The log file 'C:\\Logs\\u.log' cannot be written. Nothing was removed.");
}

TEST(ProgramSwitches, FullPaths) {
    for (const char* full : {"C:\\", "c:\\Tools", "Z:\\a b", "\\\\server\\share"}) EXPECT_EQ(fullPath(full), 1) << full;
    for (const char* relative : {"", "Probe", "Tools\\Probe", "\\Tools", "C:", "C:Tools", "1:\\x", "\\\\", "\\\\\\x", "..\\x"})
        EXPECT_EQ(fullPath(relative), 0) << relative;
}

struct GetCase {
    const char* line;
    int index;
    int result;
    const char* argument;
};

class ArgumentGet : public testing::TestWithParam<GetCase> {};

TEST_P(ArgumentGet, Table) {
    const GetCase c = GetParam();
    char destination[64];
    std::memset(destination, '#', sizeof destination);
    EXPECT_EQ(argumentGet(c.line, c.index, destination), c.result) << "[" << c.line << "] " << c.index;
    EXPECT_STREQ(destination, c.argument) << "[" << c.line << "] " << c.index;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentGet,
    testing::Values(
        GetCase{"setup.exe -debug", 0, 1, "setup.exe"}, GetCase{"setup.exe -debug", 1, 1, "-debug"},
        GetCase{"setup.exe -debug", 2, 0, ""},  // past the end
        GetCase{"\"C:\\Program Files\\My App\\setup.exe\" -window", 0, 1, "C:\\Program Files\\My App\\setup.exe"},
        GetCase{"\"C:\\Program Files\\My App\\setup.exe\" -window", 1, 1, "-window"},
        GetCase{"   ", 0, 0, ""},  // blanks only
        GetCase{"", 0, 0, ""}, GetCase{"one", 1, 0, ""}, GetCase{"one  ", 1, 0, ""},
        GetCase{"  \t lead", 0, 1, "lead"}, GetCase{"a  \t  b", 1, 1, "b"},
        GetCase{"a\tb", 0, 1, "a"}, GetCase{"a\tb", 1, 1, "b"},  // tabs separate
        GetCase{"\"a\tb\" c", 0, 1, "a"},  // a tab ends the copy even inside quotes,
        GetCase{"\"a\tb\" c", 1, 1, "c"},  // but is grouped by them when counting
        GetCase{"\"\"", 0, 1, ""}, GetCase{"x \"\" y", 1, 1, ""}, GetCase{"x \"\" y", 2, 1, "y"},
        GetCase{"ab\"c d\"ef g", 0, 1, "abc d"},  // the copy stops at the closing quote
        GetCase{"ab\"c d\"ef g", 1, 1, "g"},      // though it is all one argument
        GetCase{"\"open", 0, 1, "open"},           // an unclosed quote runs to the end
        GetCase{"\"open ended\"", 1, 0, ""},
        GetCase{"\xE9t\xE9 x\xA0y", 0, 1, "\xE9t\xE9"},  // bytes above 0x7F are letters
        GetCase{"\xE9t\xE9 x\xA0y", 1, 1, "x\xA0y"}, GetCase{"a b", -1, 0, ""}));

TEST(ArgumentFind, PositionsInTheLine) {
    const char* line = "  a \"b c\"d   e";
    EXPECT_EQ(argumentFind(line, 0), line + 2);
    EXPECT_EQ(argumentFind(line, 1), line + 4);  // the opening quote
    EXPECT_EQ(argumentFind(line, 2), line + 13);
    EXPECT_EQ(argumentFind(line, 3), nullptr);
    const char* blanks = " \t ";
    EXPECT_EQ(argumentFind(blanks, 0), blanks + 3);  // its NUL
    EXPECT_EQ(argumentFind(blanks, 1), nullptr);
}

TEST(ArgumentGetCapacity, TooSmallDestinationIsCutAndReported) {
    char destination[8];
    std::memset(destination, '#', sizeof destination);
    EXPECT_EQ(argumentGet("abcdefghij x", 0, destination, 4), 0);
    EXPECT_STREQ(destination, "abc");
    EXPECT_EQ(destination[4], '#');  // nothing beyond the capacity
    EXPECT_EQ(argumentGet("abcdefg x", 0, destination, 8), 1);  // exactly fits
    EXPECT_STREQ(destination, "abcdefg");
    EXPECT_EQ(argumentGet("\"abcdefgh\"", 0, destination, 8), 0);
    EXPECT_STREQ(destination, "abcdefg");
    std::memset(destination, '#', sizeof destination);
    EXPECT_EQ(argumentGet("abc", 0, destination, 1), 0);
    EXPECT_EQ(destination[0], '\0');
    EXPECT_EQ(destination[1], '#');
    EXPECT_EQ(argumentGet("abc", 0, destination, 0), 0);  // nothing written at all
    EXPECT_EQ(destination[1], '#');
}

TEST(ArgumentGetDeath, NullPointers) {
    resetCore();
    char destination[8];
    const std::string tail = ".*" + exactly(")\n");
    EXPECT_EXIT(argumentGet(nullptr, 0, destination), testing::ExitedWithCode(1),
                boxed("ASSERT:Pointer is NULL...\n       (core.cpp/") + tail);
    EXPECT_EXIT(argumentGet("a", 0, nullptr, 4), testing::ExitedWithCode(1),
                boxed("ASSERT:Pointer is NULL...\n       (core.cpp/") + tail);
    EXPECT_EXIT(argumentFind(nullptr, 0), testing::ExitedWithCode(1),
                boxed("ASSERT:Pointer is NULL...\n       (core.cpp/") + tail);
}

struct CrcCase {
    std::string bytes;
    uint32_t crc;
};

class Crc32 : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc32, StandardValues) {
    const std::string& b = GetParam().bytes;
    EXPECT_EQ(crc32(b.data(), b.size()), GetParam().crc);
}

std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

INSTANTIATE_TEST_SUITE_P(Table, Crc32,
                         testing::Values(CrcCase{"", 0}, CrcCase{"123456789", 0xCBF43926u}, CrcCase{"a", 0xE8B7BE43u},
                                         CrcCase{"abc", 0x352441C2u},
                                         CrcCase{"The quick brown fox jumps over the lazy dog", 0x414FA339u},
                                         CrcCase{allBytes(), 0x29058C73u}));

TEST(Crc32Empty, NoBytesGiveZeroEvenWithoutABuffer) { EXPECT_EQ(crc32(nullptr, 0), 0u); }

// The eight-byte steps against the one-bit-at-a-time definition, at every
// length and start alignment around the step, and split at every point:
// a wrong slice table or a lost tail byte shows here.
uint32_t bitwiseCrc(const unsigned char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(Crc32Slices, EveryLengthAlignmentAndSplitAgreesWithTheDefinition) {
    std::vector<unsigned char> bytes(80);
    uint32_t x = 12345;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
    for (size_t start = 0; start < 8; ++start) {
        for (size_t n = 0; start + n <= bytes.size(); ++n) {
            const unsigned char* p = bytes.data() + start;
            const uint32_t expected = bitwiseCrc(p, n);
            ASSERT_EQ(crc32(p, n), expected) << "start " << start << " length " << n;
            for (size_t cut = 0; cut <= n; cut += 3) {
                ASSERT_EQ(crc32Continue(crc32(p, cut), p + cut, n - cut), expected) << "cut " << cut;
            }
        }
    }
    EXPECT_EQ(crc32Continue(0x1234u, nullptr, 0), 0x1234u);
}

}  // namespace
