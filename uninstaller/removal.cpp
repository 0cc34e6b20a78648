// The removal.
#include "uninstaller/removal.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstring>

#include "core/core.h"
#include "registry/registry.h"
#include "str/str.h"
#include "uninstaller/boxes.h"
#include "uninstaller/places.h"
#include "uninstaller/register.h"
#include "uninstaller/scope.h"
#include "uninstaller/self-removal.h"
#include "winhelpr/system-dlls.h"
#include "winhelpr/winhelpr.h"

namespace {

constexpr int32_t kFolderMaximum = 256;
constexpr size_t kStayedSize = 4096;
constexpr uint32_t kShortcutLimit = 1 << 20;

// What stayed, for the final box: one line per thing, cut with "..." when
// the box would grow too long.
struct Stayed {
    char text[kStayedSize];
    int32_t count;
    bool inUseLeft;   // scheduled for the next start (silent)
    bool failed;      // something could not be removed for another reason
};

// One removal: the script's own list of what its installation leaves, the
// record the uninstall entry vouches for (empty when there is none), and
// the places the scope is measured against.
struct Removal {
    UninstallRun* run;
    InstallRecord script;
    InstallRecord record;
    bool vouched;
    ScopeFolder location;
    ScopeFolder programs;
    Stayed stayed;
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

void outOfScope(const char* what, const char* path) {
    debugPrint("Out of the installation's scope, kept: %s '%s'\n", what, path);
}

// A delete refused because the file is open or running.
bool inUse(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION; }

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

bool isOwnFile(const UninstallRun& run, const char* path) {
    return samePath(path, run.programPath) || samePath(path, run.recordPath);
}

bool scriptNames(const Removal& r, char kind, const char* path) {
    RecordEntry e = {};
    e.kind = kind;
    return stringCopy(e.path, path) && recordFind(&r.script, e) >= 0;
}

// Whether the open file is the recorded path inside the scope: inside the
// location, or a destination the script itself names.
bool fileInScope(const Removal& r, HANDLE file, const char* path) {
    return handleInside(file, path, r.location) || (scriptNames(r, RECORD_FILE, path) && handleIsPath(file, path));
}

// Removes a recorded file when it lies in the scope and still has its
// recorded size and CRC-32: checked, measured and deleted through one
// handle. A file in use is asked about.
void removeFile(Removal* r, const RecordEntry& e) {
    Stayed* stayed = &r->stayed;
    if (!isFullPath(e.path)) return outOfScope("file", e.path);
    for (;;) {
        DWORD error = 0;
        OwnedHandle file(openForRemoval(e.path, false, &error));
        if (!file.valid()) {
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
            // Held open without sharing: it cannot even be compared.
            if (inUse(error)) {
                if (keepInUse(e.path, false, stayed)) continue;
                return;
            }
            stayed->failed = true;
            return noteStayed(stayed, e.path, "could not be read");
        }
        if (!fileInScope(*r, file.get(), e.path)) return outOfScope("file", e.path);
        uint32_t size = 0, crc = 0;
        if (!measureHandle(file.get(), &size, &crc)) {
            stayed->failed = true;
            return noteStayed(stayed, e.path, "could not be read");
        }
        if (size != e.size || crc != e.crc) return noteStayed(stayed, e.path, "changed since the installation");
        const bool deleted = deleteByHandle(file.get()) != 0;
        error = GetLastError();
        file.close();  // before a retry asks or waits
        if (deleted) {
            debugPrint("Removed '%s'\n", e.path);
            return;
        }
        debugPrint("Unable to remove '%s' (%lu)\n", e.path, static_cast<unsigned long>(error));
        if (!inUse(error)) {
            stayed->failed = true;
            return noteStayed(stayed, e.path, "could not be removed");
        }
        if (!keepInUse(e.path, true, stayed)) return;
    }
}

// The target of a shortcut file's bytes, as the shell reads it.
int shortcutTarget(const uint8_t* bytes, uint32_t size, char* target, size_t capacity) {
    target[0] = 0;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    if (!memory) return 0;
    void* p = GlobalLock(memory);
    if (p) std::memcpy(p, bytes, size);
    GlobalUnlock(memory);
    ComPtr<IStream> stream;  // owns the memory from here on
    if (!p || FAILED(SYSTEM_FUNCTION(DLL_OLE32, CreateStreamOnHGlobal)(memory, TRUE, stream.out()))) {
        GlobalFree(memory);
        return 0;
    }
    ComPtr<IShellLinkA> link;
    ComPtr<IPersistStream> persist;
    char path[MAX_PATH] = {};
    const bool ok = SUCCEEDED(SYSTEM_FUNCTION(DLL_OLE32, CoCreateInstance)(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                                           IID_IShellLinkA,
                                                                           reinterpret_cast<void**>(link.out()))) &&
                    SUCCEEDED(link->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(persist.out()))) &&
                    SUCCEEDED(persist->Load(stream.get())) && link->GetPath(path, MAX_PATH, nullptr, 0) == S_OK &&
                    path[0];
    return ok && fullLongPath(path, target, capacity);
}

// Removes a shortcut of the script's program groups that is a shortcut
// file still pointing into the installation.
void removeShortcut(Removal* r, const RecordEntry& e) {
    bool named = scriptNames(*r, RECORD_SHORTCUT, e.path);
    for (int32_t i = 0; !named && i < r->script.count; ++i)
        named = r->script.entries[i].kind == RECORD_GROUP && pathInside(e.path, r->script.entries[i].path) &&
                !samePath(e.path, r->script.entries[i].path);
    if (!named || !isFullPath(e.path)) return outOfScope("shortcut", e.path);
    DWORD error = 0;
    OwnedHandle file(openForRemoval(e.path, false, &error));
    if (!file.valid()) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        r->stayed.failed = true;
        return noteStayed(&r->stayed, e.path, "could not be read");
    }
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    char target[kFolderPathSize];
    const bool inside = handleInside(file.get(), e.path, r->programs) &&
                        readHandle(file.get(), kShortcutLimit, &bytes, &size) &&
                        shortcutTarget(bytes, size, target, sizeof target) && pathInside(target, r->location.path);
    if (bytes) MEMORY_FREE(&bytes, static_cast<int32_t>(size) + 1);
    if (!inside) {
        debugPrint("Not a shortcut into the installation, kept: '%s'\n", e.path);
        return;
    }
    const bool deleted = deleteByHandle(file.get()) != 0;
    file.close();
    if (deleted) {
        debugPrint("Removed '%s'\n", e.path);
    } else {
        r->stayed.failed = true;
        noteStayed(&r->stayed, e.path, "could not be removed");
    }
}

