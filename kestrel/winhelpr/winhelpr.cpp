// Window, dialog, file and shell-folder helpers. See winhelpr.h.
#include "winhelpr/winhelpr.h"

#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>

#include "core/core.h"
#include "registry/registry.h"
#include "str/str.h"
#include "uninst-image/uninst-image.h"  // the key of the list of installed programs
#include "winhelpr/system-dlls.h"

namespace {

// Room for a working copy of a path: longer than any path the system opens
// through the ANSI calls.
constexpr size_t kWorkPathSize = 1024;

// Empties buffer (when it has room for that) and fails.
int failEmpty(char* buffer, size_t size) {
    if (size > 0) buffer[0] = 0;
    return 0;
}

DWORD dwordSize(size_t size) {
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
}

char* lastSeparator(char* path, bool forwardToo) {
    char* last = nullptr;
    for (char* p = path; *p; ++p)
        if (*p == '\\' || (forwardToo && *p == '/')) last = p;
    return last;
}

// Completes a directory answer of the system: answer is the call's result
// (the length on success, the size needed when the buffer is too small,
// 0 on failure). A failed call is not taken as an empty answer: "\" would
// send every file built on it to the root of the current drive.
int finishDirectory(char* buffer, size_t size, DWORD answer) {
    if (answer == 0 || answer >= size) return failEmpty(buffer, size);
    buffer[answer] = 0;
    toBackslashes(buffer);
    size_t length = static_cast<size_t>(stringLength(buffer));
    if (length > 0 && buffer[length - 1] == '\\') return 1;
    if (length + 2 > size) return failEmpty(buffer, size);
    buffer[length] = '\\';
    buffer[length + 1] = 0;
    return 1;
}

// Keeps path up to and including its last backslash; 0 when it has none.
int cutAfterLastBackslash(char* path) {
    char* last = lastSeparator(path, false);
    if (!last) return 0;
    last[1] = 0;
    return 1;
}

int CALLBACK browseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED) {
        // The browser is a top-level window: its parent is its owner (a
        // browser made without the popup style has no GetParent answer).
        centreWindow(window, GetWindow(window, GW_OWNER));
        const char* selection = reinterpret_cast<const char*>(data);
        // An empty selection would move the browser off its root.
        if (selection && selection[0])
            SendMessageA(window, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(selection));
    }
    return 0;
}

void makeDirectoryTree(char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    char* last = lastSeparator(path, true);
    if (last && last > path) {
        char separator = *last;
        *last = 0;
        makeDirectoryTree(path);
        *last = separator;
    }
    CreateDirectoryA(path, nullptr);
}

}  // namespace

// ---- Destination paths and well-known directories ------------------------

int toBackslashes(char* path) {
    CHECK_POINTER(path);
    for (char* p = path; *p; ++p)
        if (*p == '/') *p = '\\';
    return 1;
}

int getCurrentDir(char* buffer, size_t size) {
    CHECK_POINTER(buffer);
    if (size == 0) return 0;
    buffer[0] = 0;
    return finishDirectory(buffer, size, GetCurrentDirectoryA(dwordSize(size), buffer));
}

int getTempDir(char* buffer, size_t size) {
    CHECK_POINTER(buffer);
    if (size == 0) return 0;
    buffer[0] = 0;
    return finishDirectory(buffer, size, GetTempPathA(dwordSize(size), buffer));
}

int getWindowsDir(char* buffer, size_t size) {
    CHECK_POINTER(buffer);
    if (size == 0) return 0;
    buffer[0] = 0;
    return finishDirectory(buffer, size, GetWindowsDirectoryA(buffer, dwordSize(size)));
}

int getSystemDir(char* buffer, size_t size) {
    CHECK_POINTER(buffer);
    if (size == 0) return 0;
    buffer[0] = 0;
    return finishDirectory(buffer, size, GetSystemDirectoryA(buffer, dwordSize(size)));
}

int getProgramFilesDir(char* buffer, size_t size) {
    CHECK_POINTER(buffer);
    char system[kWorkPathSize];
    if (!getSystemDir(system) || stringLength(system) < 3) return failEmpty(buffer, size);
    system[3] = 0;
    if (!stringAppend(system, "Program Files\\")) return failEmpty(buffer, size);
    if (!stringCopy(buffer, size, system)) return failEmpty(buffer, size);
    return 1;
}

