// The dialog templates 1001, 1002 and 1003 as the program's resources give
// them: each dialog is created from its template with a procedure that
// changes nothing, and every control is read back from the live window:
// class, id, text, kind and style, and that it lies inside the dialog. A
// template with a control renamed, restyled, left out, in another order or
// outside the dialog, a wrong default button or font, or a system menu (a
// close box) fails here. Where each control stands is the template's to
// say: it is not copied here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/process.h"
#include "resources/resource.h"
#include "unit/wizard/support.h"

namespace {

// Checks dialog templates against tables written out by hand. A table lists its template's
// controls in order, and the Kind of a control picks the style bits checkKind asks for. Both
// parameterized tests run for each of the three tables: they create the dialog with passiveProc,
// so that no program code alters it, and compare the live windows with the table. The first test
// walks the controls, the second looks at the frame, the font and the default button.
enum Kind { Label, RightLabel, PathEdit, TextEdit, Push, DefaultPush, Group };

// Controls are matched by position, not by id, because several share 0xFFFF and could not be told
// apart by it.
struct ExpectedControl {
    const char* className;
    int id;  // 0xFFFF for the controls without an id
    const char* text;
    Kind kind;
};

struct ExpectedDialog {
    int templateId;
    int defaultButton;
    std::vector<ExpectedControl> controls;
};

const ExpectedDialog kDirectory = {
    IDD_DIRECTORY, IDOK,
    {
        {"Static", IDC_DIRECTORY_PROMPT, "Static", Label},
        {"Edit", IDC_DIRECTORY_PATH, "", PathEdit},
        {"Button", IDC_DIRECTORY_BROWSE, "Browse", Push},
        {"Button", 0xFFFF, "", Group},
        {"Static", 0xFFFF, "Free space before installation", Label},
        {"Static", 0xFFFF, "Space used by application", Label},
        {"Static", 0xFFFF, "Free space after installation", Label},
        {"Static", IDC_SPACE_BEFORE, "Static", RightLabel},
        {"Static", IDC_SPACE_USED, "Static", RightLabel},
        {"Static", IDC_SPACE_AFTER, "Static", RightLabel},
        {"Button", IDCANCEL, "Exit Setup", Push},
        {"Button", IDOK, "Continue", DefaultPush},
    },
};

// Refusal is the default here, unlike in the other two dialogs, so defaultButton and the
// DefaultPush row both name IDCANCEL and must change together.
const ExpectedDialog kAgreement = {
    IDD_AGREEMENT, IDCANCEL,
    {
        {"Edit", IDC_AGREEMENT_TEXT, "", TextEdit},
        {"Button", IDOK, "I Accept", Push},
        {"Button", IDCANCEL, "I Do Not Accept", DefaultPush},
    },
};

const ExpectedDialog kMessage = {
    IDD_MESSAGE, IDOK,
    {
        {"Edit", IDC_MESSAGE_TEXT, "", TextEdit},
        {"Button", IDCANCEL, "Exit Setup", Push},
        {"Button", IDOK, "Continue", DefaultPush},
    },
};

// FALSE for each message, WM_INITDIALOG included, leaves the handling to the dialog manager.
INT_PTR CALLBACK passiveProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

std::string textOf(HWND window) {
    char buffer[512] = {};
    GetWindowTextA(window, buffer, sizeof buffer);
    return buffer;
}

std::string classOf(HWND window) {
    char buffer[64] = {};
    GetClassNameA(window, buffer, sizeof buffer);
    return buffer;
}

std::string rectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
           "x" + std::to_string(r.bottom - r.top);
}

bool hasBorder(HWND control) {
    return (GetWindowLongA(control, GWL_STYLE) & WS_BORDER) ||
           (GetWindowLongA(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
}

void checkKind(HWND control, Kind kind, const std::string& where) {
    LONG style = GetWindowLongA(control, GWL_STYLE);
    switch (kind) {
    case Label:
        // SS_LEFT is 0, as is BS_PUSHBUTTON below, so neither can be tested as a bit; the type
        // field is isolated with its mask and compared as a whole.
        EXPECT_EQ(style & SS_TYPEMASK, SS_LEFT) << where;
        break;
    case RightLabel:
        EXPECT_EQ(style & SS_TYPEMASK, SS_RIGHT) << where;
        break;
    case PathEdit:
        EXPECT_FALSE(style & ES_MULTILINE) << where;
        EXPECT_TRUE(style & ES_AUTOHSCROLL) << where;
        EXPECT_TRUE(style & WS_TABSTOP) << where;
        EXPECT_FALSE(style & ES_READONLY) << where;
        EXPECT_TRUE(hasBorder(control)) << where;
        break;
    case TextEdit:
        EXPECT_TRUE(style & ES_MULTILINE) << where;
        EXPECT_TRUE(style & ES_READONLY) << where;
        EXPECT_TRUE(style & WS_VSCROLL) << where;
        EXPECT_TRUE(style & WS_TABSTOP) << where;
        EXPECT_TRUE(hasBorder(control)) << where;
        break;
    case Push:
        EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON) << where;
        break;
    case DefaultPush:
        EXPECT_EQ(style & BS_TYPEMASK, BS_DEFPUSHBUTTON) << where;
        break;
    case Group:
        EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX) << where;
        break;
    }
}

