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

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/sha256.h"
#include "driver/driver.h"
#include "e2e/support.h"
#include "support/windows-state.h"

namespace {

using driver::RunResult;
using driver::Step;

constexpr const char* kLocation = "C:\\Program Files\\Acme\\Gadget\\";
constexpr const char* kUninstaller = "C:\\Program Files\\Acme\\Gadget\\uninst.exe";
constexpr const char* kUninstallKey = e2e::kGadgetUninstallKey;
constexpr const char* kQuestion = "Do you want to remove Acme Gadget and all of its components?";
constexpr const char* kRemoved = "Acme Gadget was removed.";

std::string script(const std::string& version, const std::string& fileList, const std::string& afterInstall = "") {
    return e2e::gadgetHead(version) +
           "UPDATE URL: http://example.invalid/gadget\n"
           "BREAK:\n"
           "INSTALL PATH: Where shall Gadget go?\n"
           "FILE LIST: " + fileList + "\n"
           "INSTALL:\n" + afterInstall +
           "DONE: Gadget is installed.\n";
}

// The answers are the uninstaller's boxes; failures say what the run did.
constexpr auto step = e2e::dialogStep;
constexpr auto describe = e2e::describeRun;

RunResult run(const std::string& commandLine, const std::vector<Step>& steps, bool rules = false,
              const std::string& workingDirectory = "") {
    driver::RunOptions options;
    options.timeoutMs = 60000;
    options.anyOrder = rules;
    options.workingDirectory = workingDirectory;
    return driver::runProgram(commandLine, steps, options);
}

// ---- The state of the machine --------------------------------------------------------

// Every file and folder of drive C: but the Windows folder and the
// temporary folder (where the cases and the uninstaller's copy live), and
// the product's keys.
e2e::State machineState() { return e2e::machineState(kUninstallKey, "Software\\Acme"); }
using e2e::difference;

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
    void SetUp() override { before = machineState(); }

    // Packs and runs setup.exe into kLocation, then runs the uninstaller
    // with "-InstReg" as REGISTER does.
    // With silent, setup.exe runs with "-silent" (into the same proposal);
    // beforeRun(folder of setup.exe) is called once it is packed; the
    // programs run in workingDirectory (empty: the test's own).
    void install(const std::string& name, const std::string& version, const std::string& fileList,
                 const std::vector<std::pair<std::string, std::string>>& files, bool record = true,
                 const std::string& afterInstall = "", bool silent = false) {
        dir = e2e::caseDirectory(name);
        for (const auto& file : files)
            if (file.first.find('\\') != std::string::npos)
                CreateDirectoryA((dir + file.first.substr(0, file.first.rfind('\\'))).c_str(), nullptr);
        e2e::Product product;
        product.script = script(version, fileList, afterInstall);
        product.files = files;
        product.packOptions = {"--uninstaller", e2e::windowsPath(uninstallerProgram())};
        std::string setup, error;
        ASSERT_TRUE(e2e::buildSetup(dir, product, setup, error)) << error;
        if (beforeRun) ASSERT_NO_FATAL_FAILURE(beforeRun(dir));
        RunResult r = silent ? run(driver::quoteArgument(setup) + " -silent", {}, false, workingDirectory)
                             : run(driver::quoteArgument(setup),
                                   {step("Installation Directory...", "", "press:OK"),
                                    step("Installation Directory...", "Install Gadget into *", "Yes"),
                                    step("Installation Complete!", "Gadget is installed.", "OK")},
                                   false, workingDirectory);
        ASSERT_TRUE(r.ok) << describe(r);
        if (silent) ASSERT_TRUE(r.seen.empty()) << describe(r);
        ASSERT_TRUE(e2e::fileExists(kUninstaller));
        if (!record) return;
        r = run(driver::quoteArgument(kUninstaller) + " -InstReg -debug", {});
        ASSERT_TRUE(r.ok) << describe(r);
        ASSERT_EQ(r.exitCode, 0u);
        ASSERT_TRUE(r.seen.empty()) << describe(r);
    }

