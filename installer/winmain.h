// Start-up and shutdown (with COM and OLE), the main window and its
// procedure. The process state they fill is installerProcess (process.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "installer/process.h"

// Runs the script onward from the context's cursor; no parameters.
constexpr UINT WM_RESUME_SCRIPT = WM_USER + 1;  // 0x401

constexpr const char* kProgramName = "Install";     // also the window title
constexpr const char* kProgramVersion = "1.27";
constexpr const char* kProgramBuild = "Release";
constexpr const char* kWindowClassName = "InstallGotClass";

// The whole program: start-up, the two script phases, shutdown. Returns the
// process exit code. WinMain (main.cpp) only calls this.
int installerMain(HINSTANCE instance, const char* arguments);

// Argument 0 of commandLine into path (capacity bytes), quotes removed,
// ".exe" appended when it holds no ".exe". 0, with path empty, when there
// is no argument 0, when it does not fit, or when ".exe" does not fit: a
// cut path must never name a different file.
int makeProgramPath(const char* commandLine, char* path, size_t capacity);

LRESULT CALLBACK installWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// COM and OLE for the shell's shortcuts and the components; true when
// both are ready (each failure is logged with its code). initOle empties
// installerProcess.currentGroup.
bool initOle();
void shutdownOle();