using UnregisterEntry = HRESULT(__stdcall*)();

// A component the script's OLE command names, inside the location, whose
// file the vouched record holds unchanged: loaded by its full path while
// the checked handle keeps it from being replaced.
void unregisterComponent(Removal* r, const RecordEntry& e) {
    if (!isFullPath(e.path) || !pathInside(e.path, r->location.path)) return outOfScope("component", e.path);
    RecordEntry file = {};
    file.kind = RECORD_FILE;
    stringCopy(file.path, e.path);
    const int32_t at = r->vouched ? recordFind(&r->record, file) : -1;
    DWORD error = 0;
    const OwnedHandle held(openForRemoval(e.path, false, &error));
    if (!held.valid()) return;
    uint32_t size = 0, crc = 0;
    const bool verified = at >= 0 && handleInside(held.get(), e.path, r->location) &&
                          measureHandle(held.get(), &size, &crc) && size == r->record.entries[at].size &&
                          crc == r->record.entries[at].crc;
    if (!verified) return noteStayed(&r->stayed, e.path, "not unregistered: not verified");
    const LoadedModule library(
        LoadLibraryExA(e.path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!library.get()) {
        debugPrint("Error attempting to load '%s' (0x%.8lX)\n", e.path, static_cast<unsigned long>(GetLastError()));
        return;
    }
    auto entry =
        reinterpret_cast<UnregisterEntry>(reinterpret_cast<void*>(GetProcAddress(library.get(), "DllUnregisterServer")));
    if (!entry) debugPrint("Couldn't get entry point from '%s'\n", e.path);
    else if (entry() < 0) debugPrint("Failed in executing entry point from '%s'\n", e.path);
    else debugPrint("Unregistered '%s'\n", e.path);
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
    const FindHandle find(FindFirstFileA(pattern, &found));
    if (!find.valid()) return true;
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
    } while (empty && FindNextFileA(find.get(), &found));
    return empty;
}

