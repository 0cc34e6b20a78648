// Start-up of the uninstaller and the state of one run: the switches, its
// own image's script, the product's settings and the places on this
// machine. The run removes the installation (no switch, or /S), writes the
// installation record (-InstReg), or, as a copy in the temporary folder,
// removes the original uninstaller (-RemoveOriginal, started by the
// uninstaller itself).
#pragma once

#include <windows.h>

#include <cstdint>

#include "uninstaller/folder-rule.h"
#include "uninstaller/script-walk.h"

#include "brand/brand.h"

// The uninstaller's own brand field (main.cpp), stamped by the setup
// program when it writes the image; logged at start.
extern "C" char brandField[kBrandFieldSize];

constexpr const char* kUninstallerName = "Uninstall";
constexpr const char* kUninstallerVersion = "1.0";
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitRestartNeeded = 3010;  // a file is removed at the next start
// kExitSwitchRefused (6, core.h): an unknown or malformed switch, or a
// -log= file that cannot be written; nothing was removed.

constexpr int32_t kSystemFolderMaximum = 24;

struct UninstallRun {
    bool silent;    // "/S" or "-silent", any letter case: no window, boxes logged
    bool register_; // "-InstReg"
    bool removeEarlier;  // "-RemoveEarlier <earlier uninstaller> <digest>"
    char earlierUninstaller[kFolderPathSize];
    char earlierDigest[kFolderPathSize];
    char programPath[kFolderPathSize];     // this program's file
    char recordPath[kFolderPathSize];      // the installation record beside it
    char location[kFolderPathSize];        // the installation's location
    char programsFolder[kFolderPathSize];  // the Start menu's Programs folder
    char systemFolders[kSystemFolderMaximum][kFolderPathSize];
    int32_t systemCount;
    char* script;  // the script copy, scriptLength + 1 bytes (tracked)
    int32_t scriptLength;
    ProductSettings settings;
};

// The whole program; returns the exit code. WinMain (main.cpp) only calls it.
int uninstallerMain(HINSTANCE instance, const char* arguments);

// Where a script file name lands for this run (expandDestination with the
// location as the installation's path).
WalkPlaces walkPlaces(const UninstallRun& run);
