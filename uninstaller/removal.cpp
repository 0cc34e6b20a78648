// The removal.
#include "uninstaller/removal.h"

#include <cstring>

#include "core/core.h"
#include "registry/registry.h"
#include "str/str.h"
#include "uninstaller/boxes.h"
#include "uninstaller/places.h"
#include "uninstaller/register.h"
#include "uninstaller/self-removal.h"
#include "winhelpr/winhelpr.h"

namespace {

constexpr int32_t kFolderMaximum = 256;
constexpr size_t kStayedSize = 4096;

// What stayed, for the final box: one line per thing, cut with "..." when
// the box would grow too long.
struct Stayed {
    char text[kStayedSize];
    int32_t count;
    bool inUseLeft;   // scheduled for the next start (silent)
    bool failed;      // something could not be removed for another reason
};

void noteStayed(Stayed* stayed, const char* path, const char* why) {
    ++stayed->count;
    char line[kFolderPathSize + 64];
    stringFormat(line, sizeof line, "\n%s (%s)", path, why);
    debugPrint("Kept '%s': %s\n", path, why);
    if (!stringAppend(stayed->text, line)) {
        const size_t n = std::strlen(stayed->text);
        std::memcpy(stayed->text + n - 4, "\n...", 5);
    }
}

// A delete refused because the file is open or running.
bool inUse(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION; }

enum DeleteResult { DELETE_DONE, DELETE_IN_USE, DELETE_FAILED };

DeleteResult deleteOnce(const char* path) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileA(path)) {
        debugPrint("Removed '%s'\n", path);
        return DELETE_DONE;
    }
    const DWORD error = GetLastError();
    debugPrint("Unable to remove '%s' (%lu)\n", path, static_cast<unsigned long>(error));
    return inUse(error) ? DELETE_IN_USE : DELETE_FAILED;
}

// A file in use: asked about (Retry: 1), or in silent mode left for the
// next start when it can be deleted unread.
int keepInUse(const char* path, bool mayDelay, Stayed* stayed) {
    if (!silentBoxes) {
        if (askRetry(path)) return 1;
        noteStayed(stayed, path, "in use");
        return 0;
    }
    askRetry(path);  // logged only
    if (mayDelay && MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        stayed->inUseLeft = true;
        noteStayed(stayed, path, "in use, removed at the next start");
    } else {
        stayed->failed = true;
        noteStayed(stayed, path, "in use");
    }
    return 0;
}

// Removes the file unless it changed since the installation (checked: its
// size and CRC-32 against the record's); a file in use is asked about.
void removeFile(const char* path, bool checked, uint32_t size, uint32_t crc, Stayed* stayed) {
    for (;;) {
        if (checked) {
            uint32_t nowSize = 0, nowCrc = 0;
            if (!measureFile(path, &nowSize, &nowCrc)) {
                // Held open without sharing: it cannot even be compared.
                if (inUse(GetLastError())) {
                    if (keepInUse(path, false, stayed)) continue;
                    return;
                }
                stayed->failed = true;
                noteStayed(stayed, path, "could not be read");
                return;
            }
            if (nowSize != size || nowCrc != crc) {
                noteStayed(stayed, path, "changed since the installation");
                return;
            }
        }
        const DeleteResult result = deleteOnce(path);
        if (result == DELETE_DONE) return;
        if (result == DELETE_FAILED) {
            stayed->failed = true;
            noteStayed(stayed, path, "could not be removed");
            return;
        }
        if (!keepInUse(path, true, stayed)) return;
    }
}

using UnregisterEntry = HRESULT(__stdcall*)();

void unregisterComponent(const char* path) {
    if (!fileExists(path)) return;
    HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        debugPrint("Error attempting to load '%s' (0x%.8lX)\n", path, static_cast<unsigned long>(GetLastError()));
        return;
    }
    auto entry = reinterpret_cast<UnregisterEntry>(
        reinterpret_cast<void*>(GetProcAddress(library, "DllUnregisterServer")));
    if (!entry) debugPrint("Couldn't get entry point from '%s'\n", path);
    else if (entry() < 0) debugPrint("Failed in executing entry point from '%s'\n", path);
    else debugPrint("Unregistered '%s'\n", path);
    FreeLibrary(library);
}

bool isOwnFile(const UninstallRun& run, const char* path) {
    return samePath(path, run.programPath) || samePath(path, run.recordPath);
}

