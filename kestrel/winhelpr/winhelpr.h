// Window, dialog, file and shell-folder helpers: window placement, the
// message pump of long commands, progress bars and dialog items, the
// shell's folder browser, the well-known directories, destination macros
// and the one way files and folders are created on disk.
//
// Text buffers are passed with their capacity in bytes (NUL included); the
// array overloads pass it themselves. A text that does not fit makes the
// helper fail with the buffer empty: nothing is written beyond a buffer and
// no cut path is ever handed on. Pointer arguments are checked (a null one
// is a fatal "Pointer is NULL...\n").
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The buffer size destination paths are built in.
constexpr size_t kDestinationSize = 320;

// ---- Owned handles --------------------------------------------------------

// A loaded module owned by its scope: freed when the scope ends.
class LoadedModule {
public:
    explicit LoadedModule(HMODULE module) : module_(module) {}
    ~LoadedModule() {
        if (module_) FreeLibrary(module_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

// A kernel handle owned by its scope (a file, a process): closed when the
// scope ends, or by close(). Null and INVALID_HANDLE_VALUE both hold none.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { close(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    void close() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

// A search of FindFirstFileA owned by its scope: closed when the scope ends.
class FindHandle {
public:
    explicit FindHandle(HANDLE find) : find_(find) {}
    ~FindHandle() {
        if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return find_; }
    bool valid() const { return find_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE find_;
};

// A COM interface pointer owned by its scope: released when the scope
// ends. out() is the pointer variable a creation or query fills.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (pointer_) pointer_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T** out() { return &pointer_; }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }

private:
    T* pointer_ = nullptr;
};

// ---- Destination paths and well-known directories ------------------------

// Turns a script file name into a full path in output. A name beginning
// with "$" and one more character takes that macro's directory:
//   "$0" Program Files on the system drive ("X:\Program Files\")
//   "$1" Windows directory   "$2" system directory   "$3" program's directory
//   "$4" temporary directory "$5" current directory
//   "$" with any other character (or alone): installPath
// and the rest of the name after those two characters. Any other name is
// placed below installPath (which ends in a backslash). Fails with output
// empty when the result does not fit or a directory cannot be had.
int expandDestination(const char* installPath, const char* name, char* output, size_t capacity);
template <size_t N>
inline int expandDestination(const char* installPath, const char* name, char (&output)[N]) {
    return expandDestination(installPath, name, output, N);
}

// The system's answer with backslashes only and one trailing backslash.
// Fails with the buffer empty when the system call fails (a directory that
// is too long, for one) or when the answer and its backslash do not fit.
int getCurrentDir(char* buffer, size_t size);
int getTempDir(char* buffer, size_t size);
int getWindowsDir(char* buffer, size_t size);
int getSystemDir(char* buffer, size_t size);
// The system drive's root followed by "Program Files\" (the "$0" macro):
// the first three characters of the system directory, then the name.
int getProgramFilesDir(char* buffer, size_t size);
// The directory of argument 0 of the process's command line, up to and
// including its last backslash. When argument 0 holds no backslash (a bare
// file name, or a drive letter and colon before the name) it is the
// directory of the running program's file as the system knows it.
int getProgramDir(char* buffer, size_t size);
// Whether an installation by this process is the machine's: the process
// may write the system's list of installed programs under
// HKEY_LOCAL_MACHINE, where the uninstall entry goes (an elevated process).
bool machineWideInstallation();
// The Start menu's Programs folder of an installation: all users' (the
// common Programs folder) when machineWide, else the current user's. No
// final backslash. 0 with an empty buffer when the shell names none or it
// does not fit.
int getProgramsFolder(bool machineWide, char* buffer, size_t size);
template <size_t N> inline int getProgramsFolder(bool machineWide, char (&b)[N]) {
    return getProgramsFolder(machineWide, b, N);
}
template <size_t N> inline int getCurrentDir(char (&b)[N]) { return getCurrentDir(b, N); }
template <size_t N> inline int getTempDir(char (&b)[N]) { return getTempDir(b, N); }
template <size_t N> inline int getWindowsDir(char (&b)[N]) { return getWindowsDir(b, N); }
template <size_t N> inline int getSystemDir(char (&b)[N]) { return getSystemDir(b, N); }
template <size_t N> inline int getProgramFilesDir(char (&b)[N]) { return getProgramFilesDir(b, N); }
template <size_t N> inline int getProgramDir(char (&b)[N]) { return getProgramDir(b, N); }

// Replaces every '/' by '\' in place. Always 1.
int toBackslashes(char* path);

// ---- Window placement ----------------------------------------------------

// Start of a span of size placed centrally on a reference span: start +
// (referenceSize - size) / 2, the half of the non-negative difference
// rounded down, on whichever side it falls.
int centredCoordinate(int start, int referenceSize, int size);
// Centres window on reference (null: the desktop), keeping its size.
int centreWindow(HWND window, HWND reference);
// Moves (and with width and height above 0 resizes) window, keeping its
// z-order; does nothing when x, y lie outside the desktop's rectangle.
int moveWindowOnDesktop(HWND window, int x, int y, int width, int height);

// ---- Message boxes -------------------------------------------------------
// Each program's boxes (their captions, texts and owners) are its own
// (installer/boxes, uninstaller/boxes); what they share is here.

// The seam under every box a program shows: a function with MessageBoxA's
// arguments and result. Tests install one that records the box and answers
// it; the setup program's silent run one that logs it. Null restores
// MessageBoxA. Returns the previous function.
using MessageBoxFunction = int (*)(HWND owner, const char* text, const char* caption, UINT style);
MessageBoxFunction setMessageBoxFunction(MessageBoxFunction box);
// Shows a box through the seam: its answer.
int messageBox(HWND owner, const char* text, const char* caption, UINT style);
// The answer of a user who wants the run to complete, which an unattended
// run takes without a box: Yes to a question, Cancel to Retry or Cancel
// (it does not wait for a file in use), OK to the rest.
int silentAnswer(UINT style);

// ---- Message queue -------------------------------------------------------

// Dispatches the thread's queued messages until the queue is empty or the
// next one is WM_CLOSE or WM_QUIT, which stays queued.
int pumpMessages();

// ---- Progress bars and dialog items --------------------------------------

// Bar position trunc(percent * 10), held to 0..1000.
int progressPosition(double percent);
int setProgressPercent(HWND dialog, int id, double percent);
// Position 0, range 0..1000.
int resetProgressBar(HWND dialog, int id);
// The item's text, at most size bytes with its NUL (empty when it has none).
int getItemText(HWND dialog, int id, char* buffer, int size);
// Sets the text, limits the edit to limit characters, selects all of it.
int setItemTextLimited(HWND dialog, int id, const char* text, int limit);
LRESULT sendItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Shell ---------------------------------------------------------------

// Shows the shell's folder browser titled title, its tree rooted at path
// (empty: the computer's drives), opening on initialSelection. When a folder
// is chosen and turned into a path that fits (capacity bytes), path receives
// it with backslashes and one trailing backslash and the result is nonzero.
// Cancelled, or a folder without a path, or one that does not fit: 0, and
// path keeps its input. COM must be initialised on the thread.
int browseForFolder(HWND owner, const char* title, char* path, size_t capacity,
                    const char* initialSelection);
template <size_t N>
inline int browseForFolder(HWND owner, const char* title, char (&path)[N], const char* initialSelection) {
    return browseForFolder(owner, title, path, N, initialSelection);
}

// Registers every common-control class (the progress bar among them).
void initCommonControls();

// ---- Files ---------------------------------------------------------------

// Writes count bytes to the file at path, creating missing directories
// first. A new file is written under its own name (removed again when the
// write fails); a file that stood at path is replaced through a temporary
// file in the same folder, so that on failure it is unchanged and the
// temporary file is removed. Logs "Unable to create file '%s'\n" (no file
// could be made, or the replacement was refused: a directory, a read-only
// file, a file in use) or "Unable to write to file '%s'\n" (a short write, a
// full disk) and returns 0 on failure.
int writeFileWithDirectories(const char* path, const void* bytes, size_t count);

// The same write in pieces, for a file too large to hold whole:
// fileWriteBegin makes the missing directories and opens the new file (or,
// where a file stands, a temporary file in its folder), fileWritePiece
// appends bytes, fileWriteEnd closes the file and moves a temporary file
// over the destination. Each failure logs the line writeFileWithDirectories
// logs, removes what was written (a file that stood there is unchanged) and
// returns 0; after it no further call is needed. fileWriteAbandon removes
// what was written when the caller gives up (the bytes could not be read).
constexpr size_t kFileWritePathSize = 1024;
struct FileWrite {
    HANDLE file;
    bool replacing;  // written to `temporary`, moved over `path` at the end
    char path[kFileWritePathSize];
    char temporary[kFileWritePathSize];
};
int fileWriteBegin(FileWrite* write, const char* path);
int fileWritePiece(FileWrite* write, const void* bytes, size_t count);
int fileWriteEnd(FileWrite* write);
void fileWriteAbandon(FileWrite* write);
// Creates the directory and every missing ancestor ('\' or '/' separated).
// Always 1: a directory that cannot be made shows up when it is used.
int createDirectoryTree(const char* path);
