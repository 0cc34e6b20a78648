// The installation actions: FILE LIST, BRAND LIST, INSTALL (the product's
// files and the uninstaller image), DONE (the uninstall entry and the
// closing box), CREATE GROUP and ADD ITEM (the Start-menu group and its
// shortcuts), EXECUTE, OLE and REGISTER (programs and components run).
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include "core/core.h"
#include "ffs/ffs-ahead.h"
#include "ffs/ffs.h"
#include "brand/brand.h"
#include "installer/background.h"
#include "installer/boxes.h"
#include "installer/install.h"
#include "installer/process.h"
#include "journal/transaction.h"
#include "installer/progress.h"
#include "installer/wizard.h"
#include "registry/registry.h"
#include "script-format/script-format.h"
#include "str/str.h"
#include "uninst-image/scramble-key.h"
#include "uninst-image/uninst-image.h"
#include "winhelpr/system-dlls.h"
#include "winhelpr/winhelpr.h"

// The program's own brand field. ffspack stamps the brand text over it in
// a finished installer; the program only reads it. Not const, so that no
// read of it is folded into the unbranded initializer.
extern "C" {
__attribute__((used)) char brandField[kBrandFieldSize] = KESTREL_UNBRANDED_FIELD;
}

namespace {

// Shortcut files, their targets and working directories.
constexpr int kShortcutPathSize = 260;
// EXECUTE's program and expanded parameters, OLE's component.
constexpr int kRunPathSize = 144;

// A FILE LIST entry (takeListEntry) and a destination path hold at most
// 143 characters.
constexpr int kEntrySize = kListEntrySize;
// The largest entry read whole (its stored and decoded bytes in memory at
// once); larger ones are read in pieces. The same bound as decoding
// ahead's for files made of parts, which it does not put together beyond
// it but lends their blocks to the read in pieces.
constexpr int32_t kWholeEntryMost = kFfsAheadWholeMost;
// DONE's key path, uninstaller command and message.
constexpr int kDoneTextSize = 320;

// Makes sure the key under root is there and opens, creating it when it is
// missing; a key that can be neither opened nor created ends the program.
void ensureKey(int32_t root, const char* path) {
    RegKey key;
    if (regKeyExists(root, path)) {
        if (!regOpenKey(key.out(), root, path)) {
            setLocation("command", __LINE__);
            fatalError("Unable to open key '%s'\n", path);
        }
    } else if (!transactionMakeKey(root, path) || !regOpenKey(key.out(), root, path)) {
        setLocation("command", __LINE__);
        fatalError("Unable to create key '%s'\n", path);
    }
}

void recordInstallPath(const InstallContext* context) {
    if (!context->registryPath[0]) return;
    ensureKey(RegRootCurrentUser, context->registryPath);
    if (!transactionSetString(RegRootCurrentUser, context->registryPath, kInstallPathValue, context->installPath))
        debugPrint("Unable to set Install Path\n");
}

// Whether the BRAND LIST names the entry: found anywhere in the list's
// text, letters compared without regard to case (a name that is part of a
// longer entry counts too).
bool brandListNames(const char* list, const char* archiveName) {
    int32_t length = 0;
    while (static_cast<unsigned char>(list[length]) >= 0x20) ++length;
    // The field as a text of its own, however long it is.
    char* text = static_cast<char*>(MEMORY_ALLOC(length + 1));
    for (int32_t i = 0; i < length; ++i) text[i] = list[i];
    const char* found = nullptr;
    const bool named = stringFindNoCase(text, archiveName, &found) != 0;
    MEMORY_FREE(&text, length + 1);
    return named;
}

void stampWithBrand(uint8_t* bytes, int32_t size, const char* destination) {
    char text[kBrandFieldSize];
    brandFieldText(brandField, text);
    if (stampBrand(bytes, static_cast<size_t>(size), text) == BRAND_NO_ROOM)
        debugPrint("Brand tag too close to the end of '%s', written unstamped\n", destination);
}

int failedWrite(const char* destination) {
    showProgressDialog(false);
    char text[kEntrySize + 32];
    stringFormat(text, sizeof text, "Unable to create file '%s'", destination);
    showProblem(text, nullptr);
    return 0;
}

// Whether a file stands at path that another program holds open so that
// it cannot be written (a running program, an open document).
bool fileInUse(const char* path) {
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return false;
    const OwnedHandle file(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return false;
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Writes a file of the installation through the transaction (whole: never
// cut under its name, for the uninstaller). A file in use is asked about,
// Retry writes again and Cancel fails the command (so the abort question
// follows) without a second box; a silent run answers Cancel. Any other
// failure shows "Unable to create file".
int writeInstalledFile(const char* destination, const void* bytes, size_t size, bool whole = false) {
    while (!(whole ? transactionWriteFileWhole(destination, bytes, size)
                   : transactionWriteFile(destination, bytes, size))) {
        if (!fileInUse(destination)) return failedWrite(destination);
        showProgressDialog(false);
        char text[kEntrySize + 96];
        stringFormat(text, sizeof text, "'%s' is in use by another program. Close it and choose Retry, or Cancel.",
                     destination);
        debugPrint("'%s' is in use\n", destination);
        if (!askRetry(text)) return 0;
        showProgressDialog(true);
    }
    return 1;
}

void updateBar(const InstallContext* context, int32_t kilobytes) {
    if (context->installSizeKB > 0)
        updateProgress(kilobytes / static_cast<double>(context->installSizeKB) * 100.0);
}

// The archive name of a FILE LIST entry: without its destination macro.
const char* archiveNameOf(const char* entry) {
    return entry[0] == '$' && entry[1] ? entry + 2 : entry;
}

// Announces the entries after those already announced to the decoders
// ahead, as far as their budget allows; stops at an entry too long to take
// (INSTALL fails there).
void announceAhead(const InstallContext* context, const char** cursor, int32_t* announced) {
    while (*announced < context->fileCount) {
        const char* p = *cursor;
        char entry[kEntrySize];
        if (!takeListEntry(&p, entry)) {
            *announced = context->fileCount;
            return;
        }
        if (!ffsAheadQueue(archiveNameOf(entry))) return;
        *cursor = p;
        ++*announced;
    }
}

// An entry being read in pieces straight into its file.
struct EntryWrite {
    const InstallContext* context;
    FileWrite file;
    bool branding;
    BrandStream brand;
    char brandText[kBrandFieldSize];
    int32_t size;
    int32_t kbInstalled;
    uint32_t written;
    uint32_t pumpedAt;  // bytes written at the last message pump
    bool halfShown;
    bool writeFailed;
};

// Lets the background and the dialog repaint while a large file is written.
constexpr uint32_t kPumpEvery = 16u << 20;

int writeEntryBytes(void* context, const uint8_t* bytes, size_t length) {
    EntryWrite& w = *static_cast<EntryWrite*>(context);
    if (!fileWritePiece(&w.file, bytes, length)) {
        w.writeFailed = true;
        return 0;
    }
    w.written += uint32_t(length);
    // The bar's second position of the file, as for one read whole: the
    // middle, reached when half of it is written.
    if (!w.halfShown && w.written >= uint32_t(w.size) / 2) {
        w.halfShown = true;
        updateBar(w.context, (w.size >> 11) + w.kbInstalled);
        w.pumpedAt = w.written;
    } else if (w.written - w.pumpedAt >= kPumpEvery) {
        pumpMessages();
        w.pumpedAt = w.written;
    }
    return 1;
}

int takePiece(void* context, const uint8_t* bytes, uint32_t length) {
    EntryWrite& w = *static_cast<EntryWrite*>(context);
    return w.branding ? brandStreamFeed(&w.brand, bytes, length, writeEntryBytes, &w)
                      : writeEntryBytes(&w, bytes, length);
}

// An entry too large to hold whole: decoded a piece at a time into its
// destination (kFfsPieceMemory of tracked memory whatever its size),
// stamped across the pieces. The same log lines, boxes and progress as an
// entry read whole; a file that could not be read whole is removed again.
int installEntryInPieces(const InstallContext* context, const char* entry, const char* archiveName, int32_t size,
                         int32_t* kbInstalled) {
    char destination[kEntrySize];
    if (!expandDestination(context->installPath, entry, destination)) {
        debugPrint("Destination of '%s' too long\n", entry);
        return failedWrite(entry);
    }
    debugPrint("%s to %s\n", entry, destination);
    EntryWrite w{};
    w.context = context;
    w.size = size;
    w.kbInstalled = *kbInstalled;
    w.branding = context->brandList && brandListNames(context->brandList, archiveName);
    if (w.branding) {
        brandFieldText(brandField, w.brandText);
        brandStreamBegin(&w.brand, w.brandText, uint64_t(size));
    }
    if (!transactionSetAside(destination) || !fileWriteBegin(&w.file, destination)) return failedWrite(destination);
    int ok = ffsReadFilePieces(archiveName, size, takePiece, &w);
    if (ok && w.branding) ok = brandStreamEnd(&w.brand, writeEntryBytes, &w);
    if (!ok) {
        if (w.writeFailed) return failedWrite(destination);
        fileWriteAbandon(&w.file);
        debugPrint("Unable to load '%s'\n", archiveName);
        return 0;
    }
    if (w.branding && w.brand.result == BRAND_NO_ROOM)
        debugPrint("Brand tag too close to the end of '%s', written unstamped\n", destination);
    if (!fileWriteEnd(&w.file)) return failedWrite(destination);
    if (!w.halfShown) updateBar(context, (size >> 11) + *kbInstalled);
    *kbInstalled += size >> 10;
    return 1;
}

// One FILE LIST entry: read from the archive (decoded ahead, or now),
// stamped when listed, written. An entry larger than kWholeEntryMost that
// was not decoded ahead goes to its file in pieces.
int installEntry(const InstallContext* context, const char* entry, int32_t* kbInstalled) {
    const char* archiveName = archiveNameOf(entry);
    int32_t size = 0;
    uint8_t* bytes = nullptr;
    const int decodedAhead = ffsAheadTake(archiveName, &bytes, &size);
    if (!decodedAhead && (!ffsFileSize(archiveName, &size) || size < 0)) {
        debugPrint("Unable to get size for '%s'\n", archiveName);
        return 0;
    }
    if (!decodedAhead && size > kWholeEntryMost) return installEntryInPieces(context, entry, archiveName, size, kbInstalled);
    // An empty file still gets a block (the allocator refuses 0 bytes).
    const int32_t blockSize = size > 0 ? size : 1;
    if (!decodedAhead) bytes = static_cast<uint8_t*>(MEMORY_ALLOC(blockSize));
    const auto block = TRACKED_BLOCK_OF(uint8_t, bytes, blockSize);
    if (!decodedAhead && !ffsReadFile(archiveName, bytes, size)) {
        debugPrint("Unable to load '%s'\n", archiveName);
        return 0;
    }
    updateBar(context, (size >> 11) + *kbInstalled);
    char destination[kEntrySize];
    if (!expandDestination(context->installPath, entry, destination)) {
        debugPrint("Destination of '%s' too long\n", entry);
        return failedWrite(entry);
    }
    debugPrint("%s to %s\n", entry, destination);
    if (context->brandList && brandListNames(context->brandList, archiveName))
        stampWithBrand(bytes, size, destination);
    if (!writeInstalledFile(destination, bytes, static_cast<size_t>(size))) return 0;
    *kbInstalled += size >> 10;
    return 1;
}

// The uninstaller image: "uninst.exe", the marker, the scrambled script
// and the trailer, in one buffer written in one piece.
int installUninstaller(const InstallContext* context) {
    const char* name = kUninstallerEntry;
    int32_t size = 0;
    if (!ffsFileSize(name, &size) || size < 0) {
        debugPrint("Unable to get size for '%s'\n", name);
        return 0;
    }
    const uint32_t total = imageSize(static_cast<uint32_t>(size), static_cast<uint32_t>(context->scriptLength),
                                     static_cast<uint32_t>(kMemoryMaximum));
    if (total == 0) {
        debugPrint("Unable to load '%s'\n", name);
        return 0;
    }
    uint8_t* image = static_cast<uint8_t*>(MEMORY_ALLOC(static_cast<int32_t>(total)));
    int result = 0;
    char destination[kEntrySize];
    if (!ffsReadFile(name, image, size)) {
        debugPrint("Unable to load '%s'\n", name);
    } else if (!expandDestination(context->installPath, context->uninstallName, destination)) {
        debugPrint("Destination of '%s' too long\n", context->uninstallName);
        failedWrite(context->uninstallName);
    } else {
        if (context->brandList) stampWithBrand(image, size, destination);
        layOutImage(image, static_cast<uint32_t>(size), context->scriptText,
                    static_cast<uint32_t>(context->scriptLength), kScrambleKey, kScrambleKeySize);
        // Never cut under its name: a killed installation's next step may be
        // to run it.
        result = writeInstalledFile(destination, image, total, true);
    }
    MEMORY_FREE(&image, static_cast<int32_t>(total));
    return result;
}

// The earlier installation of the product as its uninstall entry names it
// before this run changes anything: its uninstaller and its record's
// digest. When this installation takes the entry over with an uninstaller
// elsewhere, the earlier one is removed through that record once this one
// is committed.
struct EarlierInstallation {
    char uninstaller[kDoneTextSize];
    char digest[kJournalDigestSize + 8];
    char newUninstaller[kDoneTextSize];  // this installation's, once it wrote the entry
};
EarlierInstallation earlierInstallation;

bool readEntryText(HKEY key, const char* name, char* text, DWORD capacity) {
    DWORD type = 0, size = capacity - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    text[size] = 0;
    return true;
}

void noteEarlierInstallation(const InstallContext* context) {
    EarlierInstallation& e = earlierInstallation;
    e = EarlierInstallation{};
    char keyPath[kDoneTextSize];
    if (stringFormat(keyPath, sizeof keyPath, kUninstallKeyPathFormat, kUninstallKeyParent, context->companyName,
                     context->productName) >= kDoneTextSize)
        return;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    char command[kDoneTextSize];
    const bool found = readEntryText(key, kUninstallStringValue, command, sizeof command) &&
                       readEntryText(key, kRecordDigestValue, e.digest, sizeof e.digest);
    RegCloseKey(key);
    // The command line's program: the quoted text, or all of it.
    char* program = command;
    char* end = nullptr;
    if (found && command[0] == '"') {
        ++program;
        end = program;
        while (*end && *end != '"') ++end;
    }
    if (!found || stringLength(e.digest) != static_cast<int32_t>(kJournalDigestSize) || (end && *end != '"')) {
        e = EarlierInstallation{};
        return;
    }
    if (end) *end = 0;
    stringCopy(e.uninstaller, program);
    debugPrint("Earlier installation: '%s'\n", e.uninstaller);
}

// The uninstall entry now names this installation's uninstaller.
void tookOverEntry(const char* uninstaller) { stringCopy(earlierInstallation.newUninstaller, uninstaller); }

void removeEarlierOnCommit() {
    const EarlierInstallation& e = earlierInstallation;
    if (!e.uninstaller[0] || !e.newUninstaller[0] || stringEqualNoCase(e.uninstaller, e.newUninstaller)) return;
    if (!transactionNoteEarlier(e.newUninstaller, e.uninstaller, e.digest))
        debugPrint("Unable to note the earlier installation '%s'\n", e.uninstaller);
}

void writeUninstallEntry(const InstallContext* context) {
    char keyPath[kDoneTextSize];
    if (stringFormat(keyPath, sizeof keyPath, kUninstallKeyPathFormat, kUninstallKeyParent, context->companyName,
                     context->productName) >= kDoneTextSize) {
        debugPrint("Uninstall key path too long\n");
        return;
    }
    ensureKey(RegRootLocalMachine, keyPath);
    char text[kDoneTextSize];
    stringFormat(text, sizeof text, "%s %s", context->companyName, context->productName);
    if (!transactionSetString(RegRootLocalMachine, keyPath, kDisplayNameValue, text))
        debugPrint("Unable to set DisplayName\n");
    // The system runs this text as a command line: a path with a blank is
    // quoted, or "C:\Program Files\..." could start C:\Program.exe.
    char path[kDoneTextSize];
    bool usable = expandDestination(context->installPath, context->uninstallName, path);
    if (usable) {
        const char* blank = nullptr;
        if (stringFind(path, " ", &blank))
            usable = stringFormat(text, sizeof text, "\"%s\"", path) < kDoneTextSize;
        else
            stringCopy(text, path);
    }
    if (!usable || !transactionSetString(RegRootLocalMachine, keyPath, kUninstallStringValue, text))
        debugPrint("Unable to set UninstallString\n");
    else
        tookOverEntry(path);
}

// A Cancel on the progress dialog, or a close of the main window or the
// dialog, while INSTALL copies: the abort question. True when the answer
// was Yes (the run then ends with the abort's code).
bool cancelConfirmed() {
    if (installerProcess.silent) return false;
    bool asked = installerProcess.cancelRequested;
    // The pump leaves a close request queued: it is taken here, looked for
    // at most every 100 ms (a look is a round trip to the system).
    static DWORD lastLook = 0;
    const DWORD now = GetTickCount();
    if (!asked && now - lastLook >= 100) {
        lastLook = now;
        MSG message;
        while (PeekMessageA(&message, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE)) asked = true;
    }
    if (!asked) return false;
    installerProcess.cancelRequested = false;
    if (!askAbort()) return false;
    debugPrint("Installation cancelled\n");
    installerProcess.userAborted = true;
    noteFailure(kExitUserAbort);
    return true;
}

// The transaction begun by the first command that changes the machine,
// when start-up has not begun it. 0 (the command fails) when another setup
// program of the product runs.
bool inTransaction(InstallContext* context) {
    if (transactionActive() || beginInstallation(context)) return true;
    noteFailure(kExitAlreadyRunning);
    return false;
}

}  // namespace

int beginInstallation(InstallContext* context) {
    if (transactionActive()) return 1;
    if (!transactionClaimProduct(context->companyName, context->productName)) {
        char text[2 * kTextSize + 128];
        stringFormat(text, sizeof text,
                     "Another setup program of %s %s is running. Wait until it has ended, then start this one again.",
                     context->companyName, context->productName);
        showProblem(text, nullptr);
        return 0;
    }
    // The fonts this run has added are its own, not a killed run's.
    constexpr int32_t kMostFonts = 16;
    char fonts[kMostFonts][kTemporaryFontPathSize];
    const char* kept[kMostFonts];
    int32_t fontCount = 0;
    for (int32_t i = 0; i < context->fontFileCount && fontCount < kMostFonts; ++i)
        if (context->fontFiles[i].name[0] &&
            temporaryFontPath(context->fontFiles[i].name, fonts[fontCount], sizeof fonts[fontCount])) {
            kept[fontCount] = fonts[fontCount];
            ++fontCount;
        }
    TransactionReport report = {};
    if (!transactionRecover(context->companyName, context->productName, kept, fontCount, false, &report)) {
        char text[sizeof report.text + 160];
        stringFormat(text, sizeof text, "An unfinished installation of %s %s was undone, but these stayed:\n%s",
                     context->companyName, context->productName, report.text);
        showProblem(text, nullptr);
    }
    noteEarlierInstallation(context);
    transactionBegin(context->companyName, context->productName);
    for (int32_t i = 0; i < fontCount; ++i) transactionNoteTemporary(fonts[i]);
    return 1;
}

void finishInstallation(int32_t exitCode) {
    if (!transactionActive()) return;
    if (exitCode == kExitInstalled) {
        removeEarlierOnCommit();
        transactionCommit();
        return;
    }
    TransactionReport report = {};
    if (!transactionRollback(&report)) {
        char text[sizeof report.text + 96];
        stringFormat(text, sizeof text, "The installation was undone, but these could not be:\n%s", report.text);
        showProblem(text, nullptr);
    }
}

int32_t commandFileList(InstallContext* context, const char* fields, int32_t* consumed) {
    context->fileList = fields + *consumed;
    context->fileCount = 1;
    countListEntries(fields, ',', &context->fileCount, consumed);
    return 1;
}

int32_t commandBrandList(InstallContext* context, const char* fields, int32_t* consumed) {
    if (!brandFieldStamped(brandField)) {
        debugPrint("Unable to extract brand\n");
        if (!context->pendingCaption[0])
            stringCopy(context->pendingCaption, "The installation script has been damaged, please download a new copy.");
        showProblem(context->pendingCaption, nullptr);
        context->pendingCaption[0] = 0;
        return 0;
    }
    context->brandList = fields + *consumed;
    context->brandCount = 1;
    countListEntries(fields, ',', &context->brandCount, consumed);
    return 1;
}

int32_t commandInstall(InstallContext* context, const char*, int32_t*) {
    if (!inTransaction(context)) return 0;
    installerProcess.cancelRequested = false;
    if (!takeSwitchDestination(context)) return 0;
    showProgressDialog(true);
    recordInstallPath(context);
    int32_t kbInstalled = 0;
    const char* cursor = context->fileList;
    const char* aheadCursor = cursor;
    int32_t announced = 0;
    ffsAheadBegin(0);
    for (int32_t i = 0; cursor && i < context->fileCount; ++i) {
        updateBar(context, kbInstalled);
        char entry[kEntrySize];
        if (!takeListEntry(&cursor, entry)) {
            debugPrint("File list entry too long '%s...'\n", entry);
            ffsAheadEnd();
            return 0;
        }
        announceAhead(context, &aheadCursor, &announced);
        if (!installEntry(context, entry, &kbInstalled) || cancelConfirmed()) {
            ffsAheadEnd();
            return 0;
        }
    }
    ffsAheadEnd();
    if (context->uninstallName[0] && !installUninstaller(context)) return 0;
    showProgressDialog(false);
    return 1;
}

int32_t commandDone(InstallContext* context, const char* fields, int32_t* consumed) {
    if (context->uninstallName[0] && !inTransaction(context)) return 0;
    if (context->uninstallName[0]) writeUninstallEntry(context);
    char message[kDoneTextSize];
    readField(fields, message, consumed);
    if (!context->pendingCaption[0]) stringCopy(context->pendingCaption, "Installation Complete!");
    showProblem(message, context->pendingCaption);
    context->pendingCaption[0] = 0;
    return 1;
}

// ---- Program group and shortcuts -----------------------------------------

int programsFolderPath(const char* group, char* path, size_t capacity) {
    // A machine-wide installation (its uninstall entry under
    // HKEY_LOCAL_MACHINE) puts its group where every user of the machine
    // finds it.
    if (!getProgramsFolder(machineWideInstallation(), path, capacity)) return 0;
    if (group[0]) {
        const int32_t length = stringLength(path);
        if ((length == 0 || path[length - 1] != '\\') && !stringAppend(path, capacity, "\\")) {
            path[0] = 0;
            return 0;
        }
        if (!stringAppend(path, capacity, group)) {
            path[0] = 0;
            return 0;
        }
    }
    return 1;
}

int createProgramGroup(const char* group) {
    char path[kShortcutPathSize];
    if (!programsFolderPath(group, path, sizeof path)) {
        debugPrint("Unable to find the Programs folder for '%s'\n", group);
        stringCopy(installerProcess.currentGroup, group);
        return 1;
    }
    debugPrint("Create Group = '%s'\n", path);
    stringCopy(installerProcess.currentGroup, group);
    transactionMakeFolders(path);
    return 1;
}

int createShortcut(const InstallContext* context, const char* iconIndex, const char* target, const char* arguments, const char* itemName) {
    int icon = parseInteger(iconIndex);
    if (icon < 0) icon = 0;
    debugPrint("Create Item = '%s' : '%s' ('%s' / '%s')\n", installerProcess.currentGroup, itemName, target, arguments);
    char linkPath[kShortcutPathSize];
    if (!programsFolderPath(installerProcess.currentGroup, linkPath, sizeof linkPath) || !stringAppend(linkPath, "\\") ||
        !stringAppend(linkPath, itemName) || !stringAppend(linkPath, ".lnk")) {
        debugPrint("Unable to save '%s'\n", itemName);
        return 1;
    }
    ComPtr<IShellLinkA> link;
    HRESULT result = SYSTEM_FUNCTION(DLL_OLE32, CoCreateInstance)(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                                  IID_IShellLinkA, reinterpret_cast<void**>(link.out()));
    if (result != S_OK || !link.get()) {
        debugPrint("Couldn't attach ShellLink 0x%.8X\n", static_cast<unsigned>(result));
        return 1;
    }
    // The working directory is the directory of the target's macro alone.
    char macro[3] = {};
    if (target[0] == '$' && target[1]) {
        macro[0] = target[0];
        macro[1] = target[1];
    }
    char workingDirectory[kShortcutPathSize];
    char targetPath[kShortcutPathSize];
    if (!expandDestination(context->installPath, macro, workingDirectory) ||
        !expandDestination(context->installPath, target, targetPath)) {
        debugPrint("Unable to save '%s'\n", linkPath);
        return 1;
    }
    link->SetPath(targetPath);
    link->SetArguments(arguments);
    link->SetDescription(itemName);
    link->SetIconLocation(targetPath, icon);
    link->SetWorkingDirectory(workingDirectory);
    ComPtr<IPersistFile> file;
    result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()));
    if (result != S_OK || !file.get()) {
        debugPrint("Couldn't query ShellLink 0x%.8X\n", static_cast<unsigned>(result));
    } else {
        WCHAR wide[kShortcutPathSize];
        if (!MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wide, kShortcutPathSize) ||
            !transactionPrepareFile(linkPath) || FAILED(file->Save(wide, TRUE)))
            debugPrint("Unable to save '%s'\n", linkPath);
    }
    return 1;
}

