// The installation record: entries in tracked memory, its text form.
#include "install-record/install-record.h"

#include <cstring>

#include "core/core.h"
#include "str/str.h"

namespace {

// Keeps a list of what an installation left behind and turns it into a self-checking text and
// back. The shorthands build a RecordEntry for recordAdd, which uses recordFind to skip
// duplicates. recordTextSize and recordFormat both run putAll, so the measured size holds only
// while the record stays unchanged. When reading, takeLine splits a line, parseEntry fills an
// entry and recordAdd stores it; the End line then decides whether the whole record is kept or
// released.
constexpr char kHeader[] = "Kestrel installation record";
constexpr char kEnd[] = "End";

bool knownKind(char kind) {
    return kind == RECORD_FILE || kind == RECORD_SHORTCUT || kind == RECORD_GROUP || kind == RECORD_FOLDER ||
           kind == RECORD_COMPONENT || kind == RECORD_KEY || kind == RECORD_VALUE;
}

bool hasRoot(char kind) { return kind == RECORD_KEY || kind == RECORD_VALUE; }

// ---- Writing --------------------------------------------------------------

// Appends to a bounded text; remembers when something did not fit.
struct Writer {
    char* text;
    size_t capacity;
    size_t length;
    bool full;
};

void put(Writer* w, const char* s) {
    const size_t n = std::strlen(s);
    // Comparing n with the room left avoids a sum that could wrap at the measuring capacity of
    // SIZE_MAX. Once full is set, shorter pieces are dropped as well, so the text never has a gap
    // in its middle.
    if (w->full || n > w->capacity - w->length) {
        w->full = true;
        return;
    }
    // Without a text the writer only measures.
    if (w->text) std::memcpy(w->text + w->length, s, n);
    w->length += n;
}

void putNumber(Writer* w, uint32_t value, bool hex) {
    char digits[16];
    // Hex is padded to eight digits because parseNumber takes no other length: 0x1A2B becomes
    // 00001A2B.
    stringFormat(digits, sizeof digits, hex ? "%08X" : "%u", static_cast<unsigned>(value));
    put(w, digits);
}

void putEntry(Writer* w, const RecordEntry& e) {
    const char kind[] = {e.kind, '\t', 0};
    put(w, kind);
    if (e.kind == RECORD_FILE) {
        putNumber(w, e.size, false);
        put(w, "\t");
        putNumber(w, e.crc, true);
        put(w, "\t");
    } else if (hasRoot(e.kind)) {
        putNumber(w, static_cast<uint32_t>(e.root), false);
        put(w, "\t");
        if (e.kind == RECORD_KEY) {
            putNumber(w, static_cast<uint32_t>(e.levels), false);
            put(w, "\t");
        }
    }
    put(w, e.path);
    if (e.kind == RECORD_VALUE) {
        put(w, "\t");
        put(w, e.name);
    }
    put(w, "\n");
}

void putAll(Writer* w, const InstallRecord* record) {
    put(w, kHeader);
    put(w, "\t");
    putNumber(w, kRecordVersion, false);
    put(w, "\n");
    for (int32_t i = 0; i < record->count; ++i) putEntry(w, record->entries[i]);
    // The End line covers every byte before it; measuring passes no text.
    const uint32_t crc = w->text ? crc32(w->text, w->length) : 0;
    put(w, kEnd);
    put(w, "\t");
    putNumber(w, static_cast<uint32_t>(record->count), false);
    put(w, "\t");
    // The zero used while measuring prints as eight digits like a real CRC, so both passes give
    // the same length.
    putNumber(w, crc, true);
    put(w, "\n");
}

// ---- Reading --------------------------------------------------------------

// One line split at its tabs, in place in a copy.
struct Line {
    // The longest V line needs 2 + 10 + 1 + 319 + 1 + 159 = 492 characters, well inside these 544
    // bytes.
    char text[kRecordPathSize + kRecordNameSize + 64];
    const char* fields[6];
    int count;
};

// The line at text[*at, length) without its LF; 0 when there is no LF or
// the line does not fit.
int takeLine(const char* text, size_t length, size_t* at, Line* line) {
    size_t n = 0;
    size_t p = *at;
    while (p < length && text[p] != '\n') {
        if (n + 1 >= sizeof line->text) return 0;
        line->text[n++] = text[p++];
    }
    if (p == length) return 0;  // cut: no LF
    line->text[n] = 0;
    *at = p + 1;
    line->count = 0;
    char* field = line->text;
    for (char* c = line->text;; ++c) {
        if (*c == '\t' || *c == 0) {
            if (line->count == 6) return 0;
            const bool last = *c == 0;
            *c = 0;
            line->fields[line->count++] = field;
            if (last) break;
            field = c + 1;
        }
    }
    return 1;
}

// A decimal or 8-digit hexadecimal number that is the whole field.
int parseNumber(const char* field, bool hex, uint32_t* value) {
    uint64_t v = 0;
    int digits = 0;
    for (const char* p = field; *p; ++p, ++digits) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (hex && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return 0;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        // Tested after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // cannot wrap. 4294967295 passes, 4294967296 does not.
        if (v > 0xFFFFFFFFu) return 0;
    }
    if (digits == 0 || (hex && digits != 8)) return 0;
    *value = static_cast<uint32_t>(v);
    return 1;
}

int copyField(char* destination, size_t capacity, const char* field) {
    return field[0] && stringCopy(destination, capacity, field);
}

int parseEntry(const Line& line, RecordEntry* e) {
    // Fields that a kind does not use stay zero; recordAdd checks name for every kind, so it must
    // be a valid text.
    std::memset(e, 0, sizeof *e);
    const char* kind = line.fields[0];
    if (!kind[0] || kind[1] || !knownKind(kind[0])) return 0;
    e->kind = kind[0];
    uint32_t a = 0, b = 0;
    switch (e->kind) {
    case RECORD_FILE:
        if (line.count != 4 || !parseNumber(line.fields[1], false, &a) || !parseNumber(line.fields[2], true, &b))
            return 0;
        e->size = a;
        e->crc = b;
        return copyField(e->path, sizeof e->path, line.fields[3]);
    case RECORD_KEY:
        if (line.count != 4 || !parseNumber(line.fields[1], false, &a) || !parseNumber(line.fields[2], false, &b) ||
            b > 64)
            return 0;
        e->root = static_cast<int32_t>(a);
        e->levels = static_cast<int32_t>(b);
        return copyField(e->path, sizeof e->path, line.fields[3]);
    case RECORD_VALUE:
        if (line.count != 4 || !parseNumber(line.fields[1], false, &a)) return 0;
        e->root = static_cast<int32_t>(a);
        // An empty name is the key's default value.
        return copyField(e->path, sizeof e->path, line.fields[2]) && stringCopy(e->name, line.fields[3]);
    default:
        return line.count == 2 && copyField(e->path, sizeof e->path, line.fields[1]);
    }
}

}  // namespace

