// The report of ffspack try: what the Wine run saw (exit codes, notes, the
// prefix's pictures before the installation, after it and after the
// removal, the shortcuts), compared, and written as text or JSON. Portable;
// no Wine here.
#pragma once

#include <string>
#include <vector>

#include "try-harness/shortcut.h"
#include "try-harness/snapshot.h"

struct TryReport {
    std::string installer, rules;
    std::vector<std::string> problems;  // the installer is damaged: verify's findings
    // Evidence the run should have gathered and did not (a picture's drive
    // C or registry file, a shortcut the installation wrote): the
    // comparisons it was for could not be made, so the run cannot be
    // called clean.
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
// The pictures compared into the report: what the installation wrote
// (files, registry, what each .lnk file it wrote says) and, with after (a
// removal ran), what the removal left. Whatever of them is missing is
// named in report.missing, and the comparisons it was for are not made.
void compareSnapshots(const PrefixSnapshot& before, const PrefixSnapshot& installed, const PrefixSnapshot* after,
                      TryReport& report);
std::string tryReportText(const TryReport& report);
std::string tryReportJson(const TryReport& report);
