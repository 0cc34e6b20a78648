// The installation journal's text form and its list of lines.
#include "journal/journal.h"

#include <cstring>

#include "core/core.h"
#include "str/str.h"

namespace {

// Turns journal entries into single lines and back, and keeps lines in one growing block that is
// walked from last to first. hasRoot, hasOther and pathOnly say which fields a kind has;
// journalFormatEntry and parseEntry both go by them, so the two directions agree on the layout. An
// entry that breaks its kind's rules is refused, leaving an empty text or a cleared entry. The
// JournalLines functions never look at a line's fields; the struct must start zeroed and end with
// journalLinesRelease.
constexpr char kHeader[] = "Kestrel installation journal";
constexpr char kCommit[] = "Commit";

bool hasRoot(char kind) { return kind == JOURNAL_KEY || kind == JOURNAL_VALUE || kind == JOURNAL_KEY_VALUES; }
// V is the one kind that hasRoot accepts as well. A new kind must join one of the three tests, or
// writing and parsing both refuse it.
bool hasOther(char kind) {
    return kind == JOURNAL_ASIDE || kind == JOURNAL_COPIED || kind == JOURNAL_VALUE || kind == JOURNAL_EARLIER;
}

bool lowerHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An E entry's digest: exactly kJournalDigestSize lower-case hex digits.
bool digestText(const uint8_t* data, uint32_t size) {
    if (size != kJournalDigestSize) return false;
    for (uint32_t i = 0; i < size; ++i)
        if (!lowerHexDigit(data[i])) return false;
    return true;
}
bool pathOnly(char kind) {
    return kind == JOURNAL_NEW_FILE || kind == JOURNAL_FOLDER || kind == JOURNAL_COMPONENT || kind == JOURNAL_TEMPORARY ||
           kind == JOURNAL_RUN;
}

// Appends to a bounded text; remembers when something did not fit.
struct Writer {
    char* text;
    size_t capacity;
    size_t length;
    bool full;
};

// Keeps the text terminated after each append: a capacity of 8 takes 7 characters. Once a piece
// fails, later ones are skipped too.
void put(Writer* w, const char* s, size_t n) {
    // One byte stays for the terminator.
    if (w->full || n >= w->capacity - w->length) {
        w->full = true;
        return;
    }
    std::memcpy(w->text + w->length, s, n);
    w->length += n;
    w->text[w->length] = 0;
}

void put(Writer* w, const char* s) { put(w, s, std::strlen(s)); }

void putNumber(Writer* w, int32_t value) {
    char digits[16];
    stringFormat(digits, sizeof digits, "%d", static_cast<int>(value));
    put(w, digits);
}

// ---- Reading ----------------------------------------------------------------

// A decimal number (a minus sign allowed) that is the whole field.
int parseNumber(const char* field, int32_t* value) {
    const char* p = field;
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t v = 0;
    int digits = 0;
    for (; *p; ++p, ++digits) {
        if (*p < '0' || *p > '9' || digits >= 10) return 0;
        v = v * 10 + (*p - '0');
    }
    // The magnitude is tested before the sign, so the range is -2147483647 to 2147483647. A lone
    // minus sign has no digits and fails.
    if (digits == 0 || v > 0x7FFFFFFF) return 0;
    *value = static_cast<int32_t>(negative ? -v : v);
    return 1;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

size_t journalFormatHeader(char* text, size_t capacity) {
    if (capacity == 0) return 0;
    Writer w = {text, capacity, 0, false};
    text[0] = 0;
    put(&w, kHeader);
    put(&w, "\t");
    putNumber(&w, kJournalVersion);
    return w.full ? 0 : w.length;
}

int journalIsHeader(const char* line) {
    char header[64];
    return journalFormatHeader(header, sizeof header) && std::strcmp(line, header) == 0;
}

size_t journalFormatEntry(const JournalEntry& e, char* text, size_t capacity) {
    if (capacity == 0) return 0;
    text[0] = 0;
    Writer w = {text, capacity, 0, false};
    // The kind tests know nothing of X, so it is handled before them.
    if (e.kind == JOURNAL_COMMIT) {
        put(&w, kCommit);
        if (w.full) text[0] = 0;
        return w.full ? 0 : w.length;
    }
    if (!hasRoot(e.kind) && !hasOther(e.kind) && !pathOnly(e.kind)) return 0;
    if (!e.path[0] || !stringPlain(e.path) || (hasOther(e.kind) && !stringPlain(e.other))) return 0;
    if ((e.kind == JOURNAL_ASIDE || e.kind == JOURNAL_COPIED || e.kind == JOURNAL_EARLIER) && !e.other[0]) return 0;
    if (e.kind == JOURNAL_EARLIER && !digestText(e.data, e.dataSize)) return 0;
    if (e.kind == JOURNAL_VALUE && (e.dataSize > kJournalDataSize || (e.type < 0 && e.dataSize > 0))) return 0;
    const char kind[] = {e.kind, '\t', 0};
    put(&w, kind);
    if (hasRoot(e.kind)) {
        putNumber(&w, e.root);
        put(&w, "\t");
    }
    put(&w, e.path);
    if (hasOther(e.kind)) {
        put(&w, "\t");
        put(&w, e.other);
    }
    // Root 4, key Software\Demo, name Size, type 4 and bytes 01 0A give the fields V, 4,
    // Software\Demo, Size, 4 and 010A. With no earlier value the type is a minus sign and the line
    // ends in a tab.
    if (e.kind == JOURNAL_VALUE) {
        put(&w, "\t");
        if (e.type < 0) put(&w, "-");
        else putNumber(&w, e.type);
        put(&w, "\t");
        static const char digits[] = "0123456789ABCDEF";
        for (uint32_t i = 0; i < e.dataSize; ++i) {
            const char pair[2] = {digits[e.data[i] >> 4], digits[e.data[i] & 15]};
            put(&w, pair, 2);
        }
    }
    if (e.kind == JOURNAL_EARLIER) {
        put(&w, "\t");
        put(&w, reinterpret_cast<const char*>(e.data), e.dataSize);
    }
    // A cut line is wiped, so it cannot pass for a shorter whole one.
    if (w.full) text[0] = 0;
    return w.full ? 0 : w.length;
}

namespace {

int parseEntry(const char* line, JournalEntry* e) {
    std::memset(e, 0, sizeof *e);
    e->type = -1;
    if (std::strcmp(line, kCommit) == 0) {
        e->kind = JOURNAL_COMMIT;
        return 1;
    }
    // The fields, split at tabs in a copy.
    char copy[kJournalLineSize];
    // The longest V line has 2 + 11 + 1 + 319 + 1 + 319 + 1 + 10 + 1 + 1024 = 1689 characters,
    // which fits the 1696 bytes.
    if (!stringCopy(copy, sizeof copy, line)) return 0;
    const char* fields[7];
    int count = 0;
    char* field = copy;
    for (char* c = copy;; ++c) {
        if (*c == '\t' || *c == 0) {
            if (count == 7) return 0;
            const bool last = *c == 0;
            *c = 0;
            fields[count++] = field;
            if (last) break;
            field = c + 1;
        } else if (static_cast<unsigned char>(*c) < 0x20) {
            return 0;
        }
    }
    const char kind = fields[0][0];
    if (!kind || fields[0][1]) return 0;
    int expected = 2;
    // hasRoot goes first because V also satisfies hasOther and would otherwise be expected to have
    // 3 fields, not 6.
    if (hasRoot(kind)) expected = kind == JOURNAL_VALUE ? 6 : 3;
    else if (kind == JOURNAL_EARLIER) expected = 4;
    else if (hasOther(kind)) expected = 3;
    else if (!pathOnly(kind)) return 0;
    if (count != expected) return 0;
    // Steps through the fields in written order. For V, 1 is the root, 2 the key, 3 the name, 4
    // the type and 5 the data; the count check above makes each index valid.
    int next = 1;
    if (hasRoot(kind) && !parseNumber(fields[next++], &e->root)) return 0;
    if (!fields[next][0] || !stringCopy(e->path, sizeof e->path, fields[next])) return 0;
    ++next;
    if (hasOther(kind)) {
        if (!stringCopy(e->other, sizeof e->other, fields[next])) return 0;
        if (kind != JOURNAL_VALUE && !e->other[0]) return 0;
        ++next;
    }
    if (kind == JOURNAL_VALUE) {
        const char* type = fields[next++];
        const char* data = fields[next];
        if (std::strcmp(type, "-") == 0) {
            if (data[0]) return 0;
        } else if (!parseNumber(type, &e->type) || e->type < 0) {
            return 0;
        }
        const size_t digits = std::strlen(data);
        // Bounds the loop: pairs need an even count, and data holds 512 bytes. 010A gives 0x01 and
        // 0x0A, while 010 is refused.
        if (digits % 2 || digits / 2 > kJournalDataSize) return 0;
        for (size_t i = 0; i < digits; i += 2) {
            const int high = hexDigit(data[i]), low = hexDigit(data[i + 1]);
            if (high < 0 || low < 0) return 0;
            e->data[i / 2] = static_cast<uint8_t>(high * 16 + low);
        }
        e->dataSize = static_cast<uint32_t>(digits / 2);
    }
    if (kind == JOURNAL_EARLIER) {
        const char* digest = fields[next];
        const size_t n = std::strlen(digest);
        if (!digestText(reinterpret_cast<const uint8_t*>(digest), static_cast<uint32_t>(n))) return 0;
        std::memcpy(e->data, digest, n);
        e->dataSize = static_cast<uint32_t>(n);
    }
    e->kind = kind;
    return 1;
}

}  // namespace

int journalParseEntry(const char* line, JournalEntry* e) {
    if (parseEntry(line, e)) return 1;
    std::memset(e, 0, sizeof *e);
    e->type = -1;
    return 0;
}

int journalKeyPath(const char* company, const char* product, char* path, size_t capacity) {
    const int n = stringFormat(path, capacity, "Software\\Kestrel\\Journal\\%s %s", company, product);
    // A length equal to capacity leaves no room for the terminator. A cut path is emptied, since
    // it could name a different key.
    if (n < 0 || static_cast<size_t>(n) >= capacity) {
        if (capacity) path[0] = 0;
        return 0;
    }
    return 1;
}

void journalValueName(uint32_t index, char (&name)[12]) {
    // The padding makes names sort as text in entry order up to 99999999: 00000009 comes before
    // 00000010.
    stringFormat(name, sizeof name, "%08u", static_cast<unsigned>(index));
}

int journalLinesAdd(JournalLines* lines, const char* line) {
    const size_t n = std::strlen(line);
    if (n == 0 || n >= kJournalLineSize) return 0;
    if (n + 1 > lines->capacity - lines->length) {
        // With 4000 of 4096 bytes used, a line of 100 characters needs 101 and only 96 are left,
        // so the block becomes 8192.
        size_t capacity = lines->capacity ? lines->capacity * 2 : 4096;
        while (n + 1 > capacity - lines->length) capacity *= 2;
        if (capacity >= static_cast<size_t>(kMemoryMaximum)) return 0;
        char* text = static_cast<char*>(MEMORY_ALLOC(static_cast<int32_t>(capacity)));
        if (lines->length) std::memcpy(text, lines->text, lines->length);
        // Must run before capacity is replaced, as the old size is needed; line pointers into the
        // old block end here.
        if (lines->text) MEMORY_FREE(&lines->text, static_cast<int32_t>(lines->capacity));
        lines->text = text;
        lines->capacity = capacity;
    }
    std::memcpy(lines->text + lines->length, line, n + 1);
    lines->length += n + 1;
    ++lines->count;
    return 1;
}

void journalLinesReverse(const JournalLines* lines, int (*visit)(const char* line, void* state), void* state) {
    size_t end = lines->length;  // one past the terminator of the line to visit
    while (end > 0) {
        // For the lines ab and c the block is a, b, 0, c, 0 with length 5. start goes from 4 back
        // to 3, where the byte before is a terminator, and c is visited; then end is 3, start
        // reaches 0 and ab follows.
        size_t start = end - 1;
        while (start > 0 && lines->text[start - 1] != 0) --start;
        if (!visit(lines->text + start, state)) return;
        end = start;
    }
}

void journalLinesRelease(JournalLines* lines) {
    // After the reset below the struct is empty and can be filled or released again.
    if (lines->text) MEMORY_FREE(&lines->text, static_cast<int32_t>(lines->capacity));
    *lines = JournalLines{};
}
