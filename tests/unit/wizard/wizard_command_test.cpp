// The wizard's script commands: what each reads (every field, so that the
// runner lands on the next command), what it stores in the context, what
// it returns, and the pending caption around the three pages; then the
// keywords in the registry, a first section run through the real runner,
// the abort question after "Exit Setup" through the main window's
// procedure (No shows the page again with installPath reset, Yes ends),
// and a page that has the keyboard again after a box it raised.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "installer/command-wizard.h"
#include "installer/command.h"
#include "installer/script.h"
#include "installer/winmain.h"
#include "installer/wizard.h"
#include "resources/resource.h"
#include "str/str.h"
#include "unit/wizard/support.h"
#include "unit/wizard/user.h"

namespace {

using wizardtest::logHas;

// The bytes of a command's fields as the script holds them: 0x16 between
// fields, CR LF after the last.
std::string fields(const std::vector<std::string>& values) {
    std::string bytes;
    for (size_t i = 0; i < values.size(); ++i) {
        // The separator goes before every value but the first, so {"a", "b"} becomes a, 0x16, b,
        // CR, LF: five bytes. An empty list and a single empty value both give the bare CR LF.
        if (i > 0) bytes += '\x16';
        bytes += values[i];
    }
    return bytes + "\r\n";
}

// What a handler returned, next to how many bytes it said it had read. The two are checked apart
// because a command must report its length even when it fails.
struct Outcome {
    int32_t result;
    int32_t consumed;
};

Outcome call(CommandHandler handler, InstallContext* context, const std::string& bytes) {
    // consumed starts at 0, so a handler that never sets it fails the length checks with a
    // definite value instead of a random one.
    Outcome run = {0, 0};
    run.result = handler(context, bytes.c_str(), &run.consumed);
    return run;
}

// Gives each test a zeroed context and a cleared log, so that logHas sees what this test caused
// and not the traces of an earlier one.
class WizardCommandTest : public testing::Test {
protected:
    // Derived fixtures inherit this and count as suites of their own, so setUpProgram runs once
    // for each of them and has to bear repeated calls in one process.
    static void SetUpTestSuite() { wizardtest::setUpProgram(); }
    void SetUp() override {
        std::memset(&context, 0, sizeof context);
        wizardtest::clearLog();
    }
    InstallContext context;
};

// ---- Settings ---------------------------------------------------------------

TEST_F(WizardCommandTest, SettingsAreStoredAndEveryFieldIsRead) {
    // stored turns whatever the command wrote into one string, so that numbers, texts and the
    // three LISTSERVER fields share a single comparison.
    struct Case {
        const char* keyword;
        CommandHandler handler;
        std::vector<std::string> values;
        std::function<std::string(const InstallContext&)> stored;
        const char* expected;
    };
    const Case cases[] = {
        {"REGISTRY PATH", commandRegistryPath, {"Software\\maker\\product"},
         [](const InstallContext& c) { return std::string(c.registryPath); }, "Software\\maker\\product"},
        {"UPDATE URL", commandUpdateUrl, {"http://example.com/update"},
         [](const InstallContext& c) { return std::string(c.updateUrl); }, "http://example.com/update"},
        {"INSTALL DIR", commandInstallDir, {"maker\\product"},
         [](const InstallContext& c) { return std::string(c.installDir); }, "maker\\product\\"},
        {"INSTALL SIZE", commandInstallSize, {"116"},
         [](const InstallContext& c) { return std::to_string(c.installSizeKB); }, "116"},
        {"LISTSERVER", commandListServer, {"1", "list@example.com", "product-news"},
         [](const InstallContext& c) {
             // Joining the three parts shows a field that was skipped or stored in the wrong
             // place, which a look at one of them would miss.
             return std::to_string(c.listServerNumber) + "|" + c.listServerAddress + "|" + c.listServerListName;
         },
         "1|list@example.com|product-news"},
        {"UNINSTALL NAME", commandUninstallName, {"uninstall.exe"},
         [](const InstallContext& c) { return std::string(c.uninstallName); }, "uninstall.exe"},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the test and not for each case, so the context is zeroed again here
        // to keep one command's values away from the next.
        std::memset(&context, 0, sizeof context);
        // The field "116" makes five bytes with its CR LF, so consumed must be 4: the CR is
        // counted and the LF is not.
        std::string bytes = fields(c.values);
        Outcome run = call(c.handler, &context, bytes);
        EXPECT_EQ(run.result, 1) << c.keyword;
        // Behind the CR: the runner skips the LF and finds the next command.
        EXPECT_EQ(run.consumed, int32_t(bytes.size() - 1)) << c.keyword;
        EXPECT_EQ(c.stored(context), c.expected) << c.keyword;
    }
}

// A missing backslash is added, one that is there is not doubled, and an empty field stays empty
// instead of turning into a lone backslash. Room for the backslash is kept when a long field is
// cut: 170 characters become 158, plus the backslash and the terminating NUL. The length reported
// is still that of the whole field, 171 for that case.
TEST_F(WizardCommandTest, InstallDirEndsInOneBackslash) {
    struct Case {
        std::string field;
        std::string stored;
    };
    const Case cases[] = {
        {"maker\\product", "maker\\product\\"},
        {"maker\\product\\", "maker\\product\\"},
        {"", ""},
        {"single", "single\\"},
        // 158 characters and the backslash fill the 160-byte field.
        {std::string(170, 'd'), std::string(158, 'd') + "\\"},
        {std::string(158, 'e') + "\\", std::string(158, 'e') + "\\"},
    };
    for (const Case& c : cases) {
        std::memset(&context, 0, sizeof context);
        std::string bytes = fields({c.field});
        Outcome run = call(commandInstallDir, &context, bytes);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(std::string(context.installDir), c.stored) << c.field;
        EXPECT_EQ(run.consumed, int32_t(bytes.size() - 1)) << c.field;
    }
}

// The number may have leading spaces and a sign, and reading stops at the first character that is
// not a digit: "-5x" gives -5 and "12kB" gives 12. Without any digit the result is 0, and the
// command still succeeds.
TEST_F(WizardCommandTest, InstallSizeReadsADecimalAndReplaces) {
    struct Case {
        const char* field;
        int32_t stored;
    };
    const Case cases[] = {
        {"116", 116}, {"  42", 42}, {"+7", 7}, {"-5x", -5}, {"12kB", 12}, {"abc", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        // A value that no case expects: the cases that end in 0 thereby prove that the command
        // wrote the field, and every case proves that it replaces instead of adding.
        context.installSizeKB = 999;
        EXPECT_EQ(call(commandInstallSize, &context, fields({c.field})).result, 1);
        EXPECT_EQ(context.installSizeKB, c.stored) << c.field;
    }
}

// The stored text stops at 159 characters, but consumed covers all 200 plus the CR. If it stopped
// at the cut, the runner would take the rest of the field for script.
TEST_F(WizardCommandTest, LongTextFieldIsCutAndStillReadWhole) {
    std::string bytes = fields({std::string(200, 'k')});
    Outcome run = call(commandRegistryPath, &context, bytes);
    EXPECT_EQ(std::string(context.registryPath), std::string(159, 'k'));
    EXPECT_EQ(run.consumed, 201);
}

// UNINSTALL NAME measures the file uninst.exe, whatever name its field holds. A file left behind
// would add to installSizeKB in later tests that run the command.
class UninstallNameTest : public WizardCommandTest {
protected:
    void TearDown() override { wizardtest::removeFile("uninst.exe"); }
};

// 101376 + 1643 is 103019 bytes, a little over 100 * 1024, so 100 is added to 116. The command
// keeps no record of having run, so a second run adds the same 100 again.
TEST_F(UninstallNameTest, AddsTheUninstallerAndTheScriptInWholeKilobytes) {
    wizardtest::writeFile("uninst.exe", std::string(101376, 'u'));
    context.scriptLength = 1643;
    context.installSizeKB = 116;
    EXPECT_EQ(call(commandUninstallName, &context, fields({"uninstall.exe"})).result, 1);
    EXPECT_EQ(context.installSizeKB, 216);  // (101376 + 1643) >> 10 = 100
    // Each run adds again.
    EXPECT_EQ(call(commandUninstallName, &context, fields({"uninstall.exe"})).result, 1);
    EXPECT_EQ(context.installSizeKB, 316);
}

// The bytes are summed before they are turned into kilobytes: 1023 + 0 gives 0, while 1023 + 1
// gives 1. Rounding the file and the script separately would give 0 both times.
TEST_F(UninstallNameTest, RoundsDown) {
    wizardtest::writeFile("uninst.exe", std::string(1023, 'u'));
    context.scriptLength = 0;
    call(commandUninstallName, &context, fields({"u.exe"}));
    EXPECT_EQ(context.installSizeKB, 0);
    context.scriptLength = 1;
    call(commandUninstallName, &context, fields({"u.exe"}));
    EXPECT_EQ(context.installSizeKB, 1);
}

// A missing uninstaller is not an error for the script: the command logs it, still stores the
// name, returns 1 and leaves the size as it was.
TEST_F(UninstallNameTest, NoUninstallerLeavesTheSizeAndSucceeds) {
    wizardtest::removeFile("uninst.exe");
    context.installSizeKB = 116;
    EXPECT_EQ(call(commandUninstallName, &context, fields({"uninstall.exe"})).result, 1);
    EXPECT_EQ(context.installSizeKB, 116);
    EXPECT_STREQ(context.uninstallName, "uninstall.exe");
    EXPECT_TRUE(logHas("Unable to get size for uninstaller\n")) << wizardtest::logText();
}

// Two sums could overflow here. The byte count, 2147483632 + 101376, is already past INT32_MAX and
// has to be formed in a wider type. The resulting 2097250 kilobytes are then added to a size only
// 10 below the limit, and the total stays at INT32_MAX instead of turning negative.
TEST_F(UninstallNameTest, SizeDoesNotWrapPastThirtyTwoBits) {
    wizardtest::writeFile("uninst.exe", std::string(101376, 'u'));
    context.scriptLength = 0x7FFFFFF0;
    context.installSizeKB = INT32_MAX - 10;
    call(commandUninstallName, &context, fields({"uninstall.exe"}));
    EXPECT_EQ(context.installSizeKB, INT32_MAX);
}

// ---- The pages and the pending caption --------------------------------------------

class PageCommandTest : public WizardCommandTest {
protected:
    void SetUp() override {
        // The test framework calls only the most derived SetUp, so the base version that clears
        // the context and the log must be called by hand.
        WizardCommandTest::SetUp();
        wizardtest::writeFile("wizard-page.txt", "Hello\r\nthere.\r\n");
    }
    void TearDown() override { wizardtest::removeFile("wizard-page.txt"); }

    // Runs a page command; the user presses `button` on the dialog titled
    // `title`.
    Outcome page(CommandHandler handler, const std::string& title, int button, const std::string& entry = "wizard-page.txt") {
        std::string userError;
        std::string bytes = fields({entry});
        // The user's thread may start before the dialog exists, because dialog() polls for it. The
        // lambdas can capture locals by reference since withUser joins that thread before it
        // returns.
        Outcome run = withUser(
            [&](User& user) { user.pressAndWaitGone(user.dialog(title), button); }, &userError,
            [&] { return call(handler, &context, bytes); });
        // dialog() matches the title exactly, so this is also the check of the caption. Under a
        // wrong title the user times out, closes the page itself and reports the windows it saw,
        // and the test fails here instead of hanging.
        EXPECT_EQ(userError, "") << title;
        EXPECT_EQ(run.consumed, int32_t(bytes.size() - 1));
        return run;
    }
};

// A pending caption serves one page only. The second page takes it in place of the default and
// clears it when confirmed; the third shows "Welcome..." again, which it could not do if the
// caption had stayed.
TEST_F(PageCommandTest, MessageUsesWelcomeThenTextsCaptionOnceThenWelcomeAgain) {
    EXPECT_EQ(page(commandMessage, "Welcome...", IDOK).result, 1);
    EXPECT_STREQ(context.pendingCaption, "");
    stringCopy(context.pendingCaption, "About Kestrel Demo");  // left by TEXT
    EXPECT_EQ(page(commandMessage, "About Kestrel Demo", IDOK).result, 1);
    EXPECT_STREQ(context.pendingCaption, "");
    EXPECT_EQ(page(commandMessage, "Welcome...", IDOK).result, 1);
    EXPECT_STREQ(context.pendingCaption, "");
}

// A refused page is run again after No to the abort question: it keeps
// the title it was shown with, TEXT's caption or its default.
TEST_F(PageCommandTest, ARefusedPageKeepsItsTitleForTheRetry) {
    stringCopy(context.pendingCaption, "Licence");
    EXPECT_EQ(page(commandAgreement, "Licence", IDCANCEL).result, 0);
    EXPECT_STREQ(context.pendingCaption, "Licence");
    EXPECT_EQ(page(commandAgreement, "Licence", IDOK).result, 1);
    EXPECT_STREQ(context.pendingCaption, "");
    EXPECT_EQ(page(commandMessage, "Welcome...", IDCANCEL).result, 0);
    EXPECT_EQ(page(commandMessage, "Welcome...", IDOK).result, 1);
    EXPECT_STREQ(context.pendingCaption, "");
    // With MESSAGE confirmed, AGREEMENT opens under its own default, so the title kept for the
    // refused MESSAGE page did not carry over to another kind of page.
    EXPECT_EQ(page(commandAgreement, "End User Agreement...", IDOK).result, 1);
}

TEST_F(PageCommandTest, MissingTextFailsAndKeepsTheCaptionForTheRetry) {
    stringCopy(context.pendingCaption, "Licence");
    int32_t consumed = 0;
    std::string bytes = fields({"missing-licence.txt"});
    // Called without a user, since the command has to fail before any dialog opens. It still
    // reports the whole field as read.
    EXPECT_EQ(commandAgreement(&context, bytes.c_str(), &consumed), 0);
    EXPECT_EQ(consumed, int32_t(bytes.size() - 1));
    EXPECT_STREQ(context.pendingCaption, "Licence");
    EXPECT_TRUE(logHas("Unable to get size for 'missing-licence.txt'\n"));
}

struct PromptCase {
    const char* name;
    const char* field;
    const char* prompt;
};

// A field shorter than four characters counts as no prompt and brings the default text; "abc" and
// "abcd" stand on either side of that limit.
const PromptCase kPromptCases[] = {
    {"Empty", "", "Please select the destination directory..."},
    {"ThreeCharacters", "abc", "Please select the destination directory..."},
    {"FourCharacters", "abcd", "abcd"},
    {"Sentence", "Where shall it go?", "Where shall it go?"},
};

class InstallPathPromptTest : public PageCommandTest, public testing::WithParamInterface<PromptCase> {};

TEST_P(InstallPathPromptTest, PromptResetPathAndResult) {
    wizardtest::FakeDisk::install({{"C:\\", 1000000ULL * 1024}});
    // This page ignores the pending caption: it opens as "Installation Directory..." all the same.
    // It also clears the caption although it is cancelled, whereas a refused AGREEMENT page keeps
    // it for the retry.
    stringCopy(context.pendingCaption, "Left by TEXT");
    // A path on another drive, so that the checks below can only pass if the command resets
    // installPath before it shows the page.
    stringCopy(context.installPath, "D:\\Elsewhere\\");
    stringCopy(context.installDir, "maker\\product\\");
    std::string prompt, path, userError;
    std::string bytes = fields({GetParam().field});
    Outcome run = withUser(
        [&](User& user) {
            HWND dialog = user.dialog("Installation Directory...");
            prompt = user.text(dialog, IDC_DIRECTORY_PROMPT);
            path = user.text(dialog, IDC_DIRECTORY_PATH);
            user.pressAndWaitGone(dialog, IDCANCEL);
        },
        &userError, [&] { return call(commandInstallPath, &context, bytes); });
    wizardtest::FakeDisk::remove();
    EXPECT_EQ(userError, "");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.consumed, int32_t(bytes.size() - 1));
    EXPECT_EQ(prompt, GetParam().prompt);
    // The system directory is C:\windows\system32\: its drive root and
    // Program Files, then the sub-directory.
    EXPECT_EQ(path, "C:\\Program Files\\maker\\product\\");
    // The sub-directory from installDir is joined on for display only; until the page is
    // confirmed, installPath holds just the default base directory.
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
    EXPECT_STREQ(context.pendingCaption, "");
}

// The generator makes the case's name part of the test's name, so the names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Prompts, InstallPathPromptTest, testing::ValuesIn(kPromptCases),
                         [](const testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.name); });

