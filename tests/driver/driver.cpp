// The UI driver (see driver.h).
#include "driver/driver.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "core/core.h"

// stb writes and reads the screenshots (PNG and BMP, in memory); its PNG
// checksums are the core's CRC-32. Its code is compiled here only.
static unsigned int stbCrc32(const unsigned char* bytes, int length) { return crc32(bytes, size_t(length)); }
// stb's writer looks for this macro while its implementation is compiled, so it has to stand
// before the include; otherwise stb would use its own CRC table.
#define STBIW_CRC32(bytes, length) stbCrc32(bytes, length)
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#include <stb_image.h>

namespace driver {
namespace {

// Limits each WM_GETTEXT or WM_SETTEXT sent to a window, so that a program that stopped answering
// cannot hold up the driver.
constexpr int kTextTimeoutMs = 1000;
// The pause between two looks in the wait loops, and the fallback when a run sets no positive
// pollMs.
constexpr int kPollMs = 10;

// Milliseconds since some start; GetTickCount wraps after 49 days, which
// differences of unsigned values survive.
DWORD now() { return GetTickCount(); }
// Unsigned subtraction gives the right span across the wrap: from 0xFFFFFFF0 to 0x10 is 0x20, or
// 32 ms. With ms 0 it is true at once.
bool passed(DWORD start, int ms) { return now() - start >= DWORD(ms); }

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Keeps empty parts, which the column count in parseSteps relies on: "a||b" gives "a", "" and "b",
// and an empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        if (p == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

// The caption as Windows keeps it; for windows of other processes this
// reads the stored text without sending a message, so it cannot hang.
std::string storedTitle(HWND window) {
    // Zeroed, so a failed call reads as an empty caption. Longer captions are cut to 1023
    // characters.
    char buffer[1024] = {};
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}

// Goes through EnumChildWindows as its LPARAM; found stays null when no descendant has the id.
struct ControlSearch {
    int id;
    HWND found;
};

// Returning FALSE ends the enumeration, so the first match is the one kept.
BOOL CALLBACK findControlStep(HWND child, LPARAM p) {
    auto* s = reinterpret_cast<ControlSearch*>(p);
    if (GetDlgCtrlID(child) != s->id) return TRUE;
    s->found = child;
    return FALSE;
}

// What collectWindow filters by and where it gathers its handles; pid 0 stands for any process.
struct WindowCollect {
    DWORD pid;
    bool visibleOnly;
    std::vector<HWND> found;
};

// A window that is filtered out still returns TRUE, because FALSE would end EnumWindows before the
// remaining windows were seen.
BOOL CALLBACK collectWindow(HWND w, LPARAM p) {
    auto* c = reinterpret_cast<WindowCollect*>(p);
    if (c->visibleOnly && !IsWindowVisible(w)) return TRUE;
    if (c->pid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != c->pid) return TRUE;
    }
    c->found.push_back(w);
    return TRUE;
}

BOOL CALLBACK collectChild(HWND child, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(child);
    return TRUE;
}

// GetDlgItem knows direct children only. The enumeration also reaches deeper ones, such as
// controls on a dialog page inside the window. If an id occurs at both levels, the direct child
// wins.
HWND findControl(HWND top, int id) {
    HWND control = GetDlgItem(top, id);
    if (control) return control;
    ControlSearch search = {id, nullptr};
    EnumChildWindows(top, findControlStep, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string describe(HWND window) {
    std::string s = "'" + storedTitle(window) + "' (class " + windowClass(window) + ")";
    std::string text = messageText(window);
    if (!text.empty()) s += " saying '" + text + "'";
    return s;
}

// An empty class or title is shown as *, the way a step table writes it. The process id and the
// visibility condition are not shown.
std::string describeQuery(const WindowQuery& q) {
    std::string s;
    s += "class '" + (q.className.empty() ? std::string("*") : q.className) + "'";
    s += " title '" + (q.title.empty() ? std::string("*") : q.title) + "'";
    if (!q.text.empty()) s += " text '" + q.text + "'";
    return s;
}

// Waits until a user could act on `top` and, when id is not 0, on its
// control `id`; returns that control (or `top`), null on timeout.
HWND waitUntilUsable(HWND top, int id, int timeoutMs, std::string* error) {
    DWORD start = now();
    // Holds the reason of the latest look, so the error tells what still stood in the way when
    // time ran out.
    std::string why;
    for (;;) {
        if (!IsWindow(top)) {
            why = "the window is gone";
        } else if (userCanAct(top, &why)) {
            if (id == 0) return top;
            // Looked up afresh in each round, since the control may be created or replaced while
            // the driver waits.
            HWND control = findControl(top, id);
            if (!control) {
                why = "it has no control " + std::to_string(id);
            } else if (!IsWindowVisible(control)) {
                why = "control " + std::to_string(id) + " is hidden";
            } else if (!IsWindowEnabled(control)) {
                why = "control " + std::to_string(id) + " is disabled";
            } else {
                return control;
            }
        }
        // The clock is checked after a look, so even a timeout of 0 tries once.
        if (passed(start, timeoutMs)) break;
        Sleep(kPollMs);
    }
    // The window may have vanished during the wait, and then there is no caption or class left to
    // describe.
    if (error) *error = "cannot act on " + (IsWindow(top) ? describe(top) : std::string("the window")) + ": " + why;
    return nullptr;
}

}  // namespace

// ---- Windows and controls ---------------------------------------------------

std::string windowText(HWND window) {
    // Unlike storedTitle this sends a message, which also gets the text of controls in other
    // processes. A timeout or failure gives "", which a caller cannot tell from an empty control.
    // Text beyond 4095 characters is cut.
    char buffer[4096] = {};
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, kTextTimeoutMs, &result))
        return "";
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

std::string windowClass(HWND window) {
    char buffer[256] = {};
    GetClassNameA(window, buffer, sizeof buffer);
    return buffer;
}

// A snapshot taken by several calls: the window can change or vanish between them. The title comes
// from storedTitle, so a hung program does not block it. The rectangle is in screen coordinates.
WindowInfo describeWindow(HWND window) {
    WindowInfo info;
    info.hwnd = window;
    GetWindowThreadProcessId(window, &info.processId);
    info.className = windowClass(window);
    info.title = storedTitle(window);
    info.visible = IsWindowVisible(window) != 0;
    info.enabled = IsWindowEnabled(window) != 0;
    GetWindowRect(window, &info.rect);
    return info;
}

// Collects the handles first and describes them after the enumeration, so a window may already be
// gone when it is described. A processId of 0 lists the windows of all processes.
std::vector<WindowInfo> listWindows(DWORD processId, bool visibleOnly) {
    WindowCollect c = {processId, visibleOnly, {}};
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&c));
    std::vector<WindowInfo> windows;
    for (HWND w : c.found) windows.push_back(describeWindow(w));
    return windows;
}

