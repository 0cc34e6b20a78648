// The report of ffspack try: what the helper (try.sh) left in its work
// folder (exit codes, notes, the prefix's pictures before the installation,
// after it and after the removal, copies of the shortcuts), compared, and
// written as text or JSON. Portable; no Wine here.
#pragma once

#include <string>
#include <vector>

#include "try-harness/shortcut.h"
#include "try-harness/snapshot.h"

struct TryReport {
    std::string installer, rules;
    std::vector<std::string> problems;  // the installer is damaged: verify's findings
    // Evidence the helper should have left and did not (a snapshot's file
    // list or registry file, a shortcut's copy): the comparisons it was
    // for could not be made, so the run cannot be called clean.
    std::vector<std::string> missing;
    int installExit = -1, uninstallExit = -1;  // -1: did not run
    std::string uninstallCommand;
    std::vector<std::string> notes;
    std::vector<FileChange> written;
    std::vector<RegistryChange> registry;
    std::vector<std::pair<std::string, Shortcut>> shortcuts;  // the .lnk file's path, what it says
    std::vector<FileChange> leftFiles;
    std::vector<RegistryChange> leftRegistry;
    double seconds = 0;
};

// Installed and removed, both with exit code 0, every piece of evidence
// there, and nothing left.
bool tryClean(const TryReport& report);
// The helper's work folder (see try.sh) into the report; false when it
// holds no result (the helper failed before it began). A snapshot or
// shortcut copy the run should have left and did not is named in
// report.missing.
bool readTryWork(const std::string& work, TryReport& report);
std::string tryReportText(const TryReport& report);
std::string tryReportJson(const TryReport& report);
