// The uninstaller as a whole: a product installed by a setup.exe packed by
// ffspack.exe (answered by the UI driver), recorded with "uninst.exe
// -InstReg", then removed the way the list of installed programs removes
// it, through the "UninstallString" read back from the registry. Catches:
// a file, folder, shortcut, key or value of the installation left behind;
// a user's file or folder removed, or a changed installed file removed; a
// removal after No; a window in silent mode; a later installation's record
// that forgets the earlier one's files; a damaged uninstaller that removes
// anything; a file in use removed or lost track of; a refused command line
// that changes anything or ends with another code than 6, a -log= not
// written; a machine-wide installation's shortcuts outside the common
// Programs folder or left behind.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/support.h"

namespace {

using driver::RunResult;
using driver::Step;

constexpr const char* kLocation = "C:\\Program Files\\Acme\\Gadget\\";
constexpr const char* kUninstaller = "C:\\Program Files\\Acme\\Gadget\\uninst.exe";
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme Gadget";
constexpr const char* kQuestion = "Do you want to remove Acme Gadget and all of its components?";
constexpr const char* kRemoved = "Acme Gadget was removed.";

std::string script(const std::string& version, const std::string& fileList, const std::string& afterInstall = "") {
    return "COMPANY NAME: Acme\n"
           "PRODUCT NAME: Gadget\n"
           "PRODUCT VERSION: " + version + "\n"
           "REGISTRY PATH: Software\\Acme\\Gadget\n"
           "INSTALL DIR: Acme\\Gadget\n"
           "INSTALL SIZE: auto\n"
           "UNINSTALL NAME: uninst.exe\n"
           "UPDATE URL: http://example.invalid/gadget\n"
           "BREAK:\n"
           "INSTALL PATH: Where shall Gadget go?\n"
           "FILE LIST: " + fileList + "\n"
           "INSTALL:\n" + afterInstall +
           "DONE: Gadget is installed.\n";
}

Step step(const std::string& title, const std::string& text, const std::string& actions) {
    Step s;
    s.window.className = driver::kDialogClass;
    s.window.title = title;
    s.window.text = text;
    s.actions = actions;
    return s;
}

std::string describe(const RunResult& r) {
    std::string s = "error: " + r.error + "\nwindows seen:";
    for (const driver::WindowInfo& w : r.seen) s += "\n  " + w.className + " '" + w.title + "'";
    for (const driver::Event& e : r.events) s += "\n  event '" + e.title + "': " + e.text;
    return s;
}

RunResult run(const std::string& commandLine, const std::vector<Step>& steps, bool rules = false) {
    driver::RunOptions options;
    options.timeoutMs = 60000;
    options.anyOrder = rules;
    return driver::runProgram(commandLine, steps, options);
}

// ---- The state of the machine --------------------------------------------------------

void listTree(const std::string& dir, std::set<std::string>& out) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = fd.cFileName;
        if (name == "." || name == "..") continue;
        std::string full = dir + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.insert(full + "\\");
            listTree(full + "\\", out);
        } else {
            out.insert(full);
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

// Every file and folder of drive C: but the Windows folder and the
// temporary folder (where the cases and the uninstaller's copy live).
std::set<std::string> driveState() {
    std::set<std::string> all;
    listTree("C:\\", all);
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::set<std::string> kept;
    for (const std::string& p : all) {
        if (p.rfind("C:\\windows\\", 0) == 0) continue;
        if (_strnicmp(p.c_str(), temp, strlen(temp)) == 0) continue;
        kept.insert(p);
    }
    return kept;
}

std::string difference(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::string s;
    for (const std::string& p : after)
        if (!before.count(p)) s += "\n  left: " + p;
    for (const std::string& p : before)
        if (!after.count(p)) s += "\n  gone: " + p;
    return s;
}

bool keyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::string readString(HKEY root, const std::string& path, const std::string& name) {
    char value[1024] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
        value[0] = 0;
    RegCloseKey(key);
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(value));
    return value;
}

bool waitGone(const std::string& path, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (!e2e::fileExists(path)) return true;
        Sleep(50);
    }
    return false;
}

// ---- Installing and removing -----------------------------------------------------------

class Uninstall : public ::testing::Test {
protected:
    void SetUp() override { before = driveState(); }

