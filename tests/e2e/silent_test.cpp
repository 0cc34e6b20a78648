// Unattended installation of a whole setup.exe: "-silent" and "/S" with
// and without "-dir=", and a table of a deployment's command lines (letter
// case, unknown and malformed switches, relative and forward-slash
// destinations, -log= writable and not), run under Wine with the UI driver
// watching. Catches:
// any window or box shown in a silent run, a destination other than the
// proposal or the switch (a quoted one with blanks cut), files that differ
// from those an interactive run installs, and an outcome reported with the
// wrong exit code: 0 installed, 2 damaged installer, 3 refused destination,
// 4 failed command, 5 a user's abort in a normal run, 6 a refused command
// line; a log missing from where the table puts it; EXECUTE that runs no
// program or opens a document in a silent run.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/support.h"

namespace {

using driver::Step;

constexpr const char* kKey = "Software\\Acme\\Gadget";
constexpr const char* kDefaultDestination = "C:\\Program Files\\maker\\product\\";

const std::string kHead =
    "COMPANY NAME: Acme\n"
    "PRODUCT NAME: Gadget\n"
    "PRODUCT VERSION: 1.0\n"
    "GRADIENT START: 0,0,96\n"
    "GRADIENT END: 0,0,255\n"
    "REGISTRY PATH: Software\\Acme\\Gadget\n"
    "INSTALL DIR: maker\\product\n";

// The example's second section, without the program it opens at the end.
const std::string kSecond =
    "BREAK:\n"
    "MESSAGE: welcome.txt\n"
    "TEXT: Gadget licence\n"
    "AGREEMENT: licence.txt\n"
    "INSTALL PATH: Where shall Gadget go?\n"
    "FILE LIST: gadget.txt,licence.txt,docs\\manual.txt\n"
    "INSTALL:\n"
    "CREATE GROUP: Acme\\Gadget\n"
    "ADD ITEM: 0 | gadget.txt |  | Gadget\n"
    "DONE: Gadget is installed.\n";

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"welcome.txt", "Welcome to Gadget.\r\n"},
    {"licence.txt", "You may use Gadget\r\nfreely.\r\n"},
    {"gadget.txt", std::string(5000, 'g') + "\r\n"},
    {"docs\\manual.txt", "Read me first.\r\n"},
};

constexpr auto describe = e2e::describeRun;

struct Case {
    std::string dir, setup;
    driver::RunResult result;
    std::vector<std::string> log;
};

void pack(Case& run, const std::string& name, const std::string& script) {
    run.dir = e2e::caseDirectory(name);
    CreateDirectoryA((run.dir + "docs").c_str(), nullptr);
    e2e::Product product;
    product.script = script;
    product.files = kFiles;
    std::string error;
    ASSERT_TRUE(e2e::buildSetup(run.dir, product, run.setup, error)) << error;
}

void start(Case& run, const std::string& switches, const std::vector<Step>& steps = {}) {
    driver::RunOptions options;
    options.timeoutMs = 60000;
    options.screenshotDir = run.dir;
    options.failureScreenshot = "failure.png";
    run.result = driver::runProgram(driver::quoteArgument(run.setup) + " -debug " + switches, steps, options);
    run.log = e2e::readLines(run.dir + "debug.log");
}

// A silent run: it ends by itself and no window of it is ever seen.
void expectNoWindow(const Case& run) {
    EXPECT_TRUE(run.result.exited) << describe(run.result);
    EXPECT_TRUE(run.result.seen.empty()) << describe(run.result);
    EXPECT_TRUE(run.result.events.empty());
}

// Every file below a folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder, const std::string& prefix = "") {
    std::map<std::string, std::string> found;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        const std::string name = data.cFileName;
        if (name == "." || name == "..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            for (const auto& file : filesBelow(folder + name + "\\", prefix + name + "\\")) found.insert(file);
        } else {
            std::string bytes;
            e2e::readFile(folder + name, bytes);
            found[prefix + name] = bytes;
        }
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return found;
}

std::map<std::string, std::string> productFiles() {
    std::map<std::string, std::string> expected;
    for (const auto& file : kFiles)
        if (file.first != "welcome.txt") expected[file.first] = file.second;
    return expected;
}

// Removes a folder with everything below it.
void removeTree(const std::string& folder) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(folder + name + "\\");
            else DeleteFileA((folder + name).c_str());
        } while (FindNextFileA(search, &data));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

// Each case starts with no earlier installation.
class SilentInstall : public testing::Test {
protected:
    void SetUp() override {
        RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
        removeTree(kDefaultDestination);
    }
    void TearDown() override { SetUp(); }
};

