// The transaction's Win32 actions: the journal in the registry, the
// changes made through it, and undoing or committing them.
#include "journal/transaction.h"

#include <windows.h>

#include <cstring>

#include "core/core.h"
#include "registry/registry.h"
#include "str/str.h"
#include "winhelpr/winhelpr.h"

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;
// The keys above every product's journal, made with the first and removed
// with the last.
constexpr const char* kJournalParent = "Software\\Kestrel\\Journal";
constexpr const char* kJournalRoot = "Software\\Kestrel";

struct Transaction {
    bool active;
    HKEY key;                          // the journal's key; null when it runs in memory only
    char keyPath[kJournalPathSize];
    uint32_t next;                     // index of the next entry's value
    JournalLines lines;                // every entry written, in order
    JournalLines folders;              // the folders made, each ending in a separator
    char lastFolder[kJournalPathSize]; // the folder the latest write found made by us
    unsigned counter;                  // numbers the asides and temporary files
};

Transaction transaction;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool sameText(const char* a, const char* b) { return stringEqualNoCase(a, b) != 0; }

// The folder part of path, its separator included; "" when it has none.
void folderOf(const char* path, char (&folder)[kJournalPathSize]) {
    stringCopy(folder, path);
    int32_t end = stringLength(folder);
    while (end > 0 && !isSeparator(folder[end - 1])) --end;
    folder[end] = 0;
}

bool fileThere(const char* path) {
    const DWORD a = GetFileAttributesA(path);
    return a != kNoAttributes && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// ---- The journal --------------------------------------------------------

void deleteKeyIfEmpty(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD subKeys = 0, values = 0;
    const bool empty = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                        nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subKeys == 0 && values == 0;
    RegCloseKey(key);
    if (empty) RegDeleteKeyA(root, path);
}

// The journal's key and, when empty, the two above it that it made. The
// key goes with its values in one step (it has no sub-keys): a kill leaves
// the whole journal or none.
void deleteJournal(const char* keyPath) {
    const LONG result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        debugPrint("Unable to delete the journal '%s' (0x%.8X)\n", keyPath, static_cast<unsigned>(result));
    deleteKeyIfEmpty(HKEY_LOCAL_MACHINE, kJournalParent);
    deleteKeyIfEmpty(HKEY_LOCAL_MACHINE, kJournalRoot);
}

int writeLine(const char* line) {
    if (!journalLinesAdd(&transaction.lines, line)) {
        debugPrint("Journal entry not kept '%s'\n", line);
        return 0;
    }
    if (!transaction.key) return 1;
    char name[12];
    journalValueName(transaction.next, name);
    const LONG result = RegSetValueExA(transaction.key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(line),
                                       static_cast<DWORD>(std::strlen(line) + 1));
    if (result != ERROR_SUCCESS) {
        debugPrint("Unable to write the journal (0x%.8X)\n", static_cast<unsigned>(result));
        return 0;
    }
    ++transaction.next;
    return 1;
}

// Writes the entry before its change; 0 when the entry cannot even be
// formed (a text too long): the change must then not be made.
int journal(const JournalEntry& entry) {
    if (!transaction.active) return 1;
    char line[kJournalLineSize];
    if (!journalFormatEntry(entry, line, sizeof line)) {
        debugPrint("Journal entry too long for '%s'\n", entry.path);
        return 0;
    }
    writeLine(line);
    return 1;
}

int journalPath(char kind, const char* path, const char* other = "") {
    static JournalEntry entry;  // large: kept off the stack of every file write
    entry.kind = kind;
    entry.root = 0;
    entry.type = -1;
    entry.dataSize = 0;
    if (!stringCopy(entry.path, path) || !stringCopy(entry.other, other)) {
        debugPrint("Journal entry too long for '%s'\n", path);
        return 0;
    }
    return journal(entry);
}

// A name beside path for its aside or a temporary copy; 0 when too long.
int besideName(const char* path, const char* what, char (&name)[kJournalPathSize]) {
    const int n = stringFormat(name, sizeof name, "%s.~kst%lx-%u%s", path,
                               static_cast<unsigned long>(GetCurrentProcessId()), transaction.counter++, what);
    return n > 0 && static_cast<size_t>(n) < sizeof name;
}

// ---- Undoing and committing ---------------------------------------------

struct UndoState {
    TransactionReport* report;
    bool removalFollows;
    bool committing;
    const char* const* keep;
    int32_t keepCount;
    bool earlierStep;  // committing: the second step, the earlier installation
};

void reportFailure(UndoState* state, const char* what, const char* path) {
    debugPrint("Rollback: %s '%s'\n", what, path);
    if (!state->report) return;
    ++state->report->failures;
    char line[kJournalPathSize + 64];
    stringFormat(line, sizeof line, "%s (%s)\n", path, what);
    const int32_t used = stringLength(state->report->text);
    if (static_cast<size_t>(used) + std::strlen(line) < sizeof state->report->text)
        stringAppend(state->report->text, sizeof state->report->text, line);
}

bool removeFile(const char* path) {
    if (!fileThere(path)) return true;
    if (DeleteFileA(path)) return true;
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path) != FALSE;
}

