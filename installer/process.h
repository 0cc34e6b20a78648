// The setup program's process-wide state: one record, one instance, one
// thread. Start-up fills it; the modules below the window (boxes, painting,
// the dialogs) read what they need from it, so none of them includes the
// window module.
#pragma once

#include <windows.h>

#include "installer/script.h"

constexpr int kProgramPathSize = 160;

struct InstallerProcess {
    InstallContext* context;  // the loaded script; null outside load .. release
    HWND mainWindow;          // owner of every box; null before the window exists
    HINSTANCE instance;       // dialog templates come from here
    HICON icon;               // the main window's; destroyed with it
    HWND progressDialog;      // the modeless progress dialog, hidden; null when absent
    // Set when the system refuses a font; from then on no font is added or
    // removed and no display string is painted. Never cleared.
    bool limitedGraphics;
    char programPath[kProgramPathSize];  // the file whose appended archive is opened
    char currentGroup[kTextSize];        // CREATE GROUP's folder below Programs
};

extern InstallerProcess installerProcess;