// The same product installed by a user answering every page into one
// folder, with "-silent" into the proposal, and with "/S" and a quoted
// "-dir=" with blanks: the same files every time.
TEST_F(SilentInstall, SameFilesAsAnInteractiveRun) {
    Case interactive;
    ASSERT_NO_FATAL_FAILURE(pack(interactive, "silent-interactive", kHead + "INSTALL SIZE: 16\n" + kSecond));
    const std::string chosen = interactive.dir + "by hand\\";
    constexpr auto step = e2e::dialogStep;
    start(interactive, "",
          {step("Welcome...", "", "OK"), step("Gadget licence", "", "OK"),
           step("Installation Directory...", "1015=Where shall Gadget go?", "set:1009=" + chosen + ";press:1"),
           step("Installation Directory...", "Install Gadget into " + chosen + "?", "Yes"),
           step("Installation Complete!", "Gadget is installed.", "OK")});
    ASSERT_TRUE(interactive.result.ok) << describe(interactive.result);
    EXPECT_EQ(interactive.result.exitCode, 0u);
    const std::map<std::string, std::string> byHand = filesBelow(chosen);
    EXPECT_EQ(byHand, productFiles());
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);

    // The proposal: the default, as the page would show it.
    Case silent;
    ASSERT_NO_FATAL_FAILURE(pack(silent, "silent-default", kHead + "INSTALL SIZE: 16\n" + kSecond));
    start(silent, "-silent");
    expectNoWindow(silent);
    EXPECT_EQ(silent.result.exitCode, 0u);
    EXPECT_EQ(filesBelow(kDefaultDestination), byHand);
    EXPECT_EQ(e2e::countLines(silent.log, std::string("Destination '") + kDefaultDestination + "'"), 1);
    EXPECT_EQ(e2e::countLines(silent.log, "Box 'Installation Complete!': Gadget is installed. [OK]"), 1);

    // Again: now the earlier installation's directory is the proposal.
    start(silent, "-silent");
    expectNoWindow(silent);
    EXPECT_EQ(silent.result.exitCode, 0u);
    EXPECT_EQ(e2e::countLines(silent.log, std::string("Destination '") + kDefaultDestination + "'"), 1);
    EXPECT_EQ(e2e::countLines(silent.log, "Unable to get Install Path"), 0);

    // "/S" and a destination with blanks, quoted.
    Case chosenSilently;
    ASSERT_NO_FATAL_FAILURE(pack(chosenSilently, "silent-dir", kHead + "INSTALL SIZE: 16\n" + kSecond));
    const std::string withBlanks = chosenSilently.dir + "Program Files\\Acme Tools";
    start(chosenSilently, "/S -dir=\"" + withBlanks + "\"");
    expectNoWindow(chosenSilently);
    EXPECT_EQ(chosenSilently.result.exitCode, 0u);
    EXPECT_EQ(filesBelow(withBlanks + "\\"), byHand);
}

struct Failure {
    const char* name;
    std::string script;
    std::string switches;
    DWORD exitCode;
    const char* logLine;  // '*' at the end: starts with
};

const Failure kFailures[] = {
    {"DestinationTooLong", kHead + "INSTALL SIZE: 16\n" + kSecond, "-silent -dir=C:\\" + std::string(150, 'x'), 3,
     "Box 'Installation Problem...': The directory you have selected is too long.*"},
    {"SwitchTooLongForAnyPath", kHead + "INSTALL SIZE: 16\n" + kSecond, "-silent -dir=C:\\" + std::string(400, 'x'),
     3, "Box 'Installation Problem...': The directory given by -dir= cannot be used*"},
    {"TooLittleSpace", kHead + "INSTALL SIZE: 2147483647\n" + kSecond, "-silent", 3,
     "Box 'Installation Problem...': The drive you have selected does not have enough free space. [OK]"},
    {"NoSuchDrive", kHead + "INSTALL SIZE: 16\n" + kSecond, "/S -dir=Q:\\Gadget", 3,
     "Box 'Installation Problem...': The drive you have selected cannot be located. [OK]"},
    {"FailedCommand", kHead + "INSTALL SIZE: 16\n" + "BREAK:\n\\raw: \\x16FONT:1\\x16missing.ttf\\x0D\\x0A\n", "-silent",
     4, "Box 'Gadget Installation...': Do you want to abort the installation? [Yes]"},
};

class SilentFailure : public SilentInstall, public testing::WithParamInterface<Failure> {};

