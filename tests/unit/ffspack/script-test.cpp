// The script compiler and decompiler. Catches: a byte layout the setup
// program would misread (separators, line ends, field order), a command
// accepted with a field count or a field length its handler cannot take,
// wrong escapes or blank trimming in the source, a code page conversion
// that loses or invents characters, and a decompiled text that does not
// compile back to the very same bytes (unknown keywords, odd bytes).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "script-compiler/script-compiler.h"

namespace {

// Each test drives the same pipeline from one of its two ends. Source text goes through
// parseScriptSource into a Script and through encodeScript into bytes; compiled bytes go through
// decodeScript and formatScriptSource back into text. What the stages complain about gathers in a
// ScriptMessages, whose formatted lines carry file, line number and severity, and many tests
// compare those lines whole. The helpers build a fresh Script on each call, so the tests share no
// state and may run in any order. The last tests feed in scripts read from the source tree, so the
// documentation is held to the same checks.
struct Compiled {
    bool ok;
    std::string bytes;
    ScriptMessages messages;
};

// The script is encoded whether or not it parsed, so bytes is filled even when ok is false. Look
// at ok before relying on bytes.
Compiled compileText(const std::string& text, int codePage = kDefaultCodePage) {
    Compiled c;
    CompileOptions options;
    options.codePage = codePage;
    Script script;
    // Set before parsing because the expected messages start with this name, as in "setup.txt:2:
    // error: ...".
    c.messages.file = "setup.txt";
    c.ok = parseScriptSource(text, options, script, c.messages);
    c.bytes = encodeScript(script);
    return c;
}

// The text is returned whatever decodeScript reports. A caller that cares about the warnings
// passes its own messages; for the others they land in a local that is dropped.
std::string decompileBytes(const std::string& bytes, ScriptMessages* messages = nullptr) {
    CompileOptions options;
    Script script;
    ScriptMessages local;
    decodeScript(bytes, options, script, messages ? *messages : local);
    return formatScriptSource(script, options);
}

// Writes each byte as two hex digits and a blank, so a failed comparison shows command bytes, line
// ends and high characters instead of unprintable text.
std::string hexOf(const std::string& bytes) {
    std::string out;
    // Two digits, a blank and the terminating zero fill the four bytes exactly.
    char buffer[4];
    // The unsigned type matters: through a signed char, 0xFC would widen to FFFFFFFC, and the
    // buffer would cut it to "FFF".
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    return out;
}

// One command of every keyword, in registration order, with fields that
// pass every check.
const char* const kEveryKeyword =
    "COMPANY NAME: Kestrel Works\n"
    "PRODUCT NAME: Hello\n"
    "PRODUCT VERSION: 2.04\n"
    "TEXT: Licence\n"
    "BRAND LIST: hello.exe\n"
    "FILE LIST: hello.exe,readme.txt,$1hello.ini\n"
    "GRADIENT START: 17,21,147\n"
    "GRADIENT END: 0, 0, 64\n"
    "FONT: 1 | DejaVuSans.ttf\n"
    "STRING: 4 | DejaVu Sans | 0.014 | 0.02 | 0.01 | 0.90 | 255,255,255 | LEFT,UP,BOLD | Hello\n"
    "REFRESH:\n"
    "CREATE GROUP: Kestrel\\Hello\n"
    "ADD ITEM: 0 | hello.exe |  | Hello\n"
    "EXECUTE: 1 | 0 | notepad.exe | readme.txt\n"
    "OLE: REGISTER | $2hello.dll\n"
    "AGREEMENT: licence.txt\n"
    "MESSAGE: readme.txt\n"
    "LISTSERVER: 1 | list@example.org | hello-news\n"
    "REGISTER: a | b\n"
    "BREAK:\n"
    "UPDATE URL: http://example.org/hello\n"
    "INSTALL:\n"
    "DONE: Hello is installed.\n"
    "REGISTRY PATH: Software\\Kestrel\\Hello\n"
    "INSTALL SIZE: 116\n"
    "INSTALL DIR: Kestrel\\Hello\n"
    "INSTALL PATH: Where shall Hello go?\n"
    "UNINSTALL NAME: uninst.exe\n";

TEST(ScriptTable, HasTheTwentyEightKeywordsInRegistrationOrder) {
    const size_t count = std::size(kCommandFormats);
    const CommandFormat* table = kCommandFormats;
    // An ASSERT, because the fixed indexes below would read past the end of a shorter table.
    ASSERT_EQ(count, 28u);
    EXPECT_STREQ(table[0].keyword, "COMPANY NAME");
    EXPECT_STREQ(table[19].keyword, "BREAK");
    EXPECT_STREQ(table[27].keyword, "UNINSTALL NAME");
    // The address is compared, not the text: the lookup ignores case but must return the table's
    // own entry.
    EXPECT_EQ(findCommand("install size"), &table[24]);
    EXPECT_EQ(findCommand("Install Path"), &table[26]);
    // Apart from case the match is exact. A missing blank or a trailing one makes the keyword
    // unknown.
    EXPECT_EQ(findCommand("INSTALLPATH"), nullptr);
    EXPECT_EQ(findCommand("INSTALL PATH "), nullptr);
}

// Goes round the full circle: text to bytes, bytes to text, text to bytes. The first text is
// already in the formatter's own style, so both the text and the bytes can be compared for
// equality.
TEST(ScriptCompile, EveryKeywordRoundTrips) {
    Compiled c = compileText(kEveryKeyword);
    ASSERT_TRUE(c.ok) << c.messages.formatAll();
    // Every keyword once, each its own CR LF line.
    size_t lines = 0;
    // Adding 1 to i, rather than taking 1 from size(), keeps the bound right for an empty result,
    // where size() - 1 would wrap round to a huge number.
    for (size_t i = 0; i + 1 < c.bytes.size(); i++) lines += c.bytes[i] == '\r' && c.bytes[i + 1] == '\n';
    EXPECT_EQ(lines, 28u);

    ScriptMessages messages;
    std::string text = decompileBytes(c.bytes, &messages);
    EXPECT_EQ(text, kEveryKeyword) << "the readable form is the canonical one";
    EXPECT_FALSE(messages.contains("raw")) << messages.formatAll();
    Compiled again = compileText(text);
    ASSERT_TRUE(again.ok) << again.messages.formatAll();
    EXPECT_EQ(again.bytes, c.bytes);
}

// A command is the byte 0x16, the keyword as typed, a colon, the fields with 0x16 between them,
// then CR LF. An empty field still gets its separator, so "a.exe |  | A" yields two 0x16 bytes in
// a row. Case is kept ("company name" stays small), and so is the blank after a comma in a list.
TEST(ScriptCompile, WritesTheByteLayoutOfTheSetupProgram) {
    struct Case {
        const char* source;
        // Some literals are split after \x16 because a hex escape takes in all hex digits that
        // follow: "\x16FILE" would read the F as part of the number. Split whenever the next
        // character is 0-9, A-F or a-f; before L, R or T no split is needed.
        std::string bytes;
    } cases[] = {
        {"LISTSERVER: 1 | list@example.org | news", "\x16LISTSERVER:1\x16list@example.org\x16news\r\n"},
        {"REFRESH:", "\x16REFRESH:\r\n"},
        {"TEXT:", "\x16TEXT:\r\n"},
        {"TEXT: ", "\x16TEXT:\r\n"},
        {"ADD ITEM: 0 | a.exe |  | A", std::string("\x16" "ADD ITEM:0\x16" "a.exe\x16\x16" "A\r\n")},
        {"FILE LIST: a.exe, b.txt", "\x16" "FILE LIST:a.exe, b.txt\r\n"},
        {"company name: x", "\x16" "company name:x\r\n"},
    };
    for (const Case& k : cases) {
        Compiled c = compileText(std::string(k.source) + "\n");
        EXPECT_TRUE(c.ok) << k.source << "\n" << c.messages.formatAll();
        EXPECT_EQ(hexOf(c.bytes), hexOf(k.bytes)) << k.source;
    }
}

// One blank is dropped after the colon and one on each side of a bar; blanks at the end of the
// line stay. So "  a  |  b  " gives " a " and " b  ". A backslash escapes a bar or another
// backslash and otherwise stands for itself, which lets "C:\dir\x" be written without doubling. A
// '#' after the keyword is ordinary text.
TEST(ScriptSource, FieldsEscapesAndTrimming) {
    struct Case {
        const char* line;
        // The fields after unescaping. An empty list means the line had nothing after its colon,
        // which is not the same as one empty field.
        std::vector<std::string> fields;
    } cases[] = {
        {"REGISTER: a | b", {"a", "b"}},
        {"REGISTER:a|b", {"a", "b"}},
        {"REGISTER:  a  |  b  ", {" a ", " b  "}},  // one blank each, no more
        {"REGISTER: a\\|b | c", {"a|b", "c"}},
        {"REGISTER: a\\\\ | b", {"a\\", "b"}},
        {"REGISTER: C:\\dir\\x | \\\\\\|", {"C:\\dir\\x", "\\|"}},
        {"REGISTER: a\\ | b", {"a\\", "b"}},  // a lone backslash stays
        {"REGISTER: | b", {"", "b"}},
        {"REGISTER: a |", {"a", ""}},
        {"REGISTER: a |  ", {"a", " "}},
        {"REGISTER: # not a comment | x", {"# not a comment", "x"}},
        {"TEXT: a: b", {"a: b"}},
        {"TEXT:", {}},
    };
    for (const Case& k : cases) {
        ScriptCommand command;
        ScriptMessages messages;
        // Calls the line parser directly, since the compiled bytes alone would not show how the
        // fields were split.
        ASSERT_TRUE(parseScriptLine(k.line, 1, CompileOptions(), command, messages))
            << k.line << " " << messages.formatAll();
        EXPECT_EQ(command.fields, k.fields) << k.line;
        // The formatter writes a line that reads back to the same fields.
        ScriptCommand again;
        // The formatter has to put back the escapes and the protective blanks that parsing
        // removed, or a field such as " b  " or "a|b" would change on the way.
        ASSERT_TRUE(parseScriptLine(formatScriptLine(command, CompileOptions()), 1,
                                    CompileOptions(), again, messages));
        // Compared as bytes, the form the setup program receives, so two field lists that encode
        // alike count as equal.
        EXPECT_EQ(encodeCommand(again), encodeCommand(command)) << k.line;
    }
}

// The input mixes a UTF-8 byte order mark, CR LF and bare LF ends, a line of blanks and a last
// line with no end. Each command must still come out with CR LF.
TEST(ScriptSource, CommentsBlankLinesAndLineEnds) {
    Compiled c = compileText(
        "\xEF\xBB\xBF# a comment\r\n"
        "\r\n"
        "   \n"
        "TEXT: one\r\n"
        "#TEXT: not this\n"
        "TEXT: two");
    ASSERT_TRUE(c.ok) << c.messages.formatAll();
    EXPECT_EQ(c.bytes, "\x16TEXT:one\r\n\x16TEXT:two\r\n");
}

// Source is UTF-8 and the output has one byte per character: C3 BC becomes FC and E2 82 AC becomes
// 80 in code page 1252. A character the code page lacks is an error and is not replaced by a
// similar one.
TEST(ScriptSource, ConvertsTextsToTheCodePage) {
    Compiled western = compileText("COMPANY NAME: M\xC3\xBCller \xE2\x82\xAC\n");
    ASSERT_TRUE(western.ok) << western.messages.formatAll();
    EXPECT_EQ(western.bytes, "\x16" "COMPANY NAME:M\xFCller \x80\r\n");

    // L with stroke (U+0141) is 0xA3 in Central European, absent in Western.
    Compiled missing = compileText("TEXT: ok\nCOMPANY NAME: \xC5\x81odz\n");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.messages.formatAll(),
              "setup.txt:2: error: character U+0141 in field 1 cannot be written in code page "
              "1252\n");
    Compiled central = compileText("COMPANY NAME: \xC5\x81odz\n", 1250);
    ASSERT_TRUE(central.ok) << central.messages.formatAll();
    // The same source that failed above now compiles: only the code page differs, and U+0141
    // becomes the single byte A3.
    EXPECT_EQ(central.bytes, "\x16" "COMPANY NAME:\xA3odz\r\n");