// Lists descendants at every depth, not just direct children. Each text is read by a message, so
// an unresponsive program can cost up to kTextTimeoutMs per control.
std::vector<ControlInfo> listControls(HWND top) {
    std::vector<HWND> children;
    EnumChildWindows(top, collectChild, reinterpret_cast<LPARAM>(&children));
    std::vector<ControlInfo> controls;
    for (HWND child : children) {
        ControlInfo c;
        c.hwnd = child;
        c.id = GetDlgCtrlID(child);
        c.className = windowClass(child);
        c.text = windowText(child);
        c.visible = IsWindowVisible(child) != 0;
        c.enabled = IsWindowEnabled(child) != 0;
        GetWindowRect(child, &c.rect);
        // Turns the screen rectangle into client coordinates of top. A RECT is laid out as two
        // POINTs, hence the count of 2.
        MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&c.rect), 2);
        controls.push_back(c);
    }
    return controls;
}

// False means that the control does not exist, and text is then left as it was. A control whose
// text cannot be read still gives true, with an empty text.
bool controlText(HWND top, int id, std::string& text) {
    HWND control = findControl(top, id);
    if (!control) return false;
    text = windowText(control);
    return true;
}

// Gives "" for windows of another class, even if they have a child with the same id, so only
// dialogs can match by message text.
std::string messageText(HWND box) {
    if (windowClass(box) != kDialogClass) return "";
    HWND text = GetDlgItem(box, kMessageTextId);
    return text ? windowText(text) : "";
}

// A trailing * makes the pattern a prefix: "Setup*" compares 5 characters, so "Setup - Files"
// matches and "Set" does not. A lone * matches anything. Case counts. An empty pattern matches
// only empty text; matches() treats empty fields as "any" before it calls this.
bool textMatches(const std::string& text, const std::string& pattern) {
    if (!pattern.empty() && pattern.back() == '*')
        return text.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return text == pattern;
}