TEST_P(SilentFailure, EndsWithItsCodeAndNoWindow) {
    const Failure& c = GetParam();
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, std::string("silent-") + c.name, c.script));
    start(run, c.switches);
    expectNoWindow(run);
    EXPECT_EQ(run.result.exitCode, c.exitCode);
    EXPECT_EQ(e2e::countLines(run.log, c.logLine), 1) << c.logLine;
    EXPECT_TRUE(filesBelow(kDefaultDestination).empty()) << "nothing installed";
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "Successful Exit...");
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// A damaged installer: the box is logged, nothing is shown, code 2.
TEST_F(SilentInstall, DamagedInstallerEndsWithTwo) {
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, "silent-damaged", kHead + "INSTALL SIZE: 16\n" + kSecond));
    std::string file;
    ASSERT_TRUE(e2e::readFile(run.setup, file));
    file.resize(file.size() - 4);  // no trailer
    ASSERT_TRUE(e2e::writeFile(run.setup, file));
    start(run, "-silent");
    expectNoWindow(run);
    EXPECT_EQ(run.result.exitCode, 2u);
    EXPECT_EQ(e2e::countLines(run.log, "Box 'Installation Problem...': The installation file has been damaged, "
                                       "please download a new copy. [OK]"),
              1);
}

// A normal run that the user aborts ends with 5, not with success.
TEST_F(SilentInstall, UserAbortInANormalRunEndsWithFive) {
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, "silent-abort", kHead + "INSTALL SIZE: 16\n" + kSecond));
    start(run, "",
          {e2e::dialogStep("Welcome...", "", "press:2"),
           e2e::dialogStep("Gadget Installation...", "Do you want to abort the installation?", "Yes")});
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, 5u);
    EXPECT_TRUE(filesBelow(kDefaultDestination).empty());
}

// ---- The command lines of a deployment ------------------------------------------

struct CommandLine {
    const char* name;
    std::string switches;     // %DIR% the case's folder, %FWD% the same with '/'
    DWORD exitCode;
    std::string destination;  // where the files land; "" nothing is installed
    std::string log;          // the log file: %DIR%..., or %TEMP%... for the temporary folder
    std::string logLine;      // a line of it ('*' at the end: starts with)
};

const std::string kTempLog = "%TEMP%install.log";

const CommandLine kCommandLines[] = {
    {"SmallS", "/s", 0, kDefaultDestination, kTempLog, "Silent installation"},
    {"DashSILENT", "-SILENT", 0, kDefaultDestination, kTempLog, "Silent installation"},
    {"SlashSILENTWithDebug", "/SILENT -debug", 0, kDefaultDestination, "%DIR%debug.log", "Silent installation"},
    {"BlankInsteadOfEquals", "-silent -dir C:\\Other", 6, "", kTempLog,
     "Box 'Installation Problem...': Unknown or malformed switch '-dir'. Nothing was installed.*"},
    {"UnknownSwitch", "/S /quiet", 6, "", kTempLog, "Box 'Installation Problem...': Unknown or malformed switch '/quiet'.*"},
    {"UnquotedBlank", "/S /D=%DIR%Acme Tools", 6, "", kTempLog,
     "Box 'Installation Problem...': Unknown or malformed switch 'Tools'.*"},
    {"LogSwitchLongerWord", "/S -debugX", 6, "", "%DIR%debug.log",
     "Box 'Installation Problem...': Unknown or malformed switch '-debugX'.*"},
    {"RelativeDestination", "/S -dir=Probe", 3, "", kTempLog,
     "Box 'Installation Problem...': The directory given by -dir= is relative: 'Probe'.*"},
    {"ForwardSlashes", "/S -dir=%FWD%fwd/Probe", 0, "%DIR%fwd\\Probe\\", kTempLog, "Destination '%DIR%fwd\\Probe\\'"},
    {"SlashDQuoted", "/S \"/D=%DIR%Acme Tools\"", 0, "%DIR%Acme Tools\\", kTempLog, "Destination '%DIR%Acme Tools\\'"},
    {"LogAtAPath", "/S /LOG=%DIR%logs\\setup.log", 0, kDefaultDestination, "%DIR%logs\\setup.log",
     "Box 'Installation Complete!': Gadget is installed. [OK]"},
    {"LogUnwritable", "/S -log=%DIR%missing\\setup.log", 6, "", kTempLog,
     "Box 'Installation Problem...': The log file '%DIR%missing\\setup.log' cannot be written. Nothing was installed. [OK]"},
};

std::string substituted(std::string text, const std::string& dir) {
    std::string forward = dir;
    for (char& c : forward)
        if (c == '\\') c = '/';
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    const std::pair<std::string, std::string> names[] = {{"%DIR%", dir}, {"%FWD%", forward}, {"%TEMP%", temp}};
    for (const auto& name : names)
        for (size_t at; (at = text.find(name.first)) != std::string::npos;) text.replace(at, name.first.size(), name.second);
    return text;
}

class CommandLineRun : public SilentInstall, public testing::WithParamInterface<CommandLine> {};

