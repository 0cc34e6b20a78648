// "-InstReg": the installation record beside the uninstaller, merged with
// an earlier one, and the uninstall entry's further values.
#pragma once

#include "install-record/install-record.h"
#include "uninstaller/uninstaller.h"

// Writes the record and the entry; returns the exit code (0, or 1 with a
// log line when the record cannot be written). Shows nothing.
int registerInstallation(UninstallRun* run);

// The record of the script's installation at run's location, each file
// with its size and CRC as on the disk now; files that are not there are
// left out (logged). 0 when the script does not parse.
int measureInstallation(const UninstallRun& run, InstallRecord* record);
// Reads the record file at path into an empty record; 0 (logged) when there
// is none or it is not a whole record.
int loadRecord(const char* path, InstallRecord* record);
// Writes the record's text to path: a temporary file beside it, moved into
// place when complete.
int saveRecord(const char* path, const InstallRecord* record);