class TemplateTest : public testing::TestWithParam<const ExpectedDialog*> {
protected:
    static void SetUpTestSuite() { wizardtest::setUpProgram(); }
};

TEST_P(TemplateTest, EveryControlWithItsClassIdTextAndStyle) {
    const ExpectedDialog& layout = *GetParam();
    HWND dialog = CreateDialogParamA(installerProcess.instance, MAKEINTRESOURCEA(layout.templateId), nullptr, passiveProc, 0);
    ASSERT_NE(dialog, nullptr) << "template " << layout.templateId;

    std::vector<HWND> children;
    // The dialog manager creates controls in template order and the window list keeps that order,
    // so children[i] belongs to layout.controls[i].
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    ASSERT_EQ(children.size(), layout.controls.size());

    for (size_t i = 0; i < children.size(); ++i) {
        const ExpectedControl& c = layout.controls[i];
        HWND control = children[i];
        std::string where = "template " + std::to_string(layout.templateId) + " control " + std::to_string(i) +
                            " ('" + c.text + "')";
        EXPECT_EQ(classOf(control), c.className) << where;
        // The low word makes an id of -1 read as 0xFFFF, 65535, the value the tables use for it.
        EXPECT_EQ(LOWORD(GetDlgCtrlID(control)), c.id) << where;
        EXPECT_EQ(textOf(control), c.text) << where;
        checkKind(control, c.kind, where);
        // The style bit belongs to the control alone; IsWindowVisible would also depend on the
        // dialog being shown.
        EXPECT_TRUE(GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) << where;

        RECT actual, client;
        GetWindowRect(control, &actual);
        // GetWindowRect gives screen coordinates; the RECT is passed as two points to make them
        // relative to the client area. With the client origin at 100,80, a corner at 107,87
        // becomes 7,7.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
        GetClientRect(dialog, &client);
        // right and bottom lie just past the last pixel, so they may equal the client's; a control
        // with no width or height fails.
        EXPECT_TRUE(actual.left >= 0 && actual.top >= 0 && actual.right <= client.right &&
                    actual.bottom <= client.bottom && actual.right > actual.left && actual.bottom > actual.top)
            << where << ": " << rectText(actual) << " in " << rectText(client);
    }
    DestroyWindow(dialog);
}

TEST_P(TemplateTest, FrameCaptionFontAndDefaultButton) {
    const ExpectedDialog& layout = *GetParam();
    HWND dialog = CreateDialogParamA(installerProcess.instance, MAKEINTRESOURCEA(layout.templateId), nullptr, passiveProc, 0);
    ASSERT_NE(dialog, nullptr);

    LONG style = GetWindowLongA(dialog, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so a plain nonzero test would pass with
    // only one of them.
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & DS_MODALFRAME);
    EXPECT_TRUE(style & DS_3DLOOK);
    EXPECT_FALSE(style & WS_SYSMENU) << "a system menu gives the dialog a close box";
    EXPECT_EQ(textOf(dialog), "Title");

    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA logFont = {};
    GetObjectA(font, sizeof logFont, &logFont);
    // This is the face name the font was asked for, not the one Windows may substitute when
    // drawing.
    EXPECT_STREQ(logFont.lfFaceName, "Helv");
    HDC screen = GetDC(nullptr);
    // A negative height means character height in pixels. 8 points at 96 dots per inch are 8 * 96
    // / 72, rounded to 11, so -11 is expected.
    EXPECT_EQ(logFont.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);

    LRESULT defaultId = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    // The low word is an id only when the high word is DC_HASDEFID.
    EXPECT_EQ(HIWORD(defaultId), DC_HASDEFID);
    EXPECT_EQ(LOWORD(defaultId), layout.defaultButton);
    DestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, TemplateTest, testing::Values(&kDirectory, &kAgreement, &kMessage),
                         [](const testing::TestParamInfo<const ExpectedDialog*>& info) {
                             return "Template" + std::to_string(info.param->templateId);
                         });

}  // namespace
