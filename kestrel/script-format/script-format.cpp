// The keyword scan and lookup, the field and list-entry readers, list
// counting and the number forms of the script format.
#include "script-format/script-format.h"

#include <cfloat>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
// The cast matters where char is signed: bytes from 0x80 up would be negative there and end a
// field early. NUL is below 0x20 too, so the readers built on this test also stop at the end of
// the text.
bool isFieldByte(char c) { return static_cast<unsigned char>(c) >= kFieldEnd; }

// Whether word occurs in text, ASCII case ignored.
bool containsNoCase(const char* text, const char* word) {
    // Only the text is folded, so word must already be upper case. A text that runs out inside the
    // word fails at its NUL, and nothing behind it is read.
    for (; *text; ++text) {
        size_t i = 0;
        while (word[i] && upperAscii(text[i]) == word[i]) ++i;
        if (!word[i]) return true;
    }
    return false;
}

}  // namespace

uint32_t parseFlagWords(const char* field) {
    uint32_t flags = 0;
    // A plain substring search: "bold,Right" gives 0x20 | 0x01 = 0x21.
    for (const FlagWord& flag : kFlagWords)
        if (containsNoCase(field, flag.word)) flags |= flag.bit;
    return flags;
}

const CommandFormat* findCommandFormat(const char* keyword, size_t length) {
    for (const CommandFormat& format : kCommandFormats) {
        size_t i = 0;
        while (i < length && format.keyword[i] && upperAscii(keyword[i]) == format.keyword[i]) ++i;
        // Both sides must end together, so a row that is only the beginning of the keyword does
        // not match: "INSTALL DIR" leaves the row "INSTALL" at 7 of 11 characters and goes on to
        // its own.
        if (i == length && !format.keyword[i]) return &format;
    }
    return nullptr;
}

const char* scanKeyword(const char* start, const char* end, char (&keyword)[kKeywordSize]) {
    const char* q = start + 1;
    int n = 0;
    while (n < kKeywordSize - 1 && q < end && *q != kKeywordEnd) keyword[n++] = *q++;
    keyword[n] = 0;
    return q;
}

int takeListEntry(const char** cursor, char (&entry)[kListEntrySize]) {
    const char* p = *cursor;
    int length = 0;
    bool fits = true;
    // Two commas in a row give an empty entry that still returns 1. On the field's end byte the
    // cursor stays put, so a caller looping over the list has to test that byte itself to know
    // when to stop.
    while (isFieldByte(*p) && *p != kListSeparator) {
        if (length < kListEntrySize - 1) entry[length++] = *p;
        else fits = false;
        ++p;
    }
    entry[length] = 0;
    if (*p == kListSeparator) ++p;
    *cursor = p;
    return fits ? 1 : 0;
}

int readField(const char* base, char* destination, size_t capacity, int32_t* position) {
    const char* field = base + *position;
    int32_t length = 0;
    while (isFieldByte(field[length])) {
        // With capacity 4 and the field "ABCDEF", three bytes are copied and the NUL goes to index
        // 3, but length still counts to 6, so *position moves by 7 to the next field.
        if (static_cast<size_t>(length) + 1 < capacity) destination[length] = field[length];
        ++length;
    }
    if (capacity > 0) {
        size_t end = static_cast<size_t>(length) < capacity ? static_cast<size_t>(length) : capacity - 1;
        destination[end] = 0;
    }
    *position += length + 1;
    return 1;
}

int countListEntries(const char* base, char separator, int32_t* count, int32_t* position) {
    const char* field = base + *position;
    int32_t length = 0;
    while (isFieldByte(field[length])) {
        // Adds to the caller's count without resetting it: "a,b,c" adds 2, so a count of entries
        // has to start at 1.
        if (field[length] == separator) ++*count;
        ++length;
    }
    *position += length;
    return 1;
}

