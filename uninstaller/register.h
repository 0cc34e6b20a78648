// "-InstReg": the installation record beside the uninstaller, merged with
// an earlier one, and the uninstall entry's further values.
#pragma once

#include "core/sha256.h"
#include "install-record/install-record.h"
#include "uninstaller/uninstaller.h"

// Writes the record and the entry; returns the exit code (0, or 1 with a
// log line when the record cannot be written). Shows nothing.
int registerInstallation(UninstallRun* run);

// The record of the script's installation at run's location, each file
// with its size and CRC as on the disk now; files that are not there are
// left out (logged). 0 when the script does not parse.
int measureInstallation(const UninstallRun& run, InstallRecord* record);
// Writes the record's text to path (a temporary file beside it, moved into
// place when complete) and gives the SHA-256 of that text.
int saveRecord(const char* path, const InstallRecord* record, char (&digest)[kSha256TextSize]);

// What the record beside the uninstaller is worth.
enum RecordTrust {
    RECORD_VOUCHED,    // its digest is the uninstall entry's and it parses
    RECORD_MISSING,    // there is none
    RECORD_UNVOUCHED,  // no digest in the uninstall entry, or another one (changed, cut, planted)
    RECORD_DAMAGED,    // vouched for, but not a whole record
};
// Reads the record at run's record path into an empty record, which stays
// empty unless the result is RECORD_VOUCHED. Logged.
RecordTrust loadVouchedRecord(const UninstallRun& run, InstallRecord* record);
// The same for the record at path, vouched for by digest (64 lower-case hex
// digits, as the uninstall entry holds it; null or empty: none).
RecordTrust loadRecordWithDigest(const char* path, const char* digest, InstallRecord* record);

// The values "-InstReg" writes to the uninstall entry besides DONE's two.
extern const char* const kEntryValues[];
extern const int32_t kEntryValueCount;
