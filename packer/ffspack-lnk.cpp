// Shortcut files: the header, the item list (skipped), the link info with
// the local path, then the counted strings.
#include "packer/ffspack-lnk.h"

#include <cstdio>

#include "core/byte-order.h"
#include "packer/ffspack-files.h"
#include "packer/ffspack-locate.h"

namespace {

// Reads a shortcut's target and strings. readShortcut tries lnkinfo first when asked to and the
// program is found, and otherwise falls back to the file's bytes. parseShortcut walks those with
// one offset: past the header and the item list, over the link info, then through the counted
// strings. The header flags say which parts are there, so the offset has to step over each flagged
// part, needed or not, to find the next.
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

// A zero-ended ANSI string from at, inside end.
std::string zeroEnded(const std::vector<uint8_t>& b, size_t at, size_t end) {
    // A start at or past end gives an empty string, and a string without a zero stops at end.
    std::string s;
    while (at < end && b[at] != 0) s += char(b[at++]);
    return s;
}

// A counted string (characters, UTF-16 when unicode); false past the end.
bool countedString(const std::vector<uint8_t>& b, size_t& at, bool unicode, std::string& out) {
    if (at + 2 > b.size()) return false;
    size_t count = little(b, at, 2);
    at += 2;
    // The count is of characters: 5 of them take 10 bytes in UTF-16, else 5.
    size_t bytes = count * (unicode ? 2 : 1);
    if (at + bytes > b.size()) return false;
    out.clear();
    for (size_t i = 0; i < count; i++) {
        // For example 0xE9 becomes the bytes C3 A9, and 0x20AC becomes E2 82 AC.
        uint32_t c = unicode ? little(b, at + 2 * i, 2) : b[at + i];
        // UTF-8 for what the report prints; surrogates as they come.
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        else out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
    at += bytes;
    return true;
}

// lnkinfo's "  Name  : value" lines into the shortcut; false when it could
// not run or printed no path.
bool lnkinfoShortcut(const std::string& path, Shortcut& out) {
    std::string quoted = "'";
    // popen hands the line to a shell, so the path goes in single quotes; a quote inside it closes
    // them, adds an escaped quote and opens them again.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    FILE* pipe = popen(("lnkinfo " + quoted + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Only the first colon splits the line, so a value such as C:\App\a.exe keeps its own.
        size_t colon = text.find(':');
        if (colon == std::string::npos) continue;
        size_t nameStart = text.find_first_not_of(" \t");
        size_t nameEnd = text.find_last_not_of(" \t", colon - 1);
        if (nameStart == std::string::npos || nameEnd == std::string::npos || nameStart > nameEnd) continue;
        std::string name = text.substr(nameStart, nameEnd - nameStart + 1);
        size_t valueStart = text.find_first_not_of(" \t", colon + 1);
        std::string value = valueStart == std::string::npos ? "" : text.substr(valueStart);
        if (name == "Local path") out.target = value;
        else if (name == "Command line arguments") out.arguments = value;
        else if (name == "Working directory") out.workingDirectory = value;
        else if (name == "Description") out.description = value;
        else if (name == "Icon location") out.iconLocation = value;
    }
    // A nonzero exit status discards even a path that was read; readShortcut then parses the
    // bytes, and parseShortcut resets out first.
    return pclose(pipe) == 0 && !out.target.empty();
}

}  // namespace

bool parseShortcut(const std::vector<uint8_t>& b, Shortcut& out) {
    out = Shortcut();
    // The length test must come first, because little checks no bounds; the header's first field
    // holds its own size.
    if (b.size() < kHeaderSize || little(b, 0, 4) != kHeaderSize) return false;
    const uint32_t flags = little(b, 0x14, 4);
    size_t at = kHeaderSize;
    if (flags & kHasIdList) {
        if (at + 2 > b.size()) return false;
        // The list's size leaves out its own two bytes: a value of 20 moves the offset by 22.
        at += 2 + little(b, at, 2);
    }
    if (flags & kHasLinkInfo) {
        // These 28 bytes hold the fields read below, the last being four bytes at 0x18.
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
    // The strings carry no tags, so this table must keep the order in which they are stored.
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

bool readShortcut(const std::string& path, bool useLnkinfo, Shortcut& out, std::string* error) {
    if (useLnkinfo && programOnPath("lnkinfo") && lnkinfoShortcut(path, out)) return true;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, error, 1 << 20)) return false;
    if (parseShortcut(bytes, out)) return true;
    if (error) *error = "not a shortcut file";
    return false;
}