    std::string uninstallString() { return registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"); }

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
        std::string left = difference(before, machineState());
        for (int waited = 0; waited < 20000 && !left.empty(); waited += 100) {
            Sleep(100);
            left = difference(before, machineState());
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

    e2e::State before;
    std::string dir;
    std::function<void(const std::string&)> beforeRun;
    std::string workingDirectory;
};

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"gadget.txt", "Gadget 1.0\r\n"}, {"readme.txt", "Read me.\r\n"}, {"old.txt", "Only in 1.0\r\n"}};

TEST_F(Uninstall, RecordsTheEntryAndRemovesEverything) {
    ASSERT_NO_FATAL_FAILURE(install("whole", "1.0", "gadget.txt,readme.txt", kFiles));
    EXPECT_TRUE(e2e::fileExists("C:\\Program Files\\Acme\\Gadget\\uninst.rec"));
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "Publisher"), "Acme");
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"), "1.0");
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation"), kLocation);
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayIcon"), kUninstaller);
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "NoModify"), "1");
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "NoRepair"), "1");
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "URLInfoAbout"), "http://example.invalid/gadget");
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "QuietUninstallString"),
              std::string("\"") + kUninstaller + "\" /S");
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallDate").size(), 8u);
    EXPECT_NE(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "EstimatedSize"), "0");

    RunResult r = remove({step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", kRemoved, "OK")});
    ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
    (void)r;
}

TEST_F(Uninstall, NoChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(install("no", "1.0", "gadget.txt,readme.txt", kFiles));
    const e2e::State installed = machineState();
    RunResult r = remove({step("Uninstall...", kQuestion, "No")});
    EXPECT_EQ(r.exitCode, 1u);
    Sleep(500);
    EXPECT_EQ(difference(installed, machineState()), "");
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_EQ(registryString(HKEY_CURRENT_USER, "Software\\Acme\\Gadget", "Install Path"), kLocation);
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
    before = machineState();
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
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion"), "1.1");
    remove({step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", kRemoved, "OK")});
    ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
}

// Without REGISTER there is no record: no file can be checked, so every
// file stays and the final box names it; the registry goes as the script
// wrote it, and the uninstaller takes itself away.
TEST_F(Uninstall, WithoutARecordNoFileGoes) {
    ASSERT_NO_FATAL_FAILURE(install("no-record", "1.0", "gadget.txt,readme.txt", kFiles, false));
    ASSERT_TRUE(e2e::writeFile(std::string(kLocation) + "readme.txt", "changed"));
    RunResult r = remove({step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", std::string(kRemoved) + "*", "OK")});
    ASSERT_EQ(r.events.size(), 2u);
    const std::string& final = r.events[1].text;
    EXPECT_NE(final.find(std::string(kLocation) + "gadget.txt (not verified)"), std::string::npos) << final;
    EXPECT_NE(final.find(std::string(kLocation) + "readme.txt (not verified)"), std::string::npos) << final;
    EXPECT_TRUE(waitGone(kUninstaller, 20000));
    EXPECT_TRUE(e2e::fileExists(std::string(kLocation) + "gadget.txt"));
    EXPECT_TRUE(e2e::fileExists(std::string(kLocation) + "readme.txt"));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\Acme"));
}

// A damaged uninstaller: the box, and nothing removed.
TEST_F(Uninstall, ADamagedUninstallerRemovesNothing) {
    ASSERT_NO_FATAL_FAILURE(install("damaged", "1.0", "gadget.txt,readme.txt", kFiles));
    std::string image;
    ASSERT_TRUE(e2e::readFile(kUninstaller, image));
    image[image.size() - 1] = char(0x7F);  // the trailer names no marker
    ASSERT_TRUE(e2e::writeFile(kUninstaller, image));
    const e2e::State installed = machineState();
    RunResult r = remove({step("Uninstall Problem...", "The uninstaller has been damaged*", "OK")});
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(difference(installed, machineState()), "");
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

// ---- Hostile records -------------------------------------------------------------------

// The Unix path Wine maps a Windows path to.
std::string unixPath(const std::string& path) {
    using Convert = char*(CDECL*)(const WCHAR*);
    auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    WCHAR wide[MAX_PATH];
    if (!convert || !MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH)) return "";
    char* name = convert(wide);
    std::string result = name ? name : "";
    if (name) HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Starts a Unix program and waits until done() holds (up to 10 s): Wine
// reports neither the end nor the exit code of a Unix program in time.
template <class Done>
bool runUnix(const std::string& commandLine, Done done) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, "C:\\", &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int waited = 0; waited < 10000 && !done(); waited += 20) Sleep(20);
    return done();
}

// A symbolic link made on the Unix side (what a user's link or junction is
// to the uninstaller under Wine: the system follows it).
bool makeLink(const std::string& link, const std::string& target) {
    return runUnix("Z:\\bin\\ln -s \"" + unixPath(target) + "\" \"" + unixPath(link) + "\"",
                   [&] { return GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// Removes a folder with all in it, links themselves and not what they lead to.
void removeTree(const std::string& folder) {
    runUnix("Z:\\bin\\rm -rf \"" + unixPath(folder) + "\"",
            [&] { return GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

std::string recordLineOf(const std::string& path) {
    std::string bytes;
    if (!e2e::readFile(path, bytes)) return "";
    char crc[16];
    snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(crc32(bytes.data(), bytes.size())));
    return "F\t" + std::to_string(bytes.size()) + "\t" + crc + "\t" + path;
}

// The record with its End line recomputed (anyone can do it), and, with
// vouch, its digest in the uninstall entry too, as if the record were the
// installation's own: what the scope alone must then stop.
bool writeRecord(const std::string& path, const std::vector<std::string>& entries, bool vouch) {
    std::string text = "Kestrel installation record\t1\n";
    for (const std::string& e : entries) text += e + "\n";
    char end[64];
    snprintf(end, sizeof end, "End\t%u\t%08X\n", static_cast<unsigned>(entries.size()),
             static_cast<unsigned>(crc32(text.data(), text.size())));
    text += end;
    if (!e2e::writeFile(path, text)) return false;
    if (!vouch) return true;
    uint8_t digest[kSha256Size];
    sha256(text.data(), text.size(), digest);
    char hex[kSha256TextSize];
    sha256Text(digest, hex);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
    const bool set = RegSetValueExA(key, "RecordDigest", 0, REG_SZ, reinterpret_cast<const BYTE*>(hex),
                                    sizeof hex) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

// The record's entry lines (header and End left out).
std::vector<std::string> recordEntries(const std::string& path) {
    std::vector<std::string> entries;
    for (const std::string& line : e2e::readLines(path))
        if (!line.empty() && line.rfind("Kestrel", 0) != 0 && line.rfind("End\t", 0) != 0) entries.push_back(line);
    return entries;
}

struct Foreign {
    std::string path, content;
};

// Things of other programs and of the system that no record may reach.
const Foreign kForeign[] = {
    {"C:\\windows\\victim-f.txt", "the system's"},
    {"C:\\Program Files\\Other\\other.txt", "another program's"},
    {"C:\\Program Files\\Other\\dotdot.txt", "reached by ..\\"},
    {"C:\\Program Files\\Other\\victim.lnk", "not a shortcut of ours"},
    {"C:\\Other\\linked.txt", "behind a linked folder"},
    {"C:\\Other\\flinked.txt", "behind a linked file"},
    {"C:\\windows\\victim-p.txt", "named by a planted record"},
};
constexpr const char* kOtherMarker = "C:\\Program Files\\Other\\marker.dll";
constexpr const char* kEmptyForeign = "C:\\Other-empty";

struct HostileCase {
    const char* name;
    bool vouch;            // the uninstall entry's digest made to match
    std::vector<std::string> (*lines)(const std::string& location);  // entries added to the record
    const char* userFile;  // an installed file the user changed, which must stay
};

std::vector<std::string> foreignFile(const std::string&) { return {recordLineOf("C:\\windows\\victim-f.txt")}; }
std::vector<std::string> otherProgram(const std::string&) { return {recordLineOf("C:\\Program Files\\Other\\other.txt")}; }
std::vector<std::string> dotDot(const std::string& location) {
    std::string line = recordLineOf("C:\\Program Files\\Other\\dotdot.txt");
    return {line.substr(0, line.rfind('\t') + 1) + location + "..\\..\\Other\\dotdot.txt"};
}
std::vector<std::string> shortcut(const std::string&) { return {"L\tC:\\Program Files\\Other\\victim.lnk"}; }
std::vector<std::string> registry(const std::string&) {
    return {"V\t1\tSoftware\\Other\tKeep", "K\t1\t2\tSoftware\\Other\\Empty", "V\t4\tSoftware\\Other\tKeep"};
}
std::vector<std::string> folder(const std::string&) { return {std::string("D\t") + kEmptyForeign + "\\"}; }
std::vector<std::string> component(const std::string& location) {
    return {std::string("C\t") + kOtherMarker, "C\t" + location + "marker.dll", recordLineOf(location + "marker.dll")};
}
std::vector<std::string> linkedFolder(const std::string& location) {
    std::string line = recordLineOf("C:\\Other\\linked.txt");
    return {line.substr(0, line.rfind('\t') + 1) + location + "link\\linked.txt"};
}
std::vector<std::string> linkedFile(const std::string& location) {
    std::string line = recordLineOf("C:\\Other\\flinked.txt");
    return {line.substr(0, line.rfind('\t') + 1) + location + "flink.txt"};
}
std::vector<std::string> userChange(const std::string& location) { return {recordLineOf(location + "readme.txt")}; }
std::vector<std::string> none(const std::string&) { return {}; }

const HostileCase kHostile[] = {
    {"F line: a file of the Windows folder", true, foreignFile, nullptr},
    {"F line: a file in another program's folder", true, otherProgram, nullptr},
    {"F line: a path with ..\\ out of the location", true, dotDot, nullptr},
    {"L line: a file outside the program groups", true, shortcut, nullptr},
    {"V and K lines: another program's value and key", true, registry, nullptr},
    {"D line: another program's empty folder", true, folder, nullptr},
    {"C lines: a DLL outside, and one inside that no OLE names", true, component, nullptr},
    {"F line: through a linked folder inside the location", true, linkedFolder, nullptr},
    {"F line: a linked file inside the location", true, linkedFile, nullptr},
    {"planted record before the installation", false, none, nullptr},
    {"digest mismatch: a changed file's new CRC written in", false, userChange, "readme.txt"},
    {"cut record, with a file the user changed", false, none, "readme.txt"},
};

// Every line kind pointing outside, "..\", links out of the location, a
// record planted before the installation, a record that its digest does
// not vouch for, a cut one: each installed fresh, tampered with, removed
// silently; nothing outside the installation changes, no DLL of a record
// is loaded, the files a user changed stay.
TEST_F(Uninstall, HostileRecordsTouchNothingOutside) {
    const std::string marker = e2e::programFromEnvironment("KESTREL_E2E_MARKER");
    const std::string location = kLocation;
    const std::string record = location + "uninst.rec";
    // Made again for each case, so that each row stands by itself.
    auto plantForeign = [&] {
        CreateDirectoryA("C:\\Program Files\\Other", nullptr);
        CreateDirectoryA("C:\\Other", nullptr);
        CreateDirectoryA(kEmptyForeign, nullptr);
        removeTree("C:\\markers");
        for (const Foreign& f : kForeign) ASSERT_TRUE(e2e::writeFile(f.path, f.content));
        ASSERT_TRUE(CopyFileA(marker.c_str(), kOtherMarker, FALSE));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Other\\Empty", &key), ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Other", &key), ERROR_SUCCESS);
        RegSetValueExA(key, "Keep", 0, REG_SZ, reinterpret_cast<const BYTE*>("yes"), 4);
        RegCloseKey(key);
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Other", &key), ERROR_SUCCESS);
        RegSetValueExA(key, "Keep", 0, REG_SZ, reinterpret_cast<const BYTE*>("yes"), 4);
        RegCloseKey(key);
    };

    int index = 0;
    for (const HostileCase& c : kHostile) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(plantForeign());
        const bool planted = std::string(c.name).rfind("planted", 0) == 0;
        if (planted) {
            ASSERT_TRUE(CreateDirectoryA("C:\\Program Files\\Acme", nullptr));
            ASSERT_TRUE(CreateDirectoryA(kLocation, nullptr));
            ASSERT_TRUE(writeRecord(record, {recordLineOf("C:\\windows\\victim-p.txt")}, false));
        }
        ASSERT_NO_FATAL_FAILURE(install("hostile" + std::to_string(index++), "1.0", "gadget.txt,readme.txt", kFiles));
        if (planted) {
            EXPECT_TRUE(e2e::fileExists(record + ".unverified")) << "the planted record was not set aside";
            std::string text;
            e2e::readFile(record, text);
            EXPECT_EQ(text.find("victim-p.txt"), std::string::npos) << "the planted record was merged";
        }
        ASSERT_TRUE(CopyFileA(marker.c_str(), (location + "marker.dll").c_str(), FALSE));
        ASSERT_TRUE(makeLink(location + "link", "C:\\Other"));
        ASSERT_TRUE(makeLink(location + "flink.txt", "C:\\Other\\flinked.txt"));
        if (c.userFile) ASSERT_TRUE(e2e::writeFile(location + c.userFile, "the user's own words\r\n"));
        std::vector<std::string> entries = recordEntries(record);
        for (const std::string& line : c.lines(location)) entries.push_back(line);
        if (std::string(c.name).rfind("cut", 0) == 0) {
            std::string text;
            ASSERT_TRUE(e2e::readFile(record, text));
            ASSERT_TRUE(e2e::writeFile(record, text.substr(0, text.size() / 2)));
        } else if (!planted) {
            ASSERT_TRUE(writeRecord(record, entries, c.vouch));
        }

        RunResult r = run(driver::quoteArgument(kUninstaller) + " /S -debug", {});
        EXPECT_TRUE(r.ok) << describe(r);
        EXPECT_TRUE(r.seen.empty()) << describe(r);
        EXPECT_TRUE(waitGone(kUninstaller, 20000)) << "the uninstaller stayed";
        Sleep(300);

        for (const Foreign& f : kForeign) {
            std::string content;
            EXPECT_TRUE(e2e::readFile(f.path, content) && content == f.content) << f.path << " was touched";
        }
        EXPECT_TRUE(e2e::fileExists(kOtherMarker));
        DWORD attributes = GetFileAttributesA(kEmptyForeign);
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            << kEmptyForeign << " was removed";
        EXPECT_EQ(registryString(HKEY_CURRENT_USER, "Software\\Other", "Keep"), "yes");
        EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, "Software\\Other", "Keep"), "yes");
        EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "Software\\Other\\Empty"));
        const std::vector<std::string> markers = folderEntries("C:\\markers\\");
        EXPECT_TRUE(markers.empty()) << "a DLL was loaded: " << markers.front();
        if (c.userFile) {
            std::string content;
            EXPECT_TRUE(e2e::readFile(location + c.userFile, content) && content == "the user's own words\r\n")
                << "the user's file was removed";
        }
        // A vouched record still removes the installation's own files.
        if (c.vouch) EXPECT_FALSE(e2e::fileExists(location + "gadget.txt"));
        EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        removeTree("C:\\Program Files\\Acme");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
    }
}

// ---- Planted DLLs ----------------------------------------------------------------------

// Every DLL that setup.exe, uninst.exe and the uninstaller's copy load
// under Wine (WINEDEBUG=+loaddll over this file's cases), and oleaut32,
// which shortcuts bring in.
const char* const kLoadedDlls[] = {
    "kernelbase.dll", "kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "sechost.dll", "advapi32.dll",
    "zlib1.dll",      "version.dll",  "win32u.dll", "user32.dll",   "gdi32.dll",   "imm32.dll",
    "comctl32.dll",   "uxtheme.dll",  "rpcrt4.dll", "combase.dll",  "ole32.dll",   "shcore.dll",
    "shlwapi.dll",    "shell32.dll",  "oleaut32.dll",
};

// The marker library copied under every one of those names beside
// setup.exe, in the current folder of the programs and in the temporary
// folder (where the uninstaller's copy runs): the setup program, the
// uninstaller and its copy, in a normal and a silent run each, load none of
// them, and each run still does its whole work.
TEST_F(Uninstall, PlantedDllsNeverLoad) {
    const std::string marker = e2e::programFromEnvironment("KESTREL_E2E_MARKER");
    char temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    workingDirectory = "C:\\current\\";
    ASSERT_TRUE(CreateDirectoryA(workingDirectory.c_str(), nullptr));
    auto plant = [&](const std::string& folder) {
        for (const char* name : kLoadedDlls) ASSERT_TRUE(CopyFileA(marker.c_str(), (folder + name).c_str(), FALSE)) << folder + name;
    };
    ASSERT_NO_FATAL_FAILURE(plant(workingDirectory));
    ASSERT_NO_FATAL_FAILURE(plant(temp));
    before = machineState();
    beforeRun = plant;
    auto markers = [] {
        std::string s;
        for (const std::string& f : folderEntries("C:\\markers\\")) s += "\n  " + f;
        return s;
    };
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent runs" : "normal runs");
        ASSERT_NO_FATAL_FAILURE(install(silent ? "planted-silent" : "planted", "1.0", "gadget.txt,readme.txt", kFiles,
                                        true, "", silent));
        EXPECT_EQ(markers(), "");
        const std::string command = uninstallString();
        RunResult r = silent ? run(command + " /S -debug", {}, false, workingDirectory)
                             : run(command + " -debug",
                                   {step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", kRemoved, "OK")},
                                   false, workingDirectory);
        EXPECT_TRUE(r.ok) << describe(r);
        EXPECT_EQ(r.exitCode, 0u);
        ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
        EXPECT_EQ(markers(), "");
    }
    for (const char* name : kLoadedDlls) {
        DeleteFileA((std::string(temp) + name).c_str());
        DeleteFileA((workingDirectory + name).c_str());
    }
}

// ---- The uninstaller's copy -------------------------------------------------------------

// What the system is to remove at the next start (MOVEFILE_DELAY_UNTIL_REBOOT).
std::vector<std::string> pendingRemovals() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return names;
    std::vector<char> data(65536);
    DWORD size = static_cast<DWORD>(data.size() - 2);
    DWORD type = 0;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) == ERROR_SUCCESS) {
        // Pairs of a name and its new name, empty for a removal.
        for (const char* p = data.data(); p < data.data() + size; p += strlen(p) + 1)
            if (*p) names.push_back(p);
    }
    RegCloseKey(key);
    return names;
}

