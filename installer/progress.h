// The progress dialog of the installation (template 117): a modeless
// dialog owned by the main window, created with it and left hidden until
// INSTALL shows it. Its handle is installerProcess.progressDialog.
#pragma once

#include <windows.h>

int createProgressDialog(HINSTANCE instance, HWND parent);
int destroyProgressDialog();
// true: centre over the parent and show; false: hide (both asynchronous).
int showProgressDialog(bool show);
// Sets the bar to the percentage and lets pending messages through.
int updateProgress(double percent);
// Seam for tests: called with the bar position of every update (also with
// no dialog). Null removes it. Returns the previous observer.
using ProgressObserver = void (*)(int position);
ProgressObserver setProgressObserver(ProgressObserver observer);
