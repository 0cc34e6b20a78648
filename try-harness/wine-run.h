// A run of ffspack try: the installer installed in a throw-away 32-bit Wine
// prefix on a virtual display of its own, silently ("-silent") or answered
// by the UI driver following a rules file, then removed the way the system
// would, with the uninstall entry's "QuietUninstallString" (or, with
// uninstall rules, its "UninstallString" answered by them). ffspack starts
// every program itself, each under a time limit, and takes the prefix's
// pictures (try-harness/snapshot.h) between them; the prefix, its
// wineserver and the display are removed at the end, also on failure or
// interruption.
#pragma once

#include <string>
#include <vector>

#include "try-harness/report.h"
#include "try-harness/snapshot.h"

struct TryPlan {
    std::string installer;     // the setup program
    std::string uidriver;      // uidriver.exe
    std::string prefixHelper;  // try.sh: makes the prefix (the one step in the shell)
    std::string rules, uninstallRules;  // the UI driver's rules; "" for none
    std::string shots;         // where the pictures the rules name go; "" to throw them away
    int seconds = 300;         // the installation's time limit
};

// Runs plan, filling report (exit codes, the uninstall command, notes and
// the comparisons of the pictures). False, with the reason in *error, when
// the run failed before the installation (no display, no prefix) or was
// interrupted.
bool runTry(const TryPlan& plan, TryReport& report, std::string* error);

// The uninstall entry the installation added: the first key directly below
// the list of installed programs that installed has and before lacks, and
// its value valueName (a string) as *command. False with what went wrong in
// *note when there is no such key or the value is missing or empty.
bool findUninstallCommand(const RegistrySnapshot& before, const RegistrySnapshot& installed,
                          const std::string& valueName, std::string* command, std::string* note);

// A command line as the uninstall entry holds it: a program in quotes
// ("C:\path with blanks\uninst.exe" /S) or up to the first blank, then its
// switches, split at blanks.
void splitCommandLine(const std::string& command, std::string& program, std::vector<std::string>& switches);
