// Helpers of the whole-program tests: where install.exe and ffspack.exe
// are, a fresh folder per case, packing a fixture product into a setup.exe
// with ffspack.exe, running a helper program, reading debug.log, the UI
// driver's steps and runs described, the machine's state.
// The tests run under Wine in a prefix of their own (tools/wine-run-clean)
// and drive setup.exe with the UI driver (tests/driver/driver.h).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"

namespace e2e {

// A program of the build named by an environment variable that CMake sets
// for the test (KESTREL_E2E_INSTALL, KESTREL_E2E_FFSPACK), as a Windows
// path. Fails the test when it is missing.
std::string programFromEnvironment(const char* variable);
// A Unix path ("/...") as the Windows path Wine maps it to; other paths
// are returned as they are.
std::string windowsPath(const std::string& path);

// An empty folder for one case below the prefix's temporary folder; its
// path ends with a backslash.
std::string caseDirectory(const std::string& name);

bool writeFile(const std::string& path, const std::string& bytes);
bool readFile(const std::string& path, std::string& bytes);
bool fileExists(const std::string& path);

struct ToolResult {
    bool finished = false;  // ended by itself within the time
    DWORD exitCode = 0;
    std::string output;     // stdout and stderr together
};
// Runs a console program with its output collected; ended after timeoutMs.
ToolResult runTool(const std::string& commandLine, const std::string& workingDirectory, int timeoutMs);

// A fixture product: the readable script and the files it names.
struct Product {
    std::string script;                                       // setup.txt
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> packOptions;                     // more ffspack build options
};

// The fixture product most cases install, Acme Gadget: its first section
// (names, its key Software\Acme\Gadget, its folder Acme\Gadget below
// Program Files, its size counted by ffspack, its uninstaller "uninst.exe")
// up to, not including, BREAK; and the uninstall entry it leaves, below
// HKEY_LOCAL_MACHINE.
std::string gadgetHead(const std::string& version);
constexpr const char* kGadgetUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme Gadget";

// Writes the product into `directory` and packs it with ffspack.exe into
// directory\setup.exe. False with the tool's output in `error`.
bool buildSetup(const std::string& directory, const Product& product, std::string& setupPath,
                std::string& error);

// The lines of a log file, line ends (CR LF or LF) removed.
std::vector<std::string> readLines(const std::string& path);

// Checks that `expected` occur in `lines` in this order, each exactly
// once in the whole log. An expected line ending in '*' matches every line
// that starts with the text before the '*'. Returns "" or what is wrong.
std::string checkOrderedOnce(const std::vector<std::string>& lines, const std::vector<std::string>& expected);
// How many lines equal `line` (or start with it, for a '*' at its end).
int countLines(const std::vector<std::string>& lines, const std::string& line);

// setup.exe started by a test with "-debug" and more arguments, in a
// working directory; ended (killed if need be) when the object goes.
class SetupProgram {
public:
    ~SetupProgram();
    bool start(const std::string& setup, const std::string& directory, const std::string& arguments = "");
    DWORD id() const { return process_.dwProcessId; }
    // The exit code once the program ended by itself; 259 (still active)
    // when it did not end in time.
    DWORD waitExit(int timeoutMs);

private:
    PROCESS_INFORMATION process_ = {};
};

// A visible dialog of setup.exe with that title which has the control
// withControl (telling pages from boxes of the same title), once a user
// could act on it; null when none came in time.
HWND waitPage(const SetupProgram& setup, const std::string& title, int withControl, int timeoutMs);
// The directory page of setup.exe: dest typed into its path, Continue, and
// Yes to "Install Gadget into <dest>?" (fails the test otherwise).
void chooseDestination(const SetupProgram& setup, const std::string& dest, int timeoutMs);
// The visible windows of setup.exe, for failure messages.
std::string seenWindows(const SetupProgram& setup);
// Presses the button like a user and waits for the window to go (fails the
// test otherwise).
void pressAndWait(HWND top, int id, int timeoutMs);
// Answers the box with that caption and text with the button (fails the
// test when no such box comes).
void answerBox(const SetupProgram& setup, const std::string& caption, const std::string& text, int button,
               int timeoutMs);

// A step of the UI driver for a page or box of the dialog class: its title,
// a text it shows (as driver::WindowQuery matches it), what to do.
driver::Step dialogStep(const std::string& title, const std::string& text, const std::string& actions);
// What a run of the UI driver did, for a failure message: why it is not
// ok, every window seen, every step done.
std::string describeRun(const driver::RunResult& r);

// The machine as an installation changes it: every file of drive C: (its
// size and a hash of its bytes; a shortcut's size only) but the Windows folder, the temporary
// folder and the folders in `skipped` (full paths ending in "\\"), every
// folder; every key and value below HKEY_LOCAL_MACHINE\<machineKey>,
// HKEY_CURRENT_USER\<userKey> and the journal's HKEY_LOCAL_MACHINE\Software\Kestrel.
using State = std::map<std::string, std::string>;  // what -> its content
State machineState(const std::string& machineKey, const std::string& userKey,
                   const std::vector<std::string>& skipped = {});
// One line per thing left, changed or gone from `expected`; "" when equal.
std::string difference(const State& expected, const State& actual);

}  // namespace e2e