    // Back again: every defined byte of each code page survives the trip.
    for (int codePage : supportedCodePages()) {
        // The table covers bytes 0x80 to 0xFF, so byte b is found at b - 0x80. A zero entry marks
        // a byte without a character.
        const uint16_t* upper = codePageUpperHalf(codePage);
        std::string bytes;
        // Starts at 0x20 because the control bytes are not text here; a tab inside a field, for
        // one, is refused by the parser.
        for (int b = 0x20; b < 0x100; b++) {
            // Undefined bytes are left out, as they have no character to convert to and the ASSERT
            // on the conversion would fail.
            if (b >= 0x80 && upper[b - 0x80] == 0) continue;
            bytes += char(b);
        }
        std::string text, back, bad;
        ASSERT_TRUE(codePageToUtf8(bytes, codePage, text, &bad)) << codePage << " " << bad;
        ASSERT_TRUE(utf8ToCodePage(text, codePage, back, &bad)) << codePage << " " << bad;
        // Equality also shows that no two bytes share a character, for then one of them would come
        // back as the other.
        EXPECT_EQ(back, bytes) << codePage;
    }
}

// Each case breaks one rule. The field count is judged before the contents: "FONT: 1" is short of
// a field, while "FONT: 1 |" has two and fails for its empty file name. The id limits follow from
// the slot sizes: 1016801 * 264 is 268435464, just over 0xFFFFFFF (268435455), and 838861 * 320 is
// 268435520. Among the UTF-8 cases, C0 80 is an overlong zero and ED A0 80 is a surrogate; both
// have a plausible shape but are invalid.
TEST(ScriptCompile, RefusesBadLinesNamingTheProblem) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"COMPANY NAME Kestrel", "missing ':' after the keyword"},
        {": x", "empty keyword"},
        {"COMPANY: Kestrel", "unknown keyword 'COMPANY'"},
        {"COMPANY NAME : Kestrel", "unknown keyword 'COMPANY NAME '"},
        // The installer's registry would run it as INSTALL SIZE (same length,
        // same quick CRC: script-format-test); the packer compares it whole.
        {"LNSTAIL SIZE: 12", "unknown keyword 'LNSTAIL SIZE'"},
        {"REFRESH: now", "REFRESH takes no fields"},
        {"BREAK: | x", "BREAK takes no fields"},
        {"INSTALL: x", "INSTALL takes no fields"},
        {"TEXT: a | b", "TEXT takes 1 field, found 2"},
        {"STRING: 1 | Arial | 0 | 0.1 | 0 | 0 | 0,0,0 | LEFT", "STRING takes 9 fields, found 8"},
        {"FONT: 1", "FONT takes 2 fields, found 1"},
        {"ADD ITEM: 0 | a.exe | b", "ADD ITEM takes 4 fields, found 3"},
        {"EXECUTE: 1 | 0 | a.exe", "EXECUTE takes 4 fields, found 3"},
        {"LISTSERVER: 1 | a", "LISTSERVER takes 3 fields, found 2"},
        {"REGISTER: a", "REGISTER takes 2 fields, found 1"},
        {"OLE: REGISTER", "OLE takes 2 fields, found 1"},
        {"FONT: one | a.ttf", "FONT: id (field 1) is not a whole number: 'one'"},
        {"FONT: 0 | a.ttf", "FONT: id (field 1) must be 1 or more: '0'"},
        {"FONT: 1 |", "FONT: font file (field 2) names no file"},
        {"STRING: -2 | A | 0 | 0 | 0 | 0 | 0,0,0 | LEFT | t", "STRING: id (field 1) must be 1 or more: '-2'"},
        // The slot array of the largest id must stay within the setup
        // program's memory limit (0xFFFFFFF bytes): 264 bytes a string, 320 a font.
        {"STRING: 1016801 | A | 0 | 0 | 0 | 0 | 0,0,0 | LEFT | t",
         "STRING: id 1016801 needs more slots than the setup program's memory holds"},
        {"FONT: 838861 | a.ttf", "FONT: id 838861 needs more slots than the setup program's memory holds"},
        {"STRING: 1 | A | wide | 0 | 0 | 0 | 0,0,0 | LEFT | t", "STRING: width (field 3) is not a number: 'wide'"},
        {"STRING: 1 | A | 0 | 0.1.2 | 0 | 0 | 0,0,0 | LEFT | t", "STRING: height (field 4) is not a number: '0.1.2'"},
        {"STRING: 1 | A | 0 | 0 | 1e | 0 | 0,0,0 | LEFT | t", "STRING: x (field 5) is not a number: '1e'"},
        {"STRING: 1 | A | 0 | 0 | 0 | 1e99 | 0,0,0 | LEFT | t", "STRING: y (field 6) is not a number: '1e99'"},
        {"STRING: 1 | A | 0 | 0 | 0 | 0 | 0,0,0,0 | LEFT | t", "STRING: more than three colour values"},
        {"GRADIENT START: 255,300,0", "GRADIENT START: colour value '300' is not a number from 0 to 255"},
        {"GRADIENT END: 1,-1,0", "GRADIENT END: colour value '-1' is not a number from 0 to 255"},
        {"GRADIENT END: 1,,0", "GRADIENT END: colour value '' is not a number from 0 to 255"},
        {"ADD ITEM: first | a.exe |  | A", "ADD ITEM: icon index (field 1) is not a whole number: 'first'"},
        {"LISTSERVER: 99999999999 | a | b", "LISTSERVER: number (field 1) is not a whole number: '99999999999'"},
        {"INSTALL SIZE: 12k", "INSTALL SIZE: kilobytes (field 1) is not a whole number or auto: '12k'"},
        {"INSTALL SIZE:", "INSTALL SIZE: kilobytes (field 1) is not a whole number or auto: ''"},
        {"MESSAGE:", "MESSAGE: text file (field 1) names no file"},
        {"FILE LIST: a.exe,,b.exe", "FILE LIST: entry 2 is empty"},
        {"FILE LIST: a.exe,", "FILE LIST: entry 2 is empty"},
        {"FILE LIST: $1", "FILE LIST: entry 1 ('$1') names no file after its macro"},
        {"TEXT: a\tb", "control character 0x09 in field 1"},
        {"TEXT: \xFF", "invalid UTF-8 in field 1"},
        {"TEXT: \xC0\x80", "invalid UTF-8 in field 1"},
        {"TEXT: \xED\xA0\x80", "invalid UTF-8 in field 1"},
        {"\\raw: \\q", "raw line: a backslash must start \\\\ or \\xHH"},
        {"\\raw: \\x4", "raw line: a backslash must start \\\\ or \\xHH"},
        {"\\raw: \xC3\xBC", "raw line: only printable ASCII and \\xHH escapes"},
    };
    for (const Case& k : cases) {
        Compiled c = compileText(std::string("TEXT: first\n") + k.line + "\n");
        EXPECT_FALSE(c.ok) << k.line;
        // The whole output is compared, so a second message caused by the same mistake would fail
        // the test as well.
        EXPECT_EQ(c.messages.formatAll(), std::string("setup.txt:2: error: ") + k.message + "\n")
            << k.line;
    }
}

