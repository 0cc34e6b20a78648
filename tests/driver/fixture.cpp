// driver-fixture.exe: a small Windows program with known windows, boxes and
// colours for the driver's own tests. The first argument picks what it shows;
// the exit code tells what the driver did.
//   box CAPTION TEXT      a Yes/No question box; exits with the answer (6 or 7)
//   sequence              box "First" (OK), then box "Second" (Yes/No);
//                         exits with the second answer
//   window                a maximised popup "Fixture Window" painted in four
//                         coloured quadrants; exits 3 on WM_CLOSE
//   stubborn              the same window, but it ignores WM_CLOSE
//   slow-paint            the same window, shown a second before it first
//                         paints (as a program busy at start-up)
//   dialog                the dialog "Fixture Dialog" (see dialogProc)
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/fixture.h"

namespace {

bool slowPaint = false;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    static bool stubborn = false;
    switch (message) {
    case WM_CREATE:
        stubborn = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams != nullptr;
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        if (slowPaint) {
            slowPaint = false;
            Sleep(1000);
        }
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT client;
        GetClientRect(window, &client);
        int midX = client.right / 2, midY = client.bottom / 2;
        const struct { RECT r; uint32_t c; } quadrants[] = {
            {{0, 0, midX, midY}, fixture::kTopLeft},
            {{midX, 0, client.right, midY}, fixture::kTopRight},
            {{0, midY, midX, client.bottom}, fixture::kBottomLeft},
            {{midX, midY, client.right, client.bottom}, fixture::kBottomRight},
        };
        for (const auto& q : quadrants) {
            HBRUSH brush = CreateSolidBrush(RGB(q.c >> 16, (q.c >> 8) & 0xFF, q.c & 0xFF));
            FillRect(dc, &q.r, brush);
            DeleteObject(brush);
        }
        EndPaint(window, &ps);
        return 0;
    }
    case WM_CLOSE:
        if (!stubborn) PostQuitMessage(3);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int showWindow(HINSTANCE instance, bool stubborn) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = fixture::kWindowClass;
    if (!RegisterClassA(&wc)) return 100;
    HWND window = CreateWindowExA(0, fixture::kWindowClass, fixture::kWindowTitle, WS_POPUP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                                  stubborn ? &wc : nullptr);
    if (!window) return 101;
    ShowWindow(window, SW_SHOWMAXIMIZED);
    UpdateWindow(window);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return int(msg.wParam);
}

// An in-memory dialog template: header, then items on 4-byte boundaries.
class DialogTemplate {
public:
    DialogTemplate(const char* title, short cx, short cy, int items) {
        dword(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
        dword(0);
        word(WORD(items));
        word(0), word(0), word(WORD(cx)), word(WORD(cy));
        word(0);  // no menu
        word(0);  // the dialog class
        text(title);
        word(8);
        text("MS Shell Dlg");
    }
    void item(WORD classAtom, DWORD style, short x, short y, short cx, short cy, WORD id, const char* title) {
        while (data_.size() % 2) word(0);
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        word(WORD(x)), word(WORD(y)), word(WORD(cx)), word(WORD(cy));
        word(id);
        word(0xFFFF);
        word(classAtom);
        text(title);
        word(0);
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(data_.data()); }

private:
    void word(WORD w) { data_.push_back(w); }
    void dword(DWORD d) { word(LOWORD(d)), word(HIWORD(d)); }
    void text(const char* s) {
        while (*s) word(WORD(static_cast<unsigned char>(*s++)));
        word(0);
    }
    std::vector<WORD> data_;  // WORD elements keep the 2-byte alignment; items align to 4
};

// The dialog: "Enable" enables the disabled "Finish" (which ends the dialog
// with 10); "Ask" asks "Really finish?" and Yes ends it with 20 plus the
// length of the edit's text.
INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        EnableWindow(GetDlgItem(dialog, fixture::kFinish), FALSE);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case fixture::kEnable:
            EnableWindow(GetDlgItem(dialog, fixture::kFinish), TRUE);
            return TRUE;
        case fixture::kFinish:
            EndDialog(dialog, 10);
            return TRUE;
        case fixture::kAsk:
            if (MessageBoxA(dialog, fixture::kQuestionText, fixture::kQuestionCaption, MB_YESNO | MB_ICONQUESTION) ==
                IDYES) {
                char text[256] = {};
                GetDlgItemTextA(dialog, fixture::kEdit, text, sizeof text);
                EndDialog(dialog, 20 + INT_PTR(strlen(text)));
            }
            return TRUE;
        }
        break;
    }
    return FALSE;
}

int showDialog(HINSTANCE instance) {
    // Aligned storage: DialogTemplate's vector of WORDs is 4-byte aligned
    // at its start, as DialogBoxIndirect needs.
    DialogTemplate t(fixture::kDialogTitle, 200, 100, 5);
    t.item(0x0082, SS_LEFT, 10, 10, 100, 10, fixture::kLabel, fixture::kLabelText);
    t.item(0x0081, ES_LEFT | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 10, 25, 180, 12, fixture::kEdit, "");
    t.item(0x0080, BS_PUSHBUTTON | WS_TABSTOP, 10, 75, 50, 14, fixture::kEnable, "Enable");
    t.item(0x0080, BS_PUSHBUTTON | WS_TABSTOP, 75, 75, 50, 14, fixture::kAsk, "Ask");
    t.item(0x0080, BS_DEFPUSHBUTTON | WS_TABSTOP, 140, 75, 50, 14, fixture::kFinish, "Finish");
    INT_PTR r = DialogBoxIndirectParamA(instance, t.get(), nullptr, dialogProc, 0);
    return int(r);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    int argc = 0;
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        char buffer[1024] = {};
        WideCharToMultiByte(CP_ACP, 0, wargv[i], -1, buffer, sizeof buffer - 1, nullptr, nullptr);
        args.push_back(buffer);
    }
    LocalFree(wargv);
    std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "box" && args.size() == 4)
        return MessageBoxA(nullptr, args[3].c_str(), args[2].c_str(), MB_YESNO | MB_ICONQUESTION);
    if (mode == "sequence") {
        MessageBoxA(nullptr, "The first box.", "First", MB_OK);
        return MessageBoxA(nullptr, "The second box.", "Second", MB_YESNO);
    }
    if (mode == "window") return showWindow(instance, false);
    if (mode == "stubborn") return showWindow(instance, true);
    if (mode == "slow-paint") {
        slowPaint = true;
        return showWindow(instance, false);
    }
    if (mode == "dialog") return showDialog(instance);
    return 99;
}
