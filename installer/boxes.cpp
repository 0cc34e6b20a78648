// showProblem and askQuestion, over the seam of winhelpr's messageBox.
#include "installer/boxes.h"

#include "core/core.h"
#include "str/str.h"
#include "installer/process.h"

namespace {

// A box is owned by the main window, not by the wizard page that raised
// it; when it closes, the system activates its owner, which the page's
// modal loop keeps disabled, and the page is left without the keyboard
// (Enter and Escape do nothing until it is clicked). The window that was
// active before the box, and its focus, get them back.
int showBox(const char* text, const char* caption, UINT style) {
    HWND active = GetActiveWindow();
    HWND focus = GetFocus();
    int answer = messageBox(installerProcess.mainWindow, text, caption, style);
    if (active && IsWindow(active) && IsWindowEnabled(active)) {
        SetForegroundWindow(active);
        SetActiveWindow(active);
        if (focus && IsWindow(focus) && (focus == active || IsChild(active, focus))) SetFocus(focus);
    }
    return answer;
}

}  // namespace

int showProblem(const char* text, const char* caption) {
    showBox(text, caption ? caption : "Installation Problem...", MB_OK);
    return 1;
}

int askQuestion(const char* text, const char* caption) {
    int answer = showBox(text, caption ? caption : "Installation...", MB_YESNO | MB_ICONQUESTION);
    return answer == IDNO ? 0 : 1;
}

int askAbort() {
    char caption[kTextSize];
    const InstallContext* context = installerProcess.context;
    stringFormat(caption, sizeof caption, "%s Installation...", context ? context->productName : "");
    return askQuestion("Do you want to abort the installation?", caption);
}

int askRetry(const char* text) {
    return showBox(text, "Installation Problem...", MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY ? 1 : 0;
}

int silentMessageBox(HWND, const char* text, const char* caption, UINT style) {
    const int answer = silentAnswer(style);
    debugPrint("Box '%s': %s [%s]\n", caption ? caption : "", text ? text : "",
               answer == IDYES ? "Yes" : answer == IDCANCEL ? "Cancel" : "OK");
    return answer;
}

void silentReportBox(const char*, const char*) {}
