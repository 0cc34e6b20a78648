// The installation as one transaction, in the whole program under Wine:
// each case compares the machine (every file of drive C: but the Windows
// and temporary folders, with its bytes; the product's keys and values in
// both hives, the journal's key) with the state it must end in. Catches: a
// failed, aborted, cancelled, silent-failed or fatally ended installation
// that leaves a file, a folder (also above the destination), a shortcut,
// the record, a key, a value or a component's registration behind, or that
// does not give an earlier version back byte for byte; a cancel or a
// closed window that does not ask or does not
// stop; a second setup program of the product that runs beside the first;
// an upgrade into another folder that leaves the earlier installation's
// files behind, takes a file a user made or changed, or loses that removal
// to a kill.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/support.h"
#include "support/pseudo-random.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr int kPathId = 1009;
constexpr const char* kDirectoryTitle = "Installation Directory...";
constexpr const char* kAbortCaption = "Gadget Installation...";
constexpr const char* kAbortText = "Do you want to abort the installation?";
constexpr const char* kUninstallKey = e2e::kGadgetUninstallKey;
// Folders made above it too ("C:\My Apps").
constexpr const char* kDest = "C:\\My Apps\\Gadget\\";
// Where INSTALL DIR leads: the uninstaller removes "Acme" there.
constexpr const char* kProgramsDest = "C:\\Program Files\\Acme\\Gadget\\";

using e2e::State;
using e2e::difference;

State machineState() { return e2e::machineState(kUninstallKey, "Software\\Acme"); }

// Waits for the uninstaller's copy to finish (it removes the last things
// after the uninstaller itself has ended).
std::string settledDifference(const State& expected) {
    std::string left = difference(expected, machineState());
    for (int waited = 0; waited < 20000 && !left.empty(); waited += 200) {
        Sleep(200);
        left = difference(expected, machineState());
    }
    return left;
}

// ---- The product --------------------------------------------------------------------------

const std::vector<std::string> kNames = {"gadget.exe", "docs\\readme.txt", "data\\sub\\big.bin", "help.txt",
                                         "last.txt"};

std::string contentOf(const std::string& name, const std::string& version) {
    if (name == "data\\sub\\big.bin") return pseudoRandom(300000, version == "1.0" ? 3 : 4);
    return name + " of version " + version + "\r\n";
}

std::string fileList() {
    std::string list;
    for (const std::string& n : kNames) list += (list.empty() ? "" : ",") + n;
    return list;
}

std::string script(const std::string& version, const std::string& tail, const std::string& more) {
    return e2e::gadgetHead(version) +
           "BREAK:\n"
           "INSTALL PATH: Where shall Gadget go?\n"
           "FILE LIST: " + fileList() + more + "\n"
           "INSTALL:\n"
           "CREATE GROUP: Acme\\Gadget\n"
           "ADD ITEM: 0 | gadget.exe |  | Gadget\n"
           "REGISTER: |\n"
           "DONE: Gadget is installed.\n" + tail;
}

// A raw list that names a missing entry (ffspack refuses it otherwise):
// the INSTALL after it fails once everything else is done.
const std::string kFailingTail = "\\raw: \\x16FILE LIST:absent.bin\\x0D\\x0A\nINSTALL:\n";

class Transaction : public testing::Test {
protected:
    void SetUp() override { before = machineState(); }
    void TearDown() override {
        for (const driver::WindowInfo& w : driver::listWindows(setup.id(), true)) driver::closeWindow(w.hwnd);
    }

