#include "unit/wizard/user.h"

#include "driver/driver.h"

namespace {

struct StepFailure {
    std::string message;
};

constexpr int kPollMs = 10;

// A message box holds its text (static 0xFFFF), its icon (0x440) and
// buttons with the ids IDOK to IDCONTINUE, nothing else; a dialog whose
// labels have no id (0xFFFF too) has other controls besides.
bool isMessageBox(HWND window) {
    if (driver::windowClass(window) != driver::kDialogClass) return false;
    if (GetDlgItem(window, driver::kMessageTextId) == nullptr) return false;
    for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        int id = LOWORD(GetDlgCtrlID(c));
        if (id != driver::kMessageTextId && id != 0x440 && (id < IDOK || id > IDCONTINUE)) return false;
    }
    return true;
}

}  // namespace

User::User(Steps steps) : thread_([this, steps] { run(steps); }) {}

User::~User() {
    if (thread_.joinable()) finish();
}

std::string User::finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return error_;
}

void User::run(Steps steps) {
    try {
        steps(*this);
    } catch (const StepFailure& failure) {
        if (error_.empty()) error_ = failure.message;
    }
    if (!error_.empty()) rescue();
}

// Ends whatever the test thread still shows, so that its modal call
// returns: the negative answer of every box, WM_CLOSE for every dialog.
void User::rescue() {
    while (!done_) {
        for (const driver::WindowInfo& w : driver::listWindows(GetCurrentProcessId(), true)) {
            if (w.className != driver::kDialogClass) continue;
            if (isMessageBox(w.hwnd)) {
                for (int id : {IDNO, IDCANCEL, IDOK}) {
                    if (HWND b = GetDlgItem(w.hwnd, id)) {
                        PostMessageA(b, BM_CLICK, 0, 0);
                        break;
                    }
                }
            } else {
                PostMessageA(w.hwnd, WM_CLOSE, 0, 0);
            }
        }
        Sleep(100);
    }
}

void User::fail(const std::string& message) { throw StepFailure{message}; }

void User::check(bool condition, const std::string& message) {
    if (!condition && error_.empty()) error_ = message;
}

void User::checkNotDone(const char* what) {
    if (done_) fail(std::string("the dialog ended before the user could ") + what);
}

// A visible window of this process with the title that is (or is not) a
// message box and that a user could act on now; null when there is none.
HWND User::findTop(const std::string& title, bool wantBox) {
    for (const driver::WindowInfo& w : driver::listWindows(GetCurrentProcessId(), true)) {
        if (w.className != driver::kDialogClass || w.title != title) continue;
        if (isMessageBox(w.hwnd) != wantBox) continue;
        if (driver::userCanAct(w.hwnd)) return w.hwnd;
    }
    return nullptr;
}

HWND User::waitTop(const std::string& title, bool wantBox, int timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (HWND found = findTop(title, wantBox)) return found;
        checkNotDone(("see the window '" + title + "'").c_str());
        if (GetTickCount() - start >= DWORD(timeoutMs)) {
            std::string seen;
            for (const driver::WindowInfo& w : driver::listWindows(GetCurrentProcessId(), true)) {
                std::string why = "can act";
                driver::userCanAct(w.hwnd, &why);
                seen += " ['" + w.title + "' " + w.className + ": " + why + "]";
            }
            fail(std::string("no ") + (wantBox ? "message box" : "dialog") + " '" + title +
                 "' a user could act on appeared; shown:" + seen);
        }
        Sleep(kPollMs);
    }
}

HWND User::dialog(const std::string& title, int timeoutMs) { return waitTop(title, false, timeoutMs); }

HWND User::box(const std::string& caption, std::string* text, int timeoutMs) {
    HWND found = waitTop(caption, true, timeoutMs);
    if (text != nullptr) *text = driver::messageText(found);
    return found;
}

void User::press(HWND top, int id) {
    std::string error;
    if (!driver::pressButton(top, id, kWaitMs, &error)) fail(error);
}

void User::pressAndWaitGone(HWND top, int id) {
    press(top, id);
    waitGone(top);
}

void User::type(HWND top, int id, const std::string& text) {
    std::string error;
    if (!driver::setControlText(top, id, text, kWaitMs, &error)) fail(error);
}

// A key goes where the keyboard would send it: to the focus window of the
// dialog's thread, through its message loop (and so the dialog manager).
void User::key(HWND top, WORD virtualKey) {
    std::string why;
    DWORD start = GetTickCount();
    while (!driver::userCanAct(top, &why)) {
        if (GetTickCount() - start >= DWORD(kWaitMs)) fail("cannot press a key: " + why);
        Sleep(kPollMs);
    }
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    HWND target = top;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info) && info.hwndFocus != nullptr) {
        target = info.hwndFocus;
    }
    UINT scan = MapVirtualKeyA(virtualKey, 0);
    PostMessageA(target, WM_KEYDOWN, virtualKey, 1 | (LPARAM(scan) << 16));
    PostMessageA(target, WM_KEYUP, virtualKey, 1 | (LPARAM(scan) << 16) | (LPARAM(3) << 30));
}

std::string User::text(HWND top, int id) {
    std::string value;
    if (!driver::controlText(top, id, value)) fail("the window has no control " + std::to_string(id));
    return value;
}

void User::waitGone(HWND top, int timeoutMs) {
    if (!driver::waitForWindowGone(top, timeoutMs)) fail("the window stayed after the press");
}