void addCandidate(char (*folders)[kFolderPathSize], int32_t* count, int32_t maximum, const char* folder) {
    for (int32_t i = 0; i < *count; ++i)
        if (samePath(folders[i], folder)) return;
    if (*count < maximum && stringCopy(folders[*count], kFolderPathSize, folder)) ++*count;
}

// The folders a removal may try, deepest first: every folder above an
// entry, as long as the folder rule lets it go, and the scope's own.
int32_t candidateFolders(const InstallRecord& record, const FolderScope& scope, char (*folders)[kFolderPathSize],
                         int32_t maximum, int32_t count) {
    for (int32_t i = 0; i < record.count; ++i) {
        const RecordEntry& e = record.entries[i];
        if (e.kind != RECORD_FILE && e.kind != RECORD_SHORTCUT && e.kind != RECORD_COMPONENT) continue;
        char folder[kFolderPathSize];
        if (!stringCopy(folder, e.path)) continue;
        for (char* cut = std::strrchr(folder, '\\'); cut && cut > folder; cut = std::strrchr(folder, '\\')) {
            *cut = 0;
            if (folderVerdict(folder, scope) != FOLDER_MAY_GO) break;
            addCandidate(folders, &count, maximum, folder);
        }
    }
    return count;
}

void sortDeepestFirst(char (*folders)[kFolderPathSize], int32_t count) {
    // A folder's sub-folders, being longer, go before it.
    for (int32_t i = 1; i < count; ++i) {
        for (int32_t j = i; j > 0 && std::strlen(folders[j]) > std::strlen(folders[j - 1]); --j) {
            char swap[kFolderPathSize];
            std::memcpy(swap, folders[j], kFolderPathSize);
            std::memcpy(folders[j], folders[j - 1], kFolderPathSize);
            std::memcpy(folders[j - 1], swap, kFolderPathSize);
        }
    }
}

// An empty folder of the scope, removed through a handle that shows it is
// the folder the path names (no link on its way out of the scope).
enum FolderResult { FOLDER_REMOVED, FOLDER_KEPT, FOLDER_FAILED };

FolderResult removeFolder(const Removal& r, const char* folder, bool exact) {
    DWORD error = 0;
    HANDLE handle = openForRemoval(folder, true, &error);
    if (handle == INVALID_HANDLE_VALUE) return FOLDER_FAILED;
    const bool inside = exact ? handleIsPath(handle, folder) : handleInside(handle, folder, r.location);
    const bool removed = inside && deleteByHandle(handle);
    if (!removed) error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    if (!inside) outOfScope("folder", folder);
    return removed ? FOLDER_REMOVED : inside ? FOLDER_FAILED : FOLDER_KEPT;
}