// Each limit is tried from both sides: a field of exactly room characters compiles, one more is
// refused. The limit can depend on another field: EXECUTE parameters may have 319 characters with
// mode 3 but 143 with mode 1.
TEST(ScriptCompile, MeasuresEachFieldAgainstItsDestination) {
    struct Case {
        // Prefix and suffix supply valid values for the other fields, so that only the length of
        // the tested one can cause the error.
        const char* prefix;  // the field under test comes last
        const char* suffix;
        // The largest number of characters accepted, not the size of a buffer.
        size_t room;
        const char* label;
    } cases[] = {
        {"COMPANY NAME: ", "", 159, "COMPANY NAME: company name (field 1)"},
        {"TEXT: ", "", 159, "TEXT: caption (field 1)"},
        {"INSTALL DIR: ", "", 158, "INSTALL DIR: directory (field 1)"},
        {"MESSAGE: ", "", 143, "MESSAGE: text file (field 1)"},
        {"AGREEMENT: ", "", 143, "AGREEMENT: text file (field 1)"},
        {"FONT: 1 | ", "", 79, "FONT: font file (field 2)"},
        {"STRING: 1 | A | 0 | 0 | 0 | 0 | 0,0,0 | LEFT | ", "", 79, "STRING: text (field 9)"},
        {"STRING: 1 | ", " | 0 | 0 | 0 | 0 | 0,0,0 | LEFT | t", 79, "STRING: face name (field 2)"},
        {"ADD ITEM: 0 | ", " |  | A", 159, "ADD ITEM: target (field 2)"},
        {"EXECUTE: ", " | 0 | a.exe | b", 19, "EXECUTE: mode (field 1)"},
        {"EXECUTE: 3 | 0 | ", " | b", 143, "EXECUTE: program (field 3)"},
        {"EXECUTE: 3 | 0 | a.exe | ", "", 319, "EXECUTE: parameters (field 4)"},
        {"EXECUTE: 1 | 0 | a.exe | ", "", 143, "EXECUTE: parameters (field 4)"},
        {"OLE: ", " | a.dll", 39, "OLE: mode (field 1)"},
        {"OLE: REGISTER | ", "", 143, "OLE: file (field 2)"},
        {"REGISTER: ", " | b", 319, "REGISTER: first field (field 1)"},
        {"DONE: ", "", 319, "DONE: message (field 1)"},
        {"UNINSTALL NAME: ", "", 159, "UNINSTALL NAME: file name (field 1)"},
    };
    for (const Case& k : cases) {
        // The letter 'a' is one byte in UTF-8 and in the code page, so characters and bytes agree
        // here.
        std::string fits(k.room, 'a');
        Compiled ok = compileText(std::string(k.prefix) + fits + k.suffix + "\n");
        // Only ok is checked because warnings are allowed: a face name of 79 characters compiles
        // but draws the warning about the 31 of the font request.
        EXPECT_TRUE(ok.ok) << k.label << "\n" << ok.messages.formatAll();
        Compiled over = compileText(std::string(k.prefix) + fits + "a" + k.suffix + "\n");
        EXPECT_FALSE(over.ok) << k.label;
        // The message must give the actual length and the limit, for example "has 160 characters,
        // at most 159 fit" for a company name.
        EXPECT_TRUE(over.messages.contains(std::string(k.label) + " has " +
                                           std::to_string(k.room + 1) + " characters, at most " +
                                           std::to_string(k.room) + " fit"))
            << over.messages.formatAll();
    }
    // List entries hold 143 characters each; the list itself has no limit.
    std::string entry(143, 'f');
    // Three entries of 143 and two commas make 431 characters, far more than one entry may have,
    // so the limit applies to the entries and not to the field.
    Compiled list = compileText("FILE LIST: " + entry + "," + entry + "," + entry + "\n");
    EXPECT_TRUE(list.ok) << list.messages.formatAll();
    // The good first entry makes sure the message counts entries from 1 and points at the second.
    Compiled longEntry = compileText("BRAND LIST: a.exe," + entry + "g\n");
    EXPECT_TRUE(longEntry.messages.contains("BRAND LIST: entry 2 has 144 characters, at most 143 fit"))
        << longEntry.messages.formatAll();
    // Room counts code-page bytes, not UTF-8 bytes: 79 umlauts fit a face name.
    std::string umlauts;
    // Each umlaut takes two bytes in UTF-8, so the source holds 158 bytes, but 79 after
    // conversion, which is exactly the room of this field. Measuring before conversion would
    // refuse it.
    for (int i = 0; i < 79; i++) umlauts += "\xC3\xBC";
    Compiled face = compileText("FONT: 1 | " + umlauts + "\n");
    EXPECT_TRUE(face.ok) << face.messages.formatAll();
}