    // Packs and runs setup.exe into kLocation, then runs the uninstaller
    // with "-InstReg" as REGISTER does.
    void install(const std::string& name, const std::string& version, const std::string& fileList,
                 const std::vector<std::pair<std::string, std::string>>& files, bool record = true,
                 const std::string& afterInstall = "") {
        dir = e2e::caseDirectory(name);
        e2e::Product product;
        product.script = script(version, fileList, afterInstall);
        product.files = files;
        product.packOptions = {"--uninstaller", e2e::windowsPath(uninstallerProgram())};
        std::string setup, error;
        ASSERT_TRUE(e2e::buildSetup(dir, product, setup, error)) << error;
        RunResult r = run(driver::quoteArgument(setup),
                          {step("Installation Directory...", "", "press:OK"),
                           step("Installation Directory...", "Install Gadget into *", "Yes"),
                           step("Installation Complete!", "Gadget is installed.", "OK")});
        ASSERT_TRUE(r.ok) << describe(r);
        ASSERT_TRUE(e2e::fileExists(kUninstaller));
        if (!record) return;
        r = run(driver::quoteArgument(kUninstaller) + " -InstReg -debug", {});
        ASSERT_TRUE(r.ok) << describe(r);
        ASSERT_EQ(r.exitCode, 0u);
        ASSERT_TRUE(r.seen.empty()) << describe(r);
    }

    std::string uninstallString() { return readString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"); }

    // Runs the uninstall entry's command with the answers; waits for the
    // copy in the temporary folder to take the uninstaller away.
    RunResult remove(const std::vector<Step>& steps, const std::string& switches = "") {
        const std::string command = uninstallString();
        EXPECT_EQ(command, std::string("\"") + kUninstaller + "\"");
        RunResult r = run(command + " -debug" + switches, steps);
        EXPECT_TRUE(r.ok) << describe(r);
        return r;
    }

    // What differs from `before` once the uninstaller's copy in the
    // temporary folder is done: it removes the record and the folders
    // last, which on a busy machine takes a while after the uninstaller
    // itself is gone.
    std::string settledDifference() {
        std::string left = difference(before, driveState());
        for (int waited = 0; waited < 20000 && !left.empty(); waited += 100) {
            Sleep(100);
            left = difference(before, driveState());
        }
        return left;
    }

    void expectBackToBefore() {
        EXPECT_TRUE(waitGone(kUninstaller, 20000)) << "the uninstaller stayed";
        EXPECT_EQ(settledDifference(), "");
        EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\Acme"));
    }

    static std::string uninstallerProgram() {
        std::string path = e2e::programFromEnvironment("KESTREL_E2E_UNINSTALLER");
        return path;
    }

    std::set<std::string> before;
    std::string dir;
};

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"gadget.txt", "Gadget 1.0\r\n"}, {"readme.txt", "Read me.\r\n"}, {"old.txt", "Only in 1.0\r\n"}};