// The files in a folder the installation made are its own: it journals
// none of them (nothing of before can be there), and they go with the
// folder. Plain files only, a link as a link: a folder in it that the
// journal does not name stays with what it holds, and so does the folder.
void removeFilesMadeIn(const char* folder, UndoState* state) {
    char pattern[kJournalPathSize + 4];
    if (stringFormat(pattern, sizeof pattern, "%s\\*", folder) >= static_cast<int>(sizeof pattern)) return;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char path[kJournalPathSize];
        if (stringFormat(path, sizeof path, "%s\\%s", folder, found.cFileName) >= static_cast<int>(sizeof path))
            continue;
        if (!removeFile(path)) reportFailure(state, "could not be removed", path);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

void unregisterComponent(const char* path) {
    if (!fileThere(path)) return;
    HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return;
    using Entry = HRESULT(WINAPI*)();
    Entry entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(library, "DllUnregisterServer")));
    if (entry) entry();
    FreeLibrary(library);
}

void removeTemporary(const char* path, UndoState* state) {
    for (int32_t i = 0; i < state->keepCount; ++i)
        if (sameText(state->keep[i], path)) return;
    if (!fileThere(path)) return;
    RemoveFontResourceA(path);
    if (!removeFile(path)) debugPrint("Unable to remove the temporary file '%s'\n", path);
}

