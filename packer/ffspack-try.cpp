// ffspack try: the checks before Wine, the run (try-harness/wine-run.h),
// and its report (try-harness/report.h).
#include "packer/ffspack-try.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "packer/ffspack-files.h"
#include "packer/ffspack-locate.h"
#include "packer/deps-packages.h"
#include "packer/ffspack.h"
#include "try-harness/platform.h"
#include "try-harness/wine-run.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelper = "try.sh";  // makes the prefix
constexpr const char* kDriver = "uidriver.exe";
// What tools/deps.sh installs for Wine runs, for the message when it is missing.
constexpr const char* kWinePackages =
    "sudo dpkg --add-architecture i386 && sudo apt-get update && "
    "sudo apt-get install " KESTREL_WINE_PACKAGES;

// The installer is whole: ffspack verify's checks, its findings kept.
bool installerSound(const std::string& setup, const ToolIo& io, TryReport& report) {
    ToolIo quiet;
    quiet.capture = true;
    quiet.toolDirectory = io.toolDirectory;
    ParsedArgs verify;
    verify.positional = {setup};
    verify.options = {{"-q", ""}, {"--quiet", ""}};
    if (commandVerify(verify, quiet) == kExitOk) return true;
    std::string text = quiet.err + quiet.out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) report.problems.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (report.problems.empty()) report.problems.push_back("ffspack verify refused it");
    return false;
}

// The first Wine program missing from PATH, "" when all are there.
std::string missingWineProgram() {
    for (const char* program : {"wine", "wineserver", "winepath", "Xvfb", "timeout"}) {
        if (!programOnPath(program)) return program;
    }
    return "";
}

// The run's plan from the command line, every file it names checked and
// every program it needs found: kExitOk, or the exit code after the
// message.
int planTry(const ParsedArgs& args, ToolIo& io, const TryReport& report, TryPlan& plan) {
    const std::string uninstallRules = args.value("--uninstall-rules");
    const std::string timeout = args.value("--timeout", "300");
    if (timeout.empty() || timeout.find_first_not_of("0123456789") != std::string::npos) {
        return usageError("try", args, "--timeout takes whole seconds", io);
    }
    if (!fileExists(report.installer)) {
        io.printError("ffspack try: error: the installer '" + report.installer + "' does not exist\n");
        return kExitInput;
    }
    for (const std::string& rules : {report.rules, uninstallRules}) {
        if (!rules.empty() && !fileExists(rules)) {
            io.printError("ffspack try: error: the rules file '" + rules + "' does not exist\n");
            return kExitInput;
        }
    }
    std::error_code ec;
    auto absolute = [&](const std::string& path) { return path.empty() ? path : fs::absolute(path, ec).string(); };
    plan.installer = absolute(report.installer);
    plan.rules = absolute(report.rules);
    plan.uninstallRules = absolute(uninstallRules);
    plan.shots = absolute(args.value("--screenshots"));
    plan.seconds = std::atoi(timeout.c_str());
    return kExitOk;
}

// The programs and files of a Wine run are there: kExitOk, or the exit
// code after the message.
int findWineTools(ToolIo& io, TryPlan& plan) {
    const std::string missing = missingWineProgram();
    if (!missing.empty()) {
        io.printError("ffspack try: error: running an installer needs Wine and Xvfb, but " + missing +
                      " is not on PATH. On Debian:\n  " + kWinePackages + "\n");
        return kExitInput;
    }
    plan.prefixHelper = locateToolFile(io, kHelper);
    plan.uidriver = locateToolFile(io, kDriver);
    if (plan.prefixHelper.empty() || plan.uidriver.empty()) {
        const char* name = plan.prefixHelper.empty() ? kHelper : kDriver;
        io.printError(std::string("ffspack try: error: ") + name + " is missing" + toolSearchText(io, name) + "\n");
        return kExitInput;
    }
    std::string error;
    if (!plan.shots.empty() && !makeDirectories(plan.shots, &error)) {
        io.printError("ffspack try: error: " + error + "\n");
        return kExitInput;
    }
    return kExitOk;
}

}  // namespace

int commandTry(const ParsedArgs& args, ToolIo& io) {
    if (!args.error.empty() || args.positional.size() != 1) return usageError("try", args, "one SETUP.EXE expected", io);
    const double started = secondsNow();
    TryReport report;
    report.installer = args.positional[0];
    report.rules = args.value("--rules");
    TryPlan plan;
    if (const int code = planTry(args, io, report, plan); code != kExitOk) return code;
    auto finish = [&](int code) {
        report.seconds = secondsNow() - started;
        io.print(args.has("--json") ? tryReportJson(report) : tryReportText(report));
        return code;
    };
    if (!installerSound(report.installer, io, report)) return finish(kExitInput);
    if (const int code = findWineTools(io, plan); code != kExitOk) return code;
    std::fflush(stdout);
    catchInterruptions();
    std::string error;
    if (!runTry(plan, report, &error)) {
        if (interrupted()) {
            io.printError("ffspack try: interrupted\n");
            return 130;  // as a shell reports a program ended by SIGINT
        }
        io.printError("ffspack try: error: the Wine run failed before the installation: " + error + "\n");
        return kExitInput;
    }
    return finish(tryClean(report) ? kExitOk : kExitInput);
}
