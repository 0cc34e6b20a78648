// Unattended installation and the program's outcome codes (the switches'
// own table is in the core's tests). Catches: a silent box that is
// shown or answered so that the run loops, a window created in a silent
// run, and an outcome (damaged installer, refused destination, failed
// command) reported with the code of another or as success.
#include "installer-test.h"

#include "installer/wizard.h"

using namespace installertest;

namespace {

// ---- The silent boxes --------------------------------------------------------

class SilentBoxTest : public InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        previous_ = setMessageBoxFunction(silentMessageBox);
    }
    void TearDown() override {
        setMessageBoxFunction(previous_);
        InstallerTest::TearDown();
    }
    MessageBoxFunction previous_ = nullptr;
};

TEST_F(SilentBoxTest, LoggedAndAnsweredForTheInstallationToComplete) {
    const int before = static_cast<int>(boxes().size());
    EXPECT_EQ(showProblem("Hello is installed.", "Installation Complete!"), 1);
    EXPECT_EQ(showProblem("Unable to create file 'x'", nullptr), 1);
    EXPECT_EQ(askQuestion("Install Hello into C:\\Hello\\?", "Installation Directory..."), 1);
    EXPECT_EQ(askRetry("'x' is in use by another program. Close it and choose Retry, or Cancel."), 0)
        << "a silent run does not wait for a file in use";
    EXPECT_EQ(log(),
              "Box 'Installation Complete!': Hello is installed. [OK]\n"
              "Box 'Installation Problem...': Unable to create file 'x' [OK]\n"
              "Box 'Installation Directory...': Install Hello into C:\\Hello\\? [Yes]\n"
              "Box 'Installation Problem...': 'x' is in use by another program. Close it and choose Retry, or "
              "Cancel. [Cancel]\n");
    EXPECT_EQ(static_cast<int>(boxes().size()), before) << "no box reached the box function of the system";
}

// ---- The whole start-up, in a child process ----------------------------------

// A folder of its own for each case: its archive and its debug.log.
std::string caseDirectory(const std::string& name) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string dir = std::string(temp) + "kestrel-silent-" + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\";
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// An archive at position 0 holding "install.dat" stored.
std::string archiveWithScript(const std::string& script) {
    const std::string name = "install.dat";
    const uint32_t crc = crc32(name.data(), name.size());
    return "FFS!" + le32(1) + le32(~1u) + le32(0) + le32(crc) + le32(24) + le32(crc) +
           le32(static_cast<uint32_t>(script.size())) + script;
}

