// The script compiler and decompiler; see script-compiler.h for the two forms.
#include "script-compiler/script-compiler.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"

namespace {

// Opens a source line that carries bytes instead of a command. The prefix holds a colon itself, so
// parseScriptLine must test for it before it cuts the keyword at the first colon.
constexpr const char* kRawPrefix = "\\raw:";

constexpr int32_t kManySlots = 100;      // STRING / FONT ids that waste memory
// The setup program keeps STRING and FONT slots in one array of id records
// and ends with a fatal error when that array alone would pass its memory
// limit (kMemoryMaximum).
constexpr int64_t kMemoryLimit = kMemoryMaximum;

// Only a to z change. Bytes from 0x80 up, letters of the code page among them, pass through as
// they are, so the result does not depend on the locale.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool equalNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    }
    return true;
}

std::string numberText(long long n) { return std::to_string(n); }

// Blanks around the values of a colour list and on a blank line.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A whole decimal integer that fits 32 bits, read as the handler reads it,
// with nothing after.
bool wholeInteger(const std::string& text, int32_t* value) {
    // The scan may stop early and still have read a number, so its end is compared with the end of
    // the text: "12x" stops at the x and is refused.
    NumberScan scan = scanInteger(text.c_str(), value);
    return scan.fits && scan.end == text.c_str() + text.size();
}

// A decimal floating-point number in the usual notation that fits a float,
// read as the handler reads it, with nothing after.
bool wholeFraction(const std::string& text, double* value) {
    float fraction = 0.0f;
    NumberScan scan = scanFraction(text.c_str(), &fraction);
    if (!scan.fits || scan.end != text.c_str() + text.size()) return false;
    *value = fraction;
    return true;
}

// A text of blanks alone gives an empty string: the first loop moves a up to b, and the second
// then has nothing to do.
std::string trimBlanks(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && isBlank(text[a])) a++;
    while (b > a && isBlank(text[b - 1])) b--;
    return text.substr(a, b - a);
}

// The index counts from 0 and the message from 1: index 0 reads "(field 1)".
std::string fieldLabel(const CommandFormat& info, size_t index) {
    return std::string(info.keyword) + ": " + info.fields[index].name + " (field " +
           numberText(long(index + 1)) + ")";
}

// Whether a command has no text after its colon (no fields, or one empty).
bool hasNoFields(const ScriptCommand& command) {
    // The two forms encode to the same bytes. parseScriptLine gives no fields for a line that ends
    // at its colon, while scanCommand gives one empty field for it.
    return command.fields.empty() || (command.fields.size() == 1 && command.fields[0].empty());
}

void checkColour(const CommandFormat& info, const std::string& field, int line,
                 ScriptMessages& messages, bool* ok) {
    std::vector<std::string> values = splitList(field);
    if (values.size() > 3) {
        messages.error(line, std::string(info.keyword) + ": more than three colour values");
        *ok = false;
        return;
    }
    // Blanks around a value are dropped before it is read, so "10, 20, 30" passes. The first bad
    // value ends the check, so a field reports at most one of them.
    for (const std::string& value : values) {
        int32_t n = 0;
        if (!wholeInteger(trimBlanks(value), &n) || n < 0 || n > 255) {
            messages.error(line, std::string(info.keyword) + ": colour value '" + value +
                                     "' is not a number from 0 to 255");
            *ok = false;
            return;
        }
    }
    if (values.size() < 3) {
        messages.warning(line, std::string(info.keyword) +
                                   ": fewer than three colour values; the others keep their "
                                   "earlier value");
    }
}

void checkFlags(const CommandFormat& info, const std::string& field, int line,
                ScriptMessages& messages) {
    // Words are found in the upper-case copy, but the message quotes the field as typed. That
    // works because upperText keeps the length, so start and i are valid in both.
    std::string upper = upperText(field);
    size_t i = 0;
    // Each run of letters is a word and any other character separates words, digits included:
    // "ab1cd" is checked as AB and CD. An unknown word is a warning and does not stop the
    // compilation.
    while (i < upper.size()) {
        while (i < upper.size() && !(upper[i] >= 'A' && upper[i] <= 'Z')) i++;
        size_t start = i;
        while (i < upper.size() && upper[i] >= 'A' && upper[i] <= 'Z') i++;
        // No letter was found before the end: what remained was separators, and there is no word
        // to judge.
        if (i == start) break;
        std::string word = upper.substr(start, i - start);
        bool known = false;
        for (const FlagWord& flag : kFlagWords) known = known || word == flag.word;
        if (!known) {
            messages.warning(line, std::string(info.keyword) + ": unknown flag word '" +
                                       field.substr(start, i - start) +
                                       "' (a flag word inside it still counts)");
        }
    }
}