bool machineWideInstallation() {
    RegKey key;
    return key.open(HKEY_LOCAL_MACHINE, kUninstallKeyParent, KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
}

int getProgramsFolder(bool machineWide, char* buffer, size_t size) {
    CHECK_POINTER(buffer);
    char folder[MAX_PATH] = {};
    if (!SYSTEM_FUNCTION(DLL_SHELL32, SHGetSpecialFolderPathA)(nullptr, folder, machineWide ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS, FALSE) ||
        !folder[0])
        return failEmpty(buffer, size);
    const int32_t length = stringLength(folder);
    if (folder[length - 1] == '\\') folder[length - 1] = 0;
    return stringCopy(buffer, size, folder) ? 1 : failEmpty(buffer, size);
}

int getProgramDir(char* buffer, size_t size) {
    CHECK_POINTER(buffer);
    char path[kWorkPathSize];
    int whole = argumentGet(processCommandLine(), 0, path);
    toBackslashes(path);
    if (!whole || !cutAfterLastBackslash(path)) {
        // A bare name (or a cut one) says nothing reliable about where the
        // program lives: ask the system for the running program's file.
        DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
        if (length == 0 || length >= sizeof path) return failEmpty(buffer, size);
        path[length] = 0;
        toBackslashes(path);
        if (!cutAfterLastBackslash(path)) return getCurrentDir(buffer, size);
    }
    if (!stringCopy(buffer, size, path)) return failEmpty(buffer, size);
    return 1;
}

int expandDestination(const char* installPath, const char* name, char* output, size_t capacity) {
    CHECK_POINTER(installPath);
    CHECK_POINTER(name);
    CHECK_POINTER(output);
    if (capacity == 0) return 0;
    output[0] = 0;
    const char* rest = name;
    int ok;
    if (name[0] == '$') {
        // "$" alone counts as its two characters: nothing of the name is left.
        rest = name[1] ? name + 2 : name + 1;
        switch (name[1]) {
        case '0': ok = getProgramFilesDir(output, capacity); break;
        case '1': ok = getWindowsDir(output, capacity); break;
        case '2': ok = getSystemDir(output, capacity); break;
        case '3': ok = getProgramDir(output, capacity); break;
        case '4': ok = getTempDir(output, capacity); break;
        case '5': ok = getCurrentDir(output, capacity); break;
        default: ok = stringCopy(output, capacity, installPath); break;
        }
    } else {
        ok = stringCopy(output, capacity, installPath);
    }
    if (!ok || !stringAppend(output, capacity, rest)) return failEmpty(output, capacity);
    return 1;
}

// ---- Window placement ----------------------------------------------------

int centredCoordinate(int start, int referenceSize, int size) {
    if (referenceSize > size) return start + (referenceSize - size) / 2;
    return start - (size - referenceSize) / 2;
}

int centreWindow(HWND window, HWND reference) {
    RECT own = {0, 0, 0, 0};
    GetWindowRect(window, &own);
    RECT area = {0, 0, 0, 0};
    GetWindowRect(reference ? reference : GetDesktopWindow(), &area);
    int x = centredCoordinate(area.left, area.right - area.left, own.right - own.left);
    int y = centredCoordinate(area.top, area.bottom - area.top, own.bottom - own.top);
    return moveWindowOnDesktop(window, x, y, 0, 0);
}

int moveWindowOnDesktop(HWND window, int x, int y, int width, int height) {
    RECT desktop = {0, 0, 0, 0};
    GetWindowRect(GetDesktopWindow(), &desktop);
    if (x < desktop.left || x > desktop.right || y < desktop.top || y > desktop.bottom) return 1;
    if (width <= 0 || height <= 0)
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
    else
        SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
    return 1;
}

// ---- Message boxes -------------------------------------------------------

namespace {

int systemMessageBox(HWND owner, const char* text, const char* caption, UINT style) {
    return MessageBoxA(owner, text, caption, style);
}

// A process record: the box function of the program, or of a test.
MessageBoxFunction boxFunction = systemMessageBox;

}  // namespace

MessageBoxFunction setMessageBoxFunction(MessageBoxFunction box) {
    const MessageBoxFunction previous = boxFunction;
    boxFunction = box ? box : systemMessageBox;
    return previous;
}

int messageBox(HWND owner, const char* text, const char* caption, UINT style) {
    return boxFunction(owner, text, caption, style);
}

int silentAnswer(UINT style) {
    const UINT buttons = style & MB_TYPEMASK;
    return buttons == MB_YESNO ? IDYES : buttons == MB_RETRYCANCEL ? IDCANCEL : IDOK;
}

// ---- Message queue -------------------------------------------------------

int pumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
        if (message.message == WM_CLOSE || message.message == WM_QUIT) break;
        // Take exactly that kind of message, so that a close request posted
        // in between by another thread is not taken with it. (A filter of
        // 0..0 takes every message; the check after it covers that case.)
        UINT kind = message.message;
        if (!PeekMessageA(&message, nullptr, kind, kind, PM_REMOVE)) continue;
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (message.message == WM_CLOSE) {
            PostMessageA(message.hwnd, WM_CLOSE, message.wParam, message.lParam);
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 1;
}

// ---- Progress bars and dialog items --------------------------------------

int progressPosition(double percent) {
    double position = percent * 10.0;
    if (!(position > 0.0)) return 0;  // also catches a NaN
    if (position >= 1000.0) return 1000;
    return static_cast<int>(position);
}

int setProgressPercent(HWND dialog, int id, double percent) {
    SendDlgItemMessageA(dialog, id, PBM_SETPOS, static_cast<WPARAM>(progressPosition(percent)), 0);
    return 1;
}

int resetProgressBar(HWND dialog, int id) {
    SendDlgItemMessageA(dialog, id, PBM_SETPOS, 0, 0);
    SendDlgItemMessageA(dialog, id, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    return 1;
}

int getItemText(HWND dialog, int id, char* buffer, int size) {
    CHECK_POINTER(buffer);
    if (size <= 0) return 0;
    buffer[0] = 0;
    GetDlgItemTextA(dialog, id, buffer, size);
    buffer[size - 1] = 0;
    return 1;
}

int setItemTextLimited(HWND dialog, int id, const char* text, int limit) {
    CHECK_POINTER(text);
    SetDlgItemTextA(dialog, id, text);
    SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
    SendDlgItemMessageA(dialog, id, EM_SETSEL, 0, -1);
    return 1;
}

LRESULT sendItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendDlgItemMessageA(dialog, id, message, wParam, lParam);
}

// ---- Shell ---------------------------------------------------------------

int browseForFolder(HWND owner, const char* title, char* path, size_t capacity,
                    const char* initialSelection) {
    CHECK_POINTER(title);
    CHECK_POINTER(path);
    CHECK_POINTER(initialSelection);
    ComPtr<IMalloc> allocator;
    if (FAILED(SYSTEM_FUNCTION(DLL_SHELL32, SHGetMalloc)(allocator.out())) || !allocator.get()) return 0;

    // A selection that does not fit is dropped rather than cut: a cut path
    // would open the browser on some other folder.
    char selection[kWorkPathSize];
    if (!stringCopy(selection, initialSelection)) selection[0] = 0;
    size_t length = static_cast<size_t>(stringLength(selection));
    if (length > 0 && selection[length - 1] == '\\') selection[length - 1] = 0;

    LPITEMIDLIST root = nullptr;
    if (capacity > 0 && path[0]) {
        WCHAR wide[MAX_PATH];
        ComPtr<IShellFolder> desktop;
        if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, path, -1, wide, MAX_PATH) > 0 &&
            SUCCEEDED(SYSTEM_FUNCTION(DLL_SHELL32, SHGetDesktopFolder)(desktop.out())) && desktop.get()) {
            ULONG eaten = 0;
            if (FAILED(desktop->ParseDisplayName(owner, nullptr, wide, &eaten, &root, nullptr)))
                root = nullptr;
        }
    }
    if (!root && (FAILED(SYSTEM_FUNCTION(DLL_SHELL32, SHGetSpecialFolderLocation)(owner, CSIDL_DRIVES, &root)) || !root))
        return 0;

    char displayName[MAX_PATH];
    displayName[0] = 0;
    BROWSEINFOA info = {};
    info.hwndOwner = owner;
    info.pidlRoot = root;
    info.pszDisplayName = displayName;
    info.lpszTitle = title;
    info.ulFlags = 0;
    info.lpfn = browseCallback;
    info.lParam = reinterpret_cast<LPARAM>(selection);
    info.iImage = 0;

    int result = 0;
    LPITEMIDLIST chosen = SYSTEM_FUNCTION(DLL_SHELL32, SHBrowseForFolderA)(&info);
    if (chosen) {
        // The shell writes up to MAX_PATH characters: never into the
        // caller's buffer directly.
        char folder[MAX_PATH + 2];
        folder[0] = 0;
        if (SYSTEM_FUNCTION(DLL_SHELL32, SHGetPathFromIDListA)(chosen, folder)) {
            folder[MAX_PATH - 1] = 0;
            toBackslashes(folder);
            size_t folderLength = static_cast<size_t>(stringLength(folder));
            if (folderLength == 0 || folder[folderLength - 1] != '\\') {
                folder[folderLength] = '\\';
                folder[folderLength + 1] = 0;
            }
            if (static_cast<size_t>(stringLength(folder)) < capacity) {
                stringCopy(path, capacity, folder);
                result = 1;
            }
        }
        allocator->Free(chosen);
    }
    allocator->Free(root);
    return result;
}

