// Shortcut files: the header, the item list (skipped), the link info with
// the local path, then the counted strings.
#include "try-harness/shortcut.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/byte-order.h"
#include "script-compiler/script-compiler.h"  // codePageToUtf8

namespace {

// The code page of the ANSI strings: Wine's prefixes run with the Western one.
constexpr int kShortcutCodePage = 1252;

constexpr uint32_t kHeaderSize = 0x4C;
enum : uint32_t {
    kHasIdList = 1u << 0,
    kHasLinkInfo = 1u << 1,
    kHasName = 1u << 2,
    kHasRelativePath = 1u << 3,
    kHasWorkingDir = 1u << 4,
    kHasArguments = 1u << 5,
    kHasIconLocation = 1u << 6,
    kIsUnicode = 1u << 7,
};

// The 2- or 4-byte little-endian number at `at` (the caller has checked
// that it lies inside b).
uint32_t little(const std::vector<uint8_t>& b, size_t at, int bytes) {
    return bytes == 2 ? readLe16(b.data() + at) : readLe32(b.data() + at);
}

// ANSI bytes of the shell's code page as UTF-8 (a byte the code page does
// not define comes through as U+FFFD).
std::string ansiText(const std::string& bytes) {
    std::string text;
    if (codePageToUtf8(bytes, kShortcutCodePage, text, nullptr)) return text;
    text.clear();
    for (unsigned char c : bytes) {
        std::string one;
        text += codePageToUtf8(std::string(1, char(c)), kShortcutCodePage, one, nullptr) ? one : "\xEF\xBF\xBD";
    }
    return text;
}

// A zero-ended ANSI string from at, inside end, as UTF-8.
std::string zeroEnded(const std::vector<uint8_t>& b, size_t at, size_t end) {
    std::string s;
    while (at < end && b[at] != 0) s += char(b[at++]);
    return ansiText(s);
}

// A counted string (characters, UTF-16 when unicode); false past the end.
bool countedString(const std::vector<uint8_t>& b, size_t& at, bool unicode, std::string& out) {
    if (at + 2 > b.size()) return false;
    size_t count = little(b, at, 2);
    at += 2;
    size_t bytes = count * (unicode ? 2 : 1);
    if (at + bytes > b.size()) return false;
    out.clear();
    // The text ends at its count or at a zero character, whichever comes
    // first: Wine counts the terminating zero in.
    if (!unicode) {
        out = zeroEnded(b, at, at + bytes);
        at += bytes;
        return true;
    }
    for (size_t i = 0; i < count; i++) {
        uint32_t c = little(b, at + 2 * i, 2);
        if (c == 0) break;
        appendUtf8(c, out);
    }
    at += bytes;
    return true;
}

}  // namespace

void appendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool parseShortcut(const std::vector<uint8_t>& b, Shortcut& out) {
    out = Shortcut();
    if (b.size() < kHeaderSize || little(b, 0, 4) != kHeaderSize) return false;
    const uint32_t flags = little(b, 0x14, 4);
    size_t at = kHeaderSize;
    if (flags & kHasIdList) {
        if (at + 2 > b.size()) return false;
        at += 2 + little(b, at, 2);
    }
    if (flags & kHasLinkInfo) {
        if (at + 0x1C > b.size()) return false;
        const size_t size = little(b, at, 4), end = at + size;
        if (size < 0x1C || end > b.size()) return false;
        const uint32_t infoFlags = little(b, at + 8, 4);
        if (infoFlags & 1) {  // a volume and a local base path
            const size_t base = little(b, at + 0x10, 4), suffix = little(b, at + 0x18, 4);
            out.target = zeroEnded(b, at + base, end) + zeroEnded(b, at + suffix, end);
        }
        at = end;
    }
    const bool unicode = (flags & kIsUnicode) != 0;
    std::string relative;
    struct {
        uint32_t flag;
        std::string* into;
    } strings[] = {{kHasName, &out.description},
                   {kHasRelativePath, &relative},
                   {kHasWorkingDir, &out.workingDirectory},
                   {kHasArguments, &out.arguments},
                   {kHasIconLocation, &out.iconLocation}};
    for (auto& s : strings) {
        if ((flags & s.flag) && !countedString(b, at, unicode, *s.into)) return false;
    }
    if (out.target.empty()) out.target = relative;
    return true;
}

bool readShortcut(const std::string& path, Shortcut& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open it";
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (parseShortcut(bytes, out)) return true;
    if (error) *error = kNotAShortcut;
    return false;
}
