// The installation script: its record, loading, running and release.
//
// "install.dat" is a byte stream of commands (script-format.h). The runner
// executes them from the saved cursor until a BREAK, a failure or the end
// of the script.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "script-format/script-format.h"
#include "script-runner/script-runner.h"

// One text of the background. Position and font size are fractions of the
// client area; an entry no STRING filled is all zero and draws nothing.
struct DisplayString {
    float xFraction;
    float yFraction;
    float widthFraction;   // 0 lets the font mapper choose the width
    float heightFraction;
    char text[kTextSize];
    char faceName[kFaceNameSize];
    uint8_t color[3];      // red, green, blue
    uint32_t flags;        // DISPLAY_* bits
};

// One font slot: the name of a font entry, also its file name in the
// temporary directory.
struct FontSlot {
    char name[kFontSlotSize];
};

// The one record of a run. Created zero-filled by scriptLoad: every text
// starts empty, every count at 0, every pointer null.
struct InstallContext {
    HWND mainWindow;               // window of the current run; null in the first
    uint8_t gradientStart[3];      // red, green, blue
    uint8_t gradientEnd[3];
    char* scriptText;              // scriptLength + kScriptTailSize bytes, zeros behind the script (script-runner.h)
    int32_t scriptLength;
    int32_t displayStringCount;
    DisplayString* displayStrings;
    int32_t fontFileCount;
    FontSlot* fontFiles;
    char pendingCaption[kTextSize]; // caption for the next window; its user empties it
    char companyName[kTextSize];
    char productName[kTextSize];
    char productVersion[kTextSize];
    int32_t listServerNumber;
    char listServerAddress[kTextSize];
    char listServerListName[kTextSize];
    char registryPath[kTextSize];  // key under HKEY_CURRENT_USER
    int32_t installSizeKB;
    char installPath[kTextSize];   // chosen destination, ends in a backslash
    char installDir[kTextSize];    // default sub-directory, "" or ends in a backslash
    char uninstallName[kTextSize];
    char updateUrl[kTextSize];
    int32_t fileCount;
    const char* fileList;          // into scriptText; null until FILE LIST
    int32_t brandCount;
    const char* brandList;         // into scriptText; null until BRAND LIST
    const char* cursor;            // where the next run starts
};

// The record's texts are the destinations of these commands' fields.
static_assert(sizeof(DisplayString) == kDisplayStringRecordSize, "the packer sizes STRING ids by it");
static_assert(sizeof(FontSlot) == kFontSlotRecordSize, "the packer sizes FONT ids by it");
static_assert(sizeof(InstallContext::companyName) - 1 == fieldCapacity("COMPANY NAME", 0));
static_assert(sizeof(InstallContext::productName) - 1 == fieldCapacity("PRODUCT NAME", 0));
static_assert(sizeof(InstallContext::productVersion) - 1 == fieldCapacity("PRODUCT VERSION", 0));
static_assert(sizeof(InstallContext::pendingCaption) - 1 == fieldCapacity("TEXT", 0));
static_assert(sizeof(InstallContext::pendingCaption) - 1 == fieldCapacity("INSTALL PATH", 0));
static_assert(sizeof(InstallContext::listServerAddress) - 1 == fieldCapacity("LISTSERVER", 1));
static_assert(sizeof(InstallContext::listServerListName) - 1 == fieldCapacity("LISTSERVER", 2));
static_assert(sizeof(InstallContext::registryPath) - 1 == fieldCapacity("REGISTRY PATH", 0));
static_assert(sizeof(InstallContext::installDir) - 2 == fieldCapacity("INSTALL DIR", 0),
              "room for the backslash INSTALL DIR appends");
static_assert(sizeof(InstallContext::uninstallName) - 1 == fieldCapacity("UNINSTALL NAME", 0));
static_assert(sizeof(InstallContext::updateUrl) - 1 == fieldCapacity("UPDATE URL", 0));
static_assert(sizeof(DisplayString::faceName) - 1 == fieldCapacity("STRING", 1));
static_assert(sizeof(DisplayString::text) - 1 >= fieldCapacity("STRING", 8));
static_assert(sizeof(FontSlot::name) - 1 >= fieldCapacity("FONT", 1));

// Creates the record with the entry's bytes (through ffsFileSize and
// ffsReadFile, so with no archive open the file system is read) and stores
// it in *holder. 0 when the entry is missing or unreadable.
int scriptLoad(InstallContext** holder, const char* entryName);
// Runs from context->cursor. 1: paused at BREAK or reached the end (the
// summary is logged and the window, when there is one, gets WM_DESTROY).
// 0: stopped on an unknown or failed command; the cursor stays on its 0x16.
int scriptRun(InstallContext* context, HWND window);
// Removes the fonts the script added, frees what the record owns and the
// record, and sets *holder to null.
int scriptRelease(InstallContext** holder);