void undoValue(const JournalEntry& e, UndoState* state) {
    HKEY key = nullptr;
    const HKEY root = regRootKey(e.root);
    if (e.type < 0) {
        if (RegOpenKeyExA(root, e.path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
        const LONG result = RegDeleteValueA(key, e.other);
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) reportFailure(state, "value not removed", e.path);
    } else {
        if (RegCreateKeyExA(root, e.path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            reportFailure(state, "value not put back", e.path);
            return;
        }
        if (RegSetValueExA(key, e.other, 0, static_cast<DWORD>(e.type), e.data, e.dataSize) != ERROR_SUCCESS)
            reportFailure(state, "value not put back", e.path);
    }
    RegCloseKey(key);
}

void removeAllValues(const JournalEntry& e) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(regRootKey(e.root), e.path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    char name[kJournalPathSize];
    for (;;) {
        DWORD size = sizeof name;
        if (RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (RegDeleteValueA(key, name) != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
}

// A program that a killed installation started may still be at work on
// what the entries before it name: its file can be opened for writing once
// no process runs it (30 s at most). (A running program's file may still
// be opened for reading, also alone.)
void waitUntilEnded(const char* path) {
    for (int i = 0; i < 300; ++i) {
        HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return;
        if (i == 0) debugPrint("Waiting for '%s' to end\n", path);
        Sleep(100);
    }
    debugPrint("'%s' still runs\n", path);
}

void undoEntry(const JournalEntry& e, UndoState* state) {
    switch (e.kind) {
    case JOURNAL_NEW_FILE:
        if (!removeFile(e.path)) reportFailure(state, "could not be removed", e.path);
        break;
    case JOURNAL_ASIDE:
    case JOURNAL_COPIED:
        if (!fileThere(e.other)) break;
        if (MoveFileExA(e.other, e.path, MOVEFILE_REPLACE_EXISTING)) break;
        if (state->removalFollows && removeFile(e.other)) {
            debugPrint("Rollback: '%s' in use, its earlier version dropped\n", e.path);
            break;
        }
        reportFailure(state, "could not be put back", e.path);
        break;
    case JOURNAL_FOLDER: {
        const DWORD a = GetFileAttributesA(e.path);
        if (a == kNoAttributes || !(a & FILE_ATTRIBUTE_DIRECTORY)) break;
        removeFilesMadeIn(e.path, state);
        if (!RemoveDirectoryA(e.path)) reportFailure(state, "folder not empty", e.path);
        break;
    }
    case JOURNAL_KEY:
        deleteKeyIfEmpty(regRootKey(e.root), e.path);
        break;
    case JOURNAL_VALUE:
        undoValue(e, state);
        break;
    case JOURNAL_KEY_VALUES:
        removeAllValues(e);
        break;
    case JOURNAL_COMPONENT:
        unregisterComponent(e.path);
        break;
    case JOURNAL_TEMPORARY:
        removeTemporary(e.path, state);
        break;
    case JOURNAL_RUN:
        waitUntilEnded(e.path);
        break;
    default:
        break;
    }
}

// The arguments of the earlier installation's removal, quoted.
// The removal logs after this run's lines when this run logs to a file.
int earlierArguments(const char* program, const char* earlier, const char* digest, char* line, size_t capacity) {
    const int n = stringFormat(line, capacity, "\"%s\" %s \"%s\" %s", program, kEarlierRemovalSwitch, earlier, digest);
    if (n <= 0 || static_cast<size_t>(n) >= capacity) return 0;
    if (!(debugFlags() & DEBUG_FILE)) return 1;
    return stringAppend(line, capacity, " \"-log=") && stringAppend(line, capacity, debugLogPath()) &&
           stringAppend(line, capacity, "\" -append");
}

// The default removal of an earlier installation: the new uninstaller,
// started and waited for (a killed run's may still be at it: it is let end
// first). 10 minutes at most: a removal that takes longer goes on alone.
int startEarlierRemoval(const char* program, const char* earlier, const char* digest) {
    char line[4 * kJournalPathSize];
    if (!earlierArguments(program, earlier, digest, line, sizeof line)) return 0;
    if (GetFileAttributesA(program) == kNoAttributes) {
        debugPrint("Unable to remove the earlier installation: '%s' is not there\n", program);
        return 0;
    }
    waitUntilEnded(program);
    char folder[MAX_PATH];
    // Its current folder: none inside an installation it removes.
    if (!GetTempPathA(sizeof folder, folder)) folder[0] = 0;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program, line, nullptr, nullptr, FALSE, 0, nullptr, folder[0] ? folder : nullptr, &startup,
                        &process)) {
        debugPrint("Unable to start '%s' (0x%.8X)\n", program, static_cast<unsigned>(GetLastError()));
        return 0;
    }
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, 600000);
    DWORD code = 0;
    if (waited == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (waited != WAIT_OBJECT_0) {
        debugPrint("The removal of the earlier installation '%s' goes on alone\n", earlier);
        return 0;
    }
    debugPrint("The earlier installation '%s' removed (exit code %lu)\n", earlier, static_cast<unsigned long>(code));
    return 1;
}

EarlierRemoval earlierRemoval = startEarlierRemoval;

void commitEntry(const JournalEntry& e, UndoState* state) {
    if (e.kind == JOURNAL_ASIDE || e.kind == JOURNAL_COPIED) {
        if (!removeFile(e.other)) debugPrint("Unable to remove '%s'\n", e.other);
    } else if (e.kind == JOURNAL_TEMPORARY) {
        removeTemporary(e.path, state);
    }
}

// The commit's second step, once the asides are gone: the earlier
// installation in another folder.
void commitEarlier(const JournalEntry& e) {
    if (e.kind != JOURNAL_EARLIER) return;
    char digest[kJournalDigestSize + 1];
    std::memcpy(digest, e.data, kJournalDigestSize);
    digest[kJournalDigestSize] = 0;
    debugPrint("Removing the earlier installation '%s' with '%s'\n", e.other, e.path);
    earlierRemoval(e.path, e.other, digest);
}

int visitLine(const char* line, void* raw) {
    UndoState* state = static_cast<UndoState*>(raw);
    static JournalEntry entry;
    if (journalIsHeader(line)) return 1;
    if (!journalParseEntry(line, &entry)) {
        debugPrint("Journal entry not understood '%s'\n", line);
        return 1;
    }
    if (state->earlierStep) commitEarlier(entry);
    else if (state->committing) commitEntry(entry, state);
    else undoEntry(entry, state);
    return 1;
}

// Whether the lines hold a Commit entry (the last one, when it is there).
bool committed(const JournalLines* lines) {
    bool found = false;
    journalLinesReverse(
        lines,
        [](const char* line, void* state) {
            *static_cast<bool*>(state) = std::strcmp(line, "Commit") == 0;
            return 0;
        },
        &found);
    return found;
}

void finish(const JournalLines* lines, UndoState* state) {
    journalLinesReverse(lines, visitLine, state);
    if (!state->committing) return;
    state->earlierStep = true;
    journalLinesReverse(lines, visitLine, state);
    state->earlierStep = false;
}

void endTransaction() {
    if (transaction.key) RegCloseKey(transaction.key);
    transaction.key = nullptr;
    deleteJournal(transaction.keyPath);
    journalLinesRelease(&transaction.lines);
    journalLinesRelease(&transaction.folders);
    transaction.active = false;
    transaction.next = 0;
    transaction.lastFolder[0] = 0;
}

// A fatal report ends the process with the transaction open: it is rolled
// back on the way out.
void rollBackAtExit() {
    if (!transaction.active) return;
    debugPrint("The installation ends unfinished: rolling it back\n");
    transactionRollback(nullptr);
}

// ---- Folders and files --------------------------------------------------

bool folderMade(const char* folder) {
    if (!folder[0]) return false;
    if (transaction.lastFolder[0] && sameText(transaction.lastFolder, folder)) return true;
    bool found = false;
    struct Search {
        const char* folder;
        bool* found;
    } search = {folder, &found};
    journalLinesReverse(
        &transaction.folders,
        [](const char* line, void* raw) {
            Search* s = static_cast<Search*>(raw);
            if (!sameText(line, s->folder)) return 1;
            *s->found = true;
            return 0;
        },
        &search);
    if (found) stringCopy(transaction.lastFolder, folder);
    return found;
}

// Where path's root ends ("C:\", "\\server\share\"): index of the first
// character after it.
int32_t rootLength(const char* path) {
    if (path[0] && path[1] == ':') return isSeparator(path[2]) ? 3 : 2;
    if (isSeparator(path[0]) && isSeparator(path[1])) {
        int32_t i = 2, parts = 0;
        for (; path[i]; ++i)
            if (isSeparator(path[i]) && ++parts == 2) return i + 1;
        return i;
    }
    return isSeparator(path[0]) ? 1 : 0;
}

bool writeAndClose(HANDLE file, const void* bytes, size_t count) {
    DWORD written = 0;
    const bool wrote = count == 0 || (WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) &&
                                      written == count);
    const bool closed = CloseHandle(file) != FALSE;
    return wrote && closed;
}

HANDLE createFile(const char* path, DWORD disposition) {
    return CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A file that stands at path may be replaced: not read-only, not a folder,
// not held by a process that shares no writing.
bool replaceable(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == kNoAttributes) return true;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

enum class Standing { None, File, Refused };

// What stands at path, its folders made when they were missing; *ours when
// the folder was made by this transaction, so no file of before can be
// there.
Standing standingAt(const char* path, bool* ours) {
    char folder[kJournalPathSize];
    folderOf(path, folder);
    *ours = folderMade(folder);
    if (*ours) return Standing::None;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != kNoAttributes)
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? Standing::Refused : Standing::File;
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND && folder[0]) {
        if (!transactionMakeFolders(folder)) return Standing::Refused;
        *ours = folderMade(folder);
    }
    return Standing::None;
}

// Copies the file at path aside, journaled: N for the copy while it is
// made, C once it is whole.
int copyAside(const char* path) {
    char aside[kJournalPathSize];
    if (!besideName(path, "", aside) || !journalPath(JOURNAL_NEW_FILE, aside)) return 0;
    if (!CopyFileA(path, aside, TRUE)) {
        debugPrint("Unable to copy '%s' aside (0x%.8X)\n", path, static_cast<unsigned>(GetLastError()));
        DeleteFileA(aside);
        return 0;
    }
    return journalPath(JOURNAL_COPIED, path, aside);
}

}  // namespace

