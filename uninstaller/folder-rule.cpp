// The folder rule and the location rule.
#include "uninstaller/folder-rule.h"

#include <cstring>

#include "str/str.h"

namespace {

// Decides by text alone whether a folder may be removed, and works out the installation's folders
// from the uninstaller's own path. folderVerdict rejects malformed paths first, then roots and
// system folders, and only then looks for a permission. The comparisons share trimmedLength and
// equalNoCase, so case and one closing backslash make no difference. locationFromProgramPath
// yields a location ending in a backslash, the form installDirFolders needs to match INSTALL DIR
// against its end.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of a path without one trailing backslash (a root keeps its own).
size_t trimmedLength(const char* path) {
    size_t n = std::strlen(path);
    if (n > 3 && path[n - 1] == '\\') --n;
    return n;
}

// Both strings must have at least n characters, so callers compare lengths first.
bool equalNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the root: "X:\" or "\\server\share\", 0 for anything else.
size_t rootLength(const char* path) {
    if (isDriveLetter(path[0]) && path[1] == ':' && path[2] == '\\') return 3;
    if (path[0] != '\\' || path[1] != '\\') return 0;
    const char* server = path + 2;
    const char* slash = std::strchr(server, '\\');
    if (!slash || slash == server) return 0;
    const char* share = slash + 1;
    const char* end = std::strchr(share, '\\');
    if (end == share) return 0;
    // A share without a closing backslash is a root as a whole: "\\srv\pub" gives 9, "\\srv\pub\"
    // gives 10.
    return end ? static_cast<size_t>(end - path) + 1 : std::strlen(path);
}

bool wellFormed(const char* path) {
    const size_t root = rootLength(path);
    if (root == 0 || std::strchr(path, '/')) return false;
    const char* p = path + root;
    while (*p) {
        const char* end = std::strchr(p, '\\');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n == 0 && end) return false;  // "\\" inside
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

// Less-or-equal, because trimming takes the backslash off a share's root: "\\srv\pub\" is trimmed
// to 9 while its root length is 10.
bool isRoot(const char* path) { return trimmedLength(path) <= rootLength(path); }

}  // namespace

bool isFullPath(const char* path) { return wellFormed(path); }

bool samePath(const char* a, const char* b) {
    const size_t n = trimmedLength(a);
    return n == trimmedLength(b) && equalNoCase(a, b, n);
}

bool pathInside(const char* inner, const char* outer) {
    const size_t n = trimmedLength(outer);
    const size_t m = trimmedLength(inner);
    if (m < n || !equalNoCase(inner, outer, n)) return false;
    // A match must end at a component boundary: "C:\App2" is not inside "C:\App", as its character
    // 6 is "2". The last test serves a drive root as outer, whose backslash is already part of n.
    return m == n || inner[n] == '\\' || outer[n - 1] == '\\';
}

FolderVerdict folderVerdict(const char* folder, const FolderScope& scope) {
    if (!wellFormed(folder)) return FOLDER_MALFORMED;
    // Roots and system folders are refused before the location and the extra folders are looked
    // at, so neither can permit them.
    if (isRoot(folder)) return FOLDER_SYSTEM;
    // A system folder, or one that holds a system folder (a profile's
    // parent, the drive's Program Files holder...).
    for (int32_t i = 0; i < scope.systemCount; ++i)
        if (scope.systemFolders[i][0] && pathInside(scope.systemFolders[i], folder)) return FOLDER_SYSTEM;
    if (scope.location && scope.location[0] && wellFormed(scope.location) && pathInside(folder, scope.location))
        return FOLDER_MAY_GO;
    // Extra folders match exactly; what lies below one gains no permission from it.
    for (int32_t i = 0; i < scope.extraCount; ++i)
        if (samePath(folder, scope.extra[i])) return FOLDER_MAY_GO;
    return FOLDER_OUTSIDE;
}

bool uninstallNameHasMacro(const char* uninstallName) {
    return uninstallName[0] == '$' && uninstallName[1] >= '0' && uninstallName[1] <= '5';
}

int locationFromProgramPath(const char* programPath, const char* uninstallName, char* location, size_t capacity) {
    if (capacity == 0) return 0;
    location[0] = 0;
    if (uninstallNameHasMacro(uninstallName)) return 0;
    // "$" with any other character stands for the installation's path.
    const char* name = uninstallName[0] == '$' ? uninstallName + (uninstallName[1] ? 2 : 1) : uninstallName;
    // A copy, because slashes are turned into backslashes before the comparison.
    char tail[kFolderPathSize];
    if (!stringCopy(tail, name)) return 0;
    for (char* c = tail; *c; ++c)
        if (*c == '/') *c = '\\';
    const size_t n = std::strlen(tail);
    const size_t length = std::strlen(programPath);
    if (n == 0 || length <= n || !equalNoCase(programPath + length - n, tail, n)) return 0;
    const size_t folder = length - n;
    // The backslash keeps "uninst.exe" from matching the end of "myuninst.exe"; a folder as long
    // as capacity would leave no room for the terminator.
    if (programPath[folder - 1] != '\\' || folder >= capacity) return 0;
    std::memcpy(location, programPath, folder);
    location[folder] = 0;
    return 1;
}

int32_t installDirFolders(const char* location, const char* installDir, char (*folders)[kFolderPathSize],
                          int32_t maximum) {
    const size_t n = std::strlen(installDir);
    const size_t length = std::strlen(location);
    if (n == 0 || length <= n || length >= kFolderPathSize || !equalNoCase(location + length - n, installDir, n) ||
        location[length - n - 1] != '\\')
        return 0;
    int32_t levels = 0;
    // Stops before the last character, so the closing backslash is not counted: "Kestrel\App\" has
    // one level above the location.
    for (size_t i = 0; i + 1 < n; ++i)
        if (installDir[i] == '\\') ++levels;
    // Levels above the location: cut one folder at a time.
    char path[kFolderPathSize];
    std::memcpy(path, location, length + 1);
    int32_t count = 0;
    size_t end = trimmedLength(path);
    // For "C:\Programs\Kestrel\App\" and "Kestrel\App\", the single pass cuts the path to
    // "C:\Programs\Kestrel\".
    for (int32_t level = 0; level < levels && count < maximum; ++level) {
        while (end > 0 && path[end - 1] != '\\') --end;
        if (end == 0) break;
        path[end] = 0;
        std::memcpy(folders[count++], path, end + 1);
        // Steps over the backslash just kept, or the next pass would stop at the same folder
        // again.
        --end;
    }
    return count;
}