void initCommonControls() {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = 8;
    controls.dwICC = 0x1FFF;
    SYSTEM_FUNCTION(DLL_COMCTL32, InitCommonControlsEx)(&controls);
}

// ---- Files ---------------------------------------------------------------

int createDirectoryTree(const char* path) {
    CHECK_POINTER(path);
    char work[kWorkPathSize];
    if (!stringCopy(work, path)) return 1;
    makeDirectoryTree(work);
    return 1;
}

namespace {

HANDLE createNewFile(const char* path) {
    return CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether a file at path could be written in place: none stands there, or
// one that may be opened for writing (not read-only, not a folder, not held
// open by a process that shares no writing).
bool replaceable(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// A new file "kst<process>-<n>.tmp" in directory (which ends in a
// separator, or is "."), opened for writing; its path in temporary. One
// system call where a temporary-name call and a second open took two.
HANDLE createTemporaryFile(const char* directory, char (&temporary)[kWorkPathSize]) {
    static unsigned counter = 0;  // process-wide: the names are the process's
    const char* separator = directory[0] && directory[stringLength(directory) - 1] != '\\' &&
                                    directory[stringLength(directory) - 1] != '/'
                                ? "\\"
                                : "";
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (stringFormat(temporary, sizeof temporary, "%s%skst%lx-%x.tmp", directory, separator,
                         static_cast<unsigned long>(GetCurrentProcessId()), counter++) >= int(sizeof temporary))
            break;
        HANDLE file = createNewFile(temporary);
        if (file != INVALID_HANDLE_VALUE) return file;
        // A name in use is tried again with the next number; anything else
        // (a missing folder, no right to write) is the caller's to handle.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    temporary[0] = 0;
    return INVALID_HANDLE_VALUE;
}

}  // namespace

int fileWriteBegin(FileWrite* w, const char* path) {
    CHECK_POINTER(w);
    CHECK_POINTER(path);
    w->file = INVALID_HANDLE_VALUE;
    w->replacing = false;
    w->temporary[0] = 0;
    char directory[kWorkPathSize];
    if (!stringCopy(w->path, path) || !stringCopy(directory, path)) {
        w->path[0] = 0;
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    char* last = lastSeparator(directory, true);
    if (last) last[1] = 0;
    else stringCopy(directory, ".");

    // Where no file stands yet the bytes go straight to their name: nothing
    // can be lost there, and a failed write removes the partial file. A name
    // the system has to look up in the folder costs a scan of it under some
    // file systems, so this is also the fastest way for a fresh installation.
    w->file = createNewFile(path);
    if (w->file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND && last) {
        createDirectoryTree(directory);
        w->file = createNewFile(path);
    }
    if (w->file != INVALID_HANDLE_VALUE) return 1;

    // A file stands there (or the name is refused for another reason):
    // replaced only when it could be written in place. The bytes go to a new
    // file in the same folder first, and that file is moved over the
    // destination only once every byte is written and the file closed: a
    // failed write leaves the earlier file as it was, and no partial file.
    if (!replaceable(path)) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    w->file = createTemporaryFile(directory, w->temporary);
    if (w->file == INVALID_HANDLE_VALUE) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    w->replacing = true;
    return 1;
}

void fileWriteAbandon(FileWrite* w) {
    CHECK_POINTER(w);
    if (w->file != INVALID_HANDLE_VALUE) CloseHandle(w->file);
    w->file = INVALID_HANDLE_VALUE;
    DeleteFileA(w->replacing ? w->temporary : w->path);
}

int fileWritePiece(FileWrite* w, const void* bytes, size_t count) {
    CHECK_POINTER(w);
    if (count > 0) CHECK_POINTER(bytes);
    // In writes of at most 1 GiB: a DWORD counts them.
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const DWORD n = count < (size_t(1) << 30) ? DWORD(count) : DWORD(1) << 30;
        DWORD written = 0;
        if (!WriteFile(w->file, p, n, &written, nullptr) || written != n) {
            fileWriteAbandon(w);
            debugPrint("Unable to write to file '%s'\n", w->path);
            return 0;
        }
        p += n;
        count -= n;
    }
    return 1;
}

int fileWriteEnd(FileWrite* w) {
    CHECK_POINTER(w);
    // A failed close loses bytes as surely as a short write.
    const bool closed = CloseHandle(w->file) != FALSE;
    w->file = INVALID_HANDLE_VALUE;
    if (!closed) {
        fileWriteAbandon(w);
        debugPrint("Unable to write to file '%s'\n", w->path);
        return 0;
    }
    if (w->replacing && !MoveFileExA(w->temporary, w->path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(w->temporary);
        debugPrint("Unable to create file '%s'\n", w->path);
        return 0;
    }
    return 1;
}

int writeFileWithDirectories(const char* path, const void* bytes, size_t count) {
    CHECK_POINTER(path);
    if (count > 0) CHECK_POINTER(bytes);
    FileWrite w;
    return fileWriteBegin(&w, path) && fileWritePiece(&w, bytes, count) && fileWriteEnd(&w);
}