TEST_F(Uninstall, RecordsTheEntryAndRemovesEverything) {
    ASSERT_NO_FATAL_FAILURE(install("whole", "1.0", "gadget.txt,readme.txt", kFiles));
    EXPECT_TRUE(e2e::fileExists("C:\\Program Files\\Acme\\Gadget\\uninst.rec"));
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "Publisher"), "Acme");
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"), "1.0");
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation"), kLocation);
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayIcon"), kUninstaller);
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "NoModify"), "1");
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "NoRepair"), "1");
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "URLInfoAbout"), "http://example.invalid/gadget");
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "QuietUninstallString"),
              std::string("\"") + kUninstaller + "\" /S");
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallDate").size(), 8u);
    EXPECT_NE(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "EstimatedSize"), "0");

    RunResult r = remove({step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", kRemoved, "OK")});
    ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
    (void)r;
}

TEST_F(Uninstall, NoChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(install("no", "1.0", "gadget.txt,readme.txt", kFiles));
    const std::set<std::string> installed = driveState();
    RunResult r = remove({step("Uninstall...", kQuestion, "No")});
    EXPECT_EQ(r.exitCode, 1u);
    Sleep(500);
    EXPECT_EQ(difference(installed, driveState()), "");
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_EQ(readString(HKEY_CURRENT_USER, "Software\\Acme\\Gadget", "Install Path"), kLocation);
}

TEST_F(Uninstall, SilentShowsNoWindowAndExitsZero) {
    ASSERT_NO_FATAL_FAILURE(install("silent", "1.0", "gadget.txt,readme.txt", kFiles));
    RunResult r = remove({}, " /S");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_TRUE(r.seen.empty()) << describe(r);
    ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
}

// A file the user added stays with its folder; an installed file the user
// changed stays and the final box names it.
TEST_F(Uninstall, UsersFilesStay) {
    ASSERT_NO_FATAL_FAILURE(install("user", "1.0", "gadget.txt,readme.txt", kFiles));
    const std::string added = std::string(kLocation) + "notes\\mine.txt";
    ASSERT_TRUE(CreateDirectoryA((std::string(kLocation) + "notes").c_str(), nullptr));
    ASSERT_TRUE(e2e::writeFile(added, "my notes"));
    const std::string changed = std::string(kLocation) + "readme.txt";
    ASSERT_TRUE(e2e::writeFile(changed, "Read me, with my remarks.\r\n"));
    RunResult r = remove({step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", std::string(kRemoved) + "*", "OK")});
    ASSERT_EQ(r.events.size(), 2u);
    const std::string& final = r.events[1].text;
    EXPECT_NE(final.find(changed + " (changed since the installation)"), std::string::npos) << final;
    EXPECT_NE(final.find("C:\\Program Files\\Acme\\Gadget (folder not empty)"), std::string::npos) << final;
    EXPECT_TRUE(waitGone(kUninstaller, 20000));
    EXPECT_TRUE(e2e::fileExists(added));
    EXPECT_TRUE(e2e::fileExists(changed));
    EXPECT_FALSE(e2e::fileExists(std::string(kLocation) + "gadget.txt"));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\Acme"));
}

// Installed into a folder that already held files: they all stay.
TEST_F(Uninstall, AFolderThatHeldFilesKeepsThem) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Program Files\\Acme", nullptr));
    ASSERT_TRUE(CreateDirectoryA(kLocation, nullptr));
    const std::string earlier = std::string(kLocation) + "earlier.dat";
    ASSERT_TRUE(e2e::writeFile(earlier, "was here first"));
    before = driveState();
    ASSERT_NO_FATAL_FAILURE(install("held", "1.0", "gadget.txt,readme.txt", kFiles));
    remove({step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", std::string(kRemoved) + "*", "OK")});
    EXPECT_TRUE(waitGone(kUninstaller, 20000));
    EXPECT_EQ(settledDifference(), "");
}

// 1.0, then 1.1 over it without one of 1.0's files: nothing of either stays.
TEST_F(Uninstall, AnUpdateRemovesTheFilesOfBothVersions) {
    ASSERT_NO_FATAL_FAILURE(install("v10", "1.0", "gadget.txt,readme.txt,old.txt", kFiles));
    ASSERT_NO_FATAL_FAILURE(install("v11", "1.1", "gadget.txt,readme.txt",
                                    {{"gadget.txt", "Gadget 1.1, larger\r\n"}, {"readme.txt", "Read me.\r\n"}}));
    EXPECT_TRUE(e2e::fileExists(std::string(kLocation) + "old.txt"));
    EXPECT_EQ(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"), "1.1");
    remove({step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", kRemoved, "OK")});
    ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
}

// Without REGISTER there is no record: the files come from the script and
// go without the change check.
TEST_F(Uninstall, WithoutARecordTheScriptsFilesGo) {
    ASSERT_NO_FATAL_FAILURE(install("no-record", "1.0", "gadget.txt,readme.txt", kFiles, false));
    ASSERT_TRUE(e2e::writeFile(std::string(kLocation) + "readme.txt", "changed"));
    remove({step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", kRemoved, "OK")});
    ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
}

// A damaged uninstaller: the box, and nothing removed.
TEST_F(Uninstall, ADamagedUninstallerRemovesNothing) {
    ASSERT_NO_FATAL_FAILURE(install("damaged", "1.0", "gadget.txt,readme.txt", kFiles));
    std::string image;
    ASSERT_TRUE(e2e::readFile(kUninstaller, image));
    image[image.size() - 1] = char(0x7F);  // the trailer names no marker
    ASSERT_TRUE(e2e::writeFile(kUninstaller, image));
    const std::set<std::string> installed = driveState();
    RunResult r = remove({step("Uninstall Problem...", "The uninstaller has been damaged*", "OK")});
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(difference(installed, driveState()), "");
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

// A file held open by a running program of the product: Retry after it
// let go removes it; Cancel keeps it and the final box says so.
TEST_F(Uninstall, AFileInUseRetryThenCancel) {
    ASSERT_NO_FATAL_FAILURE(install("in-use", "1.0", "gadget.txt,readme.txt", kFiles));
    const std::string gadget = std::string(kLocation) + "gadget.txt";
    const std::string readme = std::string(kLocation) + "readme.txt";
    HANDLE held = CreateFileA(gadget.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE kept = CreateFileA(readme.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE);
    // Rules: gadget.txt's box is answered Retry until the file is free,
    // readme.txt's Cancel.
    Step retry = step("Uninstall...", "The file '" + gadget + "' is in use.*", "wait:300;Retry");
    Step cancel = step("Uninstall...", "The file '" + readme + "' is in use.*", "Cancel");
    std::vector<Step> steps = {step("Uninstall...", kQuestion, "Yes"), retry, cancel,
                               step("Uninstall...", std::string(kRemoved) + "*", "OK")};
    const std::string command = uninstallString();
    // Let go of gadget.txt shortly after the question is answered.
    struct Release {
        HANDLE handle;
        static DWORD WINAPI later(void* p) {
            Sleep(1500);
            CloseHandle(static_cast<Release*>(p)->handle);
            return 0;
        }
    } release = {held};
    HANDLE thread = CreateThread(nullptr, 0, Release::later, &release, 0, nullptr);
    RunResult r = run(command + " -debug", steps, true);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    CloseHandle(kept);
    ASSERT_TRUE(r.ok) << describe(r);
    EXPECT_FALSE(e2e::fileExists(gadget));
    EXPECT_TRUE(e2e::fileExists(readme));
    ASSERT_FALSE(r.events.empty());
    EXPECT_NE(r.events.back().text.find(readme + " (in use)"), std::string::npos) << r.events.back().text;
    EXPECT_EQ(r.events.back().text.find(gadget), std::string::npos) << r.events.back().text;
}

// ---- The command lines of the uninstaller ------------------------------------

// Refused command lines change nothing and end with 6, the reason in the
// box (a normal run) or the log (a silent run); then "/SILENT" with
// "/LOG=" removes everything and writes its log where it was told.
TEST_F(Uninstall, CommandLinesRefusedChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(install("lines", "1.0", "gadget.txt,readme.txt", kFiles));
    const std::set<std::string> installed = driveState();
    const std::string command = uninstallString();
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    const std::string tempLog = std::string(temp) + "uninstall.log";
    struct Refused {
        std::string switches;
        bool silent;
        std::string reason;  // the box's text, or a log line, up to '*'
    } refused[] = {
        {" /quiet", false, "Unknown or malformed switch '/quiet'. Nothing was removed.*"},
        {" -dir=C:\\Other", false, "Unknown or malformed switch '-dir=C:\\Other'.*"},
        {" /s -DEBUG", true, "Box 'Uninstall Problem...': Unknown or malformed switch '-DEBUG'.*"},
        {" -SILENT -log=Q:\\no\\removal.log", true,
         "Box 'Uninstall Problem...': The log file 'Q:\\no\\removal.log' cannot be written. Nothing was removed."},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.switches);
        DeleteFileA(tempLog.c_str());
        std::vector<Step> steps;
        if (!c.silent) steps.push_back(step("Uninstall Problem...", c.reason, "OK"));
        RunResult r = run(command + c.switches, steps);
        EXPECT_TRUE(r.ok) << describe(r);
        EXPECT_EQ(r.exitCode, 6u);
        if (c.silent) {
            EXPECT_TRUE(r.seen.empty()) << describe(r);
            EXPECT_EQ(e2e::countLines(e2e::readLines(tempLog), c.reason), 1) << tempLog;
        }
        EXPECT_EQ(difference(installed, driveState()), "");
        EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    }
    const std::string log = dir + "removal log.txt";
    RunResult r = run(command + " /SILENT \"/LOG=" + log + "\"", {});
    EXPECT_TRUE(r.ok) << describe(r);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_TRUE(r.seen.empty()) << describe(r);
    ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
    const std::vector<std::string> lines = e2e::readLines(log);
    EXPECT_EQ(e2e::countLines(lines, "Box 'Uninstall...': Acme Gadget was removed."), 1) << log;
    // The run's own line, and its copy's in the temporary folder after it.
    EXPECT_GE(e2e::countLines(lines, "Exit code 0"), 1) << log;
}

// A machine-wide installation (Wine runs it elevated, its uninstall entry
// is under HKEY_LOCAL_MACHINE) puts its group and shortcut in the common
// Programs folder, none in the account's own; the removal takes them.
TEST_F(Uninstall, ShortcutsOfAMachineWideInstallation) {
    ASSERT_NO_FATAL_FAILURE(install("shortcuts", "1.0", "gadget.txt,readme.txt", kFiles, true,
                                    "CREATE GROUP: Acme\\Gadget\nADD ITEM: 0 | gadget.txt |  | Gadget\n"));
    char common[MAX_PATH] = {}, user[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, common, CSIDL_COMMON_PROGRAMS, FALSE));
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, user, CSIDL_PROGRAMS, FALSE));
    const std::string shortcut = std::string(common) + "\\Acme\\Gadget\\Gadget.lnk";
    EXPECT_TRUE(e2e::fileExists(shortcut));
    EXPECT_FALSE(e2e::fileExists(std::string(user) + "\\Acme\\Gadget\\Gadget.lnk"));
    EXPECT_EQ(GetFileAttributesA((std::string(user) + "\\Acme").c_str()), INVALID_FILE_ATTRIBUTES);
    std::string record;
    ASSERT_TRUE(e2e::readFile(std::string(kLocation) + "uninst.rec", record));
    EXPECT_NE(record.find("L\t" + shortcut + "\n"), std::string::npos) << record;
    RunResult r = remove({}, " /S");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_FALSE(e2e::fileExists(shortcut));
    ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
}

}  // namespace