// Started with its current folder inside the installation, and inside a
// sub-folder of it, the silent removal still takes every file and folder
// and ends with 0; the copy ran from a new folder of a random name in the
// temporary folder (never the same twice), which, with the copy, is left
// for removal at the next start.
TEST_F(Uninstall, RemovalFromInsideTheInstallationIsComplete) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"gadget.txt", "Gadget 1.0\r\n"}, {"docs\\guide.txt", "A guide.\r\n"}};
    char temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    std::set<std::string> copyFolders;
    for (const std::string inside : {"", "docs\\"}) {
        SCOPED_TRACE("current folder " + std::string(kLocation) + inside);
        ASSERT_NO_FATAL_FAILURE(install(inside.empty() ? "from-location" : "from-sub-folder", "1.0",
                                        "gadget.txt,docs\\guide.txt", files));
        ASSERT_TRUE(e2e::fileExists(std::string(kLocation) + "docs\\guide.txt"));
        RunResult r = run(uninstallString() + " /S -debug", {}, false, kLocation + inside);
        EXPECT_TRUE(r.ok) << describe(r);
        EXPECT_EQ(r.exitCode, 0u);
        ASSERT_NO_FATAL_FAILURE(expectBackToBefore());
        for (const std::string& name : pendingRemovals()) {
            const std::string path = name.rfind("\\??\\", 0) == 0 ? name.substr(4) : name;
            if (_strnicmp(path.c_str(), temp, strlen(temp)) == 0 && path.find("~uninst-") != std::string::npos &&
                path.find('\\', strlen(temp)) == std::string::npos)
                copyFolders.insert(path);
        }
    }
    // One new folder per removal, each named at random.
    std::string pending;
    for (const std::string& name : pendingRemovals()) pending += "\n  " + name;
    EXPECT_EQ(copyFolders.size(), 2u) << "pending:" << pending;
    for (const std::string& folder : copyFolders) EXPECT_EQ(folder.size(), strlen(temp) + 8 + 16) << folder;
}

