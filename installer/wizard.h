// The wizard's three modal dialogs: the message page (template 1003), the
// licence agreement (1002) and the installation directory (1001), with the
// text preparation, the disk-space figures and the helpers they share.
//
// Every dialog returns 1 to go on and 0 to leave; the script command that
// showed it returns that value.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "script-format/script-format.h"

struct InstallContext;

enum TextDialogKind : int32_t {
    TextDialogMessage = 0,    // dialog 1003: "Continue" / "Exit Setup"
    TextDialogAgreement = 1,  // dialog 1002: "I Accept" / "I Do Not Accept"
};

constexpr int kCaptionSize = 80;        // text dialog titles: 79 characters
static_assert(kCaptionSize - 1 == kDialogTitleRoom, "the packer warns about longer TEXT captions");
constexpr int kWizardPathSize = 144;    // a confirmed directory: 143 characters
constexpr int kEditPathLimit = 320;     // what the path edit accepts
constexpr int kConfirmTextSize = 224;   // "Install %s into %s?"
constexpr int kFigureSize = 80;         // one space figure
constexpr int kThousandsSize = 32;      // enough for any 64-bit value with commas

// Handed to textDialogProc as its creation data.
struct TextDialogParams {
    char caption[kCaptionSize];
    char* text;
    int32_t textLength;     // the entry's size as the archive reports it
    int32_t editControlId;  // 1013 (message) or 1012 (agreement)
};

// Loads the text entry, prepares it and runs dialog 1003 or 1002 modally.
// 1 for the positive button, 0 for the negative one, Escape, or when the
// text cannot be loaded or the dialog cannot be created.
int showTextDialog(HWND owner, const char* caption, const char* entryName, int32_t kind);
INT_PTR CALLBACK textDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Joins the lines of each paragraph: a printable byte, two control bytes
// and a printable byte become the two printable bytes with one space
// between. Works in place; the text only gets shorter.
int reflowText(char* text);

// Runs dialog 1001 with the context's mainWindow as owner. 1 when the user
// confirmed a directory (stored in installPath), 0 for "Exit Setup".
int showDirectoryDialog(InstallContext* context);

// The directory the page proposes: the "-dir=" switch when given, else the
// earlier installation's "Install Path" under registryPath, else installDir
// below installPath. Up to capacity - 1 characters.
int proposeDestination(const InstallContext* context, char* path, size_t capacity);
// The page's checks of a destination (capacity bytes; a backslash is
// appended when missing): at most 143 characters, a drive that can be
// located, enough free space for installSizeKB, and Yes to "Install %s
// into %s?". Each refusal shows its box. 1 with installPath set; 0 with
// nothing changed.
int acceptDestination(InstallContext* context, char* path, size_t capacity);
// The same checks without the question; nothing is stored.
int checkDestination(const InstallContext* context, char* path, size_t capacity);
// INSTALL of a script whose INSTALL PATH did not choose the destination:
// the "-dir=" switch, when given, through checkDestination into
// installPath. 1 when there is nothing to take or it was taken; 0 (with
// kExitDestinationRefused noted) when refused.
int takeSwitchDestination(InstallContext* context);
// INSTALL PATH of a silent run: the proposal through the same checks,
// their boxes logged. 0 (with kExitDestinationRefused noted) when refused.
int chooseDestinationSilently(InstallContext* context);
INT_PTR CALLBACK directoryDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Appends the sub-directory installDir (ending in a backslash) to path
// (ending in a backslash) without doubling the components the path already
// ends with. ASCII case-insensitive. 0, with path unchanged, when the result
// would not fit in capacity bytes.
int mergeInstallDir(char* path, size_t capacity, const char* installDir);

// Fills the figures 1011, 1012 and 1013 of the directory dialog. 0 when the
// path's drive cannot be queried (the free figures then read "n/a").
int updateSpaceFigures(HWND dialog, const char* path, int32_t requiredKB);

// Free space for the caller on the drive of path (its first three
// characters), in kilobytes. Held in 64 bits, so drives of 2 TiB and more
// are reported as they are. 0 with *kilobytes = 0 when the drive cannot be
// queried.
int queryFreeSpaceKB(int64_t* kilobytes, const char* path);

// Decimal digits with ',' between groups of three from the right; a
// negative value is "-" followed by its grouped magnitude ("-1,234").
int formatThousands(int64_t value, char* out, size_t capacity);
template <size_t N>
inline int formatThousands(int64_t value, char (&out)[N]) {
    return formatThousands(value, out, N);
}

// ---- Helpers of the dialogs, exposed for their tests --------------------

// The text dialogs' title: a caption over 79 characters is cut to 76 and
// ends in "..." so that the cut shows.
int copyCaption(char (&caption)[kCaptionSize], const char* source);

// "Install %s into %s?" in 224 bytes. The path is always given whole; a
// product name that leaves no room for it is shortened and ends in "...".
int formatConfirmation(char (&text)[kConfirmTextSize], const char* productName, const char* path);

// The directory proposed by INSTALL PATH: the drive root of the system
// directory (its first three characters) followed by "Program Files\".
int defaultInstallPath(const char* systemDir, char* out, size_t capacity);

// Bytes to whole kilobytes for the free-space figures.
int64_t kilobytesFromBytes(uint64_t bytes);

// Seam for the disk-space query: with an override set, these functions
// stand for what KERNEL32.DLL exports (a null ex function stands for a
// system without GetDiskFreeSpaceExA). clearDiskFreeSpaceOverride restores
// the system's.
using DiskFreeSpaceExFunction = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
using DiskFreeSpaceFunction = BOOL(WINAPI*)(LPCSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD);
void setDiskFreeSpaceOverride(DiskFreeSpaceExFunction ex, DiskFreeSpaceFunction plain);
void clearDiskFreeSpaceOverride();
