// Places on this machine, and files read whole.
#include "uninstaller/places.h"

#include <shlobj.h>

#include "core/core.h"
#include "registry/registry.h"
#include "str/str.h"
#include "uninst-image/scramble-key.h"
#include "uninst-image/uninst-image.h"
#include "uninstaller/image-reader.h"
#include "winhelpr/system-dlls.h"
#include "winhelpr/winhelpr.h"

// Finds out what a run needs to know about this machine and reads files into memory for hashing
// and parsing. readOwnScript and findLocation work on an UninstallRun whose programPath is already
// set, and findLocation and its helpers also need the settings. Results go into the run's fixed
// buffers, where an empty string stands for a place that was not found. File contents pass through
// readWholeFile, whose block is one byte larger than the file, a byte its callers must count when
// they free it.
bool fileExists(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderExists(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int ownProgramPath(char* path, size_t capacity) {
    // A path that does not fit is cut and the call returns the capacity itself: with a 260-byte
    // buffer, a 300-character path gives 260. Hence n >= capacity counts as failure, and the cut
    // path is replaced by an empty one.
    const DWORD n = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(capacity));
    if (n == 0 || n >= capacity) {
        path[0] = 0;
        return 0;
    }
    return 1;
}


int readWholeFile(const char* path, uint8_t** bytes, uint32_t* size) {
    *bytes = nullptr;
    *size = 0;
    // Full sharing lets the open succeed while another process holds the file open for writing or
    // deletion.
    OwnedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return 0;
    DWORD high = 0;
    const DWORD low = GetFileSize(file.get(), &high);
    // The upper bound keeps the size plus one within both int32_t and the allocator's limit. An
    // exact 4 GB file reports low as 0, so high has to be tested too.
    if (low == INVALID_FILE_SIZE || high != 0 || low >= static_cast<DWORD>(kMemoryMaximum)) return 0;
    const int32_t blockSize = static_cast<int32_t>(low) + 1;
    uint8_t* block = static_cast<uint8_t*>(MEMORY_ALLOC(blockSize));
    DWORD got = 0;
    // An empty file skips the read and still succeeds, with a one-byte block and a size of 0.
    const BOOL read = low == 0 || ReadFile(file.get(), block, low, &got, nullptr);
    file.close();
    // A short read counts as failure, so a caller never gets a block that is only partly filled.
    if (!read || (low != 0 && got != low)) {
        MEMORY_FREE(&block, blockSize);
        return 0;
    }
    *bytes = block;
    *size = low;
    return 1;
}

// On failure *size is 0 and *crc is left as it was, so callers must test the result before using
// the checksum.
int measureFile(const char* path, uint32_t* size, uint32_t* crc) {
    uint8_t* bytes = nullptr;
    if (!readWholeFile(path, &bytes, size)) return 0;
    *crc = crc32(bytes, *size);
    MEMORY_FREE(&bytes, static_cast<int32_t>(*size) + 1);
    return 1;
}

int readOwnScript(UninstallRun* run) {
    uint8_t* image = nullptr;
    uint32_t size = 0;
    if (!readWholeFile(run->programPath, &image, &size)) {
        debugPrint("Unable to read '%s'\n", run->programPath);
        return 0;
    }
    // The script comes back in a block of its own, so the image can be freed at once whatever the
    // result.
    const ImageResult result = readImageScript(image, size, kScrambleKey, kScrambleKeySize, &run->script,
                                               &run->scriptLength);
    MEMORY_FREE(&image, static_cast<int32_t>(size) + 1);
    if (result == IMAGE_NO_SCRIPT) debugPrint("No script copy in '%s' (marker or trailer wrong)\n", run->programPath);
    if (result == IMAGE_BAD_SCRIPT) debugPrint("The script copy of '%s' does not parse\n", run->programPath);
    return result == IMAGE_OK;
}

namespace {

// Turns "C:\Tool" into "C:\Tool\" and leaves a path that already ends so alone. Fails on an empty
// path or when the backslash does not fit.
int ensureBackslash(char* path, size_t capacity) {
    const int32_t n = stringLength(path);
    return n > 0 && (path[n - 1] == '\\' || stringAppend(path, capacity, "\\"));
}

int locationFromRegistry(UninstallRun* run) {
    if (!run->settings.registryPath[0]) {
        debugPrint("UNINSTALL NAME has a macro and the script names no REGISTRY PATH\n");
        return 0;
    }
    RegKey key;
    if (!regOpenKey(key.out(), RegRootCurrentUser, run->settings.registryPath)) return 0;
    const int found = regFindString(key.get(), kInstallPathValue, run->location, sizeof run->location);
    if (!found) debugPrint("No 'Install Path' under '%s'\n", run->settings.registryPath);
    return found && ensureBackslash(run->location, sizeof run->location);
}

}  // namespace

int findLocation(UninstallRun* run) {
    const char* name = run->settings.uninstallName;
    int found = uninstallNameHasMacro(name)
                    ? locationFromRegistry(run)
                    : locationFromProgramPath(run->programPath, name, run->location, sizeof run->location);
    if (!found) debugPrint("No location from '%s' and '%s'\n", run->programPath, name);
    // Both ways of finding the location only produce a path; this check makes sure that the folder
    // is really there.
    if (found && !folderExists(run->location)) {
        debugPrint("The location '%s' does not exist\n", run->location);
        found = 0;
    }
    if (!found) run->location[0] = 0;
    return found;
}

void gatherFolders(UninstallRun* run) {
    // The folder the setup program chose for the group: the common one for a
    // machine-wide installation, which is what an elevated uninstaller removes.
    if (!getProgramsFolder(machineWideInstallation(), run->programsFolder) ||
        !ensureBackslash(run->programsFolder, sizeof run->programsFolder))
        run->programsFolder[0] = 0;
    auto specialFolderPath = SYSTEM_FUNCTION(DLL_SHELL32, SHGetSpecialFolderPathA);
    static const int kSystemFolders[] = {
        CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86,
        CSIDL_PROGRAM_FILES_COMMON, CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS,
        CSIDL_COMMON_PROGRAMS, CSIDL_STARTUP, CSIDL_COMMON_STARTUP, CSIDL_DESKTOPDIRECTORY,
        CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PROFILE, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA,
        CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS, CSIDL_FONTS,
    };
    run->systemCount = 0;
    for (int csidl : kSystemFolders) {
        // Each call writes to the next free slot, and the count advances only on success. A folder
        // this system lacks therefore leaves no gap: its slot is used again by the next one.
        char* folder = run->systemFolders[run->systemCount];
        if (specialFolderPath(nullptr, folder, csidl, FALSE) && folder[0]) ++run->systemCount;
    }
    if (getTempDir(run->systemFolders[run->systemCount], kFolderPathSize)) ++run->systemCount;
    // The extra one is the slot of the temporary folder: 21 listed folders and that one need 22
    // slots.
    static_assert(sizeof kSystemFolders / sizeof kSystemFolders[0] + 1 <= kSystemFolderMaximum, "room");
}