int32_t commandCreateGroup(InstallContext* context, const char* fields, int32_t* consumed) {
    if (!inTransaction(context)) return 0;
    char group[kTextSize];
    readField(fields, group, consumed);
    return createProgramGroup(group);
}

int32_t commandAddItem(InstallContext* context, const char* fields, int32_t* consumed) {
    if (!inTransaction(context)) return 0;
    char iconIndex[20], target[kTextSize], arguments[kTextSize], itemName[kTextSize];
    readField(fields, iconIndex, consumed);
    readField(fields, target, consumed);
    readField(fields, arguments, consumed);
    readField(fields, itemName, consumed);
    return createShortcut(context, iconIndex, target, arguments, itemName);
}

// ---- Programs and components ---------------------------------------------

int runProgram(const char* file, const char* parameters, int wait) {
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof info;
    // No box of the shell's own: a failure shows only in the log.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = "open";
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWDEFAULT;
    if (!SYSTEM_FUNCTION(DLL_SHELL32, ShellExecuteExA)(&info)) {
        debugPrint("Unable to execute '%s' '%s' 0x%.8X\n", file, parameters, static_cast<unsigned>(GetLastError()));
        return 1;
    }
    if (wait == 1) {
        do {
            pumpMessages();
        } while (WaitForSingleObject(info.hProcess, 500) == WAIT_TIMEOUT);
    }
    if (info.hProcess) CloseHandle(info.hProcess);
    return 1;
}

