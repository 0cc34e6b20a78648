// What the uninstaller shows: its boxes, through the seam that tests answer
// (winhelpr's setMessageBoxFunction), and the progress dialog. In silent
// mode nothing is shown: each box's text goes to the log and the box is
// taken as answered as a user who wants the removal would (silentAnswer:
// Yes, Cancel, OK).
#pragma once

#include <windows.h>

#include <cstdint>

constexpr const char* kBoxCaption = "Uninstall...";
constexpr const char* kProblemCaption = "Uninstall Problem...";

// Set by the "/S" switch.
extern bool silentBoxes;

// An OK box with the problem caption.
void showProblem(const char* text);
// "Do you want to remove %s %s and all of its components?": 1 for Yes.
int askRemoval(const char* company, const char* product);
// A file in use, Retry and Cancel: 1 for Retry.
int askRetry(const char* path);
// The last box of a removal.
void showFinal(const char* text);

// The progress dialog: shown (not in silent mode) while a removal runs.
void openProgress(HINSTANCE instance);
void setProgress(int32_t done, int32_t total);
void closeProgress();