// All conditions that are set must hold. The text comes last because reading it sends a message to
// the other program, while the tests before it do not.
bool matches(HWND window, const WindowQuery& q) {
    if (q.visibleOnly && !IsWindowVisible(window)) return false;
    if (q.processId) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != q.processId) return false;
    }
    if (!q.className.empty() && windowClass(window) != q.className) return false;
    if (!q.title.empty() && !textMatches(storedTitle(window), q.title)) return false;
    if (q.text.empty()) return true;
    // "ID=TEXT": the control ID exists and holds TEXT.
    size_t digits = q.text.find_first_not_of("0123456789");
    // The number must start the text and be followed directly by '='. For "1009=C:\Temp" digits is
    // 4, the id is 1009 and the pattern is "C:\Temp". A text such as "1009" alone is compared with
    // the message text instead.
    if (digits > 0 && digits != std::string::npos && q.text[digits] == '=') {
        std::string text;
        return controlText(window, atoi(q.text.c_str()), text) && textMatches(text, q.text.substr(digits + 1));
    }
    return textMatches(messageText(window), q.text);
}

HWND findWindow(const WindowQuery& query) {
    for (const WindowInfo& w : listWindows(query.processId, query.visibleOnly))
        if (matches(w.hwnd, query)) return w.hwnd;
    return nullptr;
}

// Looks before it checks the clock, so a timeout of 0 is a single look. Null means that nothing
// matched in time.
HWND waitForWindow(const WindowQuery& query, int timeoutMs) {
    DWORD start = now();
    for (;;) {
        if (HWND w = findWindow(query)) return w;
        if (passed(start, timeoutMs)) return nullptr;
        Sleep(kPollMs);
    }
}

// A hidden window counts as gone, since programs may hide a dialog without destroying it.
bool waitForWindowGone(HWND window, int timeoutMs) {
    DWORD start = now();
    for (;;) {
        if (!IsWindow(window) || !IsWindowVisible(window)) return true;
        if (passed(start, timeoutMs)) return false;
        Sleep(kPollMs);
    }
}

// Reports the first obstacle found, and leaves why untouched when there is none; why may be null.
// The foreground test compares with a top-level window, so a child control passed as top would not
// succeed.
bool userCanAct(HWND top, std::string* why) {
    const char* missing = nullptr;
    if (!IsWindow(top)) missing = "it does not exist";
    else if (!IsWindowVisible(top)) missing = "it is hidden";
    else if (!IsWindowEnabled(top)) missing = "it is disabled (a box or dialog is over it)";
    else if (GetForegroundWindow() != top) missing = "it is not the foreground window";
    if (missing && why) *why = missing;
    return missing == nullptr;
}

bool pressButton(HWND top, int id, int timeoutMs, std::string* error) {
    HWND button = waitUntilUsable(top, id, timeoutMs, error);
    if (!button) return false;
    // Posted, not sent: a click may open a modal box, and a sent message would not return until
    // that box closed. True therefore means only that the click is queued; callers wait for its
    // effect themselves.
    if (!PostMessageA(button, BM_CLICK, 0, 0)) {
        if (error) *error = "cannot post the click: error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

bool setControlText(HWND top, int id, const std::string& text, int timeoutMs, std::string* error) {
    HWND control = waitUntilUsable(top, id, timeoutMs, error);
    if (!control) return false;
    DWORD_PTR result = 0;
    // Sent, not posted, because Windows carries the string over to the other process only for a
    // sent message, and the string must stay valid until it has been read.
    if (!SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, kTextTimeoutMs, &result)) {
        if (error) *error = "the control did not take its text";
        return false;
    }
    return true;
}

// Posted so that the driver does not wait while the program handles it, for example by asking the
// user for confirmation. True means queued, not closed.
bool closeWindow(HWND top) { return PostMessageA(top, WM_CLOSE, 0, 0) != 0; }

// Takes a button name in any case or a decimal control id, and gives -1 for anything else.
int buttonId(const std::string& name) {
    static const struct { const char* name; int id; } names[] = {
        {"OK", IDOK}, {"Cancel", IDCANCEL}, {"Abort", IDABORT}, {"Retry", IDRETRY},
        {"Ignore", IDIGNORE}, {"Yes", IDYES}, {"No", IDNO},
    };
    for (const auto& n : names)
        if (_stricmp(n.name, name.c_str()) == 0) return n.id;
    // At most 6 digits keeps the id at 999999 or less, so the sum below cannot overflow an int.
    if (name.empty() || name.size() > 6) return -1;
    int id = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return -1;
        id = id * 10 + (c - '0');
    }
    return id;
}