// These scripts compile, but would not do what their writer probably expects. Many cases depend on
// several lines, so the checks have to look across the script: a caption of 83 characters is
// within TEXT's 159, but too long for the 79 of the AGREEMENT title that shows it. The id cases
// sit just inside the refused range: 1016800 * 264 is 268435200, which still fits.
TEST(ScriptCompile, WarnsAboutThePitfallsOfTheRunningOrder) {
    struct Case {
        const char* script;
        // The expected output in full apart from its final line end. A case has at most one
        // warning, so write new scripts that trip a single check.
        const char* warning;  // null: no warning at all
    } cases[] = {
        {"INSTALL SIZE: 10\nUNINSTALL NAME: u.exe\nBREAK:\nINSTALL:\n", nullptr},
        {"UNINSTALL NAME: u.exe\nINSTALL SIZE: 10\n",
         "setup.txt:2: warning: INSTALL SIZE after UNINSTALL NAME: the uninstaller's share of the size is lost"},
        {"FILE LIST: a.exe, b.txt\n",
         "setup.txt:1: warning: FILE LIST: entry 2 (' b.txt') begins with a blank, which is part of its name"},
        {"BREAK:\nTEXT: x\nbreak:\n",
         "setup.txt:3: warning: second BREAK: nothing resumes the script after it"},
        {"INSTALL:\nBREAK:\n",
         "setup.txt:1: warning: INSTALL before the first BREAK: the progress dialog exists only once the main window does"},
        {"FILE LIST: $9a.exe\n",
         "setup.txt:1: warning: FILE LIST: entry 1 ('$9a.exe') begins with '$' but no macro $0 to $5; the file goes below the installation directory"},
        {"GRADIENT START: 255\n",
         "setup.txt:1: warning: GRADIENT START: fewer than three colour values; the others keep their earlier value"},
        {"STRING: 1 | A | 0 | 0 | 0 | 0 | 0,0,0 | LEFT,SETUP | t\n",
         "setup.txt:1: warning: STRING: unknown flag word 'SETUP' (a flag word inside it still counts)"},
        {"STRING: 1 | A Face Name Of More Than 31 Char | 0 | 0 | 0 | 0 | 0,0,0 | LEFT | t\n",
         "setup.txt:1: warning: STRING: face name (field 2) has 32 characters; the font request holds 31"},
        {"STRING: 500 | A | 0 | 0 | 0 | 0 | 0,0,0 | LEFT | t\n",
         "setup.txt:1: warning: STRING: id 500 makes the setup program keep that many slots"},
        {"STRING: 1016800 | A | 0 | 0 | 0 | 0 | 0,0,0 | LEFT | t\n",
         "setup.txt:1: warning: STRING: id 1016800 makes the setup program keep that many slots"},
        {"FONT: 838860 | a.ttf\n", "setup.txt:1: warning: FONT: id 838860 makes the setup program keep that many slots"},
        {"ADD ITEM: -1 | a.exe |  | A\n", "setup.txt:1: warning: ADD ITEM: a negative icon index is used as 0"},
        {"OLE: install | a.dll\n",
         "setup.txt:1: warning: OLE: mode 'install' is not REGISTER, so the component is unregistered"},
        {"FILE LIST: data.exe,a.exe\nBRAND LIST: data.exe\n",
         "setup.txt:2: warning: BRAND LIST: 'a.exe' is branded because a longer entry contains it"},
        {"TEXT: Please read the following licence agreement very carefully before you go on with it\n"
         "AGREEMENT: licence.txt\n",
         "setup.txt:1: warning: TEXT: the caption has 83 characters; the title of the dialog of AGREEMENT (line 2) holds 79"},
        {"\\raw: \\x16X:\\x0D\\x0A\n", "setup.txt:1: warning: raw line: its bytes are written unchecked"},
        {"FILE LIST: a.exe ,b.txt\n",
         "setup.txt:1: warning: FILE LIST: entry 1 ('a.exe ') ends with a blank, which is part of its name"},
        // BRAND LIST is searched as one text: its blanks brand the same files.
        {"FILE LIST: a.exe,b.exe\nBRAND LIST: a.exe, b.exe \n", nullptr},
        // A later list replaces the earlier one; INSTALL uses the one in effect.
        {"FILE LIST: a.exe\nFILE LIST: b.exe\nBREAK:\nINSTALL:\n",
         "setup.txt:2: warning: FILE LIST replaces the list of line 1 before any INSTALL used it (a list is not added to)"},
        {"FILE LIST: a.exe\nBRAND LIST: a.exe\nBRAND LIST: b.exe\n",
         "setup.txt:3: warning: BRAND LIST replaces the list of line 2 before any INSTALL used it (a list is not added to)"},
        {"FILE LIST: a.exe\nBREAK:\nINSTALL:\nFILE LIST: b.exe\nINSTALL:\n", nullptr},
        {"BREAK:\nINSTALL:\nFILE LIST: a.exe\n",
         "setup.txt:2: warning: INSTALL before FILE LIST (line 3): this INSTALL writes no product files"},
        {"INSTALL SIZE: 10\nUNINSTALL NAME: u.exe\nUNINSTALL NAME: u.exe\n",
         "setup.txt:3: warning: UNINSTALL NAME again: the uninstaller's size is added to the installation size once more"},
        {"UNINSTALL NAME: u.exe\nINSTALL SIZE: 10\nUNINSTALL NAME: u.exe\n",
         "setup.txt:2: warning: INSTALL SIZE after UNINSTALL NAME: the uninstaller's share of the size is lost"},
        {"UNINSTALL NAME: u.exe\nINSTALL SIZE: auto\n",
         "setup.txt:2: warning: INSTALL SIZE after UNINSTALL NAME: the uninstaller's share is replaced, so auto counts it"},
        // A BRAND LIST that succeeds leaves TEXT's caption for the next page.
        {"TEXT: Please read the following licence agreement very carefully before you go on with it\n"
         "FILE LIST: a.exe\nBRAND LIST: a.exe\nAGREEMENT: licence.txt\n",
         "setup.txt:1: warning: TEXT: the caption has 83 characters; the title of the dialog of AGREEMENT (line 4) holds 79"},
    };
    for (const Case& k : cases) {
        Compiled c = compileText(k.script);
        EXPECT_TRUE(c.ok) << k.script << c.messages.formatAll();
        // With a null warning the output must be empty, which also catches messages of other
        // kinds.
        EXPECT_EQ(c.messages.formatAll(), k.warning ? std::string(k.warning) + "\n" : "") << k.script;
    }
}

