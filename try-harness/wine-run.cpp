// The Wine steps of ffspack try, in order, with the prefix's pictures
// between them.
#include "try-harness/wine-run.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "try-harness/platform.h"
#include "try-harness/wine-settings.h"
#include "uninst-image/uninst-image.h"  // the list of installed programs, its values

namespace fs = std::filesystem;

namespace {

// The uninstaller's time limit, with or without rules.
constexpr int kUninstallSeconds = 120;

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void say(const std::string& text) { std::fprintf(stderr, "try: %s\n", text.c_str()); }

void note(TryReport& report, const std::string& text) {
    report.notes.push_back(text);
    say(text);
}

// The prefix, its display and the settings every Wine program of the run
// gets; removed in order when it goes (wineserver, prefix, display).
struct WineSession {
    const TryPlan& plan;
    VirtualDisplay display;
    std::string prefix, driveC, pictures, windowsPictures;
    std::vector<std::string> environment;

    explicit WineSession(const TryPlan& p) : plan(p) {}
    ~WineSession() {
        // Only with the prefix's own settings: a wineserver of the caller's
        // WINEPREFIX is never touched.
        if (!environment.empty()) {
            wineserver("-k", 20);
            wineserver("-w", 20);
            std::error_code ec;
            fs::remove_all(prefix, ec);
        }
        display.stop();
    }

    int run(std::vector<std::string> argv, int seconds, ProgramRun::Output output = ProgramRun::kDiscard,
            const std::string& directory = "", std::string* captured = nullptr) {
        ProgramRun program;
        program.argv = std::move(argv);
        program.environment = environment;
        program.seconds = seconds;
        program.output = output;
        program.directory = directory;
        std::string error;
        const int code = runProgram(program, captured, &error);
        if (code < 0) say(error);
        return code;
    }
    int wine(std::vector<std::string> args, int seconds, ProgramRun::Output output, const std::string& directory,
             std::string* captured = nullptr) {
        args.insert(args.begin(), "wine");
        return run(std::move(args), seconds, output, directory, captured);
    }
    void wineserver(const char* what, int seconds) { run({"wineserver", what}, seconds); }
    // Every Wine process of the prefix ended, the registry on the disk.
    void settle() {
        wineserver("-k", 30);
        wineserver("-w", 30);
    }
    // A Linux path as the prefix's programs see it (winepath -w); "" when
    // Wine cannot say.
    std::string windowsPath(const std::string& path) {
        std::string out;
        if (run({"winepath", "-w", path}, 30, ProgramRun::kCapture, "", &out) != 0) return "";
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
};

// The prefix (try.sh copies the prepared template or makes a fresh one),
// the display, and the installer in the prefix's folder C:\kestrel-try, so
// that whatever it writes beside itself is seen too (and never lands
// beside the user's file).
bool startSession(WineSession& s, std::string* error) {
    s.prefix = makeTemporaryFolder("kestrel-try", error);
    if (s.prefix.empty()) return false;
    s.driveC = s.prefix + "/drive_c";
    std::error_code ec;
    fs::create_directories(s.prefix + "/home", ec);
    s.environment = {"HOME=" + s.prefix + "/home", "WINEPREFIX=" + s.prefix};
    s.environment.insert(s.environment.end(), std::begin(kWineSettings), std::end(kWineSettings));
    if (!s.display.start(error)) return false;
    s.environment.push_back("DISPLAY=" + s.display.name());
    if (s.run({"bash", s.plan.prefixHelper, s.prefix}, 300, ProgramRun::kToStderr) != 0) {
        *error = "the Wine prefix could not be made";
        return false;
    }
    const fs::path installer = fs::path(s.driveC) / "kestrel-try" / fs::path(s.plan.installer).filename();
    fs::create_directories(installer.parent_path(), ec);
    if (!fs::copy_file(s.plan.installer, installer, fs::copy_options::overwrite_existing, ec)) {
        *error = "cannot copy the installer into the prefix: " + ec.message();
        return false;
    }
    // The pictures the rules name go to the shots folder, else into the
    // prefix (never beside the installer, where they would count as its files).
    s.pictures = s.plan.shots.empty() ? s.prefix + "/shots" : s.plan.shots;
    fs::create_directories(s.pictures, ec);
    // Wine's own first-run work happens before the first picture of the prefix.
    s.wine({"cmd", "/c", "exit"}, 60, ProgramRun::kDiscard, installer.parent_path().string());
    s.windowsPictures = s.windowsPath(s.pictures);
    return true;
}

void install(WineSession& s, TryReport& report) {
    const std::string name = fs::path(s.plan.installer).filename().string();
    const std::string program = "C:\\kestrel-try\\" + name, folder = s.driveC + "/kestrel-try";
    int code;
    if (!s.plan.rules.empty()) {
        say("installing " + name + ", answered by the rules of " + s.plan.rules);
        code = s.wine({s.plan.uidriver, "run", "--rules", "--steps", s.windowsPath(s.plan.rules), "--timeout",
                       std::to_string(s.plan.seconds), "--shots", s.windowsPictures, "--failure-shot",
                       s.windowsPictures + "\\failure.png", "--", program},
                      s.plan.seconds + 30, ProgramRun::kToStderr, folder);
    } else {
        say("installing " + name + " silently (" + name + " -silent)");
        code = s.wine({program, "-silent"}, s.plan.seconds, ProgramRun::kToStderr, folder);
    }
    report.installExit = code;
    if (code == kTimedOut) note(report, "the installation did not end within " + std::to_string(s.plan.seconds) + " s");
    if (code == 101)
        note(report, "the UI driver could not answer the installation (a box or page no rule fits, or no end); see failure.png");
}

// Programs the installation started (a read-me, the product): pictured,
// then ended with the rest of the prefix's processes by the next settle.
void closeOpenPrograms(WineSession& s, TryReport& report) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string listed;
    s.wine({s.plan.uidriver, "list"}, 60, ProgramRun::kCapture, "", &listed);
    std::vector<std::string> open;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || std::isspace(static_cast<unsigned char>(line.back()))))
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) open.push_back(line);
    }
    if (open.empty()) return;
    if (!s.plan.shots.empty())
        s.wine({s.plan.uidriver, "screenshot", s.windowsPictures + "\\after-install.png", "--settled"}, 60,
               ProgramRun::kDiscard, "");
    for (const std::string& line : open) note(report, "still open after the installation, closed: " + line);
}