namespace {

// The journal's entries (without the header) into lines; false when it is
// not a journal of this version.
bool readJournal(HKEY key, JournalLines* lines) {
    static char line[kJournalLineSize + 1];
    for (uint32_t i = 0;; ++i) {
        char name[12];
        journalValueName(i, name);
        DWORD type = 0, size = kJournalLineSize;
        const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(line), &size);
        if (result == ERROR_FILE_NOT_FOUND) return true;
        if (result != ERROR_SUCCESS || type != REG_SZ || size == 0 || line[size - 1] != 0 ||
            (i == 0 && !journalIsHeader(line)))
            return false;
        if (i > 0) journalLinesAdd(lines, line);
    }
}

}  // namespace

void transactionFoldersMade(const char* company, const char* product, void (*visit)(const char* folder, void* state),
                            void* state) {
    char keyPath[kJournalPathSize];
    HKEY key = nullptr;
    if (!journalKeyPath(company, product, keyPath, sizeof keyPath) ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    JournalLines lines = {};
    if (readJournal(key, &lines)) {
        struct Visit {
            void (*visit)(const char*, void*);
            void* state;
        } v = {visit, state};
        journalLinesReverse(
            &lines,
            [](const char* line, void* raw) {
                static JournalEntry entry;
                if (journalParseEntry(line, &entry) && entry.kind == JOURNAL_FOLDER) {
                    Visit* v = static_cast<Visit*>(raw);
                    v->visit(entry.path, v->state);
                }
                return 1;
            },
            &v);
    }
    journalLinesRelease(&lines);
    RegCloseKey(key);
}

// ---- The product's mutexes -------------------------------------------------

namespace {

// "Kestrel <what> <company> <product>"; a backslash would name a namespace.
void mutexName(const char* what, const char* company, const char* product, char (&name)[kJournalPathSize]) {
    if (stringFormat(name, sizeof name, "Kestrel %s %s %s", what, company, product) >= static_cast<int>(sizeof name))
        name[sizeof name - 1] = 0;
    for (char* p = name; *p; ++p)
        if (*p == '\\') *p = '/';
}

}  // namespace

int transactionClaimProduct(const char* company, const char* product) {
    static HANDLE mutex = nullptr;
    if (mutex) return 1;
    char name[kJournalPathSize];
    mutexName("setup", company, product, name);
    HANDLE handle = CreateMutexA(nullptr, TRUE, name);
    const DWORD error = GetLastError();
    if (!handle) {
        debugPrint("Unable to make the mutex '%s' (0x%.8X)\n", name, static_cast<unsigned>(error));
        return 1;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        // Held by a running process, or left by one that ended (abandoned).
        const DWORD wait = WaitForSingleObject(handle, 0);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
            CloseHandle(handle);
            debugPrint("Another setup program of '%s %s' is running\n", company, product);
            return 0;
        }
    }
    mutex = handle;
    return 1;
}

