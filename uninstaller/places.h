// Places on this machine: the uninstaller's own file and image, the record
// beside it, the installation's location, the Programs folder and the
// system folders no removal may touch; files read and measured.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uninst-image/uninst-image.h"
#include "uninstaller/uninstaller.h"

// This program's file (the system's name for it).
int ownProgramPath(char* path, size_t capacity);
// The record's path: recordPathOf (uninst-image/uninst-image.h).
// Reads the script copy of the image at programPath into run->script.
// 0 (logged) when the file cannot be read or holds no whole script copy.
int readOwnScript(UninstallRun* run);
// The location rule: without a macro in UNINSTALL NAME the uninstaller's
// folder minus the name's folder part; with one, "Install Path" under
// HKEY_CURRENT_USER\REGISTRY PATH. 0 (logged) when neither gives an
// existing folder.
int findLocation(UninstallRun* run);
// The Programs folder and the system folders (Windows, system, Program
// Files, the Start menu, Programs, Desktop, the profile folders...).
void gatherFolders(UninstallRun* run);

// The whole file in a tracked block of *size + 1 bytes (freed by the caller
// with MEMORY_FREE(bytes, *size + 1)). 0 when it cannot be read.
int readWholeFile(const char* path, uint8_t** bytes, uint32_t* size);
// Size and CRC-32 of a file as it is on the disk now.
int measureFile(const char* path, uint32_t* size, uint32_t* crc);
bool fileExists(const char* path);
bool folderExists(const char* path);