void checkList(const CommandFormat& info, const std::string& field, int line,
               ScriptMessages& messages, bool* ok) {
    // The entry length is checked for every list; the rules on empty entries, outer blanks and
    // macros apply to FILE LIST alone.
    bool fileList = std::strcmp(info.keyword, "FILE LIST") == 0;
    std::vector<std::string> entries = splitList(field);
    for (size_t i = 0; i < entries.size(); i++) {
        const std::string& entry = entries[i];
        std::string label = std::string(info.keyword) + ": entry " + numberText(long(i + 1));
        if (entry.size() > kListEntryMaximum) {
            messages.error(line, label + " has " + numberText(long(entry.size())) +
                                     " characters, at most " + numberText(long(kListEntryMaximum)) + " fit");
            *ok = false;
            continue;
        }
        // The continue below holds for both kinds of list, since the checks after it read entry[0]
        // and entry.back(), which an empty entry does not have.
        if (entry.empty()) {
            if (fileList) {
                messages.error(line, label + " is empty");
                *ok = false;
            }
            continue;
        }
        // INSTALL looks a FILE LIST entry up as it stands, blanks included;
        // BRAND LIST is searched as one text, so its blanks do no harm.
        if (fileList && entry[0] == ' ') {
            messages.warning(line, label + " ('" + entry +
                                       "') begins with a blank, which is part of its name");
        } else if (fileList && entry.back() == ' ') {
            messages.warning(line, label + " ('" + entry +
                                       "') ends with a blank, which is part of its name");
        }
        if (fileList && entry[0] == '$') {
            // The macro is the one character after '$'. "$1a.dll" passes, "$7a.dll" gets the
            // warning, "$1" the error below, and "$" alone both, because the missing character is
            // read as zero.
            char macro = entry.size() > 1 ? entry[1] : '\0';
            if (macro < '0' || macro > '5') {
                messages.warning(line, label + " ('" + entry +
                                           "') begins with '$' but no macro $0 to $5; the "
                                           "file goes below the installation directory");
            }
            if (entry.size() <= 2) {
                messages.error(line, label + " ('" + entry + "') names no file after its macro");
                *ok = false;
            }
        }
    }
}

}  // namespace

// ---- Messages ------------------------------------------------------------

void ScriptMessages::error(int line, const std::string& text) {
    // The counter must rise with every error added to the list: parseScriptSource and checkScript
    // find out whether they failed by comparing it before and after their work.
    list.push_back({line, true, text});
    errors++;
}

void ScriptMessages::warning(int line, const std::string& text) {
    list.push_back({line, false, text});
    warnings++;
}

std::string ScriptMessages::format(const ScriptMessage& message) const {
    std::string out = file;
    if (message.line > 0) out += ":" + numberText(message.line);
    out += message.error ? ": error: " : ": warning: ";
    return out + message.text;
}

std::string ScriptMessages::formatAll() const {
    std::string out;
    for (const ScriptMessage& message : list) out += format(message) + "\n";
    return out;
}

// Searches the bare message texts; the file name, line number and severity that format adds are
// not part of them.
bool ScriptMessages::contains(const std::string& text) const {
    for (const ScriptMessage& message : list) {
        if (message.text.find(text) != std::string::npos) return true;
    }
    return false;
}

// ---- Keyword table -------------------------------------------------------

const CommandFormat* findCommand(const std::string& keyword) {
    return findCommandFormat(keyword.data(), keyword.size());
}

// ---- Helpers -------------------------------------------------------------

std::string upperText(std::string text) {
    for (char& c : text) c = upperAscii(c);
    return text;
}

// The result has at least one entry, since an empty field gives one empty entry. Nothing is
// trimmed or dropped: "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
std::vector<std::string> splitList(const std::string& field) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        size_t comma = field.find(',', start);
        if (comma == std::string::npos) {
            entries.push_back(field.substr(start));
            return entries;
        }
        entries.push_back(field.substr(start, comma - start));
        start = comma + 1;
    }
}

// The macro is two characters whatever the second one is: "$1a.dll" gives "a.dll", while "$1" and
// "$" give an empty name, which callers must expect.
std::string archiveNameOfEntry(const std::string& entry) {
    if (!entry.empty() && entry[0] == '$') return entry.size() > 2 ? entry.substr(2) : "";
    return entry;
}

// A raw command matches no keyword, even when its bytes spell one, so the checks built on this
// function pass over it.
bool keywordIs(const ScriptCommand& command, const char* keyword) {
    return !command.raw && equalNoCase(command.keyword, keyword);
}

// The pointers lead into script.commands and are valid only as long as that vector is not changed.
std::vector<const ScriptCommand*> findCommands(const Script& script, const char* keyword) {
    std::vector<const ScriptCommand*> found;
    for (const ScriptCommand& command : script.commands) {
        if (keywordIs(command, keyword)) found.push_back(&command);
    }
    return found;
}

// ---- Code pages ----------------------------------------------------------

bool codePageSupported(int codePage) { return codePageUpperHalf(codePage) != nullptr; }

// Each character is decoded to its code point and then searched in the upper half of the code
// page. On failure out holds what was converted up to the bad character. parseScriptLine compares
// the reason with the text "invalid UTF-8", so that wording must stay the same in both places.
bool utf8ToCodePage(const std::string& text, int codePage, std::string& out,
                    std::string* badCharacter) {
    const uint16_t* upper = codePageUpperHalf(codePage);
    out.clear();
    size_t i = 0;
    auto fail = [&](const std::string& what) {
        if (badCharacter) *badCharacter = what;
        return false;
    };
    while (i < text.size()) {
        unsigned char c = (unsigned char)text[i];
        uint32_t cp;
        size_t length;
        // The lead byte gives the length and the first bits. 0xC0 and 0xC1 are refused because
        // they could only begin an overlong form of an ASCII character, and 0xF5 and above because
        // they lie past U+10FFFF.
        if (c < 0x80) {
            cp = c, length = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F, length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F, length = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07, length = 4;
        } else {
            return fail("invalid UTF-8");
        }
        // Tested before the loop below, so that a character cut off at the end of the text is not
        // read past it.
        if (i + length > text.size()) return fail("invalid UTF-8");
        for (size_t k = 1; k < length; k++) {
            unsigned char d = (unsigned char)text[i + k];
            if ((d & 0xC0) != 0x80) return fail("invalid UTF-8");
            // Each following byte adds six bits. For E2 82 AC, cp starts as 0x02, becomes 0x82 and
            // ends as 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses forms longer than needed, values past U+10FFFF and surrogates. E0 80 AF has a
        // valid lead and valid following bytes but decodes to 0x2F, which is below 0x800.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return fail("invalid UTF-8");
        }
        i += length;
        if (cp < 0x80) {
            out += char(cp);
            continue;
        }
        int found = -1;
        // Entry b stands for byte 0x80 + b, and the first match is taken. Without a table for the
        // code page the loop does not run, so ASCII text still converts and any other character
        // fails. Entries have 16 bits, so a character above U+FFFF finds none.
        for (int b = 0; upper && b < 128; b++) {
            if (upper[b] == cp) {
                found = b;
                break;
            }
        }
        if (found < 0) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", unsigned(cp));
            return fail(name);
        }
        out += char(0x80 + found);
    }
    return true;
}