void removeFolders(Removal* r, const FolderScope& scope, char (*later)[kFolderPathSize], int32_t* laterCount) {
    static char folders[kFolderMaximum][kFolderPathSize];
    int32_t count = candidateFolders(r->script, scope, folders, kFolderMaximum, 0);
    if (r->vouched) count = candidateFolders(r->record, scope, folders, kFolderMaximum, count);
    addCandidate(folders, &count, kFolderMaximum, r->run->location);
    for (int32_t i = 0; i < scope.extraCount; ++i) addCandidate(folders, &count, kFolderMaximum, scope.extra[i]);
    sortDeepestFirst(folders, count);
    static char reported[kFolderMaximum][kFolderPathSize];
    int32_t reportedCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char* folder = folders[i];
        if (folderVerdict(folder, scope) != FOLDER_MAY_GO || !folderExists(folder)) continue;
        bool holdsOwn = false;
        if (emptyBut(*r->run, folder, later, *laterCount, &holdsOwn)) {
            const bool exact = !pathInside(folder, r->run->location);
            if (holdsOwn) {
                addCandidate(later, laterCount, kFolderMaximum, folder);
                continue;
            }
            const FolderResult result = removeFolder(*r, folder, exact);
            if (result == FOLDER_REMOVED) {
                debugPrint("Removed folder '%s'\n", folder);
            } else if (result == FOLDER_FAILED) {
                debugPrint("Unable to remove folder '%s' (%lu)\n", folder, static_cast<unsigned long>(GetLastError()));
                r->stayed.failed = true;
                noteStayed(&r->stayed, folder, "could not be removed");
            }
            continue;
        }
        // One line for the deepest folder a user's files keep.
        bool below = false;
        for (int32_t j = 0; !below && j < reportedCount; ++j) below = pathInside(reported[j], folder);
        if (!below) {
            noteStayed(&r->stayed, folder, "folder not empty");
            if (reportedCount < kFolderMaximum) stringCopy(reported[reportedCount++], kFolderPathSize, folder);
        }
    }
}

// A key with neither values nor sub-keys.
bool keyEmpty(HKEY root, const char* path) {
    RegKey key;
    if (!key.open(root, path, KEY_READ)) return false;
    DWORD subKeys = 1, values = 1;
    const bool read = RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                       nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    return read && subKeys == 0 && values == 0;
}

