// The removal: the question, then components, shortcuts, unchanged files,
// the folders the folder rule allows, the registry, the final box, and the
// start of the self-removal.
#pragma once

#include "install-record/install-record.h"
#include "uninstaller/uninstaller.h"

// Returns the exit code: 0 when all is removed that should go (changed
// files and folders a user filled stay by design), 1 after No or on a
// failure, 3010 (silent) when a file in use goes at the next start.
int removeInstallation(UninstallRun* run, HINSTANCE instance);

// The folders a removal of record may try, deepest first: every folder
// above a recorded file, shortcut or component that lies in the scope, the
// group folders and the installation's folders. Into folders (each
// kFolderPathSize bytes, up to maximum); returns how many.
int32_t candidateFolders(const InstallRecord& record, const FolderScope& scope, char (*folders)[kFolderPathSize],
                         int32_t maximum);
