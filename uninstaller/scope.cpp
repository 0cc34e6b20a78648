// The installation's scope, asked of the file system through handles.
#include "uninstaller/scope.h"

#include <cstring>

#include "core/core.h"
#include "str/str.h"

namespace {

// Folds A to Z only; other bytes, accented letters included, must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Length without trailing backslashes, so "C:\App\" and "C:\App" both count 6 and compare alike.
size_t trimmed(const char* path) {
    size_t n = std::strlen(path);
    while (n > 0 && path[n - 1] == '\\') --n;
    return n;
}

// The part of path after folder ("" for the folder itself), or null when
// path does not lie inside it.
const char* restAfter(const char* path, const char* folder) {
    // A path shorter than folder fails at its terminator, so path[n] below is never read past the
    // end. The character at n must end the path or be a backslash: "C:\Apple\x" begins with
    // "C:\App" but has 'l' there and yields null.
    const size_t n = trimmed(folder);
    if (n == 0 || !equalNoCase(path, folder, n)) return nullptr;
    if (path[n] == 0) return path + n;
    return path[n] == '\\' ? path + n + 1 : nullptr;
}

// A handle whose attributes cannot be read counts as a link, so callers refuse it.
bool isLink(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return !GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

int finalPathOf(HANDLE handle, char* path, size_t capacity) {
    char name[kFolderPathSize + 8];
    const DWORD n = GetFinalPathNameByHandleA(handle, name, sizeof name, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the size it needs, hence the upper check.
    if (n == 0 || n >= sizeof name) return 0;
    const char* p = name;
    if (!std::strncmp(p, "\\\\?\\UNC\\", 8)) {
        // "\\?\UNC\server\share\..." is "\\server\share\...".
        p += 6;
        name[6] = '\\';
    }
    if (!std::strncmp(p, "\\\\?\\", 4)) p += 4;
    return stringCopy(path, capacity, p);
}

int fullLongPath(const char* path, char* full, size_t capacity) {
    char made[kFolderPathSize];
    const DWORD n = GetFullPathNameA(path, sizeof made, made, nullptr);
    if (n == 0 || n >= sizeof made) return 0;
    const DWORD m = GetLongPathNameA(made, full, static_cast<DWORD>(capacity));
    // The long form needs an existing path; otherwise the absolute path goes out with any short
    // names left in it.
    if (m > 0 && m < capacity) return 1;
    return stringCopy(full, capacity, made);
}

// Returns 0 only when the path cannot be made absolute. With 1, an empty final means the folder
// could not be resolved, and handleInside then rejects everything.
int scopeFolderOf(const char* path, ScopeFolder* folder) {
    folder->final[0] = 0;
    if (!fullLongPath(path, folder->path, sizeof folder->path)) return 0;
    DWORD error = 0;
    HANDLE handle = openForRemoval(folder->path, true, &error);
    if (handle == INVALID_HANDLE_VALUE) {
        // Not there (yet): nothing inside it can be opened either.
        HANDLE look = CreateFileA(folder->path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (look == INVALID_HANDLE_VALUE) return 1;
        handle = look;
    }
    const int ok = finalPathOf(handle, folder->final, sizeof folder->final);
    CloseHandle(handle);
    if (!ok) folder->final[0] = 0;
    return 1;
}

HANDLE openForRemoval(const char* path, bool folder, DWORD* error) {
    // A file is shared for reading only, so nobody can write, rename or delete it between
    // measuring and deletion through the same handle. The open fails if another process already
    // holds it for writing.
    const DWORD access = folder ? DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES
                                : GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES;
    // The reparse flag opens a link itself, not its target; Windows opens folders only with backup
    // semantics.
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_SEQUENTIAL_SCAN);
    HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | (folder ? FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0),
                                nullptr, OPEN_EXISTING, flags, nullptr);
    *error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (handle == INVALID_HANDLE_VALUE) return handle;
    BY_HANDLE_FILE_INFORMATION info;
    const bool isFolder = GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // Backup semantics open plain files too, so the kind is checked on the handle.
    if (isFolder != folder) {
        CloseHandle(handle);
        *error = folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// Compares what follows the scope folder in the written path and in the resolved one. If
// "C:\App\data" is a junction to "D:\Other", "C:\App\data\x" resolves outside and fails; a
// junction to "C:\App\other" fails as well, since "data\x" differs from "other\x". The scope
// folder itself passes, with both rests empty.
bool handleInside(HANDLE handle, const char* path, const ScopeFolder& scope) {
    char full[kFolderPathSize], final[kFolderPathSize];
    if (!scope.final[0] || !fullLongPath(path, full, sizeof full) || isLink(handle) ||
        !finalPathOf(handle, final, sizeof final))
        return false;
    const char* asWritten = restAfter(full, scope.path);
    const char* asFound = restAfter(final, scope.final);
    return asWritten && asFound && trimmed(asWritten) == trimmed(asFound) &&
           equalNoCase(asWritten, asFound, trimmed(asFound));
}

// Stricter than handleInside: a link anywhere along the path makes the resolved name differ.
bool handleIsPath(HANDLE handle, const char* path) {
    char full[kFolderPathSize], final[kFolderPathSize];
    return fullLongPath(path, full, sizeof full) && !isLink(handle) && finalPathOf(handle, final, sizeof final) &&
           trimmed(full) == trimmed(final) && equalNoCase(full, final, trimmed(full));
}

int readHandle(HANDLE handle, uint32_t limit, uint8_t** bytes, uint32_t* size) {
    *bytes = nullptr;
    *size = 0;
    DWORD high = 0;
    const DWORD low = GetFileSize(handle, &high);
    // Rewinding lets the same handle be read more than once.
    if (low == INVALID_FILE_SIZE || high != 0 || low >= limit || SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != 0)
        return 0;
    // The extra byte gives an empty file a block too; whoever frees it must pass size + 1.
    const int32_t blockSize = static_cast<int32_t>(low) + 1;
    uint8_t* block = static_cast<uint8_t*>(MEMORY_ALLOC(blockSize));
    DWORD got = 0;
    if (low != 0 && (!ReadFile(handle, block, low, &got, nullptr) || got != low)) {
        MEMORY_FREE(&block, blockSize);
        return 0;
    }
    *bytes = block;
    *size = low;
    return 1;
}

int measureHandle(HANDLE handle, uint32_t* size, uint32_t* crc) {
    uint8_t* bytes = nullptr;
    if (!readHandle(handle, static_cast<uint32_t>(kMemoryMaximum), &bytes, size)) return 0;
    *crc = crc32(bytes, *size);
    MEMORY_FREE(&bytes, static_cast<int32_t>(*size) + 1);
    return 1;
}

int deleteByHandle(HANDLE handle) {
    FILE_BASIC_INFO basic = {};
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        // Windows refuses to delete a read-only file. Attributes of 0 would mean "leave
        // unchanged", so NORMAL keeps the value nonzero when read-only was the only one; zero
        // times leave the timestamps alone.
        basic.FileAttributes = (info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) basic.FileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    // This only marks the item, which disappears once its handles are closed; a folder that still
    // has contents is refused.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}
