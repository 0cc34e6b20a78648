// Text helpers on NUL-terminated ANSI byte strings (ASCII case rules) and the
// keyword hash of the command registry. Every helper but stringReverse
// checks its pointers (a null one is a fatal "Pointer is NULL...\n" report).
//
// Copies take the destination's capacity in bytes, NUL included. A text that
// does not fit is cut at capacity - 1 bytes, always terminated, and the
// helper returns 0; nothing is ever written beyond the buffer. The array
// overloads pass the capacity of a fixed-size buffer themselves.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/core.h"

int32_t stringLength(const char* text);
int stringCopy(char* destination, size_t capacity, const char* source);
int stringAppend(char* destination, size_t capacity, const char* source);
int stringEqual(const char* a, const char* b);
int stringEqualNoCase(const char* a, const char* b);
int stringEqualN(const char* a, const char* b, int32_t n);
int stringEqualNoCaseN(const char* a, const char* b, int32_t n);
// found receives the first match or null. Nothing is found in an empty text.
int stringFind(const char* text, const char* pattern, const char** found);
int stringFindNoCase(const char* text, const char* pattern, const char** found);
int stringUpper(char* text);
// 1 when the text holds no byte below 0x20 (no tab, no line break): a text
// that fits on one line of a record or journal.
int stringPlain(const char* text);
int stringReverse(char* text);
int quickCrc(const char* text, uint32_t* result);

// Bounded printf into destination; returns the full formatted length (as
// vsnprintf does), which is >= capacity when the text was cut.
int stringFormat(char* destination, size_t capacity, const char* format, ...) KESTREL_PRINTF(3, 4);
int stringFormatV(char* destination, size_t capacity, const char* format, va_list args);

template <size_t N>
inline int stringCopy(char (&destination)[N], const char* source) {
    return stringCopy(destination, N, source);
}
template <size_t N>
inline int stringAppend(char (&destination)[N], const char* source) {
    return stringAppend(destination, N, source);
}
