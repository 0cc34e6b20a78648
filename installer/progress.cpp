// The progress dialog.
#include "installer/progress.h"

#include "installer/process.h"
#include "resources/resource.h"
#include "winhelpr/winhelpr.h"

namespace {

INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        resetProgressBar(dialog, IDC_PROGRESS_BAR);
        return TRUE;
    case WM_COMMAND:
        // Cancel: INSTALL asks the abort question at its next file.
        if (LOWORD(wParam) == IDCANCEL) installerProcess.cancelRequested = true;
        return TRUE;
    case WM_CLOSE:
        EndDialog(dialog, static_cast<short>(LOWORD(lParam)));
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

int createProgressDialog(HINSTANCE instance, HWND parent) {
    installerProcess.progressDialog =
        CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_PROGRESS), parent, progressDialogProc, 0);
    return installerProcess.progressDialog ? 1 : 0;
}

int destroyProgressDialog() {
    if (installerProcess.progressDialog) DestroyWindow(installerProcess.progressDialog);
    installerProcess.progressDialog = nullptr;
    return 1;
}

int showProgressDialog(bool show) {
    HWND dialog = installerProcess.progressDialog;
    if (!dialog) return 0;
    if (show) {
        centreWindow(dialog, GetParent(dialog));
        ShowWindowAsync(dialog, SW_SHOW);
    } else {
        ShowWindowAsync(dialog, SW_HIDE);
    }
    return 1;
}

namespace {
ProgressObserver progressObserver = nullptr;

// The queue is pumped at most once in this many milliseconds: often enough
// that the bar and the background repaint smoothly and a click is seen
// within a tenth of a second, rarely enough that a run of small files does
// not spend a round trip to the window system on every update.
constexpr DWORD kPumpInterval = 15;
DWORD lastPump = 0;
bool pumpedOnce = false;
}

ProgressObserver setProgressObserver(ProgressObserver observer) {
    ProgressObserver previous = progressObserver;
    progressObserver = observer;
    return previous;
}

int updateProgress(double percent) {
    if (progressObserver) progressObserver(progressPosition(percent));
    HWND dialog = installerProcess.progressDialog;
    if (dialog) setProgressPercent(dialog, IDC_PROGRESS_BAR, percent);
    // The tick count is read from memory the system shares with the
    // program: asking costs no round trip, unlike looking at the queue.
    const DWORD now = GetTickCount();
    if (!pumpedOnce || now - lastPump >= kPumpInterval) {
        pumpMessages();
        lastPump = now;
        pumpedOnce = true;
    }
    return 1;
}