// ---- The command lines of the uninstaller ------------------------------------

// Refused command lines change nothing and end with 6, the reason in the
// box (a normal run) or the log (a silent run); then "/SILENT" with
// "/LOG=" removes everything and writes its log where it was told.
TEST_F(Uninstall, CommandLinesRefusedChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(install("lines", "1.0", "gadget.txt,readme.txt", kFiles));
    const e2e::State installed = machineState();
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
        EXPECT_EQ(difference(installed, machineState()), "");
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

// A shortcut file saved through the shell, pointing at target.
bool saveShortcut(const std::string& path, const std::string& target) {
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))))
        return false;
    link->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    WCHAR wide[MAX_PATH];
    bool saved = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
                 MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) && SUCCEEDED(file->Save(wide, TRUE));
    if (file) file->Release();
    link->Release();
    return saved;
}

// In the script's program group, only a shortcut file that points into the
// installation goes, even with a record that names more and is vouched
// for: a file that is no shortcut, a shortcut the user pointed elsewhere
// (the script's own, re-saved) and one of another program stay.
TEST_F(Uninstall, OnlyShortcutsIntoTheInstallationGo) {
    ASSERT_NO_FATAL_FAILURE(install("shortcut-scope", "1.0", "gadget.txt,readme.txt", kFiles, true,
                                    "CREATE GROUP: Acme\\Gadget\n"
                                    "ADD ITEM: 0 | gadget.txt |  | Gadget\nADD ITEM: 0 | readme.txt |  | Read me\n"));
    char common[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, common, CSIDL_COMMON_PROGRAMS, FALSE));
    const std::string group = std::string(common) + "\\Acme\\Gadget\\";
    ASSERT_TRUE(e2e::fileExists(group + "Gadget.lnk"));
    ASSERT_TRUE(CoInitialize(nullptr) >= 0);
    ASSERT_TRUE(saveShortcut(group + "Read me.lnk", "C:\\windows\\victim-f.txt"));
    ASSERT_TRUE(saveShortcut(group + "Other.lnk", "C:\\windows\\victim-f.txt"));
    CoUninitialize();
    ASSERT_TRUE(e2e::writeFile(group + "Fake.lnk", "no shortcut at all"));
    ASSERT_TRUE(e2e::writeFile("C:\\windows\\victim-f.txt", "the system's"));
    const std::string record = std::string(kLocation) + "uninst.rec";
    std::vector<std::string> entries = recordEntries(record);
    entries.push_back("L\t" + group + "Other.lnk");
    entries.push_back("L\t" + group + "Fake.lnk");
    ASSERT_TRUE(writeRecord(record, entries, true));
    RunResult r = remove({}, " /S");
    EXPECT_TRUE(waitGone(kUninstaller, 20000));
    EXPECT_FALSE(e2e::fileExists(group + "Gadget.lnk"));
    for (const char* kept : {"Read me.lnk", "Other.lnk", "Fake.lnk"})
        EXPECT_TRUE(e2e::fileExists(group + kept)) << kept << " was removed";
    EXPECT_TRUE(e2e::fileExists("C:\\windows\\victim-f.txt"));
}