TEST_F(PageCommandTest, InstallPathConfirmedStoresTheDirectory) {
    wizardtest::FakeDisk::install({{"C:\\", 1000000ULL * 1024}});
    stringCopy(context.productName, "Kestrel Demo");
    stringCopy(context.installDir, "maker\\product\\");
    std::string userError, question;
    Outcome run = withUser(
        [&](User& user) {
            HWND dialog = user.dialog("Installation Directory...");
            // Only press here: the page stays open behind its question until that is answered, so
            // waiting for it to go at this point would time out.
            user.press(dialog, IDOK);
            // The question has the same title as the page. box() and dialog() tell the two apart
            // by their controls, so neither can pick up the wrong window.
            user.pressAndWaitGone(user.box("Installation Directory...", &question), IDYES);
            user.waitGone(dialog);
        },
        &userError, [&] { return call(commandInstallPath, &context, fields({"Where to?"})); });
    wizardtest::FakeDisk::remove();
    EXPECT_EQ(userError, "");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(question, "Install Kestrel Demo into C:\\Program Files\\maker\\product\\?");
    // Confirming stores the full directory, sub-directory included, unlike the cancelled page,
    // which leaves the base alone.
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\maker\\product\\");
    EXPECT_STREQ(context.pendingCaption, "");
}