// The registry as the script writes it (the record's keys and values are
// never taken): every value, then every key that is then empty and as
// many of its parents as its levels allow while they are empty.
void removeRegistry(const InstallRecord& script) {
    for (int32_t i = 0; i < script.count; ++i) {
        const RecordEntry& e = script.entries[i];
        if (e.kind != RECORD_VALUE) continue;
        RegKey key;
        if (!key.open(regRootKey(e.root), e.path, KEY_SET_VALUE)) continue;
        if (RegDeleteValueA(key.get(), e.name) == ERROR_SUCCESS) debugPrint("Removed value '%s' of '%s'\n", e.name, e.path);
    }
    for (int32_t i = 0; i < script.count; ++i) {
        const RecordEntry& e = script.entries[i];
        if (e.kind != RECORD_KEY) continue;
        char path[kRecordPathSize];
        stringCopy(path, e.path);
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

// The walk's findings, the values "-InstReg" adds to the uninstall entry,
// and the installation's folders.
int collectScript(Removal* r) {
    UninstallRun* run = r->run;
    if (!collectInstallation(run->script, run->scriptLength, walkPlaces(*run), &r->script)) return 0;
    char key[kRecordPathSize];
    if (uninstallKeyPath(run->settings, key, sizeof key)) {
        recordAddKey(&r->script, RegRootLocalMachine, key, 1);
        for (int32_t i = 0; i < kEntryValueCount; ++i)
            recordAddValue(&r->script, RegRootLocalMachine, key, kEntryValues[i]);
        recordAddValue(&r->script, RegRootLocalMachine, key, kRecordDigestValue);
    }
    return 1;
}

int32_t countKind(const InstallRecord& record, char kind) {
    int32_t n = 0;
    for (int32_t i = 0; i < record.count; ++i)
        if (record.entries[i].kind == kind) ++n;
    return n;
}

// The folders that may go besides the location's: INSTALL DIR's levels
// above it and the script's program groups; and the folders the
// installation made above the location, which a vouched record names
// ("C:\My Apps\" for "C:\My Apps\Tool\").
struct ExtraFolders {
    char installDir[8][kFolderPathSize];
    const char* paths[kFolderMaximum];
    int32_t count;
};

void gatherExtraFolders(const Removal& r, ExtraFolders* extra) {
    const UninstallRun& run = *r.run;
    extra->count = 0;
    const int32_t dirCount = installDirFolders(run.location, run.settings.installDir, extra->installDir, 8);
    for (int32_t i = 0; i < dirCount; ++i) extra->paths[extra->count++] = extra->installDir[i];
    for (int32_t i = 0; i < r.script.count && extra->count < kFolderMaximum; ++i)
        if (r.script.entries[i].kind == RECORD_GROUP) extra->paths[extra->count++] = r.script.entries[i].path;
    for (int32_t i = 0; r.vouched && i < r.record.count && extra->count < kFolderMaximum; ++i) {
        const RecordEntry& e = r.record.entries[i];
        if (e.kind == RECORD_FOLDER && pathInside(run.location, e.path) && !samePath(run.location, e.path))
            extra->paths[extra->count++] = e.path;
    }
}

// The components (first, while their files are still there), the
// shortcuts and the files, with the progress dialog's steps. The number
// of steps, the last one still to come.
int32_t removeEntries(Removal* r) {
    const InstallRecord& files = r->vouched ? r->record : r->script;
    const int32_t total = countKind(r->script, RECORD_COMPONENT) + countKind(r->script, RECORD_SHORTCUT) +
                          countKind(r->record, RECORD_SHORTCUT) + countKind(files, RECORD_FILE) + 1;
    int32_t done = 0;
    for (int32_t i = 0; i < r->script.count; ++i) {
        if (r->script.entries[i].kind != RECORD_COMPONENT) continue;
        unregisterComponent(r, r->script.entries[i]);
        setProgress(++done, total);
    }
    const InstallRecord* shortcutLists[] = {&r->script, &r->record};
    for (const InstallRecord* list : shortcutLists) {
        for (int32_t i = 0; i < list->count; ++i) {
            if (list->entries[i].kind != RECORD_SHORTCUT) continue;
            removeShortcut(r, list->entries[i]);
            setProgress(++done, total);
        }
    }
    for (int32_t i = 0; i < files.count; ++i) {
        const RecordEntry& e = files.entries[i];
        if (e.kind != RECORD_FILE) continue;
        if (isOwnFile(*r->run, e.path)) continue;
        if (r->vouched) removeFile(r, e);
        else if (fileExists(e.path)) noteStayed(&r->stayed, e.path, "not verified");
        setProgress(++done, total);
    }
    return total;
}

// The last box: what was removed, what stayed and why.
void showOutcome(const Removal& r, RecordTrust trust) {
    const UninstallRun& run = *r.run;
    char text[kStayedSize + 2 * kTextSize + 160];
    stringFormat(text, sizeof text, "%s %s was removed.", run.settings.companyName, run.settings.productName);
    if (!r.vouched && trust != RECORD_MISSING)
        stringAppend(text, "\n\nThe installation record is damaged or was changed: no file it could not vouch for "
                           "was removed.");
    if (r.stayed.count) {
        stringAppend(text, "\n\nThese stayed:");
        stringAppend(text, r.stayed.text);
    }
    showFinal(text);
}

}  // namespace

int removeInstallation(UninstallRun* run, HINSTANCE instance) {
    if (!askRemoval(run->settings.companyName, run->settings.productName)) {
        debugPrint("Removal declined\n");
        return kExitFailed;
    }
    // A current folder inside the installation (the uninstaller started
    // from there) would keep that folder from being removed.
    char temp[kFolderPathSize];
    if (getTempDir(temp)) SetCurrentDirectoryA(temp);
    static Removal removal;
    std::memset(&removal, 0, sizeof removal);
    Removal* r = &removal;
    r->run = run;
    if (!collectScript(r)) return kExitFailed;
    const RecordTrust trust = loadVouchedRecord(*run, &r->record);
    r->vouched = trust == RECORD_VOUCHED;
    if (!r->vouched)
        debugPrint("No vouched installation record: no file is removed that cannot be checked against it\n");
    scopeFolderOf(run->location, &r->location);
    scopeFolderOf(run->programsFolder, &r->programs);
    debugPrint("Scope '%s' (found as '%s')\n", r->location.path, r->location.final);

    static ExtraFolders extra;
    gatherExtraFolders(*r, &extra);
    const char* system[kSystemFolderMaximum];
    for (int32_t i = 0; i < run->systemCount; ++i) system[i] = run->systemFolders[i];
    const FolderScope scope = {run->location, extra.paths, extra.count, system, run->systemCount};

    openProgress(instance);
    const int32_t total = removeEntries(r);
    static char later[kFolderMaximum][kFolderPathSize];
    int32_t laterCount = 0;
    removeFolders(r, scope, later, &laterCount);
    removeRegistry(r->script);
    setProgress(total, total);
    closeProgress();
    recordRelease(&r->script);
    recordRelease(&r->record);
    showOutcome(*r, trust);
    startSelfRemoval(*run, later, laterCount);
    if (r->stayed.failed) return kExitFailed;
    return r->stayed.inUseLeft ? kExitRestartNeeded : kExitDone;
}

// ---- The earlier installation in another folder ----------------------------

namespace {

// What the new installation holds, which the removal of the earlier one
// never touches: its vouched record and its script's list at its location.
struct NewInstallation {
    const UninstallRun* run;
    InstallRecord record;
    InstallRecord script;
};

bool heldByNew(const NewInstallation& n, char kind, const char* path) {
    if (samePath(path, n.run->programPath) || samePath(path, n.run->recordPath)) return true;
    RecordEntry e = {};
    e.kind = kind;
    if (!stringCopy(e.path, path)) return true;
    return recordFind(&n.record, e) >= 0 || recordFind(&n.script, e) >= 0;
}

// The rest of path below folder (a full path ending in a backslash), or null.
const char* nameBelow(const char* path, const char* folder) {
    const int32_t n = stringLength(folder);
    return n > 0 && stringEqualNoCaseN(path, folder, n) && path[n] ? path + n : nullptr;
}

// A component of the earlier installation that the new one registers again
// (the same name below its location): its unregistration would take the
// new one's registration with it.
bool registeredAgain(const NewInstallation& n, const char* component, const char* earlierLocation) {
    const char* name = nameBelow(component, earlierLocation);
    char path[kFolderPathSize];
    return name && stringFormat(path, sizeof path, "%s%s", n.run->location, name) < static_cast<int>(sizeof path) &&
           heldByNew(n, RECORD_COMPONENT, path);
}

// The installation's location: the deepest folder its record names (the
// others are the folders above it that it made), ending in a backslash.
bool recordLocation(const InstallRecord& record, char (&location)[kFolderPathSize]) {
    location[0] = 0;
    for (int32_t i = 0; i < record.count; ++i) {
        const RecordEntry& e = record.entries[i];
        if (e.kind == RECORD_FOLDER && std::strlen(e.path) > std::strlen(location)) stringCopy(location, e.path);
    }
    const int32_t n = stringLength(location);
    return n > 0 && isFullPath(location) && (location[n - 1] == '\\' || stringAppend(location, "\\"));
}

// Where the earlier record waits while its last folders are removed, so
// that a run killed then still finds it: the temporary folder, named by its
// digest.
bool parkedRecordPath(const char* digest, char (&path)[kFolderPathSize]) {
    char temp[kFolderPathSize];
    return getTempDir(temp) &&
           stringFormat(path, sizeof path, "%s~kst-earlier-%.16s.rec", temp, digest) < static_cast<int>(sizeof path);
}

// Deletes a file of the earlier installation that no record line holds
// (its uninstaller, its record) when it lies inside its location.
void removeInside(Removal* r, const char* path) {
    DWORD error = 0;
    OwnedHandle file(openForRemoval(path, false, &error));
    if (!file.valid()) {
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            r->stayed.failed = true;
            noteStayed(&r->stayed, path, "could not be removed");
        }
        return;
    }
    const bool inside = handleInside(file.get(), path, r->location);
    const bool deleted = inside && deleteByHandle(file.get());
    file.close();
    if (!inside) return outOfScope("file", path);
    if (deleted) {
        debugPrint("Removed '%s'\n", path);
    } else {
        r->stayed.failed = true;
        noteStayed(&r->stayed, path, "could not be removed");
    }
}

void removeEarlierThings(Removal* r, const NewInstallation& n) {
    const char* location = r->run->location;
    for (int32_t i = 0; i < r->record.count; ++i) {
        const RecordEntry& e = r->record.entries[i];
        if (e.kind != RECORD_COMPONENT) continue;
        if (registeredAgain(n, e.path, location))
            debugPrint("Registered again by the new installation, not unregistered: '%s'\n", e.path);
        else
            unregisterComponent(r, e);
    }
    const InstallRecord* shortcutLists[] = {&r->script, &r->record};
    for (const InstallRecord* list : shortcutLists)
        for (int32_t i = 0; i < list->count; ++i) {
            const RecordEntry& e = list->entries[i];
            if (e.kind != RECORD_SHORTCUT) continue;
            if (heldByNew(n, RECORD_SHORTCUT, e.path)) debugPrint("The new installation's, kept: '%s'\n", e.path);
            else removeShortcut(r, e);
        }
    for (int32_t i = 0; i < r->record.count; ++i) {
        const RecordEntry& e = r->record.entries[i];
        if (e.kind != RECORD_FILE) continue;
        if (heldByNew(n, RECORD_FILE, e.path)) debugPrint("The new installation's, kept: '%s'\n", e.path);
        else removeFile(r, e);
    }
}

// The four lists a removal of the earlier installation holds, released.
void releaseLists(NewInstallation* n, Removal* r) {
    recordRelease(&n->record);
    recordRelease(&n->script);
    recordRelease(&r->script);
    recordRelease(&r->record);
}

// The earlier installation's record from `from`, vouched for by digest, and
// the run that installed it (earlier: run's settings with its location,
// uninstaller and record). False, with its message and nothing held, when
// the record is not vouched for or names no location holding the
// uninstaller.
bool loadEarlier(Removal* r, UninstallRun* earlier, const UninstallRun& run, const char* earlierUninstaller,
                 const char* from, const char* recordPath, const char* digest) {
    if (loadRecordWithDigest(from, digest, &r->record) != RECORD_VOUCHED) {
        debugPrint("The earlier installation's record is not vouched for: nothing of it was removed\n");
        recordRelease(&r->record);
        return false;
    }
    *earlier = run;
    r->run = earlier;
    r->vouched = true;
    if (!recordLocation(r->record, earlier->location) || !pathInside(earlierUninstaller, earlier->location) ||
        !stringCopy(earlier->programPath, earlierUninstaller) || !stringCopy(earlier->recordPath, recordPath)) {
        debugPrint("The earlier installation's record names no location holding '%s'\n", earlierUninstaller);
        recordRelease(&r->record);
        return false;
    }
    return true;
}

// The earlier installation's folders: its location, the folders it made
// above it, INSTALL DIR's levels and the script's groups, each by the
// folder rule; those not empty are noted as stayed.
void removeEarlierFolders(Removal* r, const UninstallRun& run, const UninstallRun& earlier) {
    static const char* extra[kFolderMaximum];
    int32_t extraCount = 0;
    static char dirFolders[8][kFolderPathSize];
    const int32_t dirCount = installDirFolders(earlier.location, run.settings.installDir, dirFolders, 8);
    for (int32_t i = 0; i < dirCount; ++i) extra[extraCount++] = dirFolders[i];
    const InstallRecord* lists[] = {&r->script, &r->record};
    for (const InstallRecord* list : lists)
        for (int32_t i = 0; i < list->count && extraCount < kFolderMaximum; ++i) {
            const RecordEntry& e = list->entries[i];
            if (e.kind == RECORD_GROUP || (e.kind == RECORD_FOLDER && !samePath(e.path, earlier.location)))
                extra[extraCount++] = e.path;
        }
    const char* system[kSystemFolderMaximum];
    for (int32_t i = 0; i < run.systemCount; ++i) system[i] = run.systemFolders[i];
    const FolderScope scope = {earlier.location, extra, extraCount, system, run.systemCount};
    static char later[kFolderMaximum][kFolderPathSize];
    int32_t laterCount = 0;
    removeFolders(r, scope, later, &laterCount);
    for (int32_t i = 0; i < laterCount; ++i) noteStayed(&r->stayed, later[i], "folder not empty");
}

}  // namespace