int callRegistrationEntry(const char* path, bool registering) {
    // By its full path; what it imports from its own folder or the system's,
    // never from the setup program's or the current folder.
    const LoadedModule library(
        LoadLibraryExA(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!library.get()) {
        debugPrint("Error attempting to load '%s' (0x%.8X)\n", path, static_cast<unsigned>(GetLastError()));
        return 0;
    }
    if (reinterpret_cast<uintptr_t>(library.get()) < 32) {
        debugPrint("Failed to load '%s' (0x%.8X)\n", path, static_cast<unsigned>(GetLastError()));
        return 0;
    }
    using Entry = HRESULT(WINAPI*)();
    Entry entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(
        GetProcAddress(library.get(), registering ? "DllRegisterServer" : "DllUnregisterServer")));
    if (!entry) {
        debugPrint("Couldn't get entry point from '%s'\n", path);
        return 0;
    }
    if (entry() < 0) {
        debugPrint("Failed in executing entry point from '%s'\n", path);
        return 0;
    }
    return 1;
}

namespace {

// expandDestination into a buffer of kRunPathSize; a text that would not
// fit is refused with a log line rather than cut into another command line.
bool expandForRun(const InstallContext* context, const char* text, char (&expanded)[kRunPathSize]) {
    if (expandDestination(context->installPath, text, expanded)) return true;
    debugPrint("Expanded text too long for '%s'\n", text);
    return false;
}

// Whether the file is a program by its extension: .exe, .com, .bat, .cmd.
bool namesProgram(const char* file) {
    const int32_t length = stringLength(file);
    if (length < 4 || file[length - 4] != '.') return false;
    static const char* const kExtensions[] = {".exe", ".com", ".bat", ".cmd"};
    for (const char* extension : kExtensions)
        if (stringEqualNoCase(file + length - 4, extension)) return true;
    return false;
}

}  // namespace