void recordRelease(InstallRecord* record) {
    // The size comes from capacity, not count, to match the block recordAdd allocated.
    if (record->entries)
        MEMORY_FREE(&record->entries, record->capacity * static_cast<int32_t>(sizeof(RecordEntry)));
    record->count = 0;
    record->capacity = 0;
}

// Scans from the front, so a recordAdd costs more as the record grows. Size, CRC and levels are
// not compared: a file with a new CRC still matches its old entry.
int32_t recordFind(const InstallRecord* record, const RecordEntry& entry) {
    for (int32_t i = 0; i < record->count; ++i) {
        const RecordEntry& e = record->entries[i];
        if (e.kind != entry.kind || !stringEqualNoCase(e.path, entry.path)) continue;
        if (hasRoot(e.kind) && e.root != entry.root) continue;
        if (e.kind == RECORD_VALUE && !stringEqualNoCase(e.name, entry.name)) continue;
        return i;
    }
    return -1;
}

int recordAdd(InstallRecord* record, const RecordEntry& entry) {
    if (!knownKind(entry.kind) || !entry.path[0] || !stringPlain(entry.path) || !stringPlain(entry.name)) return 0;
    if (std::memchr(entry.path, 0, sizeof entry.path) == nullptr ||
        std::memchr(entry.name, 0, sizeof entry.name) == nullptr)
        return 0;
    // A duplicate counts as success and leaves the stored entry as it is, size and CRC included.
    if (recordFind(record, entry) >= 0) return 1;
    if (record->count == record->capacity) {
        // Room doubles from 32, so the 33rd entry moves the first 32 into a block for 64.
        const int32_t capacity = record->capacity ? record->capacity * 2 : 32;
        auto* grown = static_cast<RecordEntry*>(MEMORY_ALLOC(capacity * static_cast<int32_t>(sizeof(RecordEntry))));
        if (record->count) std::memcpy(grown, record->entries, record->count * sizeof(RecordEntry));
        // recordRelease sets count to zero, so it is saved first; the entries were copied above,
        // before their block is freed.
        const int32_t count = record->count;
        recordRelease(record);
        record->entries = grown;
        record->count = count;
        record->capacity = capacity;
    }
    record->entries[record->count++] = entry;
    return 1;
}

