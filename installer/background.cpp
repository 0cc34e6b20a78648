// Painting of the background and the temporary fonts.
#include "installer/background.h"

#include <cmath>

#include "core/core.h"
#include "installer/boxes.h"
#include "installer/process.h"
#include "str/str.h"
#include "winhelpr/winhelpr.h"

namespace {

// Draws the main window's gradient and display strings into a memory bitmap, copies the invalid
// part to the screen, and adds and removes font files for the run. paintBackground paints the
// gradient first and then the strings in array order, so a later string covers an earlier one.
// Script fractions pass through floorToInt or fontSize before they become coordinates. The strings
// and the fonts share installerProcess.limitedGraphics: once addTemporaryFont sets it, both are
// skipped while the gradient is still painted.
constexpr int kBandCount = 256;

// floor(value) as an int, held to the int range (NaN gives 0), so that no
// fraction from a script can overflow a coordinate.
int floorToInt(double value) {
    // Only NaN differs from itself. It would fail both range tests below and reach the cast, which
    // is undefined for it.
    if (!(value == value)) return 0;
    double f = std::floor(value);
    if (f <= -2147483648.0) return INT32_MIN;
    if (f >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(f);
}

// A font request's height or width: floor(value), held to the 16-bit range
// of the system's coordinates. No screen is that large, and the font mapper
// does not return from requests near the int range (a width of 2^31 - 1
// over a height of 15 never came back).
constexpr int kFontSizeLimit = 32767;
int fontSize(double value) {
    const int size = floorToInt(value);
    // The limit is symmetric and keeps the sign, so -40000 gives -32767.
    return size > kFontSizeLimit ? kFontSizeLimit : size < -kFontSizeLimit ? -kFontSizeLimit : size;
}

// A palette-relative colour: on a display with a palette each band is
// matched to its own realized entry.
COLORREF paletteColor(int red, int green, int blue) {
    return 0x02000000u | RGB(red, green, blue);
}

// WM_FONTCHANGE to every top-level window. A hung window would block a
// plain broadcast for good; this one gives up on hung windows.
void broadcastFontChange() {
    DWORD_PTR ignored = 0;
    // The 2000 ms limit applies to each window in turn, so several slow windows can add up to a
    // longer wait.
    SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
}

}  // namespace

// ---- Painting ----------------------------------------------------------

LRESULT paintBackground(HWND window, const InstallContext* context) {
    RECT update;
    // This must come before BeginPaint, which validates the window and leaves no update rectangle
    // to read.
    if (!GetUpdateRect(window, &update, FALSE)) return 0;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (context) {
        RECT client;
        GetClientRect(window, &client);
        const int width = client.right - client.left;
        const int height = client.bottom - client.top;
        HDC memory = CreateCompatibleDC(dc);
        // Made from the window's DC, not from memory: a new memory DC holds a monochrome bitmap,
        // and one compatible with it would have no colours.
        HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
        HGDIOBJ keptBitmap = SelectObject(memory, bitmap);

        paintGradient(memory, &client, context->gradientStart[0], context->gradientStart[1],
                      context->gradientStart[2], context->gradientEnd[0], context->gradientEnd[1],
                      context->gradientEnd[2]);
        for (int32_t i = 0; i < context->displayStringCount; ++i) {
            const DisplayString& item = context->displayStrings[i];
            paintDisplayString(memory, &client, item.faceName, item.widthFraction,
                               item.heightFraction, item.xFraction, item.yFraction, item.text,
                               RGB(item.color[0], item.color[1], item.color[2]), item.flags);
        }
        // The bitmap has the size and origin of the client area, so source and target use the same
        // coordinates.
        BitBlt(dc, update.left, update.top, update.right - update.left, update.bottom - update.top,
               memory, update.left, update.top, SRCCOPY);
        // A bitmap cannot be deleted cleanly while a DC holds it, so the original goes back first.
        SelectObject(memory, keptBitmap);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    EndPaint(window, &paint);
    return 0;
}

int gradientComponent(int start, int end, int band) {
    // The two terms are rounded separately, so the sum can be one short: 255 to 255 in band 1
    // gives 254 + 0 = 254. The last band is 255, not 256, so a run from 0 to 255 ends at 254.
    return start * (kBandCount - band) / kBandCount + end * band / kBandCount;
}

int paintGradient(HDC dc, const RECT* rect, int startRed, int startGreen, int startBlue,
                  int endRed, int endGreen, int endBlue) {
    // LOGPALETTE already contains one entry, hence one fewer is added. MEMORY_FREE below needs the
    // same size again.
    const int32_t paletteSize =
        static_cast<int32_t>(sizeof(LOGPALETTE) + (kBandCount - 1) * sizeof(PALETTEENTRY));
    LOGPALETTE* palette = static_cast<LOGPALETTE*>(MEMORY_ALLOC(paletteSize));
    palette->palVersion = 0x300;
    palette->palNumEntries = kBandCount;
    for (int i = 0; i < kBandCount; ++i) {
        PALETTEENTRY& entry = palette->palPalEntry[i];
        entry.peRed = static_cast<BYTE>(gradientComponent(startRed, endRed, i));
        entry.peGreen = static_cast<BYTE>(gradientComponent(startGreen, endGreen, i));
        entry.peBlue = static_cast<BYTE>(gradientComponent(startBlue, endBlue, i));
        entry.peFlags = 0;
    }
    HPALETTE created = CreatePalette(palette);
    // The palette has to be selected and realized before the fills, because the brushes'
    // palette-relative colours are matched against it.
    HPALETTE kept = SelectPalette(dc, created, FALSE);
    RealizePalette(dc);

    // Kept as a fraction, since whole pixels per band would lose the remainder. At a height of 100
    // the step is 0.390625: bands 0 and 1 are empty and band 2 covers row 0. Each band ends where
    // the next begins, so there are no gaps.
    const double step = (rect->bottom - rect->top) / static_cast<double>(kBandCount);
    for (int i = 0; i < kBandCount; ++i) {
        RECT band = {rect->left, rect->top + floorToInt(i * step), rect->right,
                     rect->top + floorToInt((i + 1) * step)};
        const PALETTEENTRY& entry = palette->palPalEntry[i];
        HBRUSH brush = CreateSolidBrush(paletteColor(entry.peRed, entry.peGreen, entry.peBlue));
        FillRect(dc, &band, brush);
        DeleteObject(brush);
    }

    // The palette must leave the DC before it is deleted.
    if (kept) SelectPalette(dc, kept, FALSE);
    DeleteObject(created);
    MEMORY_FREE(&palette, paletteSize);
    return 0;
}

void fillFontRequest(LOGFONTA* request, int width, int height, const char* faceName,
                     double widthFraction, double heightFraction, uint32_t flags) {
    *request = LOGFONTA{};
    // A positive height asks for the cell height, a negative one for the character height. A
    // quarter of a 480-pixel client gives 120.
    request->lfHeight = fontSize(height * heightFraction);
    // A width of 0 lets the font mapper choose the width that suits the height.
    request->lfWidth = fontSize(width * widthFraction);
    request->lfEscapement = 0;
    request->lfOrientation = 0;
    request->lfWeight = (flags & DISPLAY_BOLD) ? FW_BOLD : FW_NORMAL;
    request->lfItalic = (flags & DISPLAY_ITALIC) ? 1 : 0;
    request->lfUnderline = (flags & DISPLAY_UNDERLINE) ? 1 : 0;
    request->lfStrikeOut = 0;
    request->lfCharSet = ANSI_CHARSET;
    request->lfOutPrecision = OUT_DEFAULT_PRECIS;
    request->lfClipPrecision = CLIP_DEFAULT_PRECIS;
    request->lfQuality = PROOF_QUALITY;
    // Pitch and family guide the mapper to a substitute when the face name is not installed.
    request->lfPitchAndFamily = VARIABLE_PITCH | FF_ROMAN;
    // The request holds 31 characters; a longer face name is cut there.
    static_assert(sizeof request->lfFaceName - 1 == kFaceNameRoom, "the packer warns about longer names");
    stringCopy(request->lfFaceName, faceName);
}

POINT alignTextOrigin(double x, double y, SIZE extent, uint32_t flags) {
    // The bits are tested independently, so combined bits add up their shifts. Halves are whole
    // pixels: x = 400 with a centred extent of 101 gives 350.
    if (flags & DISPLAY_RIGHT) x -= extent.cx;
    if (flags & DISPLAY_UP) y -= extent.cy;
    if (flags & DISPLAY_CENTERX) x -= extent.cx / 2;
    if (flags & DISPLAY_CENTERY) y -= extent.cy / 2;
    return POINT{floorToInt(x), floorToInt(y)};
}

int paintDisplayString(HDC dc, const RECT* client, const char* faceName, double widthFraction,
                       double heightFraction, double xFraction, double yFraction, const char* text,
                       COLORREF color, uint32_t flags) {
    if (installerProcess.limitedGraphics) return 1;
    const int width = client->right - client->left;
    const int height = client->bottom - client->top;
    LOGFONTA request;
    fillFontRequest(&request, width, height, faceName, widthFraction, heightFraction, flags);
    HFONT font = CreateFontIndirectA(&request);
    // Selected before the measuring below, which uses the DC's current font.
    HGDIOBJ kept = SelectObject(dc, font);
    // Keeps the gradient visible between the letters.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);

    const int length = stringLength(text);
    SIZE extent = {0, 0};
    GetTextExtentPoint32A(dc, text, length, &extent);
    POINT origin = alignTextOrigin(width * xFraction, height * yFraction, extent, flags);
    TextOutA(dc, origin.x, origin.y, text, length);

    SelectObject(dc, kept);
    DeleteObject(font);
    return 1;
}

// ---- Temporary fonts -----------------------------------------------------

int temporaryFontPath(const char* name, char* path, size_t capacity) {
    // Holds the length limit even when the caller's buffer is larger.
    if (capacity > kTemporaryFontPathSize) capacity = kTemporaryFontPathSize;
    if (!getTempDir(path, capacity) || !stringAppend(path, capacity, name)) {
        // A failed append can leave the directory alone in path. A capacity of 0 has no byte to
        // clear.
        if (capacity > 0) path[0] = 0;
        return 0;
    }
    return 1;
}

int addTemporaryFont(const char* path) {
    if (installerProcess.limitedGraphics) return 1;
    if (AddFontResourceA(path)) {
        broadcastFontChange();
        return 1;
    }
    // Read at once, since the box and the log call can replace the thread's last error.
    const DWORD error = GetLastError();
    showProblem("The Windows font folder appears to be corrupt, install will continue with limited graphics...",
                "Installation Problem...");
    debugPrint("Unable to add font resource for '%s' (0x%.8X)\n", path, static_cast<unsigned>(error));
    // Later calls return at the top, so the box appears only once.
    installerProcess.limitedGraphics = true;
    return 1;
}

int removeTemporaryFont(const char* path) {
    if (installerProcess.limitedGraphics) return 1;
    // The font is released before its file is deleted, as the system may hold the file while the
    // font is loaded.
    if (!RemoveFontResourceA(path)) {
        debugPrint("Unable to remove font resource for '%s' (0x%.8X)\n", path,
                   static_cast<unsigned>(GetLastError()));
        return 0;
    }
    if (!DeleteFileA(path)) debugPrint("Non-fatal unable to delete file '%s'\n", path);
    broadcastFontChange();
    return 1;
}
