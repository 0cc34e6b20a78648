// Self-removal: a running program cannot delete its own file, so the
// uninstaller copies itself into a new folder of the temporary folder, of a
// random name (created, never one that stood), and starts the copy there,
// with the temporary folder as its current folder, with "-RemoveOriginal",
// its own process id, its path, its record's path and the folders that held
// nothing else; then it exits. The copy waits for the original to end,
// deletes it and the record, removes those folders when empty (exit code 1
// when one stays), and asks for its own removal and its folder's at the
// next start.
#pragma once

#include "uninstaller/uninstaller.h"

constexpr const char* kRemoveOriginalSwitch = "-RemoveOriginal";

// In the original: copies and starts; 0 (logged) when it cannot.
int startSelfRemoval(const UninstallRun& run, const char (*folders)[kFolderPathSize], int32_t folderCount);
// In the copy: commandLine is its whole command line. Returns the exit code.
int finishSelfRemoval(const char* commandLine);