NumberScan scanInteger(const char* text, int32_t* value) {
    while (isSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Unsigned, because overflow wraps here while it would be undefined in an int32_t.
    uint32_t wrapped = 0;
    uint64_t magnitude = 0;  // held just above the int32 range
    bool found = false;
    for (; isDigit(*text); ++text) {
        found = true;
        wrapped = wrapped * 10u + static_cast<uint32_t>(*text - '0');
        // Growth stops once the value is past 2^31, at 21474836489 at the latest, so a long run of
        // digits cannot overflow 64 bits and still shows as too large.
        if (magnitude <= 0x80000000u) magnitude = magnitude * 10 + static_cast<uint64_t>(*text - '0');
    }
    if (negative) wrapped = 0u - wrapped;
    *value = static_cast<int32_t>(wrapped);
    // The negative side reaches one further: -2147483648 fits, 2147483648 does not and is stored
    // wrapped.
    const bool fits = negative ? magnitude <= 0x80000000u : magnitude <= 0x7FFFFFFFu;
    return NumberScan{text, found, found && fits};
}

int32_t parseInteger(const char* text) {
    int32_t value = 0;
    scanInteger(text, &value);
    return value;
}

NumberScan scanFraction(const char* text, float* result) {
    *result = 0.0f;
    while (isSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Up to 19 significant digits in an integer; the rest only shift the
    // decimal exponent.
    uint64_t digits = 0;
    int significant = 0;
    int32_t exponent = 0;
    bool any = false;
    for (; isDigit(*text); ++text) {
        any = true;
        if (significant < 19) {
            // Leading zeros do not use up the 19 digits. "0.014" ends with digits 14 and exponent
            // -3, which becomes 14 / 1000 below.
            if (digits || *text != '0') ++significant;
            digits = digits * 10 + static_cast<uint64_t>(*text - '0');
        } else {
            ++exponent;
        }
    }
    if (*text == '.') {
        ++text;
        for (; isDigit(*text); ++text) {
            any = true;
            if (significant < 19) {
                if (digits || *text != '0') ++significant;
                digits = digits * 10 + static_cast<uint64_t>(*text - '0');
                --exponent;
            }
        }
    }
    if (!any) return NumberScan{text, false, false};
    if (*text == 'e' || *text == 'E') {
        // A separate pointer, so that an 'e' without digits behind it is not consumed: "2e+" gives
        // 2 and the scan ends on the 'e'.
        const char* p = text + 1;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-') negativeExponent = *p++ == '-';
        if (isDigit(*p)) {
            int32_t value = 0;
            // Further digits are read but dropped once value reaches 100000, which keeps it below
            // a million and free of overflow.
            for (; isDigit(*p); ++p)
                if (value < 100000) value = value * 10 + (*p - '0');
            exponent += negativeExponent ? -value : value;
            text = p;
        }
    }
    // The exact powers of ten up to 1e22 keep the common forms (0.014,
    // 0.9) to a single rounding.
    static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double value = static_cast<double>(digits);
    // Larger exponents go in steps of 1e22: 5e40 becomes 5e22 with 18 left, then takes the table's
    // 1e18. The bounds on value end the loops before the double overflows or reaches zero.
    if (value != 0.0) {
        while (exponent > 22 && value < 1e300) value *= 1e22, exponent -= 22;
        while (exponent < -22 && value > 1e-300) value /= 1e22, exponent += 22;
        // An exponent still outside the table means a loop stopped at its bound. 1e300 then fails
        // the fit test below, while a tiny number such as 1e-400 becomes 0 and counts as fitting.
        if (exponent > 22) value = 1e300;
        else if (exponent < -22) value = 0.0;
        else if (exponent >= 0) value *= kPowers[exponent];
        else value /= kPowers[-exponent];
    }
    // Tested before the cap, which would otherwise hide that the number was too large.
    const bool fits = value <= FLT_MAX;
    if (value > 3.4e38) value = 3.4e38;  // keep the float finite
    const float converted = static_cast<float>(value);
    *result = negative ? -converted : converted;
    return NumberScan{text, true, fits};
}

float parseFraction(const char* text) {
    float value = 0.0f;
    scanFraction(text, &value);
    return value;
}

int parseColorList(uint8_t destination[3], const char* field) {
    int index = 0;
    const char* number = field;
    for (const char* p = field;; ++p) {
        if (*p == kListSeparator || *p == 0) {
            // parseInteger stops at the comma by itself, so the list needs no cutting: "255,,300"
            // stores 255, 0 and 300 & 0xFF = 44.
            if (index < 3) destination[index] = static_cast<uint8_t>(parseInteger(number) & 0xFF);
            ++index;
            if (*p == 0) break;
            number = p + 1;
        }
    }
    return 1;
}