// The inverse of utf8ToCodePage. A zero table entry marks a byte without a character, and a code
// page without a table is treated as if all its entries were zero. On failure out holds the part
// converted so far.
bool codePageToUtf8(const std::string& bytes, int codePage, std::string& out,
                    std::string* badCharacter) {
    const uint16_t* upper = codePageUpperHalf(codePage);
    out.clear();
    for (char ch : bytes) {
        unsigned char c = (unsigned char)ch;
        if (c < 0x80) {
            out += ch;
            continue;
        }
        uint32_t cp = upper ? upper[c - 0x80] : 0;
        if (cp == 0) {
            if (badCharacter) {
                char name[16];
                std::snprintf(name, sizeof name, "byte 0x%02X", c);
                *badCharacter = name;
            }
            return false;
        }
        // Table entries have 16 bits, so three bytes are the longest form needed. 0xE9 becomes C3
        // A9, and 0x20AC becomes E2 82 AC.
        if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return true;
}

// ---- Parsing the source --------------------------------------------------

namespace {

// Reads back what escapeRaw writes. No code page conversion takes place, and command is not
// touched until the whole line has been read without an error.
bool parseRawLine(const std::string& line, int lineNumber, ScriptCommand& command,
                  ScriptMessages& messages) {
    size_t i = std::strlen(kRawPrefix);
    // One blank after the prefix is layout, the one formatScriptLine puts there. A second blank is
    // already data.
    if (i < line.size() && line[i] == ' ') i++;
    std::string bytes;
    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (i < line.size()) {
        unsigned char c = (unsigned char)line[i];
        if (c == '\\') {
            if (i + 1 < line.size() && line[i + 1] == '\\') {
                bytes += '\\';
                i += 2;
                continue;
            }
            // The bound on i + 3 makes sure that both digits exist before they are read. "\x0D"
            // gives 0 * 16 + 13, the byte 13.
            if (i + 3 < line.size() && line[i + 1] == 'x' && hexValue(line[i + 2]) >= 0 &&
                hexValue(line[i + 3]) >= 0) {
                bytes += char(hexValue(line[i + 2]) * 16 + hexValue(line[i + 3]));
                i += 4;
                continue;
            }
            messages.error(lineNumber, "raw line: a backslash must start \\\\ or \\xHH");
            return false;
        }
        // A tab or a character outside ASCII must be written as \xHH, so that the bytes do not
        // depend on the encoding of the source.
        if (c < 0x20 || c > 0x7E) {
            messages.error(lineNumber, "raw line: only printable ASCII and \\xHH escapes");
            return false;
        }
        bytes += char(c);
        i++;
    }
    command = ScriptCommand();
    command.line = lineNumber;
    command.raw = true;
    command.bytes = bytes;
    return true;
}

}  // namespace

// Cuts the line into keyword and fields, then converts each field to the code page. Field counts
// and values are left to checkCommand. When a field fails, command already holds the keyword and
// the fields before it, so callers may use it only after a result of true.
bool parseScriptLine(const std::string& line, int lineNumber, const CompileOptions& options,
                     ScriptCommand& command, ScriptMessages& messages) {
    if (line.compare(0, std::strlen(kRawPrefix), kRawPrefix) == 0) {
        return parseRawLine(line, lineNumber, command, messages);
    }
    // The first colon ends the keyword; later ones belong to the fields, so a path such as C:\dir
    // needs no escape.
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        messages.error(lineNumber, "missing ':' after the keyword");
        return false;
    }
    std::string keyword = line.substr(0, colon);
    if (keyword.empty()) {
        messages.error(lineNumber, "empty keyword");
        return false;
    }
    if (!findCommand(keyword)) {
        messages.error(lineNumber, "unknown keyword '" + keyword + "'");
        return false;
    }
    size_t i = colon + 1;
    // One blank after the colon is layout. A second one belongs to the first field, so "KEY:  a"
    // holds " a".
    if (i < line.size() && line[i] == ' ') i++;

    std::vector<std::string> fields;
    // With nothing after the colon the list stays empty, which differs from a line with a lone
    // '|': that one has two empty fields.
    if (i < line.size()) {
        std::string current;
        for (; i < line.size(); i++) {
            char c = line[i];
            // A backslash is an escape only before '|' or another backslash and otherwise stands
            // for itself, so ordinary paths are typed as they are. A path that begins with two
            // backslashes needs three.
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '|' || line[i + 1] == '\\')) {
                current += line[++i];
            } else if (c == '|') {
                // Escapes yield only '|' and '\\', so a final blank is a typed one.
                if (!current.empty() && current.back() == ' ') current.pop_back();
                fields.push_back(current);
                current.clear();
                // Like the blank dropped before the '|', this one is layout: "a | b" gives "a" and
                // "b", while "a |  b" gives "a" and " b".
                if (i + 1 < line.size() && line[i + 1] == ' ') i++;
            } else {
                current += c;
            }
        }
        // The last field has no '|' after it, so blanks at the end of the line stay in it.
        fields.push_back(current);
    }

    command = ScriptCommand();
    command.line = lineNumber;
    // The keyword is kept as typed, and encodeCommand writes it in that spelling.
    command.keyword = keyword;
    for (size_t f = 0; f < fields.size(); f++) {
        for (char c : fields[f]) {
            // Such a byte would end the field when the compiled script is read back, as
            // scanCommand shows, so it is refused before the field is converted.
            if ((unsigned char)c < kFieldEnd) {
                char text[80];
                std::snprintf(text, sizeof text, "control character 0x%02X in field %d",
                              (unsigned char)c, int(f + 1));
                messages.error(lineNumber, text);
                return false;
            }
        }
        std::string ansi, bad;
        if (!utf8ToCodePage(fields[f], options.codePage, ansi, &bad)) {
            if (bad == "invalid UTF-8") {
                messages.error(lineNumber, "invalid UTF-8 in field " + numberText(long(f + 1)));
            } else {
                messages.error(lineNumber, "character " + bad + " in field " +
                                               numberText(long(f + 1)) +
                                               " cannot be written in code page " +
                                               numberText(options.codePage));
            }
            return false;
        }
        command.fields.push_back(ansi);
    }
    return true;
}