    std::string pack(const std::string& name, const std::string& version, const std::string& tail = "",
                     std::vector<std::pair<std::string, std::string>> extra = {}) {
        const std::string dir = e2e::caseDirectory(name);
        e2e::Product product;
        std::string more;
        for (auto& f : extra) more += "," + f.first;
        product.script = script(version, tail, more);
        for (const std::string& n : kNames) product.files.push_back({n, contentOf(n, version)});
        for (auto& f : extra) product.files.push_back(f);
        product.packOptions = {"--uninstaller", e2e::windowsPath(e2e::programFromEnvironment("KESTREL_E2E_UNINSTALLER"))};
        for (const char* sub : {"docs", "data", "data\\sub"}) CreateDirectoryA((dir + sub).c_str(), nullptr);
        std::string setupPath, error;
        EXPECT_TRUE(e2e::buildSetup(dir, product, setupPath, error)) << error;
        return setupPath;
    }
    void start(const std::string& setupPath, const std::string& arguments = "") {
        lastSetup = setupPath;
        runDir = e2e::caseDirectory("run-" + std::to_string(++runs));
        ASSERT_TRUE(setup.start(setupPath, runDir, arguments));
    }
    // The log of the last setup.exe started: debug.log beside it.
    std::string log() {
        std::string all;
        for (const std::string& line : e2e::readLines(lastSetup.substr(0, lastSetup.rfind('\\') + 1) + "debug.log"))
            all += line + "\n";
        return all;
    }
    void chooseDestination(const std::string& dest = kDest) {
        e2e::chooseDestination(setup, dest, kWaitMs);
    }
    void answer(const std::string& caption, const std::string& text, int button) {
        e2e::answerBox(setup, caption, text, button, kWaitMs);
    }
    // A whole installation of the version into kDest.
    void install(const std::string& version, const std::string& dest = kDest) {
        start(pack("whole-" + version, version));
        ASSERT_NO_FATAL_FAILURE(chooseDestination(dest));
        ASSERT_NO_FATAL_FAILURE(answer("Installation Complete!", "Gadget is installed.", IDOK));
        ASSERT_EQ(setup.waitExit(kWaitMs), 0u);
    }
    void uninstallSilently(const std::string& dest = kDest) {
        e2e::ToolResult r = e2e::runTool("\"" + dest + "uninst.exe\" /S", "C:\\", kWaitMs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u) << r.output;
    }

    State before;
    e2e::SetupProgram setup;
    int runs = 0;
    std::string runDir;
    std::string lastSetup;
};

// A folder where the file must go, at the first, a middle and the last
// file of a fresh installation: Yes to the abort question leaves the
// machine as it was (the folders made above the destination too).
class FreshFailure : public Transaction, public testing::WithParamInterface<int> {};

TEST_P(FreshFailure, YesLeavesTheMachineAsBefore) {
    const std::string blocked = std::string(kDest) + kNames[GetParam()];
    // The blocker needs its folders: they and it are part of "before".
    e2e::ToolResult made = e2e::runTool("cmd /c mkdir \"" + blocked + "\"", "C:\\", kWaitMs);
    ASSERT_TRUE(made.finished);
    before = machineState();
    start(pack("fresh-" + std::to_string(GetParam()), "1.0"));
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    ASSERT_NO_FATAL_FAILURE(answer("Installation Problem...", "Unable to create file '" + blocked + "'", IDOK));
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u);
    EXPECT_EQ(difference(before, machineState()), "");
}

INSTANTIATE_TEST_SUITE_P(Files, FreshFailure, testing::Values(0, 2, 4));

// Everything done (files, uninstaller, group, shortcut, record, entry)
// and then a command fails: Yes takes all of it back, "C:\My Apps" too.
TEST_F(Transaction, AFailureAfterRegisterAndDoneTakesEverythingBack) {
    start(pack("after-done", "1.0", kFailingTail));
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    ASSERT_NO_FATAL_FAILURE(answer("Installation Complete!", "Gadget is installed.", IDOK));
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u);
    EXPECT_EQ(difference(before, machineState()), "");
}

// A component registered by OLE before the failure (its registration
// writes a value under Software\Acme): Yes unregisters it again.
TEST_F(Transaction, ARegisteredComponentIsUnregisteredByTheRollback) {
    std::string dll;
    ASSERT_TRUE(e2e::readFile(e2e::programFromEnvironment("KESTREL_E2E_COMPONENT"), dll));
    start(pack("component", "1.0", "OLE: REGISTER | comp.dll\n" + kFailingTail, {{"comp.dll", dll}}));
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    ASSERT_NO_FATAL_FAILURE(answer("Installation Complete!", "Gadget is installed.", IDOK));
    const std::string registered = "HKCU\\Software\\Acme\\Components\\" + std::string(kDest) + "comp.dll";
    EXPECT_TRUE(machineState().count(registered)) << "OLE did not register it";
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u);
    EXPECT_EQ(difference(before, machineState()), "") << log();
}

