// The byte format of the installation script "install.dat", as the setup
// program reads it and the packer writes it: the keywords with their fields,
// the field reader, list counting and the number forms of the fields.
//
//   16 KEYWORD ':' field 16 field ... 0D 0A      one command
//
// A command is the byte 0x16, its keyword (at most 39 characters), ':' and
// its fields. A field is a run of bytes >= 0x20 ended by the first byte
// below 0x20: 0x16 between fields, CR after the last, then LF. A handler
// reads a fixed number of fields and the runner goes on one byte behind
// what it read, so a command with a field too many or too few makes every
// later command misread. Portable, no state.
#pragma once

#include <cstddef>
#include <cstdint>

// The archive entry that holds the script.
constexpr const char* kScriptEntry = "install.dat";

// ---- Bytes and widths ----------------------------------------------------

constexpr char kCommandStart = 0x16;  // starts a command, separates fields
constexpr char kKeywordEnd = ':';
constexpr char kListSeparator = ',';  // between the entries of a list field
constexpr unsigned char kFieldEnd = 0x20;  // a field ends at the first byte below this

// Buffer widths of the setup program, terminator included.
constexpr int kKeywordSize = 40;     // a keyword, at most 39 characters
constexpr int kTextSize = 160;       // names, captions, paths of the context
constexpr int kFieldSize = 80;       // STRING, FONT, GRADIENT START/END fields
constexpr int kFaceNameSize = 80;    // a display string's face name
constexpr int kFontSlotSize = 320;   // one font file name
constexpr int kEntryNameSize = 144;  // MESSAGE / AGREEMENT entry names
constexpr size_t kListEntryMaximum = 143;  // one FILE LIST / BRAND LIST entry
constexpr size_t kDestinationMaximum = 143;  // a file's destination path, macro expanded
constexpr int kListEntrySize = static_cast<int>(kListEntryMaximum) + 1;  // its buffer
constexpr size_t kFaceNameRoom = 31;       // what of a face name reaches the font request
constexpr size_t kDialogTitleRoom = 79;    // a MESSAGE / AGREEMENT dialog title
constexpr size_t kExpandedPathRoom = 143;  // EXECUTE's parameters when they are expanded
constexpr int kMaximumFieldCount = 9;      // STRING's

// Records of the 1-based slot arrays of STRING and FONT: an id asks for
// that many records, and the whole array must fit the setup program's
// memory limit.
constexpr int32_t kDisplayStringRecordSize = 264;
constexpr int32_t kFontSlotRecordSize = kFontSlotSize;

// ---- STRING's flag words -------------------------------------------------

// Style and alignment bits of a display string.
enum : uint32_t {
    DISPLAY_RIGHT = 0x01,
    DISPLAY_UP = 0x02,
    DISPLAY_CENTERX = 0x04,
    DISPLAY_CENTERY = 0x08,
    DISPLAY_ITALIC = 0x10,
    DISPLAY_BOLD = 0x20,
    DISPLAY_UNDERLINE = 0x40,
};

struct FlagWord {
    const char* word;  // upper case
    uint32_t bit;      // 0: a word for the default (LEFT, DOWN)
};
inline constexpr FlagWord kFlagWords[] = {
    {"RIGHT", DISPLAY_RIGHT},     {"UP", DISPLAY_UP},         {"CENTERX", DISPLAY_CENTERX},
    {"CENTERY", DISPLAY_CENTERY}, {"ITALIC", DISPLAY_ITALIC}, {"BOLD", DISPLAY_BOLD},
    {"UNDERLINE", DISPLAY_UNDERLINE}, {"LEFT", 0},            {"DOWN", 0},
};

// Every flag word found anywhere in the field (ASCII case ignored) sets its
// bit, so separators do not matter and "SETUP" sets UP.
uint32_t parseFlagWords(const char* field);

// ---- The keyword table ---------------------------------------------------