// A bad line is reported and left out, and the reading goes on, so that one run shows the errors
// of the whole source. The result depends on the errors added here, so messages may already hold
// some from earlier work.
bool parseScriptSource(const std::string& text, const CompileOptions& options, Script& script,
                       ScriptMessages& messages) {
    script = Script();
    int errorsBefore = messages.errors;
    size_t start = 0;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first keyword.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    int lineNumber = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // After a last line without a line feed this is one past the size, which ends the loop as
        // well.
        start = end + 1;
        lineNumber++;
        // Sources with CR LF line ends are accepted: a CR left here would become part of the last
        // field or of a raw line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool blank = true;
        for (char c : line) blank = blank && isBlank(c);
        // An empty line counts as blank, so line[0] exists when it is read. '#' opens a comment in
        // the first column only; after a blank it is parsed as part of a command.
        if (blank || line[0] == '#') continue;
        ScriptCommand command;
        if (parseScriptLine(line, lineNumber, options, command, messages)) {
            script.commands.push_back(command);
        }
    }
    // Runs even when lines failed to parse. The checks then see the script without those lines, so
    // a warning about the order of commands may be due to an error reported above it.
    checkScript(script, options, messages);
    return messages.errors == errorsBefore;
}

// ---- Checks --------------------------------------------------------------

namespace {

// The field count: 0 when the keyword takes none and the command has none,
// else the count the handler reads.
bool checkFieldCount(const ScriptCommand& command, const CommandFormat& info, ScriptMessages& messages) {
    if (info.fieldCount == 0) {
        if (hasNoFields(command)) return true;
        messages.error(command.line, std::string(info.keyword) + " takes no fields");
        return false;
    }
    size_t count = command.fields.size();
    // A line that ends at its colon has no fields, but for a keyword of one field it means that
    // field left empty. checkCommand fills in the empty value when it gets there.
    if (count == 0 && info.fieldCount == 1) count = 1;
    if (count == size_t(info.fieldCount)) return true;
    messages.error(command.line, std::string(info.keyword) + " takes " + numberText(info.fieldCount) +
                                     (info.fieldCount == 1 ? " field" : " fields") + ", found " +
                                     numberText(long(count)));
    return false;
}

// What field f holds at most: its capacity in the table, except EXECUTE's
// parameters when the mode expands them (they share the path buffer).
size_t fieldRoom(const ScriptCommand& command, const CommandFormat& info, size_t f) {
    if (std::strcmp(info.keyword, "EXECUTE") == 0 && f == 3) {
        // fields[0] exists because checkCommand has checked the field count first. Only the first
        // character of the mode decides.
        const std::string& mode = command.fields[0];
        if (!mode.empty() && (mode[0] == '0' || mode[0] == '1')) return kExpandedPathRoom;
    }
    return info.fields[f].capacity;
}

// One field's form, by its kind; *ok is cleared on an error.
void checkFieldForm(const CommandFormat& info, size_t f, const std::string& value, const CompileOptions& options,
                    int line, ScriptMessages& messages, bool* ok) {
    const FieldFormat& field = info.fields[f];
    int32_t number = 0;
    double fraction = 0;
    switch (field.kind) {
        case FieldKind::Text:
            break;
        case FieldKind::Integer:
            // Every case reports through messages and clears *ok on an error only, so a field with
            // nothing but warnings still compiles.
            if (!wholeInteger(value, &number)) {
                messages.error(line, fieldLabel(info, f) + " is not a whole number: '" +
                                         value + "'");
                *ok = false;
            } else if (number < 0 && std::strcmp(info.keyword, "ADD ITEM") == 0) {
                messages.warning(line, "ADD ITEM: a negative icon index is used as 0");
            }
            break;
        case FieldKind::Id:
            if (!wholeInteger(value, &number)) {
                messages.error(line, fieldLabel(info, f) + " is not a whole number: '" +
                                         value + "'");
                *ok = false;
            } else if (number < 1) {
                messages.error(line, fieldLabel(info, f) + " must be 1 or more: '" + value +
                                         "'");
                *ok = false;
            } else if (int64_t(number) >
                       kMemoryLimit / (std::strcmp(info.keyword, "FONT") == 0
                                           ? kFontSlotRecordSize
                                           : kDisplayStringRecordSize)) {
                // The highest id is the memory limit divided by the size of one slot record, which
                // differs between FONT and STRING. Dividing the limit, rather than multiplying the
                // id, keeps the test clear of overflow.
                messages.error(line, std::string(info.keyword) + ": id " + numberText(number) +
                                         " needs more slots than the setup program's memory holds");
                *ok = false;
            } else if (number > kManySlots) {
                // Slots are kept up to the highest id, so one large id costs as much as using all
                // those below it. 100 passes silently, 101 is the first to be warned about.
                messages.warning(line, std::string(info.keyword) + ": id " +
                                           numberText(number) +
                                           " makes the setup program keep that many slots");
            }
            break;
        case FieldKind::Fraction:
            if (!wholeFraction(value, &fraction)) {
                messages.error(line,
                               fieldLabel(info, f) + " is not a number: '" + value + "'");
                *ok = false;
            }
            break;
        case FieldKind::Colour:
            checkColour(info, value, line, messages, ok);
            break;
        case FieldKind::Flags:
            checkFlags(info, value, line, messages);
            break;
        case FieldKind::List:
            checkList(info, value, line, messages, ok);
            break;
        case FieldKind::Entry:
            if (value.empty()) {
                messages.error(line, fieldLabel(info, f) + " names no file");
                *ok = false;
            }
            break;
        case FieldKind::Size:
            // "auto" is taken in any case of letters. decodeScript switches allowAutoSize off, so
            // a compiled script that holds the word itself fails here and is kept as raw bytes.
            if (equalNoCase(value, "auto")) {
                if (!options.allowAutoSize) {
                    messages.error(line, "INSTALL SIZE: auto is only known when the files "
                                         "are at hand");
                    *ok = false;
                }
            } else if (!wholeInteger(value, &number)) {
                messages.error(line, fieldLabel(info, f) +
                                         " is not a whole number or auto: '" + value + "'");
                *ok = false;
            } else if (number < 0) {
                messages.warning(line, "INSTALL SIZE: a negative size");
            }
            break;
    }
}

// Warnings about what fits but does not do what it seems to.
void warnAboutFields(const ScriptCommand& command, const CommandFormat& info, ScriptMessages& messages) {
    // Called after the field count and every field have passed, so the fields can be indexed
    // without a test. What is found here fits its buffers and stays a warning.
    if (std::strcmp(info.keyword, "STRING") == 0 && command.fields[1].size() > kFaceNameRoom) {
        messages.warning(command.line, "STRING: face name (field 2) has " +
                                           numberText(long(command.fields[1].size())) +
                                           " characters; the font request holds 31");
    }
    if (std::strcmp(info.keyword, "OLE") == 0 && !equalNoCase(command.fields[0], "REGISTER") &&
        !equalNoCase(command.fields[0], "UNREGISTER")) {
        messages.warning(command.line, "OLE: mode '" + command.fields[0] +
                                           "' is not REGISTER, so the component is unregistered");
    }
}

}  // namespace