// The caption may end in * like any query title, but the text must be equal to the whole message;
// an empty text accepts any. The waits for the box, for the button and for the box to go each get
// the full timeoutMs.
bool answerMessageBox(const std::string& caption, const std::string& text, int button, int timeoutMs,
                      std::string* seenText, std::string* error, DWORD processId) {
    WindowQuery q;
    q.className = kDialogClass;
    q.title = caption;
    q.processId = processId;
    HWND box = waitForWindow(q, timeoutMs);
    if (!box) {
        if (error) *error = "no message box '" + caption + "' appeared";
        return false;
    }
    std::string seen = messageText(box);
    // Handed out before the comparison, so the caller gets the message even when it is the wrong
    // one. A box with the wrong text is left open.
    if (seenText) *seenText = seen;
    if (!text.empty() && seen != text) {
        if (error) *error = "the box '" + caption + "' says '" + seen + "', not '" + text + "'";
        return false;
    }
    if (!pressButton(box, button, timeoutMs, error)) return false;
    if (!waitForWindowGone(box, timeoutMs)) {
        if (error) *error = "the box '" + caption + "' stayed after the press";
        return false;
    }
    return true;
}

// ---- Screenshots --------------------------------------------------------------

std::string rgbText(uint32_t c) {
    // 0xFF8000 gives "255,128,0". The longest result has 11 characters and fits with its
    // terminator.
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%u,%u,%u", unsigned(c >> 16) & 0xFF, unsigned(c >> 8) & 0xFF,
             unsigned(c) & 0xFF);
    return buffer;
}

// Copies the primary monitor into a bitmap whose memory the driver can read directly. On failure
// image keeps its old content.
bool captureScreen(Image& image) {
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    // With 32 bits a pixel the rows need no padding, so the bitmap can be read as one run of width
    // * height values.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (memory && bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) != 0;
        // GDI may batch its drawing; the flush makes sure the copy has reached the bitmap before
        // bits is read.
        GdiFlush();
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(memory, old);
        if (ok) {
            image.width = width;
            image.height = height;
            image.pixels.assign(size_t(width) * size_t(height), 0);
            const uint32_t* source = static_cast<const uint32_t*>(bits);
            // The top byte of such a pixel is unused and undefined. Clearing it makes equal
            // colours compare equal.
            for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = source[i] & 0xFFFFFF;
        }
    }
    // Reached with either object missing too, so each is released only if it was created.
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

// Settled means that two captures about 100 ms apart are identical. On a timeout it returns false
// but leaves the latest picture in image, which handleWindow still saves.
bool captureSettled(Image& image, int timeoutMs) {
    DWORD start = now();
    Image previous;
    if (!captureScreen(previous)) return false;
    for (;;) {
        Sleep(100);
        if (!captureScreen(image)) return false;
        if (image.pixels == previous.pixels) return true;
        if (passed(start, timeoutMs)) return false;
        // The newer picture becomes the one to compare with. Resetting image ensures that a
        // capture failing in the next round leaves an empty image, not a moved-from one.
        previous = std::move(image);
        image = Image();
    }
}

// Captures the whole screen for one pixel, so to test several it is cheaper to take one Image.
// Coordinates outside the primary monitor give false.
bool readPixel(int x, int y, uint32_t& color) {
    Image image;
    if (!captureScreen(image) || x < 0 || y < 0 || x >= image.width || y >= image.height) return false;
    color = image.at(x, y);
    return true;
}

