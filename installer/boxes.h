// The two message boxes through which the runner and the commands report
// problems and ask yes/no questions. Owned by the main window once it
// exists (installerProcess.mainWindow), without an owner before.
#pragma once

#include <windows.h>

#include "winhelpr/winhelpr.h"  // the seam every box goes through: setMessageBoxFunction

// MB_OK box; caption "Installation Problem..." when null. Returns 1.
int showProblem(const char* text, const char* caption);
// MB_YESNO | MB_ICONQUESTION box; caption "Installation..." when null.
// 0 only for No.
int askQuestion(const char* text, const char* caption);
// "Do you want to abort the installation?" captioned "<product>
// Installation...". 1 for Yes.
int askAbort();

// MB_RETRYCANCEL | MB_ICONWARNING box with the caption "Installation
// Problem...". 1 for Retry, 0 for Cancel.
int askRetry(const char* text);

// The box function of a silent run: shows nothing, logs the caption, the
// text and the answer, and answers as a user who wants the installation to
// complete (silentAnswer): OK, and Yes to every question; Cancel to Retry
// or Cancel (a silent run does not wait for a file in use). (The abort question after a
// failure is asked, and so logged, but a silent run ends on it whatever the
// answer: it never retries.)
int silentMessageBox(HWND owner, const char* text, const char* caption, UINT style);
// The fatal report's box in a silent run: nothing is shown (the report is
// in the log when one is open; the exit code is 1).
void silentReportBox(const char* text, const char* caption);
