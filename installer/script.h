// The installation script: its record, loading, running and release.
//
// "install.dat" is a byte stream of commands. A command is the byte 0x16,
// its keyword, ':' and its fields; a field is a run of bytes >= 0x20 ended
// by the first byte below 0x20 (0x16 between fields, CR after the last,
// then LF). The runner executes commands from the saved cursor until a
// BREAK, a failure or the end of the script.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Widths of the record's texts, terminator included.
constexpr int kTextSize = 160;       // names, captions, paths of the record
constexpr int kFaceNameSize = 80;    // DisplayString::faceName
constexpr int kFontSlotSize = 320;   // one font file name
constexpr int kKeywordSize = 40;     // a keyword, at most 39 characters
constexpr char kCommandStart = 0x16; // starts a command, separates fields
// scriptText holds the script and this many zero bytes behind it: a handler
// that reads more fields than a cut-off last command gives reads empty
// fields there (every field reader moves on by at least one byte per field,
// and no command has more than 9 fields), never bytes outside the block.
constexpr int32_t kScriptTailSize = 32;

// Style and alignment bits of a DisplayString (STRING's flag words).
enum : uint32_t {
    DISPLAY_RIGHT = 0x01,
    DISPLAY_UP = 0x02,
    DISPLAY_CENTERX = 0x04,
    DISPLAY_CENTERY = 0x08,
    DISPLAY_ITALIC = 0x10,
    DISPLAY_BOLD = 0x20,
    DISPLAY_UNDERLINE = 0x40,
};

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
    char* scriptText;              // scriptLength + kScriptTailSize bytes, zeros behind the script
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
