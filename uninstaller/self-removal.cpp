// Self-removal.
#include "uninstaller/self-removal.h"

#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "str/str.h"
#include "uninstaller/places.h"
#include "winhelpr/winhelpr.h"

namespace {

constexpr size_t kCommandLineSize = 32768;
constexpr DWORD kWaitForOriginalMs = 30000;

int appendQuoted(char* line, size_t capacity, const char* text) {
    return stringAppend(line, capacity, " \"") && stringAppend(line, capacity, text) &&
           stringAppend(line, capacity, "\"");
}

// Deletes a file that another process may still hold for a moment.
void deleteSoon(const char* path) {
    for (int attempt = 0; attempt < 100 && fileExists(path); ++attempt) {
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileA(path)) break;
        Sleep(100);
    }
    debugPrint(fileExists(path) ? "Unable to remove '%s'\n" : "Removed '%s'\n", path);
}

// Removes a folder that held nothing but the uninstaller and its record:
// their deletion may still be completing (the system lets go of a
// program's file a moment after the program ended), so a folder that is
// not empty yet is tried again for a while. 0 when it stays.
int removeFolderSoon(const char* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (RemoveDirectoryA(path)) {
            debugPrint("Removed folder '%s'\n", path);
            return 1;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 1;
        if (error != ERROR_DIR_NOT_EMPTY && error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
        Sleep(100);
    }
    debugPrint("Unable to remove folder '%s' (%lu)\n", path, static_cast<unsigned long>(GetLastError()));
    return 0;
}

// A folder of its own for the copy: a new folder in the temporary folder
// with a name of 16 random hex digits, created here (never one that
// stood), so that nobody can put or keep a file of theirs where the copy
// goes. The temporary folder's own permissions are the folder's.
int makeCopyFolder(char* folder, size_t capacity) {
    using Random = BOOLEAN(WINAPI*)(void*, ULONG);
    auto random = reinterpret_cast<Random>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("advapi32.dll"), "SystemFunction036")));
    char temp[kFolderPathSize];
    if (!random || !getTempDir(temp)) return 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint32_t bits[2];
        if (!random(bits, sizeof bits)) return 0;
        stringFormat(folder, capacity, "%s~uninst-%08lX%08lX", temp, static_cast<unsigned long>(bits[0]),
                     static_cast<unsigned long>(bits[1]));
        if (CreateDirectoryA(folder, nullptr)) return 1;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    }
    return 0;
}

}  // namespace

int startSelfRemoval(const UninstallRun& run, const char (*folders)[kFolderPathSize], int32_t folderCount) {
    char folder[kFolderPathSize], copy[kFolderPathSize], temp[kFolderPathSize];
    if (!makeCopyFolder(folder, sizeof folder) || !getTempDir(temp)) {
        debugPrint("Unable to make a folder for the uninstaller's copy\n");
        return 0;
    }
    if (!stringCopy(copy, folder) || !stringAppend(copy, "\\uninst.exe") || !CopyFileA(run.programPath, copy, TRUE)) {
        debugPrint("Unable to copy the uninstaller to '%s'\n", folder);
        RemoveDirectoryA(folder);
        return 0;
    }
    static char line[kCommandLineSize];
    line[0] = 0;
    char pid[16];
    stringFormat(pid, sizeof pid, " %lu", static_cast<unsigned long>(GetCurrentProcessId()));
    bool fits = stringAppend(line, "\"") && stringAppend(line, copy) && stringAppend(line, "\" ") &&
                stringAppend(line, kRemoveOriginalSwitch) && stringAppend(line, pid) &&
                appendQuoted(line, sizeof line, run.programPath) && appendQuoted(line, sizeof line, run.recordPath);
    for (int32_t i = 0; fits && i < folderCount; ++i) fits = appendQuoted(line, sizeof line, folders[i]);
    // The copy logs to the same file, after this run's lines.
    if (fits && (debugFlags() & DEBUG_FILE))
        fits = stringAppend(line, " \"-log=") && stringAppend(line, debugLogPath()) &&
               stringAppend(line, "\" -append");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Its current folder is the temporary folder: a current folder inside
    // the installation would keep that folder from being removed.
    if (!fits || !CreateProcessA(copy, line, nullptr, nullptr, FALSE, 0, nullptr, temp, &startup, &process)) {
        debugPrint("Unable to start '%s'\n", copy);
        DeleteFileA(copy);
        RemoveDirectoryA(folder);
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    debugPrint("Started '%s' to remove '%s'\n", copy, run.programPath);
    return 1;
}

int finishSelfRemoval(const char* commandLine) {
    // Arguments: 0 the copy, 1 the switch, 2 the original's process id,
    // 3 its path, 4 its record, 5... the folders.
    char text[kFolderPathSize];
    if (!argumentGet(commandLine, 2, text)) return 1;
    const DWORD pid = static_cast<DWORD>(std::strtoul(text, nullptr, 10));
    if (HANDLE original = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        WaitForSingleObject(original, kWaitForOriginalMs);
        CloseHandle(original);
    }
    for (int index = 3; index <= 4; ++index)
        if (argumentGet(commandLine, index, text) && text[0]) deleteSoon(text);
    // Only empty folders can be removed: whatever came in meanwhile keeps its folder.
    int code = 0;
    for (int index = 5; argumentGet(commandLine, index, text); ++index) {
        if (text[0] == '-') continue;  // the log switches
        if (!removeFolderSoon(text)) code = 1;
    }
    // A running program cannot remove its own file: the copy and the folder
    // made for it go at the next start, the file first.
    char self[kFolderPathSize];
    if (ownProgramPath(self, sizeof self)) {
        if (!MoveFileExA(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
            debugPrint("Unable to schedule the removal of '%s'\n", self);
        char* cut = std::strrchr(self, '\\');
        if (cut) *cut = 0;
        if (cut && !MoveFileExA(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
            debugPrint("Unable to schedule the removal of '%s'\n", self);
    }
    return code;
}
