// Which folders the uninstaller may remove, and where the installation is.
// Portable: the caller gathers the system's folders and tests emptiness.
//
// The folder rule: a folder may go only when it lies inside the
// installation's location (the location itself included), is one of the
// folders INSTALL DIR added above it, or is a recorded program-group
// folder; and it is not a system folder, nor a folder that holds one, nor
// a drive's root. Whether it is empty is asked afterwards, on the disk.
// Paths are full paths ("X:\..." or "\\server\share\..."), compared without
// regard to ASCII case and to one trailing backslash; a path with a "." or
// ".." component is never removed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kFolderPathSize = 320;

struct FolderScope {
    const char* location;            // the installation's location
    const char* const* extra;        // further folders that may go (groups, INSTALL DIR's)
    int32_t extraCount;
    const char* const* systemFolders;  // Windows, system, Program Files, Programs, Desktop, profiles...
    int32_t systemCount;
};

enum FolderVerdict {
    FOLDER_MAY_GO,
    FOLDER_OUTSIDE,   // not the installation's
    FOLDER_SYSTEM,    // a system folder, one that holds one, or a root
    FOLDER_MALFORMED, // not a full path, or one with "." / ".."
};
FolderVerdict folderVerdict(const char* folder, const FolderScope& scope);

// Whether path is a full path ("X:\..." or "\\server\share\...") without a
// "." or ".." component.
bool isFullPath(const char* path);
// Whether two paths name the same folder, and whether inner lies inside
// outer (or is it), ASCII case and a trailing backslash ignored.
bool samePath(const char* a, const char* b);
bool pathInside(const char* inner, const char* outer);

// The installation's location of an uninstaller at programPath whose
// UNINSTALL NAME is uninstallName without a macro (or with a "$" and a
// character the setup program reads as the installation's path): the
// uninstaller's folder minus the folder part of the name. 0 when the name
// has a real macro ("$0".."$5"), when the uninstaller's path does not end
// in that folder part and file name, or when the result does not fit.
// location ends in a backslash.
int locationFromProgramPath(const char* programPath, const char* uninstallName, char* location, size_t capacity);
// Whether the name places the uninstaller through a macro "$0".."$5".
bool uninstallNameHasMacro(const char* uninstallName);

// The folders INSTALL DIR (ending in a backslash) added above the location:
// when the location ends in installDir, each of its levels above the
// location, deepest first, into folders (each kFolderPathSize bytes, up to
// maximum). Returns how many.
int32_t installDirFolders(const char* location, const char* installDir, char (*folders)[kFolderPathSize],
                          int32_t maximum);
