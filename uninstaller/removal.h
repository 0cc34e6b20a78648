// The removal: the question, then components, shortcuts, unchanged files,
// the folders the folder rule allows, the registry, the final box, and the
// start of the self-removal. Only what lies in the installation's scope is
// touched, whatever the record says: files inside the location or at a
// destination the script itself names, shortcuts in the script's program
// groups that still point into the location, components the script's OLE
// commands name inside the location, the script's keys and values. A file
// is removed only when a record the uninstall entry vouches for holds its
// size and CRC-32 and the file still has them.
#pragma once

#include "install-record/install-record.h"
#include "uninstaller/uninstaller.h"

// Returns the exit code: 0 when all is removed that should go (changed
// files and folders a user filled stay by design), 1 after No or on a
// failure, 3010 (silent) when a file in use goes at the next start.
int removeInstallation(UninstallRun* run, HINSTANCE instance);