int recordAddPath(InstallRecord* record, char kind, const char* path) {
    RecordEntry e = {};
    e.kind = kind;
    return stringCopy(e.path, path) && recordAdd(record, e);
}

int recordAddFile(InstallRecord* record, const char* path, uint32_t size, uint32_t crc) {
    RecordEntry e = {};
    e.kind = RECORD_FILE;
    e.size = size;
    e.crc = crc;
    return stringCopy(e.path, path) && recordAdd(record, e);
}

int recordAddKey(InstallRecord* record, int32_t root, const char* key, int32_t levels) {
    RecordEntry e = {};
    e.kind = RECORD_KEY;
    e.root = root;
    e.levels = levels;
    return stringCopy(e.path, key) && recordAdd(record, e);
}

int recordAddValue(InstallRecord* record, int32_t root, const char* key, const char* name) {
    RecordEntry e = {};
    e.kind = RECORD_VALUE;
    e.root = root;
    return stringCopy(e.path, key) && stringCopy(e.name, name) && recordAdd(record, e);
}

int recordMerge(InstallRecord* record, const InstallRecord* earlier) {
    int ok = 1;
    // A refused entry does not stop the merge: the rest still go in, behind the entries record
    // already had, and the result is 0.
    for (int32_t i = 0; i < earlier->count; ++i)
        if (!recordAdd(record, earlier->entries[i])) ok = 0;
    return ok;
}

size_t recordTextSize(const InstallRecord* record) {
    // put cannot run full at this capacity. An empty record measures 45 bytes: 30 for the header
    // line and 15 for an End line with count 0.
    Writer w = {nullptr, static_cast<size_t>(-1), 0, false};
    putAll(&w, record);
    return w.length;
}

size_t recordFormat(const InstallRecord* record, char* text, size_t capacity) {
    Writer w = {text, capacity, 0, false};
    putAll(&w, record);
    // No terminator is written, so the returned length is the only end mark. After a 0 the buffer
    // may hold part of the text.
    return w.full ? 0 : w.length;
}

int recordParse(const char* text, size_t length, InstallRecord* record) {
    Line line;
    size_t at = 0;
    uint32_t value = 0;
    if (!takeLine(text, length, &at, &line) || line.count != 2 || !stringEqual(line.fields[0], kHeader) ||
        !parseNumber(line.fields[1], false, &value) || value != static_cast<uint32_t>(kRecordVersion))
        return 0;
    for (;;) {
        // The CRC stops before the End line, but takeLine moves at past it, so the start is kept.
        const size_t lineStart = at;
        if (!takeLine(text, length, &at, &line)) break;
        if (stringEqual(line.fields[0], kEnd)) {
            uint32_t count = 0, crc = 0;
            // Nothing may follow the End line. The count is held against the entries stored, not
            // the lines read: two equal F lines with an End count of 2 leave record->count at 1,
            // and the text is refused. Entries in the record before the call would upset the count
            // too.
            if (line.count == 3 && parseNumber(line.fields[1], false, &count) &&
                parseNumber(line.fields[2], true, &crc) && at == length &&
                count == static_cast<uint32_t>(record->count) && crc == crc32(text, lineStart))
                return 1;
            break;
        }
        RecordEntry e;
        if (!parseEntry(line, &e) || !recordAdd(record, e)) break;
    }
    // Entries from earlier lines must not outlive a bad one, so what was added so far is dropped.
    recordRelease(record);
    return 0;
}
