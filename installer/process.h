// The setup program's process-wide state: one record, one instance, one
// thread. Start-up fills it; the modules below the window (boxes, painting,
// the dialogs) read what they need from it, so none of them includes the
// window module.
#pragma once

#include <windows.h>

#include "core/core.h"
#include "installer/script.h"

constexpr int kProgramPathSize = 160;
// A "-dir=" destination as the directory page's edit takes it (320
// characters) and its terminator; the page's checks refuse what is longer
// than a destination may be.
constexpr int kDirectorySwitchSize = kSwitchValueSize;

// The exit codes of the program. A fatal report ends it with 1 (core.h).
enum ExitCode : int32_t {
    kExitInstalled = 0,           // the script ran to its end (or the user closed the window)
    kExitFatal = 1,               // an internal error report
    kExitDamaged = 2,             // the archive cannot be opened, or the script names an unknown command
    kExitDestinationRefused = 3,  // "-dir=" or the proposal refused: too long, no such drive, too little space
    kExitCommandFailed = 4,       // a command of the script failed
    kExitUserAbort = 5,           // the user answered Yes to "Do you want to abort the installation?"
    kExitRefused = 6,             // an unknown or malformed switch, or a -log= file that cannot be written
    kExitAlreadyRunning = 7,      // another setup program of the same product is running
};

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
    // "-silent" (or "/S"): no window, no page; every box is logged instead.
    bool silent;
    // "-dir=": the destination the directory page proposes (a silent run
    // takes it); empty when the switch was not given.
    char directorySwitch[kDirectorySwitchSize];
    // A destination was accepted (INSTALL PATH, or the switch at INSTALL).
    bool destinationChosen;
    // The outcome of the latest script run: 0, or the code of the first
    // failure noted since start-up cleared it before the run.
    int32_t exitCode;
    // Cancel on the progress dialog was pressed; INSTALL asks the abort
    // question at its next file.
    bool cancelRequested;
    // The abort question was answered Yes inside a command (a cancel): the
    // run ends without asking again.
    bool userAborted;
};

static_assert(kExitRefused == kExitSwitchRefused, "both programs refuse a command line with the same code");

extern InstallerProcess installerProcess;

// Notes why a run failed; the first reason noted during a run stands (a
// command's own reason before the runner's general one).
void noteFailure(int32_t code);