// By default the word auto passes into the bytes unchanged, and whoever called the compiler has to
// put the number in. With allowAutoSize off it is an error instead.
TEST(ScriptCompile, AutoSizeIsLeftToTheCallerOrRefused) {
    Compiled c = compileText("INSTALL SIZE: auto\n");
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.bytes, "\x16INSTALL SIZE:auto\r\n");
    CompileOptions strict;
    strict.allowAutoSize = false;
    Script script;
    ScriptMessages messages;
    // Spelled "Auto" here, so the test also shows that the word is recognised in any case and not
    // rejected as a bad number.
    EXPECT_FALSE(parseScriptSource("INSTALL SIZE: Auto\n", strict, script, messages));
    EXPECT_TRUE(messages.contains("INSTALL SIZE: auto is only known when the files are at hand"));
}

// Odd input gives a warning, never a loss: whatever the readable form cannot express must still
// appear in the text in a way that compiles back to the same bytes. That includes commands the
// compiler would refuse if typed normally, such as a caption of 200 characters or REFRESH with a
// field.
TEST(ScriptDecompile, KeepsOddBytesAndUnknownCommandsExactly) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* warning;
    } cases[] = {
        {"bytes before the first command", std::string("junk\r\n\x16TEXT:a\r\n"), "bytes outside any command"},
        {"LF line ends", std::string("\x16TEXT:a\n\x16TEXT:b\n"), "does not end in CR LF"},
        {"last line without an end", std::string("\x16TEXT:a\r\n\x16TEXT:b"), "the last command has no line end"},
        {"CR alone at the end", std::string("\x16TEXT:a\r"), "the last command has no line end"},
        {"unknown keyword", std::string("\x16" "FROBNICATE:1\x16" "2\r\n"), "unknown keyword 'FROBNICATE'"},
        {"keyword without colon", std::string("\x16" "COMPANY NAME Kestrel Works Limited and Sons\r\n"), "no keyword followed by ':'"},
        {"empty keyword", std::string("\x16:x\r\n"), "unknown keyword ''"},
        {"command byte at the end", std::string("\x16TEXT:a\r\n\x16"), "no keyword followed by ':'"},
        {"field too long for its handler", "\x16TEXT:" + std::string(200, 'x') + "\r\n", "has 200 characters, at most 159 fit"},
        {"too many fields", std::string("\x16TEXT:a\x16" "b\r\n"), "TEXT takes 1 field, found 2"},
        {"fields on a command without fields", std::string("\x16REFRESH:now\r\n"), "REFRESH takes no fields"},
        {"undefined byte of the code page", std::string("\x16TEXT:a\x81\r\n"), "byte 0x81 has no character in code page 1252"},
        {"literal auto size", std::string("\x16INSTALL SIZE:auto\r\n"), "auto is only known"},
        {"keyword starting like a comment", std::string("\x16#X:1\r\n"), "unknown keyword '#X'"},
        {"quick-CRC twin of a keyword", std::string("\x16LNSTAIL SIZE:12\r\n"), "unknown keyword 'LNSTAIL SIZE'"},
        // The keyword runs to the ':' as the setup program reads it, line
        // ends included, and is shown escaped.
        {"keyword across a line end", std::string("\x16TEXT\r\n\x16TEXT:a\r\n"),
         "unknown keyword 'TEXT\\x0D\\x0A\\x16TEXT'"},
        {"blank after the command", std::string("\x16TEXT:a\r\n \x16TEXT:b\r\n"), "bytes outside any command"},
        {"trailing blanks and backslashes", std::string("\x16TEXT:a \\ \r\n"), nullptr},
        {"leading blank in a field", std::string("\x16REGISTER: a\x16 \r\n"), nullptr},
        {"high characters", std::string("\x16TEXT:\x80\xFC\xFF\r\n"), nullptr},
        {"empty", std::string(), nullptr},
    };
    for (const Case& k : cases) {
        ScriptMessages messages;
        std::string text = decompileBytes(k.bytes, &messages);
        if (k.warning) {
            EXPECT_TRUE(messages.contains(k.warning)) << k.what << "\n" << messages.formatAll();
        } else {
            // Counts warnings instead of comparing text, as the null cases are about bytes the
            // readable form can hold completely.
            EXPECT_EQ(messages.warnings, 0) << k.what << "\n" << messages.formatAll();
        }
        Compiled again = compileText(text);
        // Messages are not compared on the way back, because lines kept as raw bytes compile with
        // a warning of their own.
        EXPECT_TRUE(again.ok) << k.what << "\n" << text << again.messages.formatAll();
        // The empty stream runs through here too: no bytes must become a text that compiles to no
        // bytes.
        EXPECT_EQ(hexOf(again.bytes), hexOf(k.bytes)) << k.what << "\n" << text;
    }
}

