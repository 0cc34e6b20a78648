// Unattended installation of a whole setup.exe: "-silent" and "/S" with
// and without "-dir=", run under Wine with the UI driver watching. Catches:
// any window or box shown in a silent run, a destination other than the
// proposal or the switch (a quoted one with blanks cut), files that differ
// from those an interactive run installs, and an outcome reported with the
// wrong exit code: 0 installed, 2 damaged installer, 3 refused destination,
// 4 failed command, 5 a user's abort in a normal run.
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

std::string describe(const driver::RunResult& r) {
    std::string s = "error: " + r.error + "\nwindows seen:";
    for (const driver::WindowInfo& w : r.seen) s += "\n  " + w.className + " '" + w.title + "'";
    return s;
}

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
    auto step = [](const std::string& title, const std::string& text, const std::string& actions) {
        Step s;
        s.window.className = driver::kDialogClass;
        s.window.title = title;
        s.window.text = text;
        s.actions = actions;
        return s;
    };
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
    Step exitSetup;
    exitSetup.window.className = driver::kDialogClass;
    exitSetup.window.title = "Welcome...";
    exitSetup.actions = "press:2";
    Step abort;
    abort.window.className = driver::kDialogClass;
    abort.window.title = "Gadget Installation...";
    abort.window.text = "Do you want to abort the installation?";
    abort.actions = "Yes";
    start(run, "", {exitSetup, abort});
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, 5u);
    EXPECT_TRUE(filesBelow(kDefaultDestination).empty());
}

}  // namespace
