// The installation's scope: what a removal may touch, whatever the record
// says. A path is taken only when it lies, as written, inside one of the
// scope's folders, and the file system, asked through an open handle, names
// the same place: ".." and short names resolved, letter case ignored, and
// no link or junction below the folder followed out of it (the thing a
// link leads to has another name than the path). The handle that was
// checked is the one a file is measured through and deleted with, so that
// nothing can be swapped in between.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "uninstaller/folder-rule.h"

// The system's full name of an open file or folder ("\\?\" removed; a
// network path as "\\server\share\..."). 0 when it cannot be had or does
// not fit.
int finalPathOf(HANDLE handle, char* path, size_t capacity);
// path made full (".." resolved) with its long names where it exists; 0
// when it does not fit.
int fullLongPath(const char* path, char* full, size_t capacity);

// A folder of the scope: the path as given and as the system names it.
struct ScopeFolder {
    char path[kFolderPathSize];   // full, long names
    char final[kFolderPathSize];  // as the open folder names itself; empty when it does not exist
};
int scopeFolderOf(const char* path, ScopeFolder* folder);

// Opens a file (or, with folder, a folder) for reading and removal, sharing
// only reading, without following a link at its end: INVALID_HANDLE_VALUE
// with *error set when it cannot be opened.
HANDLE openForRemoval(const char* path, bool folder, DWORD* error);
// Whether the open thing is path inside the scope folder: path lies in it
// as written, and the handle's name is the folder's final name followed by
// the same rest. A thing that is itself a link is never inside.
bool handleInside(HANDLE handle, const char* path, const ScopeFolder& scope);
// Whether the open thing is path itself, with no link on its way.
bool handleIsPath(HANDLE handle, const char* path);
// Size and CRC-32 of the open file, read from its start.
int measureHandle(HANDLE handle, uint32_t* size, uint32_t* crc);
// The whole open file in a tracked block of *size + 1 bytes (up to limit).
int readHandle(HANDLE handle, uint32_t limit, uint8_t** bytes, uint32_t* size);
// Marks the open file or empty folder for deletion when the handle closes
// (read-only attribute cleared first). 0 with GetLastError's code.
int deleteByHandle(HANDLE handle);