// ---- Recovery -------------------------------------------------------------

int transactionRecover(const char* company, const char* product, const char* const* keepTemporary,
                       int32_t keepCount, bool removalFollows, TransactionReport* report) {
    char keyPath[kJournalPathSize];
    if (!journalKeyPath(company, product, keyPath, sizeof keyPath)) return 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        // A run killed between deleting its journal and the keys above it
        // left those empty.
        deleteKeyIfEmpty(HKEY_LOCAL_MACHINE, kJournalParent);
        deleteKeyIfEmpty(HKEY_LOCAL_MACHINE, kJournalRoot);
        return 1;
    }
    JournalLines lines = {};
    const bool understood = readJournal(key, &lines);
    RegCloseKey(key);
    if (!understood) {
        // Another version's journal, or one changed by hand: left as it is.
        debugPrint("The journal '%s' is not understood: left as it is\n", keyPath);
        journalLinesRelease(&lines);
        return 1;
    }
    UndoState state = {report, removalFollows, committed(&lines), keepTemporary, keepCount, false};
    debugPrint("An unfinished installation of '%s %s' was found (%d entries): %s\n", company, product, lines.count,
               state.committing ? "finishing its commit" : "rolling it back");
    const int32_t failuresBefore = report ? report->failures : 0;
    finish(&lines, &state);
    journalLinesRelease(&lines);
    deleteJournal(keyPath);
    const bool whole = !report || report->failures == failuresBefore;
    debugPrint(whole ? "The unfinished installation was undone\n" : "The unfinished installation was undone in part\n");
    return whole ? 1 : 0;
}