// Marks the case's folder when the child creates the main window or a
// dialog or box (class #32770); the system's own hidden windows (OLE's)
// do not count.
std::string windowMarker;
LRESULT CALLBACK markWindows(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const char* className = reinterpret_cast<const CBT_CREATEWNDA*>(lParam)->lpcs->lpszClass;
        const bool dialog = IS_INTRESOURCE(className) ? LOWORD(reinterpret_cast<uintptr_t>(className)) == 32770
                                                      : stringEqual(className, "#32770") != 0;
        if (dialog || (!IS_INTRESOURCE(className) && stringEqual(className, kWindowClassName)))
            writeFile(windowMarker, "a window was created");
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct Outcome {
    const char* name;
    std::string script;      // empty: the program has no archive
    std::string switches;    // behind "-debug" when the log is debug.log; %DIR% is the case's folder
    int32_t exitCode;
    std::vector<std::string> logLines;  // each a line of the log; '*' at the end: a line starting so
    bool window;             // a normal run creates its window
    std::string logFile = "debug.log";  // in the case's folder, or %TEMP% for the temporary folder
};

const std::string kHead = command("PRODUCT NAME", {"Demo"}) + command("INSTALL SIZE", {"1"}) + command("BREAK");
const std::string kAbort = "Box 'Demo Installation...': Do you want to abort the installation? [Yes]";

const Outcome kOutcomes[] = {
    {"Installed", kHead + command("DONE", {"Demo is installed."}), "-silent", kExitInstalled,
     {"Silent installation", "Box 'Installation Complete!': Demo is installed. [OK]", "Successful Exit..."}, false},
    {"DestinationOfTheSwitch", kHead + command("INSTALL PATH", {"Where?"}), "/S -dir=\"C:\\Demo Files\"",
     kExitInstalled, {"Destination 'C:\\Demo Files\\'", "Install Path   : C:\\Demo Files\\ []"}, false},
    {"NotAnArchive", "", "-silent", kExitDamaged,
     {"Box 'Installation Problem...': The installation file has been damaged, please download a new copy. [OK]"},
     false},
    {"UnknownCommand", kHead + command("NOT A COMMAND"), "-silent", kExitDamaged,
     {"Box 'Installation Problem...': Installation script corrupted! [OK]", kAbort}, false},
    {"FailedCommand", kHead + command("FONT", {"1", "missing.ttf"}), "-silent", kExitCommandFailed,
     {"Command Failed 'FONT'", kAbort}, false},
    {"FailedInTheFirstSection", command("FONT", {"1", "missing.ttf"}) + kHead, "-silent", kExitCommandFailed,
     {"Command Failed 'FONT'"}, false},
    {"SwitchTooLong", kHead, "-silent -dir=C:\\" + std::string(400, 'd'), kExitDestinationRefused,
     {"Box 'Installation Problem...': The directory given by -dir= cannot be used: it is empty or longer than 320 "
      "characters. [OK]"},
     false},
    {"DestinationTooLong", kHead + command("INSTALL PATH", {"Where?"}), "-silent -dir=C:\\" + std::string(150, 'd'),
     kExitDestinationRefused, {"Destination refused 'C:\\" + std::string(150, 'd') + "\\'", kAbort}, false},
    {"TooLittleSpace", command("PRODUCT NAME", {"Demo"}) + command("INSTALL SIZE", {"2147483647"}) +
                           command("BREAK") + command("INSTALL PATH", {"Where?"}),
     "-silent -dir=C:\\Demo", kExitDestinationRefused,
     {"Box 'Installation Problem...': The drive you have selected does not have enough free space. [OK]"}, false},
    {"LaterBreakEnds", kHead + command("BREAK") + command("DONE", {"not reached"}), "-silent", kExitInstalled,
     {"No window to resume the script: the installation ends here"}, false},
    // The switches in any letter case, and the command line refused whole
    // before anything is done: nothing is installed, the reason is logged.
    {"CapitalSwitches", kHead + command("INSTALL PATH", {"Where?"}), "/SILENT -DIR=\"C:\\Demo Files\"",
     kExitInstalled, {"Silent installation", "Destination 'C:\\Demo Files\\'"}, false},
    {"BlankInsteadOfEquals", kHead + command("INSTALL PATH", {"Where?"}), "-silent -dir C:\\Other", kExitRefused,
     {"Box 'Installation Problem...': Unknown or malformed switch '-dir'. Nothing was installed.*"}, false},
    {"UnknownSwitch", kHead + command("DONE", {"Demo is installed."}), "/S /quiet", kExitRefused,
     {"Box 'Installation Problem...': Unknown or malformed switch '/quiet'.*"}, false},
    {"LogSwitchLongerWord", kHead + command("DONE", {"Demo is installed."}), "/S -debugX", kExitRefused,
     {"Box 'Installation Problem...': Unknown or malformed switch '-debugX'.*"}, false},
    {"RelativeDestination", kHead + command("INSTALL PATH", {"Where?"}), "/S -dir=Probe", kExitDestinationRefused,
     {"Box 'Installation Problem...': The directory given by -dir= is relative: 'Probe'.*"}, false},
    {"ForwardSlashes", kHead + command("INSTALL PATH", {"Where?"}), "/S -dir=C:/Demo/Probe", kExitInstalled,
     {"Destination 'C:\\Demo\\Probe\\'", "Install Path   : C:\\Demo\\Probe\\ []"}, false},
    // A script without INSTALL PATH: -dir= is the destination all the
    // same, through the page's checks.
    {"DestinationWithoutThePage", kHead + command("INSTALL"), "/S -dir=C:\\Demo\\NoPage", kExitInstalled,
     {"Destination 'C:\\Demo\\NoPage\\' (-dir=)", "Install Path   : C:\\Demo\\NoPage\\ []"}, false},
    {"DestinationWithoutThePageRefused", kHead + command("INSTALL"), "/S -dir=Q:\\NoPage", kExitDestinationRefused,
     {"Box 'Installation Problem...': The drive you have selected cannot be located. [OK]",
      "Destination refused 'Q:\\NoPage\\'"}, false},
    // The log where -log= puts it, and a silent run's log in the
    // temporary folder without any log switch.
    {"LogAtAPath", kHead + command("DONE", {"Demo is installed."}), "/S \"/LOG=%DIR%my log.txt\"", kExitInstalled,
     {"Kestrel v0.31", "Silent installation", "Box 'Installation Complete!': Demo is installed. [OK]"}, false,
     "my log.txt"},
    {"LogUnwritable", kHead + command("DONE", {"Demo is installed."}), "/S -log=Q:\\no\\such.log", kExitRefused,
     {"Box 'Installation Problem...': The log file 'Q:\\no\\such.log' cannot be written. Nothing was installed. [OK]"},
     false, "%TEMP%install.log"},
    // "-debug" in a silent run where debug.log cannot be written (a folder
    // of that name stands there, as a read-only share would refuse it): the
    // log goes to the temporary folder instead of being lost.
    {"DebugLogUnwritable", kHead + command("DONE", {"Demo is installed."}), "/S -debug", kExitInstalled,
     {"Kestrel v0.31", "Box 'Installation Complete!': Demo is installed. [OK]"}, false, "%TEMP%install.log"},
    {"SilentLogInTheTemporaryFolder", kHead + command("DONE", {"Demo is installed."}), "-silent", kExitInstalled,
     {"Kestrel v0.31", "Box 'Installation Complete!': Demo is installed. [OK]"}, false, "%TEMP%install.log"},
    // The same product in a normal run: the window is created (and the
    // marker sees it).
    {"NormalRunInstalled", kHead + command("DONE", {"Demo is installed."}), "", kExitInstalled,
     {"Break Encountered", "Successful Exit..."}, true},
    // A normal run whose first section fails ends with the failure's code
    // (it used to end with 0, as if all went well).
    {"NormalRunFailedFirstSection", command("FONT", {"1", "missing.ttf"}) + kHead, "", kExitCommandFailed,
     {"Command Failed 'FONT'"}, false},
};

// Runs the whole program as if started with "-debug" and the switches.
std::string replaced(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("%DIR%")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

std::string temporaryFolder() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    return temp;
}

std::string logOf(const Outcome& c, const std::string& dir) {
    if (c.logFile.rfind("%TEMP%", 0) == 0) return temporaryFolder() + c.logFile.substr(6);
    return dir + c.logFile;
}

[[noreturn]] void runCase(const Outcome& c, const std::string& dir) {
    const std::string program = dir + "setup.exe";
    writeFile(program, c.script.empty() ? std::string("MZ not an archive") : archiveWithScript(c.script));
    windowMarker = dir + "window.txt";
    DeleteFileA(windowMarker.c_str());
    if (!SetWindowsHookExA(WH_CBT, markWindows, nullptr, GetCurrentThreadId())) std::exit(99);
    const std::string arguments = (c.logFile == "debug.log" ? "-debug " : "") + replaced(c.switches, dir);
    if (std::string(c.name) == "DebugLogUnwritable") CreateDirectoryA((dir + "debug.log").c_str(), nullptr);
    registryRelease();  // installerMain registers the table itself
    setProcessCommandLine(("\"" + program + "\" " + arguments).c_str());
    std::exit(installerMain(GetModuleHandleA(nullptr), arguments.c_str()));
}

class SilentStartupDeathTest : public InstallerTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(SilentStartupDeathTest, EndsWithTheCodeOfItsOutcome) {
    const Outcome& c = GetParam();
    const std::string dir = caseDirectory(c.name);
    DeleteFileA(logOf(c, dir).c_str());
    EXPECT_EXIT(runCase(c, dir), ::testing::ExitedWithCode(c.exitCode), "");
    const std::string text = readTextModeFile(logOf(c, dir));
    for (const std::string& line : c.logLines) {
        const bool prefix = line.back() == '*';
        const std::string wanted = prefix ? "\n" + line.substr(0, line.size() - 1) : "\n" + line + "\n";
        EXPECT_NE(("\n" + text).find(wanted), std::string::npos) << line << "\n" << text;
    }
    if (c.logFile != "debug.log") {
        const DWORD beside = GetFileAttributesA((dir + "debug.log").c_str());
        EXPECT_TRUE(beside == INVALID_FILE_ATTRIBUTES || (beside & FILE_ATTRIBUTE_DIRECTORY)) << "no log beside the program";
    }
    EXPECT_EQ(readFile(dir + "window.txt").empty(), !c.window) << "no window in a silent run";
    EXPECT_EQ(text.substr(text.size() < 19 ? 0 : text.size() - 19), "Successful Exit...\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentStartupDeathTest, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<Outcome>& info) { return std::string(info.param.name); });

}  // namespace
