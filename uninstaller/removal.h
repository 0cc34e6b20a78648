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

// "-RemoveEarlier": the earlier installation of the product in another
// folder, once the new one (this uninstaller's) is committed. Through the
// record beside earlierUninstaller, taken only when its SHA-256 is digest
// (what the uninstall entry held before the new installation): its
// components, shortcuts and unchanged files, the earlier uninstaller and
// the record, then its folders by the folder rule, all within its scope
// (its location: the deepest folder the record names). Never a thing the
// new installation holds (its vouched record or its script's list), never
// the registry (the uninstall entry now names the new installation).
// Shows nothing. Run again after a kill, it finishes what is left: the
// record waits in the temporary folder while its folders go. The exit
// code: 0 when it ran to its end (changed files stay by design), 1 when the
// record is not vouched for or something could not be removed.
int removeEarlierInstallation(UninstallRun* run, const char* earlierUninstaller, const char* digest);