namespace {

bool endsWithNoCase(const std::string& s, const char* suffix) {
    size_t n = strlen(suffix);
    // The length test comes first because the pointer would otherwise start before the string.
    return s.size() >= n && _stricmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose writes out what is still buffered, so its result counts as well; it is called first
    // so that the file is closed even after a short write.
    return fclose(f) == 0 && ok;
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return true;
}

// stb's output callback. It may be called several times for one picture, so the pieces are
// appended in order.
void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// PNG stores its numbers with the high byte first: 00 00 00 0D is 13. The casts keep the shifts
// unsigned.
uint32_t get32be(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// stb reads a PNG without looking at its checksums: every chunk's CRC is
// checked here first, so that a damaged file is refused rather than read
// as other pixels.
bool pngChunksIntact(const std::vector<uint8_t>& f) {
    // Needs at least a whole signature in f, or the subtraction below would wrap; loadImage
    // compares the signature before it calls this.
    size_t pos = sizeof kPngSignature;
    // A chunk takes 12 bytes besides its data: 4 of length, 4 of type and 4 of CRC. A first chunk
    // with 13 data bytes moves pos from 8 to 33.
    while (f.size() - pos >= 12) {
        uint32_t length = get32be(&f[pos]);
        // Compared by subtraction, so a huge length cannot overflow. It also keeps pos within the
        // file, which the loop condition depends on.
        if (length > f.size() - pos - 12) return false;
        const uint8_t* type = &f[pos + 4];
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // starting at the type.
        if (crc32(type, size_t(length) + 4) != get32be(type + 4 + length)) return false;
        if (memcmp(type, "IEND", 4) == 0) return true;
        pos += 12 + size_t(length);
    }
    // The data ran out before an IEND chunk, so a file cut off between two chunks is refused as
    // well.
    return false;
}

}  // namespace

bool saveImage(const Image& image, const std::string& path) {
    // stb trusts the dimensions it is given, so the pixel count must agree with them. This also
    // turns down the empty image that a failed capture leaves.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != size_t(image.width) * size_t(image.height))
        return false;
    std::vector<uint8_t> rgbRows;  // 3 bytes a pixel, rows top-down
    rgbRows.reserve(image.pixels.size() * 3);
    for (uint32_t c : image.pixels) rgbRows.insert(rgbRows.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    std::vector<uint8_t> file;
    // Only the ending .bmp, in any case, selects BMP; every other name is written as PNG.
    int ok = endsWithNoCase(path, ".bmp")
                 ? stbi_write_bmp_to_func(appendBytes, &file, image.width, image.height, 3, rgbRows.data())
                 : stbi_write_png_to_func(appendBytes, &file, image.width, image.height, 3, rgbRows.data(),
                                          image.width * 3);
    return ok && writeFile(path, file);
}

bool loadImage(const std::string& path, Image& image) {
    std::vector<uint8_t> bytes;
    // stb takes the length as an int, so larger files are refused before the cast below.
    if (!readFile(path, bytes) || bytes.empty() || bytes.size() > size_t(INT_MAX)) return false;
    bool png = bytes.size() >= sizeof kPngSignature && memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0;
    if (png && !pngChunksIntact(bytes)) return false;
    int width = 0, height = 0, channels = 0;
    // The final 3 asks stb for three channels whatever the file holds, which the 3 * i indexing
    // below needs. The buffer belongs to stb and is released with stbi_image_free.
    stbi_uc* rgbRows = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 3);
    if (!rgbRows) return false;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = rgb(rgbRows[3 * i], rgbRows[3 * i + 1], rgbRows[3 * i + 2]);
    stbi_image_free(rgbRows);
    return true;
}

// ---- Running a program through a table of steps --------------------------------

std::string quoteArgument(const std::string& a) {
    // An argument without blanks or quotes can go as it is. An empty one needs its quotes, or it
    // would disappear from the command line.
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : a) {
        // Backslashes are held back, because how many to write depends on whether a quote follows
        // them.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote: one backslash
        // and a quote become three backslashes and a quote. Before other characters they stay as
        // they are.
        if (c == '"') q.append(backslashes * 2 + 1, '\\');
        else q.append(backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    q += '"';
    return q;
}

// Appends to steps without clearing it, so after an error the rows before the bad line are still
// in there.
bool parseSteps(const std::string& text, std::vector<Step>& steps, std::string& error) {
    int lineNumber = 0;
    for (const std::string& rawLine : split(text, '\n')) {
        // Counts blank and comment lines too, so the number in an error is the line of the text.
        ++lineNumber;
        std::string line = trim(rawLine);
        if (line.empty()) continue;
        // A # starts a comment only when it stands alone or a blank follows, so a row can begin
        // with a class name such as #32770.
        if (line[0] == '#' && (line.size() == 1 || line[1] == ' ' || line[1] == '\t')) continue;
        std::vector<std::string> f = split(line, '|');
        if (f.size() != 5) {
            error = "line " + std::to_string(lineNumber) + ": " + std::to_string(f.size()) +
                    " columns, not 5 (class | title | text | screenshot | actions)";
            return false;
        }
        for (std::string& field : f) {
            field = trim(field);
            // Both signs become an empty field: "any" in the three window columns, "nothing" for
            // the screenshot and the actions.
            if (field == "*" || field == "-") field.clear();
        }
        Step step;
        step.window.className = f[0];
        step.window.title = f[1];
        step.window.text = f[2];
        step.screenshot = f[3];
        step.actions = f[4];
        steps.push_back(step);
    }
    return true;
}

namespace {

// Only blanks, "none" and "wait:" leave a step look-only: "wait:500" is not interactive,
// "wait:500; OK" is. An unknown word counts as interactive, and doActions then reports it.
bool isInteractive(const std::string& actions) {
    for (const std::string& raw : split(actions, ';')) {
        std::string a = trim(raw);
        if (!a.empty() && a != "none" && a.rfind("wait:", 0) != 0) return true;
    }
    return false;
}

// After a press or close: the window goes away, or something comes up over
// it (it is no longer the window a user acts on).
bool waitForEffect(HWND window, int timeoutMs) {
    DWORD start = now();
    for (;;) {
        if (!IsWindow(window) || !IsWindowVisible(window) || !userCanAct(window)) return true;
        if (passed(start, timeoutMs)) return false;
        Sleep(kPollMs);
    }
}

// Waits until nothing of the window waits for WM_PAINT any more (a shown
// window is all update region until it first paints), at most timeoutMs,
// then one poll more for the drawing that follows BeginPaint.
void waitForFirstPaint(HWND window, int timeoutMs) {
    DWORD start = now();
    while (IsWindow(window) && GetUpdateRect(window, nullptr, FALSE) && !passed(start, timeoutMs)) Sleep(kPollMs);
    Sleep(kPollMs);
}

// Runs the actions from left to right and stops at the first that fails, with the reason in error.
// Since ';' separates actions, a text to be set cannot contain one.
bool doActions(HWND window, const Step& step, std::string& error) {
    for (const std::string& raw : split(step.actions, ';')) {
        std::string a = trim(raw);
        if (a.empty() || a == "none") continue;
        if (a.rfind("wait:", 0) == 0) {
            Sleep(DWORD(atoi(a.c_str() + 5)));
        } else if (a == "close") {
            if (!waitUntilUsable(window, 0, step.timeoutMs, &error)) return false;
            closeWindow(window);
            if (!waitForEffect(window, step.timeoutMs)) {
                error = "the window " + describe(window) + " stayed after WM_CLOSE";
                return false;
            }
        } else if (a.rfind("set:", 0) == 0) {
            // Splits at the first '=', so the text may contain more of them. In "set:1009=C:\A" eq
            // is 8 and the id is the 4 characters after "set:".
            size_t eq = a.find('=');
            int id = eq == std::string::npos ? -1 : buttonId(a.substr(4, eq - 4));
            if (id < 0) {
                error = "bad action '" + a + "' (set:ID=TEXT)";
                return false;
            }
            if (!setControlText(window, id, a.substr(eq + 1), step.timeoutMs, &error)) return false;
        } else {
            // The prefix is optional: "press:OK" and "OK" do the same.
            std::string name = a.rfind("press:", 0) == 0 ? a.substr(6) : a;
            int id = buttonId(name);
            if (id < 0) {
                error = "bad action '" + a + "'";
                return false;
            }
            if (!pressButton(window, id, step.timeoutMs, &error)) return false;
            // A press has to take the window away or out of the user's reach. A button that leaves
            // it in front and enabled, as a check box does, ends in this error.
            if (!waitForEffect(window, step.timeoutMs)) {
                error = "the window " + describe(window) + " stayed usable after pressing " + name;
                return false;
            }
        }
    }
    return true;
}

std::string shotPath(const RunOptions& options, const std::string& name) {
    // A drive letter or a leading slash or backslash marks a path that screenshotDir must not be
    // put before.
    bool absolute = name.size() > 1 && (name[1] == ':' || name[0] == '\\' || name[0] == '/');
    if (absolute || options.screenshotDir.empty()) return name;
    std::string dir = options.screenshotDir;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    return dir + name;
}

}  // namespace

namespace {

// Works one step (or rule) on `window`: waits until a user could act when
// the step acts, takes its screenshot, does its actions, records the event.
bool handleWindow(HWND window, const Step& step, const std::string& label, const RunOptions& options,
                  RunResult& result) {
    // Filled in before anything is done, because the actions may destroy the window.
    Event event;
    event.className = windowClass(window);
    event.title = storedTitle(window);
    event.text = messageText(window);
    if (HWND owner = GetWindow(window, GW_OWNER)) event.ownerClass = windowClass(owner);
    event.actions = step.actions;
    std::string error;
    if (isInteractive(step.actions) && !waitUntilUsable(window, 0, step.timeoutMs, &error)) {
        result.error = label + ": " + error;
        return false;
    }
    if (!step.screenshot.empty()) {
        // A window that is only looked at may be gone before the screen
        // settles (the progress dialog of a small installation): its
        // picture is taken as soon as it has painted.
        Image image;
        if (isInteractive(step.actions)) {
            // The result is not needed: if the screen never settles the last picture is used, and
            // if capturing fails saveImage refuses the empty image.
            captureSettled(image, 3000);
        } else {
            waitForFirstPaint(window, 3000);
            captureScreen(image);
        }
        if (!saveImage(image, shotPath(options, step.screenshot))) {
            result.error = label + ": cannot save the screenshot " + shotPath(options, step.screenshot);
            return false;
        }
    }
    if (!doActions(window, step, error)) {
        result.error = label + ": " + error;
        return false;
    }
    // Recorded only when the whole step worked, so events holds no step that failed.
    result.events.push_back(event);
    return true;
}

}  // namespace

// Starts the program and then works in rounds: list its windows, check for its end and the time
// limit, handle at most one window, and look for boxes nobody awaits. Each break leaves the loop
// for the shared clean-up, with the reason in result.error unless the program simply ended. Only
// windows of the started process itself are seen, not those of processes it starts.
RunResult runProgram(const std::string& commandLine, const std::vector<Step>& steps, const RunOptions& options) {
    RunResult result;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA takes a writable, terminated buffer, which a const string cannot offer.
    std::vector<char> command(commandLine.begin(), commandLine.end());
    command.push_back(0);
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), &si,
                        &pi)) {
        result.error = "cannot start '" + commandLine + "': error " + std::to_string(GetLastError());
        return result;
    }
    CloseHandle(pi.hThread);
    result.started = true;
    const DWORD pid = pi.dwProcessId;
    result.processId = pid;
    const DWORD start = now();
    // Restarts after each step of an ordered run; after the last one it times the program's exit.
    DWORD stepStart = start;
    size_t next = 0;  // in order: the step waited for
    std::set<HWND> seenHandles;
    std::set<std::pair<HWND, size_t>> looked;  // any order: look-only rules had this window
    std::map<HWND, DWORD> unexpectedSince;     // boxes nobody is waiting for

    for (;;) {
        // One look at the program's windows per round: recorded, matched
        // against the steps, checked for boxes nobody waits for.
        const std::vector<WindowInfo> windows = listWindows(pid, true);
        // Keeps each handle once, with the title and state it had when first listed.
        for (const WindowInfo& w : windows)
            if (seenHandles.insert(w.hwnd).second) result.seen.push_back(w);
        // Tested before the time limit, so a program that has ended is not reported as too slow.
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
            result.exited = true;
            if (!options.anyOrder && next < steps.size())
                result.error = "the program ended before step " + std::to_string(next + 1) + " (" +
                               describeQuery(steps[next].window) + ")";
            break;
        }
        // Checked only between rounds: a step in progress is not cut short and may go beyond this
        // limit.
        if (passed(start, options.timeoutMs)) {
            result.error = "the run took longer than " + std::to_string(options.timeoutMs) + " ms";
            break;
        }

        // Windows some step or rule is waiting for are not unexpected.
        std::set<HWND> awaited;
        // One window per round at most, because handling it can change or close the others and
        // makes the list out of date.
        bool handled = false, failed = false;
        if (options.anyOrder) {
            for (const WindowInfo& w : windows) {
                for (size_t k = 0; k < steps.size() && !handled; ++k) {
                    WindowQuery q = steps[k].window;
                    q.processId = pid;
                    if (!matches(w.hwnd, q)) continue;
                    // Marked even if the rule cannot act yet, so that a window which is still
                    // covered or inactive is not reported as unexpected.
                    awaited.insert(w.hwnd);
                    bool interactive = isInteractive(steps[k].actions);
                    // A rule that acts is skipped until a user could act on the window; a
                    // look-only rule is skipped once it has had this window. Later rules may still
                    // match the same window.
                    if (interactive ? !userCanAct(w.hwnd) : looked.count({w.hwnd, k}) > 0) continue;
                    if (!handleWindow(w.hwnd, steps[k], "rule " + std::to_string(k + 1), options, result)) {
                        failed = true;
                        break;
                    }
                    // Acting rules are not remembered, so they can work on the same window again,
                    // for instance when it shows another page.
                    if (!interactive) looked.insert({w.hwnd, k});
                    unexpectedSince.erase(w.hwnd);
                    handled = true;
                }
                if (handled || failed) break;
            }
        } else if (next < steps.size()) {
            WindowQuery q = steps[next].window;
            q.processId = pid;
            for (const WindowInfo& w : windows) {
                if (!matches(w.hwnd, q)) continue;
                awaited.insert(w.hwnd);
                if (!handleWindow(w.hwnd, steps[next], "step " + std::to_string(next + 1), options, result)) {
                    failed = true;
                    break;
                }
                unexpectedSince.erase(w.hwnd);
                ++next;
                result.stepsDone = int(next);
                stepStart = now();
                handled = true;
                break;
            }
            // Measured from the end of the previous step, not from the start of the program.
            if (!handled && !failed && passed(stepStart, steps[next].timeoutMs)) {
                result.error = "step " + std::to_string(next + 1) + ": no window " + describeQuery(steps[next].window) +
                               " appeared within " + std::to_string(steps[next].timeoutMs) + " ms";
                break;
            }
        } else if (passed(stepStart, options.exitTimeoutMs)) {
            result.error = "the program did not end within " + std::to_string(options.exitTimeoutMs) +
                           " ms after the last step";
            break;
        }
        if (failed) break;
        // Goes straight to a fresh list without the pause, since the next window may already be
        // up.
        if (handled) continue;

        // A box or dialog waiting for an answer that nobody gives.
        std::string unexpected;
        for (const WindowInfo& w : windows) {
            // A disabled dialog has another one over it and is not what waits for an answer.
            // Forgetting it restarts its time if it is enabled again later.
            if (w.className != kDialogClass || !w.enabled || awaited.count(w.hwnd)) {
                unexpectedSince.erase(w.hwnd);
                continue;
            }
            auto it = unexpectedSince.find(w.hwnd);
            // The first sighting only starts the clock. The box becomes an error once it has
            // stayed for unexpectedMs, which leaves room for boxes that go away by themselves.
            if (it == unexpectedSince.end()) unexpectedSince[w.hwnd] = now();
            else if (passed(it->second, options.unexpectedMs)) unexpected = describe(w.hwnd);
        }
        if (!unexpected.empty()) {
            result.error = "unexpected window " + unexpected;
            if (!options.anyOrder && next < steps.size())
                result.error += " while waiting for " + describeQuery(steps[next].window);
            break;
        }
        Sleep(DWORD(options.pollMs > 0 ? options.pollMs : kPollMs));
    }

    // The loop gave up while the program was still running. The picture is taken before the
    // program is ended, while the window that caused the failure can still be on the screen.
    if (!result.exited) {
        if (!options.failureScreenshot.empty()) {
            Image image;
            if (captureScreen(image)) saveImage(image, shotPath(options, options.failureScreenshot));
        }
        TerminateProcess(pi.hProcess, 255);
        // TerminateProcess returns before the process has ended; without the wait the exit code
        // below could still read as running.
        WaitForSingleObject(pi.hProcess, 5000);
    }
    GetExitCodeProcess(pi.hProcess, &result.exitCode);
    CloseHandle(pi.hProcess);
    // The program's exit code does not count here; a caller who cares about it has to check
    // exitCode.
    result.ok = result.error.empty() && result.exited && (options.anyOrder || next == steps.size());
    return result;
}

}  // namespace driver
