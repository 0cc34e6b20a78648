// Text helpers on NUL-terminated byte strings, ASCII case rules, and the
// keyword hash of the command registry.
#include "str/str.h"

#include <cstdio>

namespace {
inline unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Bytes equal ignoring case: the same byte, or an ASCII letter and its
// other case. Bytes from 0x80 up match only themselves.
inline bool sameNoCase(unsigned char a, unsigned char b) { return a == b || upper(a) == upper(b); }

template <bool NoCase>
int equalN(const char* a, const char* b, int32_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (int32_t i = 0; i < n; ++i) {
        // When one text is shorter, its NUL differs from the other's byte and the comparison ends
        // here, so neither is read past its end. An n of 0 or less skips the loop and counts as
        // equal.
        if (NoCase ? !sameNoCase(p[i], q[i]) : p[i] != q[i]) return 0;
        // Both texts end here: nothing after their NULs belongs to them.
        if (p[i] == '\0') return 1;
    }
    return 1;
}

template <bool NoCase>
int equal(const char* a, const char* b) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        // A text that is only the beginning of the other fails here at its NUL, so the test below
        // sees a NUL only when both end together.
        if (NoCase ? !sameNoCase(*p, *q) : *p != *q) return 0;
        if (*p == '\0') return 1;
    }
}

template <bool NoCase>
int find(const char* text, const char* pattern, const char** found) {
    *found = nullptr;
    const int32_t n = stringLength(pattern);
    for (const char* p = text; *p != '\0'; ++p) {
        // An empty pattern has n = 0 and matches at the first byte of a text that is not empty.
        // Near the end of the text equalN stops at its NUL, so a longer pattern reads nothing
        // behind it.
        if (equalN<NoCase>(p, pattern, n)) {
            *found = p;
            return 1;
        }
    }
    return 0;
}
}  // namespace

int32_t stringLength(const char* text) {
    CHECK_POINTER(text);
    int32_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

int stringCopy(char* destination, size_t capacity, const char* source) {
    CHECK_POINTER(destination);
    CHECK_POINTER(source);
    // Without room for even the NUL, the buffer is left untouched.
    if (capacity == 0) return 0;
    size_t i = 0;
    for (; source[i] != '\0'; ++i) {
        // Keeps the last byte for the NUL. With capacity 4, "ABC" meets its own NUL at i = 3 and
        // returns 1, while "ABCD" is cut to "ABC" here and returns 0.
        if (i + 1 >= capacity) {
            destination[i] = '\0';
            return 0;
        }
        destination[i] = source[i];
    }
    destination[i] = '\0';
    return 1;
}

int stringAppend(char* destination, size_t capacity, const char* source) {
    CHECK_POINTER(destination);
    CHECK_POINTER(source);
    if (capacity == 0) return 0;
    size_t end = 0;
    while (end < capacity && destination[end] != '\0') ++end;
    // The search for the end is bounded, so an unterminated buffer is not read past its capacity.
    // It gets a NUL over its last byte and nothing is appended.
    if (end == capacity) {  // not terminated within its capacity
        destination[capacity - 1] = '\0';
        return 0;
    }
    // The copy starts on the old NUL with the room that is left: "ABC" in 8 bytes leaves 5, enough
    // for four more characters and the NUL.
    return stringCopy(destination + end, capacity - end, source);
}

int stringEqual(const char* a, const char* b) {
    CHECK_POINTER(a);
    CHECK_POINTER(b);
    return equal<false>(a, b);
}

int stringEqualNoCase(const char* a, const char* b) {
    CHECK_POINTER(a);
    CHECK_POINTER(b);
    return equal<true>(a, b);
}

int stringEqualN(const char* a, const char* b, int32_t n) {
    CHECK_POINTER(a);
    CHECK_POINTER(b);
    return equalN<false>(a, b, n);
}

int stringEqualNoCaseN(const char* a, const char* b, int32_t n) {
    CHECK_POINTER(a);
    CHECK_POINTER(b);
    return equalN<true>(a, b, n);
}

int stringFind(const char* text, const char* pattern, const char** found) {
    CHECK_POINTER(text);
    CHECK_POINTER(pattern);
    CHECK_POINTER(found);
    return find<false>(text, pattern, found);
}

int stringFindNoCase(const char* text, const char* pattern, const char** found) {
    CHECK_POINTER(text);
    CHECK_POINTER(pattern);
    CHECK_POINTER(found);
    return find<true>(text, pattern, found);
}

int stringUpper(char* text) {
    CHECK_POINTER(text);
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != '\0'; ++p) *p = upper(*p);
    return 1;
}

// No pointer check here; a null text is left alone rather than crashing.
int stringPlain(const char* text) {
    CHECK_POINTER(text);
    // Read as unsigned so that bytes from 0x80 up do not count as control bytes.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20) return 0;
    return 1;
}

int stringReverse(char* text) {
    // Null is an ordinary 0 result here, not a fatal report.
    if (text == nullptr) return 0;
    size_t n = 0;
    while (text[n] != '\0') ++n;
    // j stands one behind the right-hand byte, so an empty text needs no n - 1, which would wrap
    // in size_t. "ABC" swaps A and C, then stops at i = 1, j = 2 with the middle byte in place.
    for (size_t i = 0, j = n; i + 1 < j; ++i, --j) {
        char c = text[i];
        text[i] = text[j - 1];
        text[j - 1] = c;
    }
    return 1;
}

int quickCrc(const char* text, uint32_t* result) {
    CHECK_POINTER(text);
    CHECK_POINTER(result);
    static constexpr int kShift[5] = {0, 7, 13, 20, 27};
    uint32_t h = 0;
    int k = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        // Folding first gives spellings that differ only in ASCII case the same hash. "ab" gives
        // 0x41 ^ (0x42 << 7) = 0x2141. At shift 27 only the low five bits of the byte stay within
        // the 32.
        h ^= static_cast<uint32_t>(upper(*p)) << kShift[k];
        // The sixth byte starts again at shift 0, on top of the first, so different texts can
        // share a hash.
        k = k == 4 ? 0 : k + 1;
    }
    *result = h;
    return 1;
}

int stringFormatV(char* destination, size_t capacity, const char* format, va_list args) {
    CHECK_POINTER(destination);
    CHECK_POINTER(format);
    int n = std::vsnprintf(destination, capacity, format, args);
    // A negative count is a formatting error, after which the buffer's content cannot be relied
    // on, so it is made an empty text.
    if (n < 0) {
        if (capacity > 0) destination[0] = '\0';
        return 0;
    }
    return n;
}

int stringFormat(char* destination, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is kept in n so that va_end runs before the return.
    int n = stringFormatV(destination, capacity, format, args);
    va_end(args);
    return n;
}