// The steps build on each other: the keyword gives the format, the count makes it possible to
// index the fields, and the warnings at the end expect fields in order. A raw command passes
// unseen, as it has no keyword or fields to check.
bool checkCommand(const ScriptCommand& command, const CompileOptions& options,
                  ScriptMessages& messages) {
    int line = command.line;
    if (command.raw) return true;
    const CommandFormat* info = findCommand(command.keyword);
    if (!info) {
        messages.error(line, "unknown keyword '" + command.keyword + "'");
        return false;
    }
    if (!checkFieldCount(command, *info, messages)) return false;
    if (info->fieldCount == 0) return true;
    bool ok = true;
    for (size_t f = 0; f < size_t(info->fieldCount); f++) {
        // The only field that can be missing here is the single one of a one-field keyword, which
        // checkFieldCount lets through as empty.
        const std::string value = f < command.fields.size() ? command.fields[f] : std::string();
        const size_t capacity = fieldRoom(command, *info, f);
        // A capacity of 0 sets no limit here. The length counts bytes in the code page, since the
        // fields are already converted. A field that is too long is not checked for its form, so
        // it gives one error and not two.
        if (capacity > 0 && value.size() > capacity) {
            messages.error(line, fieldLabel(*info, f) + " has " + numberText(long(value.size())) +
                                     " characters, at most " + numberText(long(capacity)) +
                                     " fit");
            ok = false;
            continue;
        }
        checkFieldForm(*info, f, value, options, line, messages, &ok);
    }
    if (!ok) return false;
    warnAboutFields(command, *info, messages);
    return true;
}

namespace {

// The pitfalls of the running order, command by command: lists replaced
// before INSTALL used them, BREAK and INSTALL in the wrong place, the
// uninstaller's share of INSTALL SIZE, and a TEXT caption too long for the
// dialog that takes it.
class RunningOrder {
public:
    // The first FILE LIST is looked up in advance, so that an INSTALL standing before it can name
    // its line. The object keeps pointers into script and a reference to messages, so both must
    // outlive it.
    RunningOrder(const Script& script, ScriptMessages& messages) : messages_(messages) {
        for (const ScriptCommand& command : script.commands) {
            if (keywordIs(command, "FILE LIST")) {
                laterFileList_ = &command;
                break;
            }
        }
    }

    // Must be called in script order, since each step compares the command with what came before
    // it. checkScript passes on only commands without errors, so a faulty INSTALL, for example,
    // does not count as having used the lists.
    void see(const ScriptCommand& command) {
        lists(command);
        breakAndInstall(command);
        uninstallerShare(command);
        caption(command);
    }

private:
    // A list INSTALL has not used yet is replaced (a list is not added to).
    void lists(const ScriptCommand& command) {
        for (int k = 0; k < 2; k++) {
            if (!keywordIs(command, kListKeywords[k])) continue;
            if (unusedList_[k]) {
                messages_.warning(command.line, std::string(kListKeywords[k]) + " replaces the list of line " +
                                                    numberText(unusedList_[k]->line) +
                                                    " before any INSTALL used it (a list is not added to)");
            }
            unusedList_[k] = &command;
        }
    }