// A folder of the installation that cannot be removed (another program
// holds it open without sharing its deletion) is named in the final box
// and fails a silent run; everything else goes.
TEST_F(Uninstall, AFolderThatCannotBeRemovedFailsTheRun) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"gadget.txt", "Gadget 1.0\r\n"}, {"docs\\guide.txt", "A guide.\r\n"}};
    ASSERT_NO_FATAL_FAILURE(install("held-folder", "1.0", "gadget.txt,docs\\guide.txt", files));
    const std::string docs = std::string(kLocation) + "docs";
    HANDLE held = CreateFileA(docs.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    const std::string log = std::string(temp) + "uninstall.log";
    DeleteFileA(log.c_str());
    RunResult r = remove({}, " /S");
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_TRUE(waitGone(kUninstaller, 20000));
    CloseHandle(held);
    EXPECT_FALSE(e2e::fileExists(docs + "\\guide.txt"));
    EXPECT_FALSE(e2e::fileExists(std::string(kLocation) + "gadget.txt"));
    EXPECT_NE(GetFileAttributesA(docs.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(e2e::countLines(e2e::readLines(log), "Kept '" + docs + "': could not be removed"), 1) << log;
}

// ---- Components ------------------------------------------------------------------------

// A component of the script's OLE REGISTER is unregistered (loaded into the
// uninstaller) while its file is the one the record holds; replaced after
// the installation (here: one byte added), it is not loaded at all, and
// stays with the final box saying so.
TEST_F(Uninstall, AComponentIsUnregisteredOnlyWhenUnchanged) {
    const std::string marker = e2e::programFromEnvironment("KESTREL_E2E_MARKER");
    std::string dll;
    ASSERT_TRUE(e2e::readFile(marker, dll));
    std::vector<std::pair<std::string, std::string>> files = kFiles;
    files.push_back({"comp.dll", dll});
    const std::string component = std::string(kLocation) + "comp.dll";
    const std::string unregistered = "C:\\markers\\comp.dll in uninst.exe.txt";
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced after the installation" : "as installed");
        ASSERT_NO_FATAL_FAILURE(install(replaced ? "component-replaced" : "component", "1.0",
                                        "gadget.txt,readme.txt,comp.dll", files, true, "OLE: REGISTER | comp.dll\n"));
        EXPECT_TRUE(e2e::fileExists("C:\\markers\\comp.dll in setup.exe.txt")) << "REGISTER did not load it";
        if (replaced) ASSERT_TRUE(e2e::writeFile(component, dll + "x"));
        RunResult r = remove({step("Uninstall...", kQuestion, "Yes"), step("Uninstall...", std::string(kRemoved) + "*", "OK")});
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_TRUE(waitGone(kUninstaller, 20000));
        EXPECT_EQ(e2e::fileExists(unregistered), !replaced);
        EXPECT_EQ(e2e::fileExists(component), replaced);
        if (replaced)
            EXPECT_NE(r.events[1].text.find(component + " (not unregistered: not verified)"), std::string::npos)
                << r.events[1].text;
        removeTree("C:\\markers");
        removeTree("C:\\Program Files\\Acme");
    }
}

}  // namespace
