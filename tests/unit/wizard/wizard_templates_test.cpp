// The dialog templates 1001, 1002 and 1003 as the program's resources give
// them: each dialog is created from its template with a procedure that
// changes nothing, and every control is read back from the live window:
// class, id, text, kind and style, and its place in dialog units. A
// template with a control moved, renamed, restyled, left out or in another
// order, a wrong default button or a system menu (a close box) fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/process.h"
#include "resources/resource.h"
#include "unit/wizard/support.h"

namespace {

enum Kind { Label, RightLabel, PathEdit, TextEdit, Push, DefaultPush, Group };

struct ControlSpec {
    const char* className;
    int id;  // 0xFFFF for the controls without an id
    const char* text;
    Kind kind;
    int x, y, width, height;
};

struct DialogSpec {
    int templateId;
    int x, y, width, height;
    int defaultButton;
    std::vector<ControlSpec> controls;
};

const DialogSpec kDirectory = {
    IDD_DIRECTORY, 66, 50, 252, 101, IDOK,
    {
        {"Static", IDC_DIRECTORY_PROMPT, "Static", Label, 15, 10, 225, 8},
        {"Edit", IDC_DIRECTORY_PATH, "", PathEdit, 15, 20, 180, 12},
        {"Button", IDC_DIRECTORY_BROWSE, "Browse", Push, 200, 20, 40, 12},
        {"Button", 0xFFFF, "", Group, 5, 0, 240, 80},
        {"Static", 0xFFFF, "Free space before installation", Label, 15, 45, 105, 8},
        {"Static", 0xFFFF, "Space used by application", Label, 15, 55, 105, 8},
        {"Static", 0xFFFF, "Free space after installation", Label, 15, 65, 110, 8},
        {"Static", IDC_SPACE_BEFORE, "Static", RightLabel, 170, 45, 70, 8},
        {"Static", IDC_SPACE_USED, "Static", RightLabel, 170, 55, 70, 8},
        {"Static", IDC_SPACE_AFTER, "Static", RightLabel, 170, 65, 70, 8},
        {"Button", IDCANCEL, "Exit Setup", Push, 5, 85, 65, 13},
        {"Button", IDOK, "Continue", DefaultPush, 180, 85, 65, 13},
    },
};

const DialogSpec kAgreement = {
    IDD_AGREEMENT, 66, 50, 227, 186, IDCANCEL,
    {
        {"Edit", IDC_AGREEMENT_TEXT, "", TextEdit, 5, 5, 215, 160},
        {"Button", IDOK, "I Accept", Push, 5, 170, 65, 13},
        {"Button", IDCANCEL, "I Do Not Accept", DefaultPush, 155, 170, 65, 13},
    },
};

const DialogSpec kMessage = {
    IDD_MESSAGE, 66, 50, 227, 186, IDOK,
    {
        {"Edit", IDC_MESSAGE_TEXT, "", TextEdit, 5, 5, 215, 160},
        {"Button", IDCANCEL, "Exit Setup", Push, 5, 170, 65, 13},
        {"Button", IDOK, "Continue", DefaultPush, 155, 170, 65, 13},
    },
};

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

// A place in dialog units in pixels, as the dialog manager converts it:
// the position and the size each on their own.
RECT dialogUnits(HWND dialog, int x, int y, int width, int height) {
    RECT place = {x, y, 0, 0};
    RECT size = {0, 0, width, height};
    MapDialogRect(dialog, &place);
    MapDialogRect(dialog, &size);
    return RECT{place.left, place.top, place.left + size.right, place.top + size.bottom};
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

class TemplateTest : public testing::TestWithParam<const DialogSpec*> {
protected:
    static void SetUpTestSuite() { wizardtest::setUpProgram(); }
};

TEST_P(TemplateTest, ControlsAsTheTemplateLaysThemOut) {
    const DialogSpec& layout = *GetParam();
    HWND dialog = CreateDialogParamA(installerProcess.instance, MAKEINTRESOURCEA(layout.templateId), nullptr, passiveProc, 0);
    ASSERT_NE(dialog, nullptr) << "template " << layout.templateId;

    std::vector<HWND> children;
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    ASSERT_EQ(children.size(), layout.controls.size());

    for (size_t i = 0; i < children.size(); ++i) {
        const ControlSpec& c = layout.controls[i];
        HWND control = children[i];
        std::string where = "template " + std::to_string(layout.templateId) + " control " + std::to_string(i) +
                            " ('" + c.text + "')";
        EXPECT_EQ(classOf(control), c.className) << where;
        EXPECT_EQ(LOWORD(GetDlgCtrlID(control)), c.id) << where;
        EXPECT_EQ(textOf(control), c.text) << where;
        checkKind(control, c.kind, where);
        EXPECT_TRUE(GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) << where;

        RECT actual;
        GetWindowRect(control, &actual);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(rectText(actual), rectText(dialogUnits(dialog, c.x, c.y, c.width, c.height))) << where;
    }
    DestroyWindow(dialog);
}

TEST_P(TemplateTest, FrameCaptionFontAndDefaultButton) {
    const DialogSpec& layout = *GetParam();
    HWND dialog = CreateDialogParamA(installerProcess.instance, MAKEINTRESOURCEA(layout.templateId), nullptr, passiveProc, 0);
    ASSERT_NE(dialog, nullptr);

    LONG style = GetWindowLongA(dialog, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & DS_MODALFRAME);
    EXPECT_TRUE(style & DS_3DLOOK);
    EXPECT_FALSE(style & WS_SYSMENU) << "a system menu gives the dialog a close box";
    EXPECT_EQ(textOf(dialog), "Title");

    RECT client;
    GetClientRect(dialog, &client);
    RECT expected = dialogUnits(dialog, 0, 0, layout.width, layout.height);
    EXPECT_EQ(rectText(client), rectText(expected));

    // Without an owner, the template's position is that of the client area
    // on the screen.
    POINT origin = {0, 0};
    ClientToScreen(dialog, &origin);
    RECT place = dialogUnits(dialog, layout.x, layout.y, 0, 0);
    EXPECT_EQ(origin.x, place.left);
    EXPECT_EQ(origin.y, place.top);

    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA logFont = {};
    GetObjectA(font, sizeof logFont, &logFont);
    EXPECT_STREQ(logFont.lfFaceName, "Helv");
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(logFont.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);

    LRESULT defaultId = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    EXPECT_EQ(HIWORD(defaultId), DC_HASDEFID);
    EXPECT_EQ(LOWORD(defaultId), layout.defaultButton);
    DestroyWindow(dialog);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, TemplateTest, testing::Values(&kDirectory, &kAgreement, &kMessage),
                         [](const testing::TestParamInfo<const DialogSpec*>& info) {
                             return "Template" + std::to_string(info.param->templateId);
                         });

}  // namespace