    void breakAndInstall(const ScriptCommand& command) {
        if (keywordIs(command, "BREAK")) {
            if (breaks_ > 0) messages_.warning(command.line, "second BREAK: nothing resumes the script after it");
            breaks_++;
        } else if (keywordIs(command, "INSTALL")) {
            if (breaks_ == 0) {
                messages_.warning(command.line,
                                  "INSTALL before the first BREAK: the progress dialog exists "
                                  "only once the main window does");
            }
            // Both conditions are needed: without any FILE LIST in the script there is no line to
            // name, and once one was seen the order is right.
            if (!fileListSeen_ && laterFileList_) {
                messages_.warning(command.line, "INSTALL before FILE LIST (line " +
                                                    numberText(laterFileList_->line) +
                                                    "): this INSTALL writes no product files");
            }
            // INSTALL uses both lists, so a list that follows it replaces nothing unused and gets
            // no warning.
            unusedList_[0] = unusedList_[1] = nullptr;
        } else if (keywordIs(command, "FILE LIST")) {
            fileListSeen_ = true;
        }
    }

    void uninstallerShare(const ScriptCommand& command) {
        if (keywordIs(command, "UNINSTALL NAME")) {
            if (uninstallSinceSize_ > 0) {
                messages_.warning(command.line,
                                  "UNINSTALL NAME again: the uninstaller's size is added to the "
                                  "installation size once more");
            }
            uninstallNameSeen_ = true;
            uninstallSinceSize_++;
        } else if (keywordIs(command, "INSTALL SIZE")) {
            // This flag stays set to the end of the script, while the counter below starts again:
            // each INSTALL SIZE after an UNINSTALL NAME is warned about, but a repeated UNINSTALL
            // NAME only when no INSTALL SIZE stands between the two.
            if (uninstallNameSeen_) {
                bool automatic = !command.fields.empty() && equalNoCase(command.fields[0], "auto");
                messages_.warning(command.line,
                                  automatic ? "INSTALL SIZE after UNINSTALL NAME: the uninstaller's "
                                              "share is replaced, so auto counts it"
                                            : "INSTALL SIZE after UNINSTALL NAME: the uninstaller's "
                                              "share of the size is lost");
            }
            uninstallSinceSize_ = 0;
        }
    }

    // The caption TEXT leaves stays until a command that shows a window
    // uses it; a BRAND LIST that succeeds leaves it alone (one that fails
    // ends the run).
    void caption(const ScriptCommand& command) {
        if (keywordIs(command, "TEXT")) {
            // A later TEXT takes the place of one not used yet, so only the caption that reaches
            // the dialog is measured.
            pendingText_ = &command;
        } else if (keywordIs(command, "MESSAGE") || keywordIs(command, "AGREEMENT")) {
            if (pendingText_ && !pendingText_->fields.empty() &&
                pendingText_->fields[0].size() > kDialogTitleRoom) {
                // Reported at the line of TEXT, where the caption can be shortened; the command
                // whose dialog takes it is named in the message.
                messages_.warning(pendingText_->line,
                                  "TEXT: the caption has " + numberText(long(pendingText_->fields[0].size())) +
                                      " characters; the title of the dialog of " + command.keyword + " (line " +
                                      numberText(command.line) + ") holds " + numberText(long(kDialogTitleRoom)));
            }
            pendingText_ = nullptr;
        } else if (keywordIs(command, "INSTALL PATH") || keywordIs(command, "DONE") ||
                   keywordIs(command, "REGISTER")) {
            // These commands use up the caption too, but its length is not checked for them.
            pendingText_ = nullptr;
        }
    }

    static constexpr const char* kListKeywords[2] = {"FILE LIST", "BRAND LIST"};
    ScriptMessages& messages_;
    int breaks_ = 0;
    bool uninstallNameSeen_ = false;
    int uninstallSinceSize_ = 0;  // UNINSTALL NAME lines since the last INSTALL SIZE
    const ScriptCommand* pendingText_ = nullptr;
    // Indexed like kListKeywords, 0 for FILE LIST and 1 for BRAND LIST; the order of the two
    // arrays must agree.
    const ScriptCommand* unusedList_[2] = {nullptr, nullptr};
    bool fileListSeen_ = false;
    const ScriptCommand* laterFileList_ = nullptr;
};

// Branding goes by a search of the BRAND LIST text: a FILE LIST name
// found inside a longer brand entry is branded too.
void warnAboutContainedBrandNames(const Script& script, ScriptMessages& messages) {
    std::vector<const ScriptCommand*> brandLists = findCommands(script, "BRAND LIST");
    std::vector<const ScriptCommand*> fileLists = findCommands(script, "FILE LIST");
    for (const ScriptCommand* brand : brandLists) {
        if (brand->fields.empty()) continue;
        // The list is kept in two forms: as one upper-case text, in which a name is found wherever
        // it occurs, and as entries, which show whether it was listed by itself.
        std::string brandText = upperText(brand->fields[0]);
        std::vector<std::string> brandEntries = splitList(brand->fields[0]);
        for (const ScriptCommand* files : fileLists) {
            if (files->fields.empty()) continue;
            for (const std::string& entry : splitList(files->fields[0])) {
                std::string name = archiveNameOfEntry(entry);
                // An empty name has to be skipped, because a search for an empty string succeeds
                // in any text.
                if (name.empty() || brandText.find(upperText(name)) == std::string::npos) continue;
                bool exact = false;
                for (const std::string& b : brandEntries) {
                    exact = exact || equalNoCase(trimBlanks(b), name.c_str());
                }
                // With "myapp.exe" in BRAND LIST and "$1app.exe" in FILE LIST, the name "app.exe"
                // is found in the text but equals no entry, so the warning is given. Had "app.exe"
                // been listed as well, exact would be true.
                if (!exact) {
                    messages.warning(brand->line, "BRAND LIST: '" + name +
                                                      "' is branded because a longer entry "
                                                      "contains it");
                }
            }
        }
    }
}

}  // namespace