// ---- Registry of keywords and the runner ----------------------------------------

const char* const kWizardKeywords[] = {
    "AGREEMENT", "MESSAGE", "LISTSERVER", "UPDATE URL", "REGISTRY PATH",
    "INSTALL SIZE", "INSTALL DIR", "INSTALL PATH", "UNINSTALL NAME", "BREAK",
};

// Fills the keyword registry before each test and releases it afterwards, so the tests can go
// through the real script runner instead of calling handlers directly.
class RegisteredTest : public WizardCommandTest {
protected:
    void SetUp() override {
        WizardCommandTest::SetUp();
        registerCommands();
    }
    void TearDown() override {
        registryRelease();
        wizardtest::removeFile("wizard-script.dat");
        wizardtest::removeFile("uninst.exe");
    }
};

TEST_F(RegisteredTest, EveryWizardKeywordIsRegistered) {
    for (const char* keyword : kWizardKeywords) EXPECT_EQ(registryHas(keyword), 1) << keyword;
    EXPECT_FALSE(logHas("Matching quick CRC's")) << wizardtest::logText();
}

std::string command(const std::string& keyword, const std::vector<std::string>& values) {
    // A command starts with 0x16 and its keyword ends in a colon, so BREAK without values is 0x16,
    // "BREAK:", CR, LF. The keyword goes in as given, which lets a test try another case of
    // letters.
    return "\x16" + keyword + ":" + fields(values);
}