// The removal with the entry's command: the quiet one, or with uninstall
// rules the one the list of installed programs runs, answered by them.
void uninstall(WineSession& s, const PrefixSnapshot& before, const PrefixSnapshot& installed, TryReport& report) {
    const bool answered = !s.plan.uninstallRules.empty();
    const std::string value = answered ? kUninstallStringValue : kQuietUninstallStringValue;
    std::string command, why;
    if (!findUninstallCommand(before.registry, installed.registry, value, &command, &why)) {
        note(report, why);
        return;
    }
    report.uninstallCommand = command;
    std::string program;
    std::vector<std::string> args;
    splitCommandLine(command, program, args);
    int code;
    if (answered) {
        say("removing it with the UninstallString, answered by the rules of " + s.plan.uninstallRules + ": " + command);
        std::vector<std::string> driver = {s.plan.uidriver, "run", "--rules", "--steps",
                                           s.windowsPath(s.plan.uninstallRules), "--timeout",
                                           std::to_string(kUninstallSeconds), "--shots", s.windowsPictures,
                                           "--failure-shot", s.windowsPictures + "\\failure.png", "--", program};
        driver.insert(driver.end(), args.begin(), args.end());
        code = s.wine(driver, kUninstallSeconds + 30, ProgramRun::kToStderr, s.driveC);
        if (code == 101) note(report, "the UI driver could not answer the uninstaller; see failure.png");
    } else {
        say("removing it with the QuietUninstallString: " + command);
        args.insert(args.begin(), program);
        code = s.wine(args, kUninstallSeconds, ProgramRun::kToStderr, s.driveC);
    }
    report.uninstallExit = code;
    if (code == kTimedOut) note(report, "the uninstaller did not end within " + std::to_string(kUninstallSeconds) + " s");
    // The uninstaller's copy in the temporary folder finishes the removal.
    s.wineserver("-w", 60);
}

}  // namespace

bool findUninstallCommand(const RegistrySnapshot& before, const RegistrySnapshot& installed,
                          const std::string& valueName, std::string* command, std::string* note) {
    const std::string list = std::string("HKEY_LOCAL_MACHINE\\") + kUninstallKeyParent + "\\";
    for (const auto& [key, values] : installed) {
        if (key.size() <= list.size() || lower(key.substr(0, list.size())) != lower(list) ||
            key.find('\\', list.size()) != std::string::npos || before.count(key)) {
            continue;
        }
        for (const auto& [name, data] : values) {
            if (lower(name) == lower(valueName)) *command = registryString(data);
        }
        if (command->empty()) *note = "the uninstall entry " + key + " has no " + valueName;
        return !command->empty();
    }
    *note = std::string("the installation added no entry to the list of installed programs (HKLM\\") +
            kUninstallKeyParent + ")";
    return false;
}

void splitCommandLine(const std::string& command, std::string& program, std::vector<std::string>& switches) {
    size_t rest;
    if (!command.empty() && command[0] == '"') {
        const size_t end = command.find('"', 1);
        program = command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        rest = end == std::string::npos ? command.size() : end + 1;
    } else {
        rest = command.find(' ');
        program = command.substr(0, rest);
    }
    switches.clear();
    std::istringstream words(rest < command.size() ? command.substr(rest) : "");
    for (std::string word; words >> word;) switches.push_back(word);
}

bool runTry(const TryPlan& plan, TryReport& report, std::string* error) {
    WineSession session(plan);
    if (!startSession(session, error)) return false;
    session.settle();
    const PrefixSnapshot before = takeSnapshot(session.prefix, "before", false);
    if (!interrupted()) install(session, report);
    if (!interrupted()) closeOpenPrograms(session, report);
    session.settle();
    const PrefixSnapshot installed = takeSnapshot(session.prefix, "installed", true);
    if (!interrupted()) uninstall(session, before, installed, report);
    // The picture after the removal is only taken when a removal ran.
    PrefixSnapshot after;
    if (report.uninstallExit >= 0) {
        session.settle();
        after = takeSnapshot(session.prefix, "after", false);
    }
    if (interrupted()) {
        *error = "interrupted";
        return false;
    }
    compareSnapshots(before, installed, report.uninstallExit >= 0 ? &after : nullptr, report);
    return true;
}