int32_t commandExecute(InstallContext* context, const char* fields, int32_t* consumed) {
    char mode[20], unused[20], program[kRunPathSize], parameters[kDoneTextSize];
    readField(fields, mode, consumed);
    readField(fields, unused, consumed);
    readField(fields, program, consumed);
    readField(fields, parameters, consumed);
    char expandedProgram[kRunPathSize], expandedParameters[kRunPathSize];
    const char* file = program;
    const char* arguments = parameters;
    if (mode[0] == '0' || mode[0] == '2') {
        if (!expandForRun(context, program, expandedProgram)) return 1;
        file = expandedProgram;
    }
    if (mode[0] == '0' || mode[0] == '1') {
        if (!expandForRun(context, parameters, expandedParameters)) return 1;
        arguments = expandedParameters;
    }
    // An unattended installation runs programs (a step of the installation)
    // but opens no document or address on the screen.
    if (installerProcess.silent && !namesProgram(file)) {
        debugPrint("Silent: not opening '%s' '%s'\n", file, arguments);
        return 1;
    }
    return runProgram(file, arguments, 0);
}

int32_t commandOle(InstallContext* context, const char* fields, int32_t* consumed) {
    if (!inTransaction(context)) return 0;
    char mode[40], file[kRunPathSize];
    readField(fields, mode, consumed);
    readField(fields, file, consumed);
    char path[kRunPathSize];
    if (!expandForRun(context, file, path)) return 1;
    debugPrint("OLE: %s '%s'\n", mode, path);
    const bool registering = stringEqualNoCase(mode, "REGISTER") != 0;
    if (registering) transactionNoteComponent(path);
    callRegistrationEntry(path, registering);
    return 1;
}