// Whether the folder holds nothing but the uninstaller, its record and
// folders that the self-removal takes.
bool emptyBut(const UninstallRun& run, const char* folder, char (*later)[kFolderPathSize], int32_t laterCount,
              bool* holdsOwn) {
    char pattern[kFolderPathSize + 4];
    stringCopy(pattern, folder);
    if (pattern[0] && pattern[stringLength(pattern) - 1] != '\\') stringAppend(pattern, "\\");
    const int32_t base = stringLength(pattern);
    stringAppend(pattern, "*");
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        if (!std::strcmp(found.cFileName, ".") || !std::strcmp(found.cFileName, "..")) continue;
        char path[kFolderPathSize + 4];
        pattern[base] = 0;
        stringCopy(path, pattern);
        stringAppend(path, found.cFileName);
        pattern[base] = '*';
        bool own = isOwnFile(run, path);
        for (int32_t i = 0; !own && i < laterCount; ++i) own = samePath(path, later[i]);
        if (own) *holdsOwn = true;
        else empty = false;
    } while (empty && FindNextFileA(find, &found));
    FindClose(find);
    return empty;
}

void addCandidate(char (*folders)[kFolderPathSize], int32_t* count, int32_t maximum, const char* folder) {
    for (int32_t i = 0; i < *count; ++i)
        if (samePath(folders[i], folder)) return;
    if (*count < maximum && stringCopy(folders[*count], kFolderPathSize, folder)) ++*count;
}

void removeFolders(const UninstallRun& run, const InstallRecord& record, const FolderScope& scope, Stayed* stayed,
                   char (*later)[kFolderPathSize], int32_t* laterCount) {
    static char folders[kFolderMaximum][kFolderPathSize];
    const int32_t count = candidateFolders(record, scope, folders, kFolderMaximum);
    static char reported[kFolderMaximum][kFolderPathSize];
    int32_t reportedCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char* folder = folders[i];
        if (folderVerdict(folder, scope) != FOLDER_MAY_GO || !folderExists(folder)) continue;
        bool holdsOwn = false;
        if (emptyBut(run, folder, later, *laterCount, &holdsOwn)) {
            if (holdsOwn) {
                addCandidate(later, laterCount, kFolderMaximum, folder);
            } else if (RemoveDirectoryA(folder)) {
                debugPrint("Removed folder '%s'\n", folder);
            } else {
                debugPrint("Unable to remove folder '%s' (%lu)\n", folder, static_cast<unsigned long>(GetLastError()));
            }
            continue;
        }
        // One line for the deepest folder a user's files keep.
        bool below = false;
        for (int32_t j = 0; !below && j < reportedCount; ++j) below = pathInside(reported[j], folder);
        if (!below) {
            noteStayed(stayed, folder, "folder not empty");
            if (reportedCount < kFolderMaximum) stringCopy(reported[reportedCount++], kFolderPathSize, folder);
        }
    }
}

// A key with neither values nor sub-keys.
bool keyEmpty(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD subKeys = 1, values = 1;
    const bool read = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                       nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read && subKeys == 0 && values == 0;
}

void removeRegistry(const InstallRecord& record) {
    for (int32_t i = 0; i < record.count; ++i) {
        const RecordEntry& e = record.entries[i];
        if (e.kind != RECORD_VALUE) continue;
        HKEY key = nullptr;
        if (RegOpenKeyExA(regRootKey(e.root), e.path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) continue;
        if (RegDeleteValueA(key, e.name) == ERROR_SUCCESS) debugPrint("Removed value '%s' of '%s'\n", e.name, e.path);
        RegCloseKey(key);
    }
    for (int32_t i = 0; i < record.count; ++i) {
        const RecordEntry& e = record.entries[i];
        if (e.kind != RECORD_KEY) continue;
        char path[kRecordPathSize];
        stringCopy(path, e.path);
        // The key, then as many parents as the installation made.
        for (int32_t level = 0; level < e.levels; ++level) {
            if (!keyEmpty(regRootKey(e.root), path) || RegDeleteKeyA(regRootKey(e.root), path) != ERROR_SUCCESS)
                break;
            debugPrint("Removed key '%s'\n", path);
            char* cut = std::strrchr(path, '\\');
            if (!cut) break;
            *cut = 0;
        }
    }
}

int32_t countKind(const InstallRecord& record, char kind) {
    int32_t n = 0;
    for (int32_t i = 0; i < record.count; ++i)
        if (record.entries[i].kind == kind) ++n;
    return n;
}

}  // namespace