// Loads the script from a file and runs it up to its BREAK. The caller gets the context and has to
// pass it to scriptRelease; null means the script did not load.
InstallContext* runFirstSection(const std::string& script) {
    wizardtest::writeFile("wizard-script.dat", script);
    InstallContext* context = nullptr;
    if (!scriptLoad(&context, "wizard-script.dat")) return nullptr;
    scriptRun(context, nullptr);
    return context;
}

TEST_F(RegisteredTest, FirstSectionThroughTheRunner) {
    wizardtest::writeFile("uninst.exe", std::string(101376, 'u'));
    // INSTALL SIZE has to come before UNINSTALL NAME, because the first replaces the size and the
    // second adds to it. The lower-case "install dir" checks that keywords are found whatever
    // their case.
    std::string script = command("LISTSERVER", {"1", "list@example.com", "news"}) +
                         command("REGISTRY PATH", {"Software\\maker\\product"}) +
                         command("install dir", {"maker\\product"}) +
                         command("INSTALL SIZE", {"116"}) +
                         command("UPDATE URL", {"http://example.com/"}) +
                         command("UNINSTALL NAME", {"uninstall.exe"}) + command("BREAK", {}) +
                         command("INSTALL PATH", {"Where to?"});
    // This local pointer hides the fixture's member of the same name; the runner works on the
    // context that scriptLoad made.
    InstallContext* context = runFirstSection(script);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->listServerNumber, 1);
    EXPECT_STREQ(context->listServerAddress, "list@example.com");
    EXPECT_STREQ(context->listServerListName, "news");
    EXPECT_STREQ(context->registryPath, "Software\\maker\\product");
    EXPECT_STREQ(context->installDir, "maker\\product\\");
    EXPECT_STREQ(context->updateUrl, "http://example.com/");
    EXPECT_STREQ(context->uninstallName, "uninstall.exe");
    // The script's share is its whole length, with the part behind BREAK included. 101376 is
    // exactly 99 * 1024 and this script is shorter than 1024 bytes, so the total is 116 + 99 =
    // 215.
    EXPECT_EQ(context->installSizeKB, 116 + (101376 + int32_t(script.size())) / 1024);
    // Paused behind BREAK: the next run starts at INSTALL PATH.
    EXPECT_TRUE(logHas("Break Encountered\n"));
    EXPECT_FALSE(logHas("Unknown script command"));
    // BREAK reads no field, so the cursor rests on the CR LF that ends it, ahead of the 0x16 that
    // opens INSTALL PATH.
    EXPECT_EQ(std::string(context->cursor, 2), "\r\n");
    scriptRelease(&context);
}