// Checks each command by itself, then the order, then the two lists against each other. Warnings
// do not change the result; only errors added here make it false.
bool checkScript(const Script& script, const CompileOptions& options, ScriptMessages& messages) {
    int errorsBefore = messages.errors;
    RunningOrder order(script, messages);
    for (const ScriptCommand& command : script.commands) {
        if (command.raw) {
            messages.warning(command.line, "raw line: its bytes are written unchecked");
            // A raw command is not shown to RunningOrder either, so one that holds, say, an
            // INSTALL does not affect the warnings about order.
            continue;
        }
        if (checkCommand(command, options, messages)) order.see(command);
    }
    warnAboutContainedBrandNames(script, messages);
    return messages.errors == errorsBefore;
}

// ---- Encoding ------------------------------------------------------------

std::string encodeCommand(const ScriptCommand& command) {
    // Writes the start byte, the keyword, ':', the fields and CR LF. Nothing is checked or
    // converted here: the fields must already be in the code page and free of control bytes, or
    // scanCommand would cut them elsewhere.
    if (command.raw) return command.bytes;
    std::string out;
    out += kCommandStart;
    out += command.keyword;
    out += ':';
    for (size_t f = 0; f < command.fields.size(); f++) {
        // The byte that opens a command also separates its fields. The CR LF before it tells the
        // two apart, which is why scanCommand insists on that line end.
        if (f > 0) out += kCommandStart;
        out += command.fields[f];
    }
    out += "\r\n";
    return out;
}

std::string encodeScript(const Script& script) {
    std::string out;
    for (const ScriptCommand& command : script.commands) out += encodeCommand(command);
    return out;
}

// ---- Formatting ----------------------------------------------------------