// A fatal error once everything is done (a STRING with id 0, which the
// packer refuses, so written raw): its box, exit code 1, and the rollback
// on the way out takes everything back, the component's registration too.
TEST_F(Transaction, AFatalErrorRollsBack) {
    std::string dll;
    ASSERT_TRUE(e2e::readFile(e2e::programFromEnvironment("KESTREL_E2E_COMPONENT"), dll));
    const std::string fatal =
        "OLE: REGISTER | comp.dll\n"
        "\\raw: \\x16STRING:0\\x16Arial\\x160\\x160.08\\x160.04\\x160.04\\x16255,255,255\\x16LEFT\\x16Hi\\x0D\\x0A\n";
    start(pack("fatal", "1.0", fatal, {{"comp.dll", dll}}));
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    ASSERT_NO_FATAL_FAILURE(answer("Installation Complete!", "Gadget is installed.", IDOK));
    EXPECT_TRUE(e2e::fileExists(std::string(kDest) + "uninst.rec"));
    ASSERT_NO_FATAL_FAILURE(answer("Internal error...", "ABORT: Invalid string ID (0 / 0)*", IDOK))
        << log();
    EXPECT_EQ(setup.waitExit(kWaitMs), 1u);
    EXPECT_EQ(difference(before, machineState()), "") << log();
}

// No to the question runs INSTALL again (the retry); a silent run's
// failure rolls back without a question.
TEST_F(Transaction, ASilentFailureLeavesTheMachineAsBefore) {
    const std::string setupPath = pack("silent", "1.0", kFailingTail);
    e2e::ToolResult r =
        e2e::runTool("\"" + setupPath + "\" -silent -dir=\"C:\\My Apps\\Gadget\"", "C:\\", kWaitMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 4u);
    EXPECT_EQ(difference(before, machineState()), "");
}

// 1.1 over 1.0 fails half-way (a 1.0 file in use): 1.0 stays byte for
// byte with its entry, and its uninstaller still removes everything.
TEST_F(Transaction, AFailedUpgradeKeepsTheEarlierVersionWhole) {
    ASSERT_NO_FATAL_FAILURE(install("1.0", kProgramsDest));
    const State installed = machineState();
    const std::string held = std::string(kProgramsDest) + "help.txt";
    HANDLE file = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    start(pack("upgrade", "1.1"));
    ASSERT_NO_FATAL_FAILURE(chooseDestination(kProgramsDest));
    ASSERT_NO_FATAL_FAILURE(answer("Installation Problem...",
                                   "'" + held + "' is in use by another program. Close it and choose Retry, or Cancel.",
                                   IDCANCEL));
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u);
    CloseHandle(file);
    EXPECT_EQ(difference(installed, machineState()), "");
    ASSERT_NO_FATAL_FAILURE(uninstallSilently(kProgramsDest));
    EXPECT_EQ(settledDifference(before), "");
}

// The folders the installation made above its destination ("C:\My Apps"
// for "C:\My Apps\Gadget"): recorded, and removed with the product.
TEST_F(Transaction, FoldersMadeAboveTheDestinationGoWithTheProduct) {
    ASSERT_NO_FATAL_FAILURE(install("1.0"));
    ASSERT_TRUE(e2e::fileExists(std::string(kDest) + "uninst.rec"));
    ASSERT_NO_FATAL_FAILURE(uninstallSilently());
    EXPECT_EQ(settledDifference(before), "");
}

// A product large enough to be caught while it copies.
const std::vector<std::pair<std::string, std::string>> largeFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 40; ++i) files.push_back({"large" + std::to_string(i) + ".bin", pseudoRandom(400000, 10 + i)});
    return files;
}

// The visible window of setup.exe with that title (the user can see it and
// click into it, whether or not it has the focus).
HWND waitVisible(const e2e::SetupProgram& setup, const std::string& title, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        for (const driver::WindowInfo& w : driver::listWindows(setup.id(), true))
            if (w.title == title && IsWindowEnabled(w.hwnd)) return w.hwnd;
        Sleep(10);
    }
    return nullptr;
}

enum class Stop { CancelButton, CloseMainWindow };

class StopWhileCopying : public Transaction, public testing::WithParamInterface<Stop> {};

// Cancel on the progress dialog, or the main window closed, while the
// files are copied: the question, and Yes rolls back and exits 5; the
// first answer No goes on copying.
TEST_P(StopWhileCopying, AsksAndYesRollsBack) {
    start(pack("stop-" + std::to_string(static_cast<int>(GetParam())), "1.0", "", largeFiles()));
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    HWND progress = waitVisible(setup, "Please wait...", kWaitMs);
    ASSERT_NE(progress, nullptr) << e2e::seenWindows(setup);
    if (GetParam() == Stop::CancelButton) {
        ASSERT_TRUE(PostMessageA(GetDlgItem(progress, IDCANCEL), BM_CLICK, 0, 0));
    } else {
        HWND main = GetWindow(progress, GW_OWNER);
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(driver::closeWindow(main));
    }
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDYES)) << log();
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u);
    EXPECT_EQ(difference(before, machineState()), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, StopWhileCopying, testing::Values(Stop::CancelButton, Stop::CloseMainWindow));