int32_t candidateFolders(const InstallRecord& record, const FolderScope& scope, char (*folders)[kFolderPathSize],
                         int32_t maximum) {
    int32_t count = 0;
    for (int32_t i = 0; i < record.count; ++i) {
        const RecordEntry& e = record.entries[i];
        if (e.kind == RECORD_GROUP || e.kind == RECORD_FOLDER) {
            addCandidate(folders, &count, maximum, e.path);
            continue;
        }
        if (e.kind != RECORD_FILE && e.kind != RECORD_SHORTCUT && e.kind != RECORD_COMPONENT) continue;
        // Each folder above the file, as long as it may go.
        char folder[kFolderPathSize];
        if (!stringCopy(folder, e.path)) continue;
        for (char* cut = std::strrchr(folder, '\\'); cut && cut > folder; cut = std::strrchr(folder, '\\')) {
            *cut = 0;
            if (folderVerdict(folder, scope) != FOLDER_MAY_GO) break;
            addCandidate(folders, &count, maximum, folder);
        }
    }
    // Deepest first: a folder's sub-folders, being longer, go before it.
    for (int32_t i = 1; i < count; ++i) {
        for (int32_t j = i; j > 0 && std::strlen(folders[j]) > std::strlen(folders[j - 1]); --j) {
            char swap[kFolderPathSize];
            std::memcpy(swap, folders[j], kFolderPathSize);
            std::memcpy(folders[j], folders[j - 1], kFolderPathSize);
            std::memcpy(folders[j - 1], swap, kFolderPathSize);
        }
    }
    return count;
}

int removeInstallation(UninstallRun* run, HINSTANCE instance) {
    if (!askRemoval(run->settings.companyName, run->settings.productName)) {
        debugPrint("Removal declined\n");
        return kExitFailed;
    }
    InstallRecord record = {};
    bool checked = loadRecord(run->recordPath, &record) != 0;
    if (!checked) {
        debugPrint("No installation record: the files are taken from the script and removed without the change "
                   "check\n");
        if (!collectInstallation(run->script, run->scriptLength, walkPlaces(*run), &record)) return kExitFailed;
        recordAddPath(&record, RECORD_FOLDER, run->location);
    }
    // The scope: the location, the installation's folders and the groups.
    static const char* extra[kFolderMaximum];
    int32_t extraCount = 0;
    char dirFolders[8][kFolderPathSize];
    const int32_t dirCount = installDirFolders(run->location, run->settings.installDir, dirFolders, 8);
    for (int32_t i = 0; i < dirCount; ++i) extra[extraCount++] = dirFolders[i];
    for (int32_t i = 0; i < record.count && extraCount < kFolderMaximum; ++i)
        if (record.entries[i].kind == RECORD_GROUP || record.entries[i].kind == RECORD_FOLDER)
            extra[extraCount++] = record.entries[i].path;
    const char* system[kSystemFolderMaximum];
    for (int32_t i = 0; i < run->systemCount; ++i) system[i] = run->systemFolders[i];
    const FolderScope scope = {run->location, extra, extraCount, system, run->systemCount};

    openProgress(instance);
    const int32_t total = countKind(record, RECORD_COMPONENT) + countKind(record, RECORD_SHORTCUT) +
                          countKind(record, RECORD_FILE) + 1;
    int32_t done = 0;
    static Stayed stayed;
    std::memset(&stayed, 0, sizeof stayed);
    // Components first, while their files are still there.
    static const char kOrder[] = {RECORD_COMPONENT, RECORD_SHORTCUT, RECORD_FILE};
    for (char kind : kOrder) {
        for (int32_t i = 0; i < record.count; ++i) {
            const RecordEntry& e = record.entries[i];
            if (e.kind != kind) continue;
            if (kind == RECORD_COMPONENT) unregisterComponent(e.path);
            else if (fileExists(e.path) && !isOwnFile(*run, e.path))
                removeFile(e.path, checked && kind == RECORD_FILE, e.size, e.crc, &stayed);
            setProgress(++done, total);
        }
    }
    static char later[kFolderMaximum][kFolderPathSize];
    int32_t laterCount = 0;
    removeFolders(*run, record, scope, &stayed, later, &laterCount);
    removeRegistry(record);
    setProgress(total, total);
    closeProgress();
    recordRelease(&record);

    char text[kStayedSize + 2 * kTextSize + 64];
    stringFormat(text, sizeof text, "%s %s was removed.", run->settings.companyName, run->settings.productName);
    if (stayed.count) {
        stringAppend(text, "\n\nThese stayed:");
        stringAppend(text, stayed.text);
    }
    showFinal(text);
    startSelfRemoval(*run, later, laterCount);
    if (stayed.failed) return kExitFailed;
    return stayed.inUseLeft ? kExitRestartNeeded : kExitDone;
}
