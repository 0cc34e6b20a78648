// Start-up, the main window and its procedure, and the two message boxes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "installer/script.h"

// Runs the script onward from the context's cursor; no parameters.
constexpr UINT WM_RESUME_SCRIPT = WM_USER + 1;  // 0x401

constexpr int kProgramPathSize = 160;
constexpr const char* kProgramName = "Install";     // also the window title
constexpr const char* kProgramVersion = "1.27";
constexpr const char* kProgramBuild = "Release";
constexpr const char* kWindowClassName = "InstallGotClass";

// Process-wide state (one thread).
extern InstallContext* currentContext;  // null outside load .. release
extern HWND mainWindowHandle;           // owner of every box; null before the window
extern HINSTANCE instanceHandle;        // dialog templates come from here
extern HICON windowIcon;
extern char programPath[kProgramPathSize];

// The whole program: start-up, the two script phases, shutdown. Returns the
// process exit code. WinMain (main.cpp) only calls this.
int installerMain(HINSTANCE instance, const char* arguments);

// Argument 0 of commandLine into path (capacity bytes), quotes removed,
// ".exe" appended when it holds no ".exe". 0, with path empty, when there
// is no argument 0, when it does not fit, or when ".exe" does not fit: a
// cut path must never name a different file.
int makeProgramPath(const char* commandLine, char* path, size_t capacity);

LRESULT CALLBACK installWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// MB_OK box owned by mainWindowHandle; caption "Installation Problem..."
// when null. Returns 1.
int showProblem(const char* text, const char* caption);
// MB_YESNO | MB_ICONQUESTION box; caption "Installation..." when null.
// 0 only for No.
int askQuestion(const char* text, const char* caption);

// Seam for every box of showProblem and askQuestion: tests install a
// function that records the box and returns the answer (IDOK, IDYES,
// IDNO). Null restores MessageBoxA. Returns the previous function.
using MessageBoxFunction = int (*)(HWND owner, const char* text, const char* caption, UINT style);
MessageBoxFunction setMessageBoxFunction(MessageBoxFunction box);