// A second setup program of the product while the first shows its wizard:
// the box, exit code 7, and the first one goes on undisturbed.
TEST_F(Transaction, ASecondSetupProgramOfTheProductIsRefused) {
    const std::string setupPath = pack("first", "1.0");
    start(setupPath);
    ASSERT_NE(e2e::waitPage(setup, kDirectoryTitle, kPathId, kWaitMs), nullptr);
    e2e::SetupProgram second;
    ASSERT_TRUE(second.start(setupPath, e2e::caseDirectory("second")));
    ASSERT_NO_FATAL_FAILURE(e2e::answerBox(second, "Installation Problem...",
                                           "Another setup program of Acme Gadget is running. Wait until it has "
                                           "ended, then start this one again.",
                                           IDOK, kWaitMs));
    EXPECT_EQ(second.waitExit(kWaitMs), 7u);
    // Silent: a log line, the same code.
    e2e::ToolResult r = e2e::runTool("\"" + setupPath + "\" -silent -debug", e2e::caseDirectory("third"), kWaitMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 7u);
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    ASSERT_NO_FATAL_FAILURE(answer("Installation Complete!", "Gadget is installed.", IDOK));
    EXPECT_EQ(setup.waitExit(kWaitMs), 0u);
    ASSERT_NO_FATAL_FAILURE(uninstallSilently());
}

// ---- An upgrade into another folder ---------------------------------------------------------

constexpr const char* kJournalKey = "HKLM\\Software\\Kestrel\\Journal\\Acme Gadget\\";

// The things of the state below folder (a full path ending in "\\").
State below(const State& state, const std::string& folder) {
    State found;
    for (const auto& [what, content] : state)
        if (_strnicmp(what.c_str(), folder.c_str(), folder.size()) == 0) found[what] = content;
    return found;
}