int removeEarlierInstallation(UninstallRun* run, const char* earlierUninstaller, const char* digest) {
    char recordPath[kFolderPathSize], parked[kFolderPathSize];
    if (!isFullPath(earlierUninstaller) || !recordPathOf(earlierUninstaller, recordPath, sizeof recordPath) ||
        !parkedRecordPath(digest, parked) || samePath(earlierUninstaller, run->programPath)) {
        debugPrint("No earlier installation to remove at '%s'\n", earlierUninstaller);
        return kExitFailed;
    }
    // The record, or the copy a run killed while removing the last folders
    // left in the temporary folder.
    const bool recordThere = fileExists(recordPath);
    if (!recordThere && !fileExists(parked)) {
        debugPrint("Nothing is left of the earlier installation '%s'\n", earlierUninstaller);
        return kExitDone;
    }
    static Removal removal;
    std::memset(&removal, 0, sizeof removal);
    Removal* r = &removal;
    static UninstallRun earlier;
    if (!loadEarlier(r, &earlier, *run, earlierUninstaller, recordThere ? recordPath : parked, recordPath, digest))
        return kExitFailed;
    NewInstallation n = {run, {}, {}};
    loadVouchedRecord(*run, &n.record);
    const bool walked = collectInstallation(run->script, run->scriptLength, walkPlaces(*run), &n.script) &&
                        collectInstallation(run->script, run->scriptLength, walkPlaces(earlier), &r->script);
    if (!walked) {
        releaseLists(&n, r);
        return kExitFailed;
    }
    debugPrint("Removing the earlier installation at '%s' (%d entries)\n", earlier.location, r->record.count);
    const bool silentBefore = silentBoxes;
    silentBoxes = true;
    scopeFolderOf(earlier.location, &r->location);
    scopeFolderOf(run->programsFolder, &r->programs);
    removeEarlierThings(r, n);
    removeInside(r, earlierUninstaller);
    // The record last, parked first: its folders can go, and a run killed
    // from here on still finds it.
    if (recordThere) {
        if (CopyFileA(recordPath, parked, FALSE)) removeInside(r, recordPath);
        else debugPrint("Unable to copy the record to '%s': its folder stays\n", parked);
    }
    removeEarlierFolders(r, *run, earlier);
    if (fileExists(parked) && !DeleteFileA(parked)) debugPrint("Unable to remove '%s'\n", parked);
    silentBoxes = silentBefore;
    if (r->stayed.count) debugPrint("Of the earlier installation these stayed:%s\n", r->stayed.text);
    const bool failed = r->stayed.failed;
    releaseLists(&n, r);
    debugPrint("The earlier installation at '%s' was removed\n", earlier.location);
    return failed ? kExitFailed : kExitDone;
}
