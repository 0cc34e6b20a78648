// rename-font IN.ttf OUT.ttf "Family Name": a copy of a TrueType font under
// another family name. The example product carries a font the setup program
// adds for the run; it must be a face the machine lacks (a face that is
// already there is added as nothing and cannot be removed again), so the
// free font taken from the system is renamed first. Only the naming records
// change (family, unique, full and PostScript names); copyright and licence
// records stay. Table checksums and the file checksum are made anew.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Fonts store numbers high byte first: bytes 01 02 read as 0x0102. No bounds are checked here, so
// callers compare sizes before reading.
uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
uint32_t get32(const Bytes& b, size_t at) { return uint32_t(get16(b, at)) << 16 | get16(b, at + 2); }
// Overwrites bytes that must already exist, whereas add16 grows the buffer.
void put16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
void put32(Bytes& b, size_t at, uint32_t v) { put16(b, at, uint16_t(v >> 16)), put16(b, at + 2, uint16_t(v)); }
void add16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }

// Adds big-endian 32-bit words modulo 2^32. Bytes past the length count as zero, so a length of 5
// gives two words, the second holding one real byte.
uint32_t checksum(const Bytes& b, size_t at, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < (length + 3) / 4 * 4; i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; k++) word = word << 8 | (at + i + k < at + length ? b[at + i + k] : 0);
        sum += word;
    }
    return sum;
}

struct Table {
    uint32_t tag;
    Bytes data;
};

// Returns false so that a caller can report and leave in one statement.
bool fail(const char* text) {
    std::fprintf(stderr, "rename-font: %s\n", text);
    return false;
}

// The name table with the naming records replaced for both the Windows
// (UTF-16 big-endian) and the Macintosh (8-bit) platform.
bool renameTable(const Bytes& old, const std::string& family, Bytes& out) {
    if (old.size() < 6) return fail("name table too short");
    uint16_t count = get16(old, 2), storage = get16(old, 4);
    // A 6-byte header is followed by 12 bytes per record; this check makes the reads in the loop
    // below valid.
    if (size_t(6) + size_t(count) * 12 > old.size()) return fail("name table records outside the table");
    std::string postscript;
    // PostScript names may not contain spaces: "My Font" becomes "MyFont".
    for (char c : family) if (c != ' ') postscript += c;
    struct Record { uint16_t platform, encoding, language, id; Bytes text; };
    std::vector<Record> records;
    for (uint16_t i = 0; i < count; i++) {
        size_t r = 6 + size_t(i) * 12;
        Record record{get16(old, r), get16(old, r + 2), get16(old, r + 4), get16(old, r + 6), {}};
        uint16_t length = get16(old, r + 8), offset = get16(old, r + 10);
        if (size_t(storage) + offset + length > old.size()) return fail("name string outside the table");
        // These records are dropped, not replaced, so the new table can hold fewer records than
        // count.
        if (record.id == 16 || record.id == 17 || record.id == 21 || record.id == 22) continue;  // typographic names
        std::string replacement;
        if (record.id == 1 || record.id == 3 || record.id == 4) replacement = family;
        if (record.id == 6) replacement = postscript;
        // An empty replacement keeps the old text, which is also what happens when the family name
        // is empty.
        if (!replacement.empty()) {
            for (char c : replacement) {
                // Platforms 0 and 3 take two bytes per character, so 'A' is stored as 00 41.
                if (record.platform == 0 || record.platform == 3) record.text.push_back(0);
                record.text.push_back(uint8_t(c));
            }
        } else {
            record.text.assign(old.begin() + storage + offset, old.begin() + storage + offset + length);
        }
        records.push_back(record);
    }
    out.clear();
    add16(out, 0);
    add16(out, uint16_t(records.size()));
    // The strings start right after the records: 3 records put them at 6 + 36 = 42.
    add16(out, uint16_t(6 + records.size() * 12));
    Bytes strings;
    for (const Record& r : records) {
        add16(out, r.platform), add16(out, r.encoding), add16(out, r.language), add16(out, r.id);
        // The string offset is relative to the storage area, so it must be taken before this
        // record's text is appended.
        add16(out, uint16_t(r.text.size())), add16(out, uint16_t(strings.size()));
        strings.insert(strings.end(), r.text.begin(), r.text.end());
    }
    out.insert(out.end(), strings.begin(), strings.end());
    return true;
}

bool run(const char* inPath, const char* outPath, const std::string& family) {
    std::FILE* in = std::fopen(inPath, "rb");
    if (!in) return fail("cannot open the input font");
    Bytes font;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) font.insert(font.end(), buffer, buffer + n);
    std::fclose(in);
    if (font.size() < 12) return fail("not a TrueType font");
    uint16_t numTables = get16(font, 4);
    if (size_t(12) + size_t(numTables) * 16 > font.size()) return fail("table directory outside the file");
    std::vector<Table> tables;
    bool renamed = false;
    for (uint16_t i = 0; i < numTables; i++) {
        size_t r = 12 + size_t(i) * 16;
        // The old checksum at r + 4 is not read, since a new one is computed on writing.
        uint32_t tag = get32(font, r), offset = get32(font, r + 8), length = get32(font, r + 12);
        if (size_t(offset) + length > font.size()) return fail("table outside the file");
        Table table{tag, Bytes(font.begin() + offset, font.begin() + offset + length)};
        if (tag == 0x6E616D65) {  // 'name'
            Bytes renamedTable;
            if (!renameTable(table.data, family, renamedTable)) return false;
            table.data = renamedTable;
            renamed = true;
        }
        tables.push_back(table);
    }
    if (!renamed) return fail("the font has no name table");

    // The header can be copied as it is because the number of tables does not change.
    Bytes out(font.begin(), font.begin() + 12);
    // Space for the directory is reserved first so that table offsets are final when taken: 10
    // tables start at 12 + 160 = 172.
    out.resize(12 + tables.size() * 16);
    size_t headAt = 0;
    for (size_t i = 0; i < tables.size(); i++) {
        Bytes& data = tables[i].data;
        // The adjustment must be zero while both the table's and the file's checksums are
        // computed.
        if (tables[i].tag == 0x68656164 && data.size() >= 12) put32(data, 8, 0);  // 'head': adjustment 0
        size_t offset = out.size();
        // Offsets start at 12 or above, so 0 can mean that no such table was found.
        if (tables[i].tag == 0x68656164) headAt = offset;
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 4) out.push_back(0);
        size_t r = 12 + i * 16;
        put32(out, r, tables[i].tag);
        put32(out, r + 4, checksum(out, offset, data.size()));
        put32(out, r + 8, uint32_t(offset));
        // The directory records the length without the padding, which exists only to start the
        // next table on a multiple of four.
        put32(out, r + 12, uint32_t(data.size()));
    }
    // This comes last because the sum covers the finished directory too. With the field still
    // zero, storing the difference makes the whole file add up to 0xB1B0AFBA.
    if (headAt) put32(out, headAt + 8, 0xB1B0AFBAu - checksum(out, 0, out.size()));

    std::FILE* file = std::fopen(outPath, "wb");
    if (!file) return fail("cannot create the output font");
    bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // The file is closed even after a short write, and a failure while flushing buffered data on
    // close also counts as an error.
    ok = std::fclose(file) == 0 && ok;
    return ok || fail("cannot write the output font");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rename-font IN.ttf OUT.ttf \"Family Name\"\n");
        return 2;
    }
    // Exit status 1 means the renaming failed, as opposed to 2 for wrong usage.
    return run(argv[1], argv[2], argv[3]) ? 0 : 1;
}