// Each command line under Wine: the exit code, where the files went (and
// nowhere else), and the log where the table says, holding the reason.
TEST_P(CommandLineRun, ExitCodeDestinationAndLog) {
    const CommandLine& c = GetParam();
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, std::string("line-") + c.name, kHead + "INSTALL SIZE: 16\n" + kSecond));
    CreateDirectoryA((run.dir + "logs").c_str(), nullptr);
    const std::string log = substituted(c.log, run.dir);
    DeleteFileA(log.c_str());
    driver::RunOptions options;
    options.timeoutMs = 60000;
    run.result = driver::runProgram(driver::quoteArgument(run.setup) + " " + substituted(c.switches, run.dir), {}, options);
    expectNoWindow(run);
    EXPECT_EQ(run.result.exitCode, c.exitCode);
    const std::string destination = substituted(c.destination, run.dir);
    if (destination.empty()) {
        EXPECT_TRUE(filesBelow(kDefaultDestination).empty()) << "nothing installed";
    } else {
        EXPECT_EQ(filesBelow(destination), productFiles());
        if (destination != kDefaultDestination) {
            EXPECT_TRUE(filesBelow(kDefaultDestination).empty());
        }
    }
    const std::vector<std::string> lines = e2e::readLines(log);
    EXPECT_EQ(e2e::countLines(lines, substituted(c.logLine, run.dir)), 1) << log;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Successful Exit...");
    if (c.log.rfind("%DIR%debug.log", 0) != 0) {
        EXPECT_FALSE(e2e::fileExists(run.dir + "debug.log"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineRun, testing::ValuesIn(kCommandLines),
                         [](const testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

// A normal run refuses the same way, with a box instead of the log: no
// page is shown and nothing is installed.
TEST_F(SilentInstall, ANormalRunShowsTheRefusal) {
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, "line-normal", kHead + "INSTALL SIZE: 16\n" + kSecond));
    start(run, "-dir C:\\Other",
          {e2e::dialogStep("Installation Problem...", "Unknown or malformed switch '-dir'. Nothing was installed.", "OK")});
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, 6u);
    EXPECT_TRUE(filesBelow(kDefaultDestination).empty());
    EXPECT_EQ(run.result.seen.size(), 1u) << describe(run.result);
}

// A script without INSTALL PATH: -dir= is the destination all the same,
// and "Install Path" is stored with backslashes.
TEST_F(SilentInstall, DirectorySwitchWithoutAnInstallPathPage) {
    Case run;
    std::string second = kSecond;
    second.erase(second.find("INSTALL PATH:"), std::string("INSTALL PATH: Where shall Gadget go?\n").size());
    ASSERT_NO_FATAL_FAILURE(pack(run, "line-no-page", kHead + "INSTALL SIZE: 16\n" + second));
    std::string forward = run.dir + "no page";
    for (char& ch : forward)
        if (ch == '\\') ch = '/';
    start(run, "/S \"-dir=" + forward + "\"");
    expectNoWindow(run);
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_EQ(filesBelow(run.dir + "no page\\"), productFiles());
    EXPECT_TRUE(filesBelow(kDefaultDestination).empty());
    char value[MAX_PATH] = {};
    DWORD size = sizeof value - 1;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegQueryValueExA(key, "Install Path", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    EXPECT_EQ(std::string(value), run.dir + "no page\\");
}

// A silent run's EXECUTE runs a program (the command interpreter, which
// writes a file) and opens no document.
TEST_F(SilentInstall, ExecuteRunsProgramsAndSkipsDocuments) {
    Case run;
    run.dir = e2e::caseDirectory("line-execute");
    std::string second = kSecond;
    second.insert(second.find("DONE:"), "EXECUTE: 3 | x | cmd.exe | /c echo ran>\"" + run.dir + "ran.txt\"\n"
                                        "EXECUTE: 2 | x | gadget.txt | \n");
    ASSERT_NO_FATAL_FAILURE(pack(run, "line-execute", kHead + "INSTALL SIZE: 16\n" + second));
    start(run, "/S");
    expectNoWindow(run);
    EXPECT_EQ(run.result.exitCode, 0u);
    bool ran = false;
    for (int waited = 0; waited < 20000 && !ran; waited += 100) {
        ran = e2e::fileExists(run.dir + "ran.txt");
        if (!ran) Sleep(100);
    }
    EXPECT_TRUE(ran) << "the program of EXECUTE ran";
    EXPECT_EQ(e2e::countLines(run.log, std::string("Silent: not opening '") + kDefaultDestination + "gadget.txt' ''"), 1);
    EXPECT_EQ(e2e::countLines(run.log, "Silent: not opening 'cmd.exe'*"), 0);
}

}  // namespace