class OtherFolder : public Transaction {
protected:
    // The state a clean installation of 1.1 into kDest leaves, and the
    // machine back as before; then 1.0 installed into kProgramsDest.
    void SetUp() override {
        Transaction::SetUp();
        ASSERT_NO_FATAL_FAILURE(install("1.1", kDest));
        clean11 = machineState();
        clean11Record = recordLines();
        ASSERT_NO_FATAL_FAILURE(uninstallSilently(kDest));
        ASSERT_EQ(settledDifference(before), "");
        ASSERT_NO_FATAL_FAILURE(install("1.0", kProgramsDest));
    }
    // The lines of 1.1's record but its End line (its CRC depends on their
    // order), sorted: a record merged with one of the same entries holds
    // them in another order.
    std::vector<std::string> recordLines() {
        std::vector<std::string> lines;
        for (const std::string& line : e2e::readLines(std::string(kDest) + "uninst.rec"))
            if (line.rfind("End\t", 0) != 0) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    State clean11;
    std::vector<std::string> clean11Record;
};

// 1.1 into another folder than 1.0: once committed, 1.0's files are gone
// through its record but a changed file and a user's file, which stay with
// their folders; the entry names 1.1, whose uninstaller removes it cleanly.
TEST_F(OtherFolder, TheEarlierInstallationIsRemovedThroughItsRecord) {
    const std::string changed = std::string(kProgramsDest) + "help.txt";
    const std::string users = std::string(kProgramsDest) + "data\\notes.txt";
    ASSERT_TRUE(e2e::writeFile(changed, "changed by a user\r\n"));
    ASSERT_TRUE(e2e::writeFile(users, "a user's notes\r\n"));
    const State kept = [&] {
        State all = machineState();
        State k;
        for (const std::string& what : {std::string("C:\\Program Files\\Acme\\"), std::string(kProgramsDest),
                                        std::string(kProgramsDest) + "data\\", changed, users})
            k[what] = all[what];
        return k;
    }();
    ASSERT_NO_FATAL_FAILURE(install("1.1", kDest));
    State expected = clean11;
    expected.insert(kept.begin(), kept.end());
    EXPECT_EQ(difference(expected, machineState()), "") << log();
    EXPECT_EQ(machineState()[std::string("HKLM\\") + kUninstallKey + "\\DisplayVersion"], std::string("1:1.1") + '\0');
    ASSERT_NO_FATAL_FAILURE(uninstallSilently(kDest));
    State after = before;
    after.insert(kept.begin(), kept.end());
    EXPECT_EQ(settledDifference(after), "");
}

enum class Next { SetupProgram, Uninstaller };

class KilledOtherFolder : public OtherFolder, public testing::WithParamInterface<Next> {};

// The setup program killed once it has committed, before the earlier
// installation's removal has ended (held at its start: the new uninstaller
// is kept open, so the removal waits for it to be free), with part of the
// removal done as a kill in its last steps leaves it (files, the earlier
// uninstaller gone, the record waiting in the temporary folder): the next
// silent run of the setup program finishes it and ends as a clean
// installation of 1.1; the uninstaller instead finishes it and removes 1.1.
TEST_P(KilledOtherFolder, TheNextRunFinishesTheRemoval) {
    const std::string setupPath = pack("killed-1.1", "1.1");
    start(setupPath);
    ASSERT_NO_FATAL_FAILURE(chooseDestination(kDest));
    HWND box = nullptr;
    for (int waited = 0; !box && waited < kWaitMs; waited += 50) {
        for (const driver::WindowInfo& w : driver::listWindows(setup.id(), true))
            if (w.title == "Installation Complete!") box = w.hwnd;
        if (!box) Sleep(50);
    }
    ASSERT_NE(box, nullptr) << e2e::seenWindows(setup);
    const std::string newUninstaller = std::string(kDest) + "uninst.exe";
    HANDLE held = CreateFileA(newUninstaller.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_NO_FATAL_FAILURE(answer("Installation Complete!", "Gadget is installed.", IDOK));
    const std::string waiting = "Waiting for '" + newUninstaller + "' to end";
    bool seen = false;
    for (int waited = 0; !seen && waited < kWaitMs; waited += 100) {
        seen = log().find(waiting) != std::string::npos;
        if (!seen) Sleep(100);
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, setup.id());
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 9);
    CloseHandle(process);
    setup.waitExit(kWaitMs);
    CloseHandle(held);
    ASSERT_TRUE(seen) << log();
    State killed = machineState();
    ASSERT_TRUE(killed.count(kJournalKey)) << "no journal left";
    ASSERT_TRUE(e2e::fileExists(std::string(kProgramsDest) + "gadget.exe"));
    // What a kill in the removal's last steps leaves: files and the earlier
    // uninstaller gone, the record parked under its digest's name.
    std::string digest;
    for (const auto& [what, content] : below(killed, kJournalKey))
        if (content.rfind("1:E\t", 0) == 0) digest = content.substr(content.rfind('\t') + 1, 64);
    ASSERT_EQ(digest.size(), 64u);
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    ASSERT_TRUE(MoveFileA((std::string(kProgramsDest) + "uninst.rec").c_str(),
                          (std::string(temp) + "~kst-earlier-" + digest.substr(0, 16) + ".rec").c_str()));
    for (const char* name : {"uninst.exe", "gadget.exe", "docs\\readme.txt"})
        ASSERT_TRUE(DeleteFileA((std::string(kProgramsDest) + name).c_str())) << name;
    if (GetParam() == Next::SetupProgram) {
        e2e::ToolResult r = e2e::runTool("\"" + setupPath + "\" -silent -debug -dir=\"C:\\My Apps\\Gadget\"", runDir, kWaitMs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u);
        // 1.1 again over 1.1: its record merged with the same entries.
        State now = machineState(), expected = clean11;
        for (const std::string& what : {std::string(kDest) + "uninst.rec",
                                        std::string("HKLM\\") + kUninstallKey + "\\RecordDigest"}) {
            ASSERT_TRUE(now.count(what) && expected.count(what)) << what;
            now.erase(what);
            expected.erase(what);
        }
        EXPECT_EQ(difference(expected, now), "") << log();
        EXPECT_EQ(recordLines(), clean11Record);
    } else {
        ASSERT_NO_FATAL_FAILURE(uninstallSilently(kDest));
        EXPECT_EQ(settledDifference(before), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, KilledOtherFolder, testing::Values(Next::SetupProgram, Next::Uninstaller));

}  // namespace