namespace {

// Undone by parseScriptLine. A backslash is doubled only where the parser would take it for an
// escape, so a path that begins with two backslashes comes out with three. A backslash at the end
// of a field needs no doubling: formatScriptLine puts a blank before the next '|'.
std::string escapeField(const std::string& field) {
    std::string out;
    for (size_t k = 0; k < field.size(); k++) {
        char c = field[k];
        if (c == '|') {
            out += "\\|";
        } else if (c == '\\' && k + 1 < field.size() && (field[k + 1] == '\\' || field[k + 1] == '|')) {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::string escapeRaw(const std::string& bytes) {
    std::string out;
    for (size_t k = 0; k < bytes.size(); k++) {
        unsigned char c = (unsigned char)bytes[k];
        // A blank at the very end is written as \x20, so that it can be seen and is not lost where
        // blanks at line ends are trimmed.
        bool lastBlank = c == ' ' && k + 1 == bytes.size();
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c > 0x7E || lastBlank) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

std::string formatScriptLine(const ScriptCommand& command, const CompileOptions& options) {
    // The blank after the prefix is the one parseRawLine skips, so bytes that begin with a blank
    // come back whole.
    if (command.raw) return std::string(kRawPrefix) + " " + escapeRaw(command.bytes);
    std::string out = command.keyword + ":";
    // Ends the line at the colon, without a blank, for both forms of a command without fields.
    if (hasNoFields(command)) return out;
    for (size_t f = 0; f < command.fields.size(); f++) {
        std::string text;
        // The "?" only keeps the line printable and cannot be compiled back to the same byte.
        // whyKeptRaw turns such a command away before it formats it.
        if (!codePageToUtf8(command.fields[f], options.codePage, text, nullptr)) text = "?";
        out += f == 0 ? " " : " | ";
        out += escapeField(text);
    }
    return out;
}

std::string formatScriptSource(const Script& script, const CompileOptions& options) {
    std::string out;
    for (const ScriptCommand& command : script.commands) {
        // The reason is written as a comment line, which parseScriptSource skips, so it does not
        // become part of the script.
        if (command.raw && !command.note.empty()) out += "# raw bytes: " + command.note + "\n";
        out += formatScriptLine(command, options) + "\n";
    }
    return out;
}

// ---- Decoding ------------------------------------------------------------

namespace {

// A command's bytes laid out as the compiler writes them.
struct CommandBytes {
    bool standard = false;  // keyword, ':', fields, CR LF
    size_t end = 0;         // one past the command's last byte
    std::string keyword;
    std::vector<std::string> fields;
    // Why the bytes are not in the standard form; empty when they are.
    std::string problem;
};

// Expects the start byte at start. The command is cut at its first departure from the compiler's
// layout, and problem then becomes the note of the raw command decodeScript makes of it.
CommandBytes scanCommand(const std::string& bytes, size_t start) {
    CommandBytes scan;
    size_t n = bytes.size();
    // The keyword as the setup program's runner cuts it.
    char keyword[kKeywordSize];
    const char* base = bytes.data();
    size_t k = size_t(scanKeyword(base + start, base + n, keyword) - base);
    if (k >= n || bytes[k] != kKeywordEnd) {
        scan.problem = "no keyword followed by ':'";
        // The byte that stopped the keyword is left out of this piece, so that decodeScript looks
        // at it afresh: it may open the next command.
        scan.end = k < n ? k : n;
        return scan;
    }
    // Leaves out the start byte before the keyword and the ':' after it.
    scan.keyword = bytes.substr(start + 1, k - start - 1);
    size_t p = k + 1;
    for (;;) {
        size_t q = p;
        while (q < n && (unsigned char)bytes[q] >= kFieldEnd) q++;
        // An empty field is kept too, so a ':' followed at once by CR LF gives one empty field,
        // and two separators in a row give an empty field between them.
        scan.fields.push_back(bytes.substr(p, q - p));
        if (q < n && bytes[q] == kCommandStart) {
            p = q + 1;
            continue;
        }
        if (q + 1 < n && bytes[q] == '\r' && bytes[q + 1] == '\n') {
            scan.standard = true;
            scan.end = q + 2;
        } else {
            // With q at the last byte or past it there is no room for CR LF, so the text ends too
            // early; otherwise another control byte stands where the line end belongs.
            scan.problem = q + 1 >= n ? "the last command has no line end"
                                  : "the command line does not end in CR LF";
            // Takes the offending byte into the piece, so that the next scan starts behind it.
            scan.end = q < n ? q + 1 : n;
        }
        return scan;
    }
}

// Why the command stays raw bytes, or "" when its readable form will do:
// that form must pass the checks (their messages in `check`) and compile
// back to exactly `original`, the command's bytes.
std::string whyKeptRaw(const ScriptCommand& command, const std::string& original, const CompileOptions& options,
                       const CompileOptions& strict, ScriptMessages& check) {
    std::string text, bad;
    bool decodable = true;
    // The converted text is thrown away; what counts is whether each field converts, and bad keeps
    // the name of the first byte that does not.
    for (const std::string& field : command.fields) {
        if (!codePageToUtf8(field, options.codePage, text, &bad)) {
            decodable = false;
            break;
        }
    }
    if (!findCommand(command.keyword))
        return "unknown keyword '" + escapeRaw(command.keyword) + "' (the setup program stops here)";
    if (!decodable) return bad + " has no character in code page " + numberText(options.codePage);
    // strict has the automatic size switched off. Warnings collected in check are passed on by
    // decodeScript only if the command stays readable.
    if (!checkCommand(command, strict, check)) {
        for (const ScriptMessage& m : check.list)
            if (m.error) return m.text;
        return "";
    }
    ScriptCommand again;
    ScriptMessages parse;
    // The last test is a full round trip through the source form. If a code page table gave one
    // character to two bytes, for example, the parser would choose the lower byte, and a command
    // with the higher one would have to stay raw.
    if (!parseScriptLine(formatScriptLine(command, options), command.line, strict, again, parse) ||
        encodeCommand(again) != original)
        return "the readable form would not give back the same bytes";
    return "";
}

}  // namespace

// Cuts the bytes into pieces that follow one another without gaps, each either a readable command
// or raw bytes, so that encodeScript can give back the same script. Nothing here is an error: what
// cannot be shown as a command is kept raw with a warning.
void decodeScript(const std::string& bytes, const CompileOptions& options, Script& script,
                  ScriptMessages& messages) {
    script = Script();
    CompileOptions strict = options;
    strict.allowAutoSize = false;
    size_t n = bytes.size();
    size_t pos = 0;
    int line = 1;
    size_t lineCountedTo = 0;
    auto lineAt = [&](size_t at) {
        for (; lineCountedTo < at; lineCountedTo++) {
            if (bytes[lineCountedTo] == '\n') line++;
        }
        return line;
    };
    auto addRaw = [&](size_t from, size_t to, const std::string& why) {
        int at = lineAt(from);
        // Neighbouring pieces kept for the same reason become one raw command with one warning,
        // under the line of the first. A command between them or another reason starts a new one.
        if (!script.commands.empty() && script.commands.back().raw &&
            script.commands.back().note == why) {
            script.commands.back().bytes += bytes.substr(from, to - from);
            return;
        }
        ScriptCommand raw;
        raw.line = at;
        raw.raw = true;
        raw.bytes = bytes.substr(from, to - from);
        raw.note = why;
        script.commands.push_back(raw);
        messages.warning(at, "kept as raw bytes: " + why);
    };

    while (pos < n) {
        if (bytes[pos] != kCommandStart) {
            // Skips to the next start byte, or takes the rest when there is none, so that reading
            // can resume after damaged or foreign bytes.
            size_t next = bytes.find(kCommandStart, pos);
            if (next == std::string::npos) next = n;
            addRaw(pos, next, "bytes outside any command (the setup program skips them)");
            pos = next;
            continue;
        }
        CommandBytes scan = scanCommand(bytes, pos);
        if (!scan.standard) {
            addRaw(pos, scan.end, scan.problem);
            pos = scan.end;
            continue;
        }
        ScriptCommand command;
        command.line = lineAt(pos);
        command.keyword = scan.keyword;
        command.fields = scan.fields;
        // Brings a command without fields to the form parseScriptLine gives it; encodeCommand
        // writes the same bytes for both.
        if (command.fields.size() == 1 && command.fields[0].empty()) command.fields.clear();

        // Messages are collected apart at first: for a command that ends up raw they are dropped,
        // and the note with its reason stands in their place.
        ScriptMessages check;
        const std::string problem = whyKeptRaw(command, bytes.substr(pos, scan.end - pos), options, strict, check);
        if (!problem.empty()) {
            addRaw(pos, scan.end, problem);
        } else {
            // The command has passed its checks, so what remains in the list are warnings.
            for (const ScriptMessage& m : check.list) messages.warning(m.line, m.text);
            script.commands.push_back(command);
        }
        pos = scan.end;
    }
}