enum class FieldKind {
    Text,      // any text
    Integer,   // decimal, as parseInteger converts it
    Id,        // decimal, 1 or more: a slot of STRING or FONT
    Fraction,  // decimal floating-point number, as parseFraction converts it
    Colour,    // up to three comma-separated values 0..255 (parseColorList)
    Flags,     // STRING's flag words
    List,      // comma-separated names, kept in place by the handler
    Entry,     // the name of an archive entry the command reads
    Size,      // INSTALL SIZE: decimal kilobytes (the packer also takes "auto")
};

struct FieldFormat {
    const char* name;
    FieldKind kind;
    size_t capacity;  // most characters the destination holds; 0: no limit (a list)
};

struct CommandFormat {
    const char* keyword;  // upper case, as registered
    int fieldCount;       // fields the handler reads
    FieldFormat fields[kMaximumFieldCount];
};

// The 28 commands in the setup program's registration order.
inline constexpr CommandFormat kCommandFormats[] = {
    {"COMPANY NAME", 1, {{"company name", FieldKind::Text, 159}}},
    {"PRODUCT NAME", 1, {{"product name", FieldKind::Text, 159}}},
    {"PRODUCT VERSION", 1, {{"version", FieldKind::Text, 159}}},
    {"TEXT", 1, {{"caption", FieldKind::Text, 159}}},
    {"BRAND LIST", 1, {{"list", FieldKind::List, 0}}},
    {"FILE LIST", 1, {{"list", FieldKind::List, 0}}},
    {"GRADIENT START", 1, {{"colour", FieldKind::Colour, 79}}},
    {"GRADIENT END", 1, {{"colour", FieldKind::Colour, 79}}},
    {"FONT", 2, {{"id", FieldKind::Id, 79}, {"font file", FieldKind::Entry, 79}}},
    {"STRING",
     9,
     {{"id", FieldKind::Id, 79},
      {"face name", FieldKind::Text, 79},
      {"width", FieldKind::Fraction, 79},
      {"height", FieldKind::Fraction, 79},
      {"x", FieldKind::Fraction, 79},
      {"y", FieldKind::Fraction, 79},
      {"colour", FieldKind::Colour, 79},
      {"flags", FieldKind::Flags, 79},
      {"text", FieldKind::Text, 79}}},
    {"REFRESH", 0, {}},
    {"CREATE GROUP", 1, {{"group", FieldKind::Text, 159}}},
    {"ADD ITEM",
     4,
     {{"icon index", FieldKind::Integer, 19},
      {"target", FieldKind::Text, 159},
      {"arguments", FieldKind::Text, 159},
      {"item name", FieldKind::Text, 159}}},
    {"EXECUTE",
     4,
     {{"mode", FieldKind::Text, 19},
      {"unused field", FieldKind::Text, 19},
      {"program", FieldKind::Text, 143},
      {"parameters", FieldKind::Text, 319}}},
    {"OLE", 2, {{"mode", FieldKind::Text, 39}, {"file", FieldKind::Text, 143}}},
    {"AGREEMENT", 1, {{"text file", FieldKind::Entry, 143}}},
    {"MESSAGE", 1, {{"text file", FieldKind::Entry, 143}}},
    {"LISTSERVER",
     3,
     {{"number", FieldKind::Integer, 159},
      {"address", FieldKind::Text, 159},
      {"list name", FieldKind::Text, 159}}},
    {"REGISTER", 2, {{"first field", FieldKind::Text, 319}, {"second field", FieldKind::Text, 319}}},
    {"BREAK", 0, {}},
    {"UPDATE URL", 1, {{"address", FieldKind::Text, 159}}},
    {"INSTALL", 0, {}},
    {"DONE", 1, {{"message", FieldKind::Text, 319}}},
    {"REGISTRY PATH", 1, {{"key", FieldKind::Text, 159}}},
    {"INSTALL SIZE", 1, {{"kilobytes", FieldKind::Size, 159}}},
    // One character less than the context's field: the handler appends a
    // backslash.
    {"INSTALL DIR", 1, {{"directory", FieldKind::Text, 158}}},
    {"INSTALL PATH", 1, {{"prompt", FieldKind::Text, 159}}},
    {"UNINSTALL NAME", 1, {{"file name", FieldKind::Text, 159}}},
};
constexpr size_t kCommandCount = sizeof kCommandFormats / sizeof kCommandFormats[0];
static_assert(kCommandCount == 28, "the setup program registers 28 keywords");

