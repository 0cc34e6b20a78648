// ffspack try SETUP.EXE: runs an installer under Wine in a throw-away
// prefix (the helper try.sh beside the stubs does the Wine side), then
// reports what it wrote, what its removal left, and both exit codes.
#pragma once

#include <string>
#include <vector>

#include "packer/ffspack-io.h"
#include "packer/ffspack-lnk.h"
#include "packer/ffspack-snapshot.h"

struct TryReport {
    std::string installer, rules;
    std::vector<std::string> problems;  // the installer is damaged: verify's findings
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

// Installed and removed, both with exit code 0, and nothing left.
bool tryClean(const TryReport& report);
// The helper's work folder (see try.sh) into the report; false when it
// holds no result (the helper failed before it began).
bool readTryWork(const std::string& work, bool useLnkinfo, TryReport& report);
std::string tryReportText(const TryReport& report);
std::string tryReportJson(const TryReport& report);

int commandTry(const std::vector<std::string>& args, ToolIo& io);