// The pieces include 0x81, which has no character in code page 1252, a zero byte, built with
// std::string(1, '\0') because a literal would end there, and the source syntax itself ("|", "#",
// "\raw:"), which must not be taken for syntax when it occurs as data.
TEST(ScriptDecompile, AnyByteStreamCompilesBackToItself) {
    // Streams made of the pieces a script is built from, in random order:
    // the round trip must hold whatever they add up to.
    const std::vector<std::string> pieces = {
        "\x16", ":", "\r\n", "\r", "\n", "TEXT", "FILE LIST", "REFRESH", "BREAK", "INSTALL SIZE",
        "STRING", "1", "a", " ", "|", "\\", "#", "\x80", "\x81", "\xFC", "\t", std::string(1, '\0'),
        "abc,def", "0.5", "255,0,0", "\\raw:"};
    // The fixed seed makes a failure repeatable, since the standard defines the generator's output
    // exactly. Adding, removing or moving a piece changes the streams that are tried.
    std::mt19937 random(20240601);
    for (int round = 0; round < 3000; round++) {
        std::string bytes;
        // Gives 0 to 23 pieces, so the empty stream is among the possible inputs.
        int n = random() % 24;
        for (int i = 0; i < n; i++) bytes += pieces[random() % pieces.size()];
        std::string text = decompileBytes(bytes);
        Compiled again = compileText(text);
        // Stops at the first failing stream and prints it in hex, ready to be copied into the
        // table of the test above.
        ASSERT_TRUE(again.ok) << hexOf(bytes) << "\n" << text << again.messages.formatAll();
        ASSERT_EQ(hexOf(again.bytes), hexOf(bytes)) << text;
    }
}