namespace {

// "-InstReg" writes the installation record beside the uninstaller and the
// uninstall entry's values: both are kept for a rollback first.
void keepWhatRegisterChanges(const InstallContext* context, const char* uninstaller) {
    char record[kDoneTextSize];
    if (recordPathOf(uninstaller, record, sizeof record)) transactionPrepareFile(record);
    char keyPath[kDoneTextSize];
    if (stringFormat(keyPath, sizeof keyPath, kUninstallKeyPathFormat, kUninstallKeyParent, context->companyName,
                     context->productName) <
        kDoneTextSize)
        transactionKeepKey(RegRootLocalMachine, keyPath);
}

}  // namespace

int32_t commandRegister(InstallContext* context, const char* fields, int32_t* consumed) {
    if (!inTransaction(context)) return 0;
    char first[kDoneTextSize], second[kDoneTextSize];
    readField(fields, first, consumed);
    readField(fields, second, consumed);
    char path[kDoneTextSize];
    if (expandDestination(context->installPath, context->uninstallName, path)) {
        keepWhatRegisterChanges(context, path);
        transactionNoteRun(path);
        tookOverEntry(path);
        runProgram(path, "-InstReg", 1);
    } else
        debugPrint("Destination of '%s' too long\n", context->uninstallName);
    context->pendingCaption[0] = 0;
    return 1;
}