constexpr bool sameKeyword(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
// The row of a keyword written exactly as in the table; a compile-time
// error (or -1 at run time) for any other.
constexpr int commandIndex(const char* keyword) {
    for (size_t i = 0; i < kCommandCount; ++i)
        if (sameKeyword(kCommandFormats[i].keyword, keyword)) return static_cast<int>(i);
    return -1;
}
// The capacity of field index (0-based) of a command: what the installer
// declares its buffers against.
constexpr size_t fieldCapacity(const char* keyword, int index) {
    return kCommandFormats[commandIndex(keyword)].fields[index].capacity;
}
// True when every field of the command fits a buffer of size bytes and the
// largest needs all of it (one buffer read for every field).
constexpr bool fieldsFit(const char* keyword, size_t size) {
    const CommandFormat& format = kCommandFormats[commandIndex(keyword)];
    size_t largest = 0;
    for (int i = 0; i < format.fieldCount; ++i)
        if (format.fields[i].capacity > largest) largest = format.fields[i].capacity;
    return largest + 1 == size;
}

// The row of a keyword compared without regard to ASCII case (as the setup
// program folds keywords); null for an unknown keyword.
const CommandFormat* findCommandFormat(const char* keyword, size_t length);

// ---- Finding commands ----------------------------------------------------

// The keyword of the command whose 0x16 is at start[0]: the bytes behind it
// up to ':', at most kKeywordSize - 1 of them and none at or past end,
// copied into keyword and terminated. Returns where the scan stopped: on
// the ':' of a whole keyword; else on the byte behind the 39th character,
// or at end. The setup program's runner, the uninstaller's walk and the
// packer's decompiler all find keywords this way.
const char* scanKeyword(const char* start, const char* end, char (&keyword)[kKeywordSize]);

// ---- Reading fields ------------------------------------------------------

// Copies the field at base + *position (up to the first byte below 0x20)
// into destination, cut to capacity - 1 bytes and terminated, and moves
// *position behind the field's end byte, past the whole field even when it
// was cut. A capacity of 0 copies nothing.
int readField(const char* base, char* destination, size_t capacity, int32_t* position);
template <size_t N>
inline int readField(const char* base, char (&destination)[N], int32_t* position) {
    return readField(base, destination, N, position);
}
// The list entry at *cursor, as INSTALL takes it from the FILE LIST: up to
// a comma (consumed) or a byte below 0x20 (left in place), copied into
// entry and terminated. 0 when it holds more than kListEntryMaximum
// characters (entry then holds the first ones; a cut name would name
// another file, so such an entry is refused); *cursor moves behind it
// either way.
int takeListEntry(const char** cursor, char (&entry)[kListEntrySize]);
// Adds 1 to *count for every separator byte of the field at base +
// *position and leaves *position on the field's end byte.
int countListEntries(const char* base, char separator, int32_t* count, int32_t* position);

// ---- Number forms of the fields ------------------------------------------

// What a conversion read: where it stopped, whether it found a number, and
// whether the number fits (an int32 for integers, a finite float for
// fractions). The packer refuses a field unless the number is found, fits
// and ends the field; the setup program takes whatever was read.
struct NumberScan {
    const char* end;
    bool found;
    bool fits;
};

// An integer: leading white space, an optional sign, digits; stops at the
// first other character; no digits gives 0 (values wrap modulo 2^32).
int32_t parseInteger(const char* text);
NumberScan scanInteger(const char* text, int32_t* value);
// A fraction: leading white space, an optional sign, digits with an
// optional decimal point, an optional exponent; no number gives 0. Values
// beyond the float range are held to 3.4e38.
float parseFraction(const char* text);
NumberScan scanFraction(const char* text, float* value);
// Up to three colour bytes from a comma-separated list, each entry read as
// parseInteger reads it (an empty one gives 0) and stored modulo 256; bytes
// the list does not reach keep their value. Entries after the third are
// read and ignored.
int parseColorList(uint8_t destination[3], const char* field);
