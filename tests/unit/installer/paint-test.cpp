// Painting of the background into memory device contexts. Catches: band
// colours computed in one rounding step instead of two, bands that drift
// by a row (a step computed per band, or rounded instead of cut), a
// gradient that reaches the end colour, font requests with the wrong
// rounding, weight or face, alignment bits applied in another order or
// with rounded halves, and text drawn while graphics are limited.
#include "installer-test.h"

#include <cmath>

using namespace installertest;

namespace {

// A top-down 32-bit DIB section in a memory device context.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height) {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        kept_ = SelectObject(dc_, bitmap_);
    }
    ~Canvas() {
        SelectObject(dc_, kept_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    bool valid() const { return bits_ != nullptr; }
    void fill(COLORREF color) {
        GdiFlush();
        for (int i = 0; i < width_ * height_; ++i)
            bits_[i] = (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
    }
    // (red, green, blue) of a pixel.
    COLORREF at(int x, int y) const {
        GdiFlush();
        uint32_t p = bits_[y * width_ + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    RECT rect() const { return RECT{0, 0, width_, height_}; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ kept_ = nullptr;
    uint32_t* bits_ = nullptr;
};

std::string colorText(COLORREF c) {
    return "(" + std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," +
           std::to_string(GetBValue(c)) + ")";
}

// ---- Gradient ------------------------------------------------------------

struct BandColorCase {
    uint8_t start[3];
    uint8_t end[3];
    int band;
    uint8_t expected[3];
};

TEST(Gradient, BandColoursOfTheDocumentedCases) {
    const BandColorCase cases[] = {
        {{17, 21, 147}, {17, 21, 147}, 0, {17, 21, 147}},
        {{17, 21, 147}, {17, 21, 147}, 1, {16, 20, 146}},
        {{17, 21, 147}, {17, 21, 147}, 128, {16, 20, 146}},
        {{17, 21, 147}, {17, 21, 147}, 255, {16, 20, 146}},
        {{214, 214, 214}, {214, 214, 214}, 0, {214, 214, 214}},
        {{214, 214, 214}, {214, 214, 214}, 128, {214, 214, 214}},
        {{214, 214, 214}, {214, 214, 214}, 1, {213, 213, 213}},
        {{214, 214, 214}, {214, 214, 214}, 200, {213, 213, 213}},
        {{0, 0, 0}, {255, 255, 255}, 0, {0, 0, 0}},
        {{0, 0, 0}, {255, 255, 255}, 1, {0, 0, 0}},
        {{0, 0, 0}, {255, 255, 255}, 128, {127, 127, 127}},
        {{0, 0, 0}, {255, 255, 255}, 255, {254, 254, 254}},
        {{255, 0, 0}, {0, 0, 255}, 255, {0, 0, 254}},
    };
    for (const BandColorCase& c : cases)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(gradientComponent(c.start[k], c.end[k], c.band), c.expected[k])
                << "band " << c.band << " component " << k;
}

// The band that row y of a height h belongs to, from the band edges
// floor(i * h / 256); -1 when none covers it.
int bandOfRow(int y, int h) {
    for (int i = 0; i < 256; ++i)
        if (i * h / 256 <= y && y < (i + 1) * h / 256) return i;
    return -1;
}

struct GradientCase {
    int height;
    uint8_t start[3];
    uint8_t end[3];
};

class GradientPaintTest : public InstallerTest, public ::testing::WithParamInterface<GradientCase> {};

TEST_P(GradientPaintTest, EveryRowHasItsBandsColourAcrossTheWidth) {
    const GradientCase& c = GetParam();
    Canvas canvas(7, c.height);
    ASSERT_TRUE(canvas.valid());
    canvas.fill(RGB(1, 2, 3));
    RECT rect = canvas.rect();
    EXPECT_EQ(paintGradient(canvas.dc(), &rect, c.start[0], c.start[1], c.start[2], c.end[0], c.end[1],
                            c.end[2]),
              0);
    for (int y = 0; y < c.height; ++y) {
        const int band = bandOfRow(y, c.height);
        ASSERT_GE(band, 0) << y;
        // Computed here the floating-point way: floor(s(1-t)), then
        // floor(that + e t).
        const double t = band / 256.0;
        uint8_t e[3];
        for (int k = 0; k < 3; ++k)
            e[k] = static_cast<uint8_t>(std::floor(std::floor(c.start[k] * (1 - t)) + c.end[k] * t));
        const COLORREF expected = RGB(e[0], e[1], e[2]);
        for (int x = 0; x < canvas.width(); x += 3)
            ASSERT_EQ(canvas.at(x, y), expected)
                << "row " << y << " band " << band << ": " << colorText(canvas.at(x, y)) << " != "
                << colorText(expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Heights, GradientPaintTest,
                         ::testing::Values(GradientCase{768, {17, 21, 147}, {200, 100, 255}},
                                           GradientCase{600, {17, 21, 147}, {17, 21, 147}},
                                           GradientCase{200, {0, 0, 0}, {255, 255, 255}},
                                           GradientCase{768, {214, 214, 214}, {214, 214, 214}},
                                           GradientCase{255, {255, 0, 0}, {0, 0, 255}}),
                         [](const ::testing::TestParamInfo<GradientCase>& info) {
                             return "Height" + std::to_string(info.param.height) + "Case" +
                                    std::to_string(info.index);
                         });

// The rows of each band, counted on the painted picture (run lengths of
// one colour down column 0, for a gradient whose bands all differ).
std::vector<int> bandHeights(int height) {
    Canvas canvas(1, height);
    RECT rect = canvas.rect();
    paintGradient(canvas.dc(), &rect, 0, 0, 0, 255, 255, 255);
    std::vector<int> heights(256, 0);
    for (int y = 0; y < height; ++y) heights[GetRValue(canvas.at(0, y))]++;
    return heights;
}

TEST(GradientBands, ThreeRowsEachAt768) {
    // Black to white gives band i the value i - 1 (i >= 1): bands 0 and 1
    // share the value 0.
    std::vector<int> h = bandHeights(768);
    EXPECT_EQ(h[0], 6);
    for (int v = 1; v < 255; ++v) EXPECT_EQ(h[v], 3) << v;
    EXPECT_EQ(h[255], 0);  // the end colour is never reached
}

TEST(GradientBands, TwoTwoThreeAt600) {
    Canvas canvas(1, 600);
    RECT rect = canvas.rect();
    paintGradient(canvas.dc(), &rect, 0, 0, 0, 0, 0, 255);
    // Blue of band i is floor(255 i / 256): distinct for i >= 1.
    std::vector<int> rows;
    int run = 1;
    for (int y = 1; y < 600; ++y) {
        if (canvas.at(0, y) == canvas.at(0, y - 1)) {
            ++run;
        } else {
            rows.push_back(run);
            run = 1;
        }
    }
    rows.push_back(run);
    // Bands 0 and 1 both have blue 0: the first run is 2 + 2.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], 4);
    EXPECT_EQ(rows[1], 3);  // band 2
    EXPECT_EQ(rows[2], 2);  // band 3
    EXPECT_EQ(rows[3], 2);  // band 4
}

TEST(GradientBands, FirstBandIsEmptyBelow256Rows) {
    Canvas canvas(1, 200);
    RECT rect = canvas.rect();
    paintGradient(canvas.dc(), &rect, 100, 0, 0, 0, 0, 0);
    // Band 0 would be (100,0,0); row 0 belongs to band 1.
    EXPECT_EQ(canvas.at(0, 0), RGB(gradientComponent(100, 0, 1), 0, 0));
    EXPECT_NE(canvas.at(0, 0), RGB(100, 0, 0));
}

TEST(GradientBands, OffsetRectangleIsFilledOnlyInside) {
    Canvas canvas(20, 300);
    canvas.fill(RGB(9, 9, 9));
    RECT rect = {5, 20, 15, 276};  // 256 rows: one per band
    paintGradient(canvas.dc(), &rect, 0, 0, 0, 0, 255, 0);
    EXPECT_EQ(canvas.at(4, 100), RGB(9, 9, 9));
    EXPECT_EQ(canvas.at(15, 100), RGB(9, 9, 9));
    EXPECT_EQ(canvas.at(10, 19), RGB(9, 9, 9));
    EXPECT_EQ(canvas.at(10, 276), RGB(9, 9, 9));
    EXPECT_EQ(canvas.at(10, 20), RGB(0, 0, 0));
    EXPECT_EQ(canvas.at(10, 20 + 200), RGB(0, gradientComponent(0, 255, 200), 0));
    EXPECT_EQ(canvas.at(10, 275), RGB(0, 254, 0));
}

// ---- Display strings -----------------------------------------------------

TEST(FontRequest, TheDocumentedExampleOn1024x768) {
    LOGFONTA request;
    std::memset(&request, 0x5A, sizeof request);
    fillFontRequest(&request, 1024, 768, "Arial", 0.014f, 0.02f, DISPLAY_UP | DISPLAY_BOLD);
    EXPECT_EQ(request.lfHeight, 15);  // 0.02f * 768 = 15.36
    EXPECT_EQ(request.lfWidth, 14);   // 0.014f * 1024 = 14.336
    EXPECT_EQ(request.lfEscapement, 0);
    EXPECT_EQ(request.lfOrientation, 0);
    EXPECT_EQ(request.lfWeight, 700);
    EXPECT_EQ(request.lfItalic, 0);
    EXPECT_EQ(request.lfUnderline, 0);
    EXPECT_EQ(request.lfStrikeOut, 0);
    EXPECT_EQ(request.lfCharSet, 0);
    EXPECT_EQ(request.lfOutPrecision, 0);
    EXPECT_EQ(request.lfClipPrecision, 0);
    EXPECT_EQ(request.lfQuality, 2);
    EXPECT_EQ(request.lfPitchAndFamily, 0x12);
    EXPECT_STREQ(request.lfFaceName, "Arial");
}

TEST(FontRequest, StyleBitsAndRounding) {
    struct Case {
        uint32_t flags;
        float width, height;
        LONG lfWidth, lfHeight, weight;
        BYTE italic, underline;
    };
    const Case cases[] = {
        {0, 0.0f, 0.05f, 0, 38, 400, 0, 0},
        {DISPLAY_ITALIC, 0.01f, 0.1f, 10, 76, 400, 1, 0},
        {DISPLAY_UNDERLINE | DISPLAY_BOLD, 0.5f, 0.5f, 512, 384, 700, 0, 1},
        {DISPLAY_ITALIC | DISPLAY_UNDERLINE | DISPLAY_RIGHT, 0.0009f, 0.0012f, 0, 0, 400, 1, 1},
        {0, -0.01f, -0.01f, -11, -8, 400, 0, 0},  // rounded toward negative infinity
    };
    for (const Case& c : cases) {
        LOGFONTA request;
        fillFontRequest(&request, 1024, 768, "Times", c.width, c.height, c.flags);
        EXPECT_EQ(request.lfWidth, c.lfWidth) << c.width;
        EXPECT_EQ(request.lfHeight, c.lfHeight) << c.height;
        EXPECT_EQ(request.lfWeight, c.weight);
        EXPECT_EQ(request.lfItalic, c.italic);
        EXPECT_EQ(request.lfUnderline, c.underline);
    }
}

TEST(FontRequest, LongFaceNamesAreCutTo31) {
    const std::string face(79, 'F');
    LOGFONTA request;
    fillFontRequest(&request, 100, 100, face.c_str(), 0, 0.1, 0);
    EXPECT_EQ(std::string(request.lfFaceName), std::string(31, 'F'));
}

// Sizes are held to +-32767: the font mapper does not come back from a
// request near the int range.
TEST(FontRequest, AbsurdFractionsAreHeldTo16Bits) {
    struct Case { double width, height; LONG lfWidth, lfHeight; };
    const Case cases[] = {
        {1e30, -1e30, 32767, -32767},
        {-1e30, 1e30, -32767, 32767},
        {32767.0 / 1024, 32767.0 / 768, 32767, 32767},   // the largest kept as they are
        {32768.0 / 1024, -32768.0 / 768, 32767, -32767},  // one beyond
        {-32767.0 / 1024, -0.5, -32767, -384},
    };
    for (const Case& c : cases) {
        LOGFONTA request;
        fillFontRequest(&request, 1024, 768, "Arial", c.width, c.height, 0);
        EXPECT_EQ(request.lfWidth, c.lfWidth) << c.width;
        EXPECT_EQ(request.lfHeight, c.lfHeight) << c.height;
    }
}

TEST(TextOrigin, AlignmentBitsAddUp) {
    const SIZE extent = {101, 17};
    struct Case { uint32_t flags; LONG x, y; };
    // From (500.25, 300.25): a half width or height taken as 50.5 or 8.5
    // would move the text one pixel further.
    const Case cases[] = {
        {0, 500, 300},
        {DISPLAY_RIGHT, 399, 300},
        {DISPLAY_UP, 500, 283},
        {DISPLAY_CENTERX, 450, 300},   // half of 101 is 50
        {DISPLAY_CENTERY, 500, 292},   // half of 17 is 8
        {DISPLAY_RIGHT | DISPLAY_CENTERX, 349, 300},
        {DISPLAY_UP | DISPLAY_CENTERY, 500, 275},
        {DISPLAY_BOLD | DISPLAY_ITALIC | DISPLAY_UNDERLINE, 500, 300},
    };
    for (const Case& c : cases) {
        POINT p = alignTextOrigin(500.25, 300.25, extent, c.flags);
        EXPECT_EQ(p.x, c.x) << c.flags;
        EXPECT_EQ(p.y, c.y) << c.flags;
    }
    // Rounded toward negative infinity.
    POINT p = alignTextOrigin(-0.5, 2.0, SIZE{0, 3}, DISPLAY_UP);
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, -1);
}

TEST(TextOrigin, TheDocumentedExample) {
    // x 0.01f * 1024 = 10.24, y 0.90f * 768 = 691.19998; UP lifts by cy.
    POINT p = alignTextOrigin(1024 * static_cast<double>(0.01f), 768 * static_cast<double>(0.90f),
                              SIZE{120, 15}, DISPLAY_UP | DISPLAY_BOLD);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 691 - 15);
    // x fraction 1.0 with RIGHT ends at the right edge.
    p = alignTextOrigin(1024 * 1.0, 0, SIZE{120, 15}, DISPLAY_RIGHT);
    EXPECT_EQ(p.x + 120, 1024);
}

// The bounding box of the pixels that differ from the background.
RECT inkBox(const Canvas& canvas, COLORREF background) {
    RECT box = {canvas.width(), canvas.height(), -1, -1};
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            if (canvas.at(x, y) != background) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box;
}

class DisplayStringPaintTest : public InstallerTest {};

TEST_F(DisplayStringPaintTest, ExampleTextSitsOnItsBaseRectangle) {
    Canvas canvas(1024, 768);
    ASSERT_TRUE(canvas.valid());
    canvas.fill(RGB(0, 0, 0));
    RECT client = canvas.rect();
    const char text[] = "Kestrel";
    EXPECT_EQ(paintDisplayString(canvas.dc(), &client, "Arial", 0.014f, 0.02f, 0.01f, 0.90f, text,
                                 RGB(255, 255, 255), DISPLAY_UP | DISPLAY_BOLD),
              1);
    // The extent of the same font request, measured here.
    LOGFONTA request;
    fillFontRequest(&request, 1024, 768, "Arial", 0.014f, 0.02f, DISPLAY_UP | DISPLAY_BOLD);
    HFONT font = CreateFontIndirectA(&request);
    HGDIOBJ kept = SelectObject(canvas.dc(), font);
    SIZE extent;
    GetTextExtentPoint32A(canvas.dc(), text, 7, &extent);
    SelectObject(canvas.dc(), kept);
    DeleteObject(font);
    ASSERT_GT(extent.cy, 0);

    RECT ink = inkBox(canvas, RGB(0, 0, 0));
    ASSERT_LT(ink.left, ink.right) << "nothing drawn";
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 10 + extent.cx + 2);
    EXPECT_GE(ink.top, 691 - extent.cy);
    EXPECT_LE(ink.bottom, 691);
    // The glyphs reach down near the baseline, not somewhere above.
    EXPECT_GT(ink.bottom, 691 - extent.cy / 2);
    EXPECT_LT(ink.left, 10 + extent.cx / 4);
}

TEST_F(DisplayStringPaintTest, RightAlignedAtOneEndsAtTheRightEdge) {
    Canvas canvas(400, 100);
    canvas.fill(RGB(0, 0, 0));
    RECT client = canvas.rect();
    paintDisplayString(canvas.dc(), &client, "Arial", 0, 0.2, 1.0, 0.1, "WWW", RGB(0, 255, 0), DISPLAY_RIGHT);
    RECT ink = inkBox(canvas, RGB(0, 0, 0));
    ASSERT_LT(ink.left, ink.right);
    EXPECT_LE(ink.right, 400);
    EXPECT_GE(ink.right, 400 - 4);
}

TEST_F(DisplayStringPaintTest, TextColourIsPlainRgb) {
    Canvas canvas(200, 100);
    canvas.fill(RGB(0, 0, 0));
    RECT client = canvas.rect();
    paintDisplayString(canvas.dc(), &client, "Arial", 0, 0.5, 0.1, 0.2, "IIII", RGB(10, 200, 30), DISPLAY_BOLD);
    bool found = false;
    for (int y = 0; y < 100 && !found; ++y)
        for (int x = 0; x < 200 && !found; ++x) found = canvas.at(x, y) == RGB(10, 200, 30);
    EXPECT_TRUE(found);
}

TEST_F(DisplayStringPaintTest, AbsurdSizesAndPositionsComeBack) {
    // A width fraction of 1e30 over a height of 15 pixels once asked the
    // font mapper for a width of 2^31 - 1, and the paint never returned.
    Canvas canvas(1024, 768);
    RECT client = canvas.rect();
    struct Case { double width, height, x, y; };
    const Case cases[] = {{1e30, 0.02, 0.1, 0.1}, {-1e30, 0.02, 0.1, 0.1}, {1e30, 1e30, 0.5, 0.5},
                          {0.01, 0.02, 1e30, -1e30}, {-1e30, -1e30, -1e30, 1e30}};
    for (const Case& c : cases)
        EXPECT_EQ(paintDisplayString(canvas.dc(), &client, "Arial", c.width, c.height, c.x, c.y, "Wg",
                                     RGB(255, 255, 255), DISPLAY_RIGHT | DISPLAY_CENTERY),
                  1);
}

TEST_F(DisplayStringPaintTest, EmptyTextAndLimitedGraphicsDrawNothing) {
    Canvas canvas(200, 100);
    canvas.fill(RGB(7, 7, 7));
    RECT client = canvas.rect();
    EXPECT_EQ(paintDisplayString(canvas.dc(), &client, "Arial", 0, 0.5, 0.1, 0.1, "", RGB(255, 255, 255), 0), 1);
    RECT ink = inkBox(canvas, RGB(7, 7, 7));
    EXPECT_GE(ink.left, ink.right);

    installerProcess.limitedGraphics = true;
    EXPECT_EQ(paintDisplayString(canvas.dc(), &client, "Arial", 0, 0.5, 0.1, 0.1, "Text", RGB(255, 255, 255), 0), 1);
    ink = inkBox(canvas, RGB(7, 7, 7));
    EXPECT_GE(ink.left, ink.right);
}

}  // namespace
