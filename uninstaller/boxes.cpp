// The boxes and the progress dialog.
#include "uninstaller/boxes.h"

#include <commctrl.h>

#include "core/core.h"
#include "script-format/script-format.h"
#include "str/str.h"
#include "uninstaller/uninst-resource.h"
#include "winhelpr/winhelpr.h"

// Puts the uninstaller's questions, notices and removal progress on the screen. The box functions
// all go through ask, which logs the text and then returns the silent answer or opens a box owned
// by the progress dialog. That dialog is modeless and its handle is shared state, so silentBoxes
// has to be set before openProgress runs.
bool silentBoxes = false;

namespace {

// Null while no dialog is open: boxes then have no owner and setProgress does nothing.
HWND progress = nullptr;

// Every box goes through here: logged, and in silent mode answered with
// its default instead of shown.
int ask(const char* text, const char* caption, UINT style) {
    debugPrint("Box '%s': %s\n", caption, text);
    if (silentBoxes) return silentAnswer(style);
    const int answer = messageBox(progress, text, caption, style | MB_SETFOREGROUND);
    debugPrint("Answer %d\n", answer);
    return answer;
}

INT_PTR CALLBACK progressProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        resetProgressBar(dialog, IDC_UNINSTALL_BAR);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void showProblem(const char* text) { ask(text, kProblemCaption, MB_OK | MB_ICONERROR); }

int askRemoval(const char* company, const char* product) {
    char text[kTextSize * 2 + 64];
    // The fixed words take 50 characters, so the 64 spare bytes also hold the terminator.
    stringFormat(text, sizeof text, "Do you want to remove %s %s and all of its components?", company, product);
    return ask(text, kBoxCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

int askRetry(const char* path) {
    char text[kDestinationSize + 160];
    stringFormat(text, sizeof text,
                 "The file '%s' is in use. Close the program that uses it and choose Retry, or Cancel to keep "
                 "the file.",
                 path);
    return ask(text, kBoxCaption, MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
}

void showFinal(const char* text) { ask(text, kBoxCaption, MB_OK | MB_ICONINFORMATION); }

void openProgress(HINSTANCE instance) {
    if (silentBoxes || progress) return;
    progress = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_UNINSTALL_PROGRESS), nullptr, progressProc, 0);
    if (!progress) return;
    centreWindow(progress, nullptr);
    ShowWindow(progress, SW_SHOW);
    // The dialog has no message loop of its own, so messages are pumped here and after each step.
    pumpMessages();
}

void setProgress(int32_t done, int32_t total) {
    if (!progress || total <= 0) return;
    // 100.0 makes this a floating-point product, which cannot overflow int32_t: 1 of 3 gives about
    // 33.3.
    setProgressPercent(progress, IDC_UNINSTALL_BAR, done * 100.0 / total);
    pumpMessages();
}

void closeProgress() {
    if (progress) DestroyWindow(progress);
    // Cleared so that a later box does not name a destroyed window as its owner.
    progress = nullptr;
}