// Splitting gives one entry more than there are commas, so an empty list is one empty entry and a
// trailing comma adds another; this is how the compiler can report "entry 2 is empty". Blanks are
// kept. For the archive name a leading '$' is dropped together with the character after it, even
// if that is no digit, while directories stay in the name.
TEST(ScriptHelpers, ListsAndMacros) {
    EXPECT_EQ(splitList(""), std::vector<std::string>{""});
    EXPECT_EQ(splitList("a, b,"), (std::vector<std::string>{"a", " b", ""}));
    EXPECT_EQ(archiveNameOfEntry("$1hello.ini"), "hello.ini");
    EXPECT_EQ(archiveNameOfEntry("$x"), "");
    EXPECT_EQ(archiveNameOfEntry("docs\\a.txt"), "docs\\a.txt");
}

}  // namespace

namespace {

// Returns an empty text if the file cannot be opened. The callers must assert on what they read,
// or a missing file could pass as an empty script without messages.
std::string sourceFile(const char* relative) {
    std::string path = std::string(KESTREL_SOURCE_DIR) + "/" + relative;
    // Binary mode keeps the line ends as they are in the file, so the compiler sees what a user's
    // script would contain.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::string text;
    if (!file) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Compiles the example twice, as it stands and with its optional lines enabled. Both must be free
// of warnings as well as errors, because users start from this script.
TEST(ScriptExamples, TheExampleProductCompilesWithoutWarnings) {
    std::string text = sourceFile("examples/product/setup.txt");
    ASSERT_FALSE(text.empty());
    Compiled c = compileText(text);
    EXPECT_TRUE(c.ok) << c.messages.formatAll();
    EXPECT_EQ(c.messages.formatAll(), "");
    // With its uninstaller lines switched on, as the pack script does.
    std::string on;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Takes the line with its '\n', hence the + 1, so joining the lines again gives the same
        // text. The last line may have no end and is taken up to the end of the text.
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        // The marker is 14 characters long, blank included. As it begins with '#', such a line was
        // a mere comment in the first compile; cutting the marker off turns it into a command.
        if (line.compare(0, 14, "#+uninstaller ") == 0) line = line.substr(14);
        on += line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    Compiled withUninstaller = compileText(on);
    EXPECT_TRUE(withUninstaller.ok) << withUninstaller.messages.formatAll();
    EXPECT_EQ(withUninstaller.messages.formatAll(), "");
    EXPECT_NE(withUninstaller.bytes.find("\x16UNINSTALL NAME:uninst.exe\r\n"), std::string::npos);
    // REGISTER with two empty fields is the colon followed by a single separator. Finding it shows
    // that the marked lines really were switched on.
    EXPECT_NE(withUninstaller.bytes.find("\x16REGISTER:\x16\r\n"), std::string::npos);
}

// Reads the keyword table out of the Markdown document and compiles the example of each row, so
// the reference and the compiler cannot drift apart unnoticed.
TEST(ScriptExamples, TheKeywordTableShowsEveryKeywordWithAnExampleThatCompiles) {
    std::string doc = sourceFile("doc/script.md");
    size_t from = doc.find("## Keywords\n"), to = doc.find("### INSTALL SIZE: auto");
    // Both headings are search marks. Renaming one in the document, or failing to read the file,
    // ends the test here.
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::vector<std::string> keywords;
    for (size_t start = from; start < to;) {
        size_t end = doc.find('\n', start);
        std::string row = doc.substr(start, end - start);
        start = end + 1;
        // Keyword rows begin with a bar, a blank and a backtick, which passes over the table's
        // header, its ruler and the prose around it.
        if (row.compare(0, 3, "| `") != 0) continue;
        // Cells split at bars that are not written \|.
        std::vector<std::string> cells;
        std::string cell;
        // Starts behind the opening bar, so no empty cell comes first. A cell is stored when its
        // closing bar is met, so the row needs a bar at its end or the fourth cell is missing.
        for (size_t i = 1; i < row.size(); i++) {
            // In a Markdown table a bar inside a cell is written \|. Undoing that gives the
            // example back its plain field separators.
            if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
                cell += '|';
                i++;
            } else if (row[i] == '|') {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += row[i];
            }
        }
        ASSERT_EQ(cells.size(), 4u) << row;
        // The cell starts with a blank and a backtick, so the keyword begins at index 2. For "
        // `TEXT` " the closing backtick is at 6, and 6 - 2 gives the length 4.
        std::string keyword = cells[0].substr(2, cells[0].find('`', 2) - 2);
        size_t open = cells[3].find('`'), close = cells[3].rfind('`');
        // Catches a cell without backticks, where both searches return npos, and one with a single
        // backtick, where both return the same place.
        ASSERT_LT(open, close) << row;
        std::string example = cells[3].substr(open + 1, close - open - 1);
        // Each as it stands in the second section (INSTALL belongs there).
        std::string before = keyword == "BREAK" ? "" : "BREAK:\n";
        Compiled c = compileText(before + example + "\n");
        EXPECT_TRUE(c.ok) << example << "\n" << c.messages.formatAll();
        EXPECT_EQ(c.messages.formatAll(), "") << example;
        // Cuts off the nine bytes of the added BREAK command: 0x16, "BREAK:" and CR LF.
        std::string own = c.bytes.substr(before.empty() ? 0 : std::strlen("\x16" "BREAK:\r\n"));
        // The length is the keyword plus two, for the 0x16 in front and the colon behind. This
        // makes sure the example shows the keyword of its own row.
        EXPECT_EQ(own.compare(0, keyword.size() + 2, "\x16" + keyword + ":"), 0) << example;
        keywords.push_back(keyword);
    }
    // Checked before the loop below, which uses the document's row numbers as indexes into the
    // command table.
    ASSERT_EQ(keywords.size(), std::size(kCommandFormats));
    for (size_t i = 0; i < keywords.size(); i++) EXPECT_EQ(keywords[i], kCommandFormats[i].keyword);
}

// Rebuilds the script from the document: after the heading, lines indented by four blanks are code
// and lose the indent, and other lines are skipped. The scan runs to the end of the document, so
// an indented block added further down would become part of this script.
TEST(ScriptExamples, TheReferenceExampleCompiles) {
    std::string doc = sourceFile("doc/script.md");
    size_t at = doc.find("## Example");
    ASSERT_NE(at, std::string::npos);
    std::string script;
    for (size_t start = doc.find('\n', at) + 1; start < doc.size();) {
        size_t end = doc.find('\n', start);
        std::string line = doc.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.compare(0, 4, "    ") == 0) script += line.substr(4) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // An empty script would compile without any message, so this proves that the example was
    // really found before the result counts for anything.
    ASSERT_NE(script.find("BREAK:"), std::string::npos);
    Compiled c = compileText(script);
    EXPECT_TRUE(c.ok) << c.messages.formatAll();
    EXPECT_EQ(c.messages.formatAll(), "");
}

}  // namespace