// The wrong order loses the uninstaller's kilobytes: UNINSTALL NAME adds its 99 to a size of 0,
// then INSTALL SIZE overwrites the sum with 116.
TEST_F(RegisteredTest, UninstallNameBeforeInstallSizeLosesItsShare) {
    wizardtest::writeFile("uninst.exe", std::string(101376, 'u'));
    InstallContext* context = runFirstSection(command("UNINSTALL NAME", {"uninstall.exe"}) +
                                              command("INSTALL SIZE", {"116"}) + command("BREAK", {}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->installSizeKB, 116);
    scriptRelease(&context);
}

// The main window as the program has it in the window phase: shown, the
// owner of every box (installerProcess.mainWindow).
HWND showMainWindow() {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    // The program's own window procedure, so the tests drive its real handling of messages such as
    // WM_RESUME_SCRIPT and WM_DESTROY.
    windowClass.lpfnWndProc = installWindowProc;
    windowClass.hInstance = installerProcess.instance;
    windowClass.lpszClassName = "KestrelWizardTestMain";
    RegisterClassExA(&windowClass);  // fails harmlessly when a test before registered it
    HWND window = CreateWindowExA(0, "KestrelWizardTestMain", "Install", WS_POPUP, 0, 0, 320, 200, nullptr, nullptr,
                                  installerProcess.instance, nullptr);
    // Global state: each test that calls this has to destroy the window and set the pointer back
    // to null, or later tests would work with a dead handle.
    installerProcess.mainWindow = window;
    if (window) ShowWindow(window, SW_SHOW);
    return window;
}

// ---- The abort question after "Exit Setup" -----------------------------------------

// The main window's procedure runs the window phase as the program does:
// the page's "Exit Setup" fails INSTALL PATH, the window asks whether to
// abort; No runs the command again (installPath reset to the default), Yes
// destroys the window.
TEST_F(RegisteredTest, ExitSetupAsksToAbortNoShowsThePageAgainYesEnds) {
    // The free space is faked but the folder is real: the browser can only select a directory that
    // exists.
    SHCreateDirectoryExA(nullptr, "C:\\kestrel-wizard\\apps", nullptr);
    wizardtest::FakeDisk::install({{"C:\\", 1000000ULL * 1024}});
    // BREAK stops this first run ahead of INSTALL PATH, which is left for WM_RESUME_SCRIPT.
    // PRODUCT NAME supplies the caption by which the user finds the abort question.
    InstallContext* context = runFirstSection(command("PRODUCT NAME", {"Kestrel Demo"}) +
                                              command("INSTALL DIR", {"maker\\product"}) + command("BREAK", {}) +
                                              command("INSTALL PATH", {"Where to?"}));
    ASSERT_NE(context, nullptr);
    // WM_RESUME_SCRIPT carries no parameters, so the window procedure gets the paused script from
    // here.
    installerProcess.context = context;

    HWND window = showMainWindow();
    ASSERT_NE(window, nullptr);

    std::string userError, abortQuestion, firstPath, secondPath, pathAfterBrowse;
    // The window belongs to this thread, so SendMessage calls its procedure directly. Both pages
    // and both abort questions run inside that one call, and the user answers them in turn.
    withUser(
        [&](User& user) {
            HWND dialog = user.dialog("Installation Directory...");
            firstPath = user.text(dialog, IDC_DIRECTORY_PATH);
            // Browse changes installPath at once ...
            user.press(dialog, IDC_DIRECTORY_BROWSE);
            HWND browser = user.dialog("Browse for Folder");
            DWORD_PTR r = 0;
            // With TRUE as its first parameter the message takes a path as text. It is sent and
            // not posted, so the selection has been handled before OK is pressed; the time limit
            // keeps a hung browser from blocking the user's thread for good.
            SendMessageTimeoutA(browser, BFFM_SETSELECTIONA, TRUE, LPARAM("C:\\kestrel-wizard\\apps"),
                                SMTO_ABORTIFHUNG, 5000, &r);
            user.pressAndWaitGone(browser, IDOK);
            // Looked up again to wait: dialog() returns the page only once a user can act on it,
            // which is not so while the browser is in front.
            dialog = user.dialog("Installation Directory...");
            pathAfterBrowse = user.text(dialog, IDC_DIRECTORY_PATH);
            user.pressAndWaitGone(dialog, IDCANCEL);
            HWND box = user.box("Kestrel Demo Installation...", &abortQuestion);
            user.pressAndWaitGone(box, IDNO);
            // ... and the page that comes back starts from the default again.
            dialog = user.dialog("Installation Directory...");
            secondPath = user.text(dialog, IDC_DIRECTORY_PATH);
            user.pressAndWaitGone(dialog, IDCANCEL);
            user.pressAndWaitGone(user.box("Kestrel Demo Installation...", nullptr), IDYES);
        },
        &userError, [&] { return SendMessageA(window, WM_RESUME_SCRIPT, 0, 0); });
    EXPECT_EQ(userError, "");
    EXPECT_EQ(abortQuestion, "Do you want to abort the installation?");
    EXPECT_EQ(firstPath, "C:\\Program Files\\maker\\product\\");
    EXPECT_EQ(pathAfterBrowse, "C:\\kestrel-wizard\\apps\\maker\\product\\");
    EXPECT_EQ(secondPath, "C:\\Program Files\\maker\\product\\");
    EXPECT_EQ(std::string(context->installPath), "C:\\Program Files\\");
    // One failure for each "Exit Setup".
    std::string log = wizardtest::logText();
    size_t first = log.find("Command Failed 'INSTALL PATH'\n");
    ASSERT_NE(first, std::string::npos) << log;
    // The search resumes one character after the first hit, and the last one after the second, so
    // exactly two failures pass: one for the page answered with No, one for the page answered with
    // Yes.
    size_t second = log.find("Command Failed 'INSTALL PATH'\n", first + 1);
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_EQ(log.find("Command Failed 'INSTALL PATH'\n", second + 1), std::string::npos) << log;

    // Yes sent WM_DESTROY: the window posted its quit message. It is taken
    // off the queue (also the one the real destruction posts), or the next
    // modal dialog of this thread would end at once.
    MSG message = {};
    bool quit = PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
    EXPECT_TRUE(quit);
    DestroyWindow(window);
    // PeekMessage returns nonzero for WM_QUIT too, unlike GetMessage, so this loop also removes
    // the quit message from the destruction and ends only when the queue is empty.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    // The globals are cleared before the context is released, so that nothing can reach it through
    // them afterwards.
    installerProcess.mainWindow = nullptr;
    installerProcess.context = nullptr;
    scriptRelease(&context);
    wizardtest::FakeDisk::remove();
}

// ---- The keyboard after a box ------------------------------------------------

// A box raised from a page is owned by the main window; when it closes, the
// page has the keyboard again: it is the active window with the focus in
// it, so Escape leaves it without a click.
TEST_F(RegisteredTest, PageHasTheKeyboardAgainAfterItsBox) {
    wizardtest::FakeDisk::install({{"C:\\", 10 * 1024}});  // too little for 116k
    wizardtest::fillContext(&context);
    HWND window = showMainWindow();
    ASSERT_NE(window, nullptr);
    context.mainWindow = window;

    std::string userError, problem;
    int result = withUser(
        [&](User& user) {
            HWND dialog = user.dialog("Installation Directory...");
            user.press(dialog, IDOK);
            HWND box = user.box("Installation Problem...", &problem);
            user.pressAndWaitGone(box, IDOK);
            GUITHREADINFO info = {};
            info.cbSize = sizeof info;
            DWORD start = GetTickCount();
            bool keyboard = false;
            // The box being gone does not mean that activation has already reached the page, so
            // the state is polled for up to five seconds instead of being read once.
            while (!keyboard && GetTickCount() - start < 5000) {
                // The page belongs to the test thread, and GetActiveWindow or GetFocus would only
                // report on the caller's own thread. The focus may be on the page itself or on one
                // of its controls.
                keyboard = GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) &&
                           info.hwndActive == dialog && info.hwndFocus != nullptr &&
                           (info.hwndFocus == dialog || IsChild(dialog, info.hwndFocus));
                if (!keyboard) Sleep(20);
            }
            // check records the failure but lets the steps go on, so Escape is still tried and can
            // close the page.
            user.check(keyboard, "the page is not active with the focus in it after the box");
            // The key is posted to the focus window and passes through the page's own message
            // loop, where the dialog manager turns Escape into a cancel. That is why
            // showDirectoryDialog returns 0.
            user.key(dialog, VK_ESCAPE);
            user.waitGone(dialog);
        },
        &userError, [&] { return showDirectoryDialog(&context); });
    EXPECT_EQ(userError, "");
    EXPECT_EQ(problem, "The drive you have selected does not have enough free space.");
    EXPECT_EQ(result, 0);

    DestroyWindow(window);
    MSG message = {};
    // Destroying the window makes its procedure post a quit message, which would end the next
    // modal dialog on this thread, so the queue is emptied here.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    installerProcess.mainWindow = nullptr;
    wizardtest::FakeDisk::remove();
}

}  // namespace
