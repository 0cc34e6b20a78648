// A small TrueType font made by code, for tests that need a face the
// system does not have: every printable ASCII character is the same solid
// square (600 x 700 units of 1000, advance 800).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace installertest {

namespace tinyfont {

// Builds a complete TrueType file in memory as a byte string. The u16 and u32 helpers append
// big-endian values, and makeTestFont uses them to serialize each table into its own string and
// collect it under its tag. A final pass writes the directory and the padded table bodies, then
// patches the checksum field inside head. Order matters: tables are pushed in ascending tag order
// because the directory is written in that order, and glyf must be finished before loca, which
// stores its size.
inline void u16(std::string& s, uint32_t v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
inline void u32(std::string& s, uint32_t v) {
    u16(s, v >> 16);
    u16(s, v & 0xFFFF);
}
// Adds the table up as big-endian 32-bit words, wrapping modulo 2^32. Zero padding goes on a copy,
// so the caller's string keeps its true length for the directory.
inline uint32_t checksum(const std::string& table) {
    std::string padded = table;
    while (padded.size() % 4) padded += '\0';
    uint32_t sum = 0;
    for (size_t i = 0; i < padded.size(); i += 4)
        sum += (uint32_t(uint8_t(padded[i])) << 24) | (uint32_t(uint8_t(padded[i + 1])) << 16) |
               (uint32_t(uint8_t(padded[i + 2])) << 8) | uint32_t(uint8_t(padded[i + 3]));
    return sum;
}

}  // namespace tinyfont

inline std::string makeTestFont(const std::string& family) {
    using namespace tinyfont;
    std::vector<std::pair<std::string, std::string>> tables;  // tag order

    std::string os2;
    u16(os2, 1);             // version
    u16(os2, 800);           // xAvgCharWidth
    u16(os2, 400);           // usWeightClass
    u16(os2, 5);             // usWidthClass
    u16(os2, 0);             // fsType: installable
    for (int i = 0; i < 10; ++i) u16(os2, 100);  // sub/superscript, strikeout
    u16(os2, 0);             // sFamilyClass
    os2 += std::string(10, '\0');  // panose
    u32(os2, 1);             // Basic Latin
    u32(os2, 0);
    u32(os2, 0);
    u32(os2, 0);
    os2 += "KSTL";
    u16(os2, 0x40);          // regular
    u16(os2, 0x20);
    u16(os2, 0x7E);
    u16(os2, 800);           // typo ascender
    // Two's complement in 16 bits: 0x10000 - 200 is 0xFF38, read back as -200.
    u16(os2, 0x10000 - 200); // typo descender
    u16(os2, 0);
    u16(os2, 800);           // win ascent
    u16(os2, 200);           // win descent
    u32(os2, 1);             // code page: Latin 1
    u32(os2, 0);
    tables.push_back({"OS/2", os2});

    // Format 4: 0x20..0x7E through the glyph array (all glyph 1), 0xFFFF.
    std::string sub;
    const int glyphs = 0x7E - 0x20 + 1;
    u16(sub, 4);
    // Subtable length in bytes: 32 for the header and the two segments' arrays, plus 2 * 95 glyph
    // entries, 222 in all.
    u16(sub, 16 + 16 + 2 * glyphs);
    u16(sub, 0);
    u16(sub, 4);  // segCountX2
    u16(sub, 4);  // searchRange
    u16(sub, 1);  // entrySelector
    u16(sub, 0);  // rangeShift
    u16(sub, 0x7E);
    u16(sub, 0xFFFF);
    u16(sub, 0);
    u16(sub, 0x20);
    u16(sub, 0xFFFF);
    u16(sub, 0);
    // Delta of the closing segment: 0xFFFF + 1 wraps to 0, the missing glyph.
    u16(sub, 1);
    // Counted in bytes from this word itself, so 4 skips it and the next word. 'A' (0x41) then
    // reads array entry 33.
    u16(sub, 4);  // to the glyph array
    u16(sub, 0);
    for (int i = 0; i < glyphs; ++i) u16(sub, 1);
    std::string cmap;
    u16(cmap, 0);
    u16(cmap, 1);
    u16(cmap, 3);
    u16(cmap, 1);
    // The subtable starts after the 4-byte header and one 8-byte encoding record.
    u32(cmap, 12);
    cmap += sub;
    tables.push_back({"cmap", cmap});

    std::string glyf;
    u16(glyf, 1);  // one contour
    u16(glyf, 100);
    u16(glyf, 0);
    u16(glyf, 700);
    u16(glyf, 700);
    u16(glyf, 3);  // last point
    u16(glyf, 0);  // no instructions
    glyf += std::string(4, '\x01');  // on-curve, 16-bit deltas
    // Each delta is relative to the previous point, giving (100,0), (100,700), (700,700), (700,0).
    // The mask keeps the low 16 bits of a negative delta: -700 becomes 0xFD44.
    for (int dx : {100, 0, 600, 0}) u16(glyf, uint32_t(dx) & 0xFFFF);
    for (int dy : {0, 700, 0, -700}) u16(glyf, uint32_t(dy) & 0xFFFF);
    while (glyf.size() % 4) glyf += '\0';
    tables.push_back({"glyf", glyf});

    std::string head;
    u32(head, 0x00010000);
    u32(head, 0x00010000);
    u32(head, 0);  // checkSumAdjustment, filled below
    u32(head, 0x5F0F3CF5);
    u16(head, 0x000B);
    u16(head, 1000);
    head += std::string(16, '\0');  // created, modified
    u16(head, 0);
    u16(head, 0);
    u16(head, 700);
    u16(head, 700);
    u16(head, 0);  // macStyle
    u16(head, 8);
    u16(head, 2);
    u16(head, 0);  // short loca
    u16(head, 0);
    tables.push_back({"head", head});

    std::string hhea;
    u32(hhea, 0x00010000);
    u16(hhea, 800);
    u16(hhea, 0x10000 - 200);
    u16(hhea, 0);
    u16(hhea, 800);  // advanceWidthMax
    u16(hhea, 0);
    u16(hhea, 0);
    u16(hhea, 700);
    u16(hhea, 1);
    u16(hhea, 0);
    u16(hhea, 0);
    for (int i = 0; i < 4; ++i) u16(hhea, 0);
    u16(hhea, 0);
    u16(hhea, 2);  // numberOfHMetrics
    tables.push_back({"hhea", hhea});

    std::string hmtx;
    u16(hmtx, 500);
    u16(hmtx, 0);
    u16(hmtx, 800);
    u16(hmtx, 100);
    tables.push_back({"hmtx", hmtx});

    std::string loca;
    u16(loca, 0);
    u16(loca, 0);
    // Short offsets are stored halved, which needs an even glyf size; the padding took 34 bytes to
    // 36, so this is 18. Glyph 0 spans 0 to 0 and is empty.
    u16(loca, uint32_t(glyf.size() / 2));
    tables.push_back({"loca", loca});

    std::string maxp;
    u32(maxp, 0x00010000);
    u16(maxp, 2);  // glyphs
    u16(maxp, 4);  // points
    u16(maxp, 1);  // contours
    u16(maxp, 0);
    u16(maxp, 0);
    u16(maxp, 2);  // zones
    for (int i = 0; i < 8; ++i) u16(maxp, 0);
    tables.push_back({"maxp", maxp});

    const std::pair<int, std::string> names[] = {
        {1, family}, {2, "Regular"}, {3, family + " Regular"}, {4, family}, {6, "KestrelTestFont"}};
    std::string records, strings;
    for (const auto& name : names) {
        std::string utf16;
        // Widens each byte to one UTF-16 unit, which is right for ASCII names only.
        for (char c : name.second) u16(utf16, uint8_t(c));
        u16(records, 3);
        u16(records, 1);
        u16(records, 0x409);
        u16(records, uint32_t(name.first));
        u16(records, uint32_t(utf16.size()));
        // Taken before the append, so it is where this string starts within the string storage.
        u16(records, uint32_t(strings.size()));
        strings += utf16;
    }
    std::string nameTable;
    u16(nameTable, 0);
    u16(nameTable, uint32_t(std::size(names)));
    u16(nameTable, uint32_t(6 + records.size()));
    nameTable += records + strings;
    tables.push_back({"name", nameTable});

    std::string post;
    u32(post, 0x00030000);
    u32(post, 0);
    u16(post, 0x10000 - 100);
    u16(post, 50);
    for (int i = 0; i < 5; ++i) u32(post, 0);
    tables.push_back({"post", post});

    // Directory, then the tables 4-byte aligned.
    const uint32_t count = uint32_t(tables.size());
    std::string font;
    u32(font, 0x00010000);
    u16(font, count);
    u16(font, 128);  // 16 * 8
    u16(font, 3);
    u16(font, count * 16 - 128);
    // The first table follows the directory: 12 + 16 * 10 = 172, already a multiple of 4.
    uint32_t offset = 12 + 16 * count;
    std::string body;
    size_t headOffset = 0;
    for (const auto& table : tables) {
        font += table.first;
        u32(font, checksum(table.second));
        u32(font, offset);
        // The unpadded length; only the offsets count the padding.
        u32(font, uint32_t(table.second.size()));
        if (table.first == "head") headOffset = offset;
        std::string padded = table.second;
        while (padded.size() % 4) padded += '\0';
        body += padded;
        offset += uint32_t(padded.size());
    }
    font += body;
    std::string adjustment;
    // Computed while the field is still zero, so that the whole file then sums to 0xB1B0AFBA. The
    // unsigned subtraction may wrap.
    u32(adjustment, 0xB1B0AFBAu - checksum(font));
    // The field lies 8 bytes into head, after two 32-bit values.
    font.replace(headOffset + 8, 4, adjustment);
    return font;
}

}  // namespace installertest
