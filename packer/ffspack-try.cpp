// ffspack try: the checks before Wine, the helper's run, and its report
// (try-harness/report.h).
#include "packer/ffspack-try.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "packer/ffspack-files.h"
#include "packer/ffspack-locate.h"
#include "packer/deps-packages.h"
#include "packer/ffspack.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelper = "try.sh";
constexpr const char* kDriver = "uidriver.exe";
// What tools/deps.sh installs for Wine runs, for the message when it is missing.
constexpr const char* kWinePackages =
    "sudo dpkg --add-architecture i386 && sudo apt-get update && "
    "sudo apt-get install " KESTREL_WINE_PACKAGES;

// Runs the helper under bash with these arguments, no shell in between; its
// messages (and Wine's) go to stderr, as stdout is the report. The wait
// status, or -1 when it could not be started.
int runHelper(const std::vector<std::string>& args) {
#ifdef _WIN32
    (void)args;
    return -1;
#else
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
#endif
}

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

std::string makeWorkFolder(std::string* error) {
#ifdef _WIN32
    *error = "ffspack try runs installers under Wine, on Linux";
    return "";
#else
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "kestrel-try-work.XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        *error = "cannot make a temporary folder in " + fs::temp_directory_path(ec).string();
        return "";
    }
    return name.data();
#endif
}

}  // namespace

int commandTry(const ParsedArgs& args, ToolIo& io) {
    if (!args.error.empty() || args.positional.size() != 1) return usageError("try", args, "one SETUP.EXE expected", io);
    const double started = secondsNow();
    TryReport report;
    report.installer = args.positional[0];
    report.rules = args.value("--rules");
    const std::string uninstallRules = args.value("--uninstall-rules");
    const bool asJson = args.has("--json");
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
    auto finish = [&](int code) {
        report.seconds = secondsNow() - started;
        if (asJson) io.print(tryReportJson(report));
        else io.print(tryReportText(report));
        return code;
    };
    if (!installerSound(report.installer, io, report)) return finish(kExitInput);

    const std::string missing = missingWineProgram();
    if (!missing.empty()) {
        io.printError("ffspack try: error: running an installer needs Wine and Xvfb, but " + missing +
                      " is not on PATH. On Debian:\n  " + kWinePackages + "\n");
        return kExitInput;
    }
    const std::string helper = locateToolFile(io, kHelper), driver = locateToolFile(io, kDriver);
    if (helper.empty() || driver.empty()) {
        const char* name = helper.empty() ? kHelper : kDriver;
        io.printError(std::string("ffspack try: error: ") + name + " is missing" + toolSearchText(io, name) + "\n");
        return kExitInput;
    }
    std::string error, shots = args.value("--screenshots");
    if (!shots.empty() && !makeDirectories(shots, &error)) {
        io.printError("ffspack try: error: " + error + "\n");
        return kExitInput;
    }
    const std::string work = makeWorkFolder(&error);
    if (work.empty()) {
        io.printError("ffspack try: error: " + error + "\n");
        return kExitInput;
    }
    std::error_code ec;
    auto absolute = [&](const std::string& path) { return fs::absolute(path, ec).string(); };
    std::vector<std::string> helperArgs = {"bash",       helper, "--work",    work, "--setup",
                                           absolute(report.installer), "--uidriver", driver,
                                           "--timeout",  timeout};
    if (!report.rules.empty()) helperArgs.insert(helperArgs.end(), {"--rules", absolute(report.rules)});
    if (!uninstallRules.empty()) helperArgs.insert(helperArgs.end(), {"--uninstall-rules", absolute(uninstallRules)});
    if (!shots.empty()) helperArgs.insert(helperArgs.end(), {"--shots", absolute(shots)});
    std::fflush(stdout);
    const int status = runHelper(helperArgs);
    const bool read = readTryWork(work, report);
    fs::remove_all(work, ec);
    if (!read) {
        io.printError("ffspack try: error: the Wine run failed before the installation (status " +
                      std::to_string(status) + ")\n");
        return kExitInput;
    }
    return finish(tryClean(report) ? kExitOk : kExitInput);
}
