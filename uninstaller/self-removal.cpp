// Self-removal.
#include "uninstaller/self-removal.h"

#include <cstdlib>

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

}  // namespace

int startSelfRemoval(const UninstallRun& run, const char (*folders)[kFolderPathSize], int32_t folderCount) {
    char copy[kFolderPathSize];
    char name[32];
    stringFormat(name, sizeof name, "~uninst%lu.exe", static_cast<unsigned long>(GetCurrentProcessId()));
    if (!getTempDir(copy) || !stringAppend(copy, name) || !CopyFileA(run.programPath, copy, FALSE)) {
        debugPrint("Unable to copy the uninstaller to the temporary folder\n");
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
    if (!fits || !CreateProcessA(copy, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        debugPrint("Unable to start '%s'\n", copy);
        DeleteFileA(copy);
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
    for (int index = 5; argumentGet(commandLine, index, text); ++index) {
        if (text[0] == '-') continue;  // the log switches
        debugPrint(RemoveDirectoryA(text) ? "Removed folder '%s'\n" : "Unable to remove folder '%s'\n", text);
    }
    char self[kFolderPathSize];
    if (ownProgramPath(self, sizeof self) && !MoveFileExA(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        debugPrint("Unable to schedule the removal of '%s'\n", self);
    return 0;
}