// ---- The transaction -------------------------------------------------------

int transactionBegin(const char* company, const char* product) {
    if (transaction.active) return 1;
    transaction = Transaction{};
    transaction.active = true;
    if (!journalKeyPath(company, product, transaction.keyPath, sizeof transaction.keyPath))
        debugPrint("Journal key too long: the transaction runs in memory only\n");
    else if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, transaction.keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &transaction.key, nullptr) != ERROR_SUCCESS) {
        transaction.key = nullptr;
        debugPrint("Unable to make the journal '%s': the transaction runs in memory only\n", transaction.keyPath);
    }
    char header[64];
    journalFormatHeader(header, sizeof header);
    writeLine(header);
    setFatalHook(rollBackAtExit);
    debugPrint("Transaction begun, journal '%s'\n", transaction.keyPath);
    return 1;
}

int transactionActive() { return transaction.active ? 1 : 0; }

int transactionMakeFolders(const char* path) {
    if (!transaction.active) return createDirectoryTree(path);
    char work[kJournalPathSize];
    if (!stringCopy(work, path)) {
        debugPrint("Unable to create folder '%s'\n", path);
        return 0;
    }
    const int32_t length = stringLength(work);
    for (int32_t i = rootLength(work); i <= length; ++i) {
        if (i < length && !isSeparator(work[i])) continue;
        if (i > 0 && isSeparator(work[i - 1])) continue;
        const char kept = work[i];
        work[i] = 0;
        const DWORD attributes = GetFileAttributesA(work);
        if (attributes == kNoAttributes) {
            if (!journalPath(JOURNAL_FOLDER, work)) return 0;
            if (!CreateDirectoryA(work, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                debugPrint("Unable to create folder '%s' (0x%.8X)\n", work, static_cast<unsigned>(GetLastError()));
                return 0;
            }
            if (transaction.active) {
                char folder[kJournalPathSize];
                stringFormat(folder, sizeof folder, "%s\\", work);
                journalLinesAdd(&transaction.folders, folder);
            }
        }
        work[i] = kept;
    }
    return 1;
}

int transactionWriteFile(const char* path, const void* bytes, size_t count) {
    if (!transaction.active) return writeFileWithDirectories(path, bytes, count);
    bool ours = false;
    const Standing standing = standingAt(path, &ours);
    if (standing == Standing::Refused) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    if (standing == Standing::None) {
        // In a folder this installation made the folder's entry undoes it.
        if (!ours && !journalPath(JOURNAL_NEW_FILE, path)) return 0;
        HANDLE file = createFile(path, CREATE_NEW);
        // In a folder this installation made, a file there is its own, from
        // a first try that failed further on.
        if (file == INVALID_HANDLE_VALUE && ours && GetLastError() == ERROR_FILE_EXISTS)
            file = createFile(path, CREATE_ALWAYS);
        if (file == INVALID_HANDLE_VALUE) {
            debugPrint("Unable to create file '%s'\n", path);
            return 0;
        }
        if (writeAndClose(file, bytes, count)) return 1;
        DeleteFileA(path);
        debugPrint("Unable to write to file '%s'\n", path);
        return 0;
    }
    // A file stands there: set aside (renamed, on the same volume) until
    // the commit, and the new one written under the name.
    char aside[kJournalPathSize];
    if (!replaceable(path) || !besideName(path, "", aside) || !journalPath(JOURNAL_ASIDE, path, aside) ||
        !MoveFileA(path, aside)) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    HANDLE file = createFile(path, CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE && writeAndClose(file, bytes, count)) return 1;
    if (file != INVALID_HANDLE_VALUE) DeleteFileA(path);
    // A failed write leaves the earlier file as it was.
    MoveFileA(aside, path);
    debugPrint(file == INVALID_HANDLE_VALUE ? "Unable to create file '%s'\n" : "Unable to write to file '%s'\n", path);
    return 0;
}

int transactionWriteFileWhole(const char* path, const void* bytes, size_t count) {
    if (!transaction.active) return writeFileWithDirectories(path, bytes, count);
    bool ours = false;
    const Standing standing = standingAt(path, &ours);
    if (standing == Standing::Refused || (standing == Standing::File && !replaceable(path))) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    if (standing == Standing::File && !copyAside(path)) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    char temporary[kJournalPathSize];
    if (!besideName(path, "new", temporary) || (!ours && !journalPath(JOURNAL_NEW_FILE, temporary))) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    HANDLE file = createFile(temporary, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    if (!writeAndClose(file, bytes, count)) {
        DeleteFileA(temporary);
        debugPrint("Unable to write to file '%s'\n", path);
        return 0;
    }
    if ((standing == Standing::None && !ours && !journalPath(JOURNAL_NEW_FILE, path)) ||
        !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temporary);
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    return 1;
}

int transactionSetAside(const char* path) {
    if (!transaction.active) return 1;
    bool ours = false;
    const Standing standing = standingAt(path, &ours);
    if (standing == Standing::Refused) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    if (standing == Standing::None) {
        // In a folder this installation made, a file there is its own (a
        // first try's): it goes, so that the writer makes a new file; the
        // folder's entry undoes it.
        if (ours) DeleteFileA(path);
        return ours || journalPath(JOURNAL_NEW_FILE, path);
    }
    char aside[kJournalPathSize];
    if (!replaceable(path) || !besideName(path, "", aside) || !journalPath(JOURNAL_ASIDE, path, aside) ||
        !MoveFileA(path, aside)) {
        debugPrint("Unable to create file '%s'\n", path);
        return 0;
    }
    return 1;
}

int transactionPrepareFile(const char* path) {
    if (!transaction.active) {
        char folder[kJournalPathSize];
        folderOf(path, folder);
        if (folder[0]) createDirectoryTree(folder);
        return 1;
    }
    bool ours = false;
    const Standing standing = standingAt(path, &ours);
    if (standing == Standing::Refused) return 0;
    if (standing == Standing::File) return copyAside(path);
    return ours || journalPath(JOURNAL_NEW_FILE, path);
}

namespace {

// Journals a K entry for each level of key that does not exist yet, the
// highest first.
int noteMissingLevels(int32_t root, const char* key) {
    char work[kJournalPathSize];
    if (!stringCopy(work, key)) return 0;
    const int32_t length = stringLength(work);
    static JournalEntry entry;
    for (int32_t i = 1; i <= length; ++i) {
        if (i < length && work[i] != '\\') continue;
        const char kept = work[i];
        work[i] = 0;
        HKEY probe = nullptr;
        if (RegOpenKeyExA(regRootKey(root), work, 0, KEY_READ, &probe) == ERROR_SUCCESS) {
            RegCloseKey(probe);
        } else {
            entry = JournalEntry{};
            entry.kind = JOURNAL_KEY;
            entry.root = root;
            stringCopy(entry.path, work);
            if (!journal(entry)) return 0;
        }
        work[i] = kept;
    }
    return 1;
}

// A V entry with the value's present type and data (or none).
int keepValue(HKEY key, int32_t root, const char* keyPath, const char* name) {
    static JournalEntry entry;
    entry = JournalEntry{};
    entry.kind = JOURNAL_VALUE;
    entry.root = root;
    if (!stringCopy(entry.path, keyPath) || !stringCopy(entry.other, name)) return 0;
    DWORD type = 0, size = kJournalDataSize;
    const LONG result = key ? RegQueryValueExA(key, name, nullptr, &type, entry.data, &size) : ERROR_FILE_NOT_FOUND;
    if (result == ERROR_FILE_NOT_FOUND) {
        entry.type = -1;
    } else if (result == ERROR_SUCCESS) {
        entry.type = static_cast<int32_t>(type);
        entry.dataSize = size;
    } else {
        debugPrint("The value '%s' of '%s' is too large to keep\n", name, keyPath);
        return 0;
    }
    return journal(entry);
}

}  // namespace

int transactionMakeKey(int32_t root, const char* keyPath) {
    if (!noteMissingLevels(root, keyPath)) return 0;
    HKEY key = nullptr;
    if (RegCreateKeyExA(regRootKey(root), keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 0;
    RegCloseKey(key);
    return 1;
}

int transactionSetString(int32_t root, const char* keyPath, const char* name, const char* text) {
    if (!noteMissingLevels(root, keyPath)) return 0;
    HKEY key = nullptr;
    if (RegCreateKeyExA(regRootKey(root), keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        debugPrint("Unable to create key '%s'\n", keyPath);
        return 0;
    }
    int ok = keepValue(key, root, keyPath, name);
    if (ok)
        ok = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

int transactionKeepKey(int32_t root, const char* keyPath) {
    HKEY key = nullptr;
    int ok = 1;
    // A missing key: its levels are noted, and the values the other
    // program writes into it are removed before the key is.
    if (RegOpenKeyExA(regRootKey(root), keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        ok = noteMissingLevels(root, keyPath);
        key = nullptr;
    }
    char name[kJournalPathSize];
    for (DWORD i = 0; key; ++i) {
        DWORD size = sizeof name;
        if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (!keepValue(key, root, keyPath, name)) ok = 0;
    }
    if (key) RegCloseKey(key);
    static JournalEntry entry;
    entry = JournalEntry{};
    entry.kind = JOURNAL_KEY_VALUES;
    entry.root = root;
    stringCopy(entry.path, keyPath);
    return journal(entry) && ok;
}

int transactionNoteComponent(const char* path) { return journalPath(JOURNAL_COMPONENT, path); }

int transactionNoteTemporary(const char* path) { return journalPath(JOURNAL_TEMPORARY, path); }

int transactionNoteRun(const char* path) { return journalPath(JOURNAL_RUN, path); }

int transactionNoteEarlier(const char* program, const char* earlierUninstaller, const char* digest) {
    static JournalEntry entry;
    entry = JournalEntry{};
    entry.kind = JOURNAL_EARLIER;
    entry.type = -1;
    if (!stringCopy(entry.path, program) || !stringCopy(entry.other, earlierUninstaller) ||
        std::strlen(digest) != kJournalDigestSize)
        return 0;
    std::memcpy(entry.data, digest, kJournalDigestSize);
    entry.dataSize = kJournalDigestSize;
    return journal(entry);
}

void transactionSetEarlierRemoval(EarlierRemoval removal) {
    earlierRemoval = removal ? removal : startEarlierRemoval;
}

int transactionCommit() {
    if (!transaction.active) return 1;
    writeLine("Commit");
    UndoState state = {nullptr, false, true, nullptr, 0, false};
    finish(&transaction.lines, &state);
    debugPrint("Transaction committed (%d entries)\n", transaction.lines.count);
    endTransaction();
    return 1;
}

int transactionRollback(TransactionReport* report) {
    if (!transaction.active) return 1;
    UndoState state = {report, false, false, nullptr, 0, false};
    const int32_t before = report ? report->failures : 0;
    debugPrint("Rolling back the installation (%d entries)\n", transaction.lines.count);
    // The journal stays until everything is undone: a kill now is
    // recovered by the next start.
    finish(&transaction.lines, &state);
    endTransaction();
    return !report || report->failures == before ? 1 : 0;
}
