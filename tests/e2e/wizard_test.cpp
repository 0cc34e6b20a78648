// The wizard in the whole program: setup.exe packed by ffspack.exe from a
// product whose second section has MESSAGE, AGREEMENT and INSTALL PATH, run
// under Wine and answered page by page like a user, reading what each page
// shows. Catches: a page missing, out of order, under the wrong title or
// with the wrong text; a negative button that does not lead to the abort
// question, a No that does not show the page again, a Yes that does not end
// with the abort's exit code 5; the earlier installation's directory not proposed; a
// confirmed directory not reaching the run's summary in debug.log.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/support.h"

namespace {

// Each test runs the same path. pack() builds a setup program from kHead plus that test's page
// lines and starts it. page() then finds a window by its title and one control, press() and
// answer() work its buttons, and waitExit() gives the exit code. The log is read only after that
// exit, so the checks see the finished run. The helpers fail through gtest assertions, which end
// only the helper itself; callers therefore wrap them in ASSERT_NO_FATAL_FAILURE or test the
// returned window.
constexpr int kWaitMs = 15000;
constexpr int kPathId = 1009;
constexpr int kPromptId = 1015;
constexpr int kMessageTextId = 1013;
// Control ids count per page: 1012 is read again on the directory page, where it holds the size.
constexpr int kAgreementTextId = 1012;
// Title of both the directory page and the question that confirms the directory, so a wait for the
// page must also name kPathId.
constexpr const char* kDirectoryTitle = "Installation Directory...";
constexpr const char* kAbortCaption = "Gadget Installation...";
constexpr const char* kAbortText = "Do you want to abort the installation?";

const char kWelcome[] = "Welcome to Gadget.\r\nIt takes\r\na minute.\r\n\r\nEnjoy.\r\n";
// A single line break is shown as a space, while the empty line and the final break stay: "It
// takes\r\na minute." becomes "It takes a minute.", but "\r\n\r\nEnjoy.\r\n" is unchanged.
const char kWelcomeShown[] = "Welcome to Gadget. It takes a minute.\r\n\r\nEnjoy.\r\n";
const char kLicence[] = "You may use Gadget\r\nfreely.\r\n";
const char kLicenceShown[] = "You may use Gadget freely.\r\n";

// Expected values further down come from here: INSTALL DIR ends the proposed path, INSTALL SIZE is
// shown as "116k", and REGISTRY PATH is the key the earlier-installation test writes. BREAK comes
// last, so whatever pack() appends belongs to the second section.
const std::string kHead =
    "COMPANY NAME: Acme\n"
    "PRODUCT NAME: Gadget\n"
    "PRODUCT VERSION: 1.0\n"
    "GRADIENT START: 0,0,96\n"
    "GRADIENT END: 0,0,255\n"
    "REGISTRY PATH: Software\\Acme\\Gadget\n"
    "INSTALL DIR: maker\\product\n"
    "INSTALL SIZE: 116\n"
    "BREAK:\n";

// TEXT has to stand before AGREEMENT: it gives that page the title the tests wait for.
const std::string kPages =
    "MESSAGE: welcome.txt\n"
    "TEXT: Gadget licence\n"
    "AGREEMENT: licence.txt\n"
    "INSTALL PATH: Where shall Gadget go?\n";

using e2e::SetupProgram;

HWND waitFor(const SetupProgram& setup, const std::string& title, int withControl) {
    return e2e::waitPage(setup, title, withControl, kWaitMs);
}
using e2e::seenWindows;
// The driver's own result is dropped, so a failed read can show only in the text the caller
// compares.
std::string controlText(HWND top, int id) {
    std::string text;
    driver::controlText(top, id, text);
    return text;
}
void press(HWND top, int id) { e2e::pressAndWait(top, id, kWaitMs); }
void answer(const SetupProgram& setup, const std::string& caption, const std::string& text, int button) {
    e2e::answerBox(setup, caption, text, button, kWaitMs);
}

class WizardRun : public testing::Test {
protected:
    // Returns void because gtest's ASSERT macros need it. Both text files are packed even when the
    // script names neither. The program is already running on return, so any state it reads at
    // startup must be set up before the call.
    void pack(const std::string& name, const std::string& pages) {
        dir = e2e::caseDirectory(name);
        e2e::Product product;
        product.script = kHead + pages;
        product.files = {{"welcome.txt", kWelcome}, {"licence.txt", kLicence}};
        std::string error;
        ASSERT_TRUE(e2e::buildSetup(dir, product, setupPath, error)) << error;
        ASSERT_TRUE(setup.start(setupPath, dir));
    }
    // Uses EXPECT because an ASSERT cannot return from a function with a value; the caller must
    // check for null before using the window.
    HWND page(const std::string& title, int withControl) {
        HWND found = waitFor(setup, title, withControl);
        EXPECT_NE(found, nullptr) << "no page '" << title << "'; shown:" << seenWindows(setup);
        return found;
    }
    // dir is joined without a separator, so it must end in one.
    std::vector<std::string> log() { return e2e::readLines(dir + "debug.log"); }

    // gtest makes a new fixture object for each test, so no directory or running program is
    // carried from one test to the next.
    std::string dir, setupPath;
    SetupProgram setup;
};

TEST_F(WizardRun, EveryPageInTurnAndTheConfirmedDirectory) {
    ASSERT_NO_FATAL_FAILURE(pack("wizard-walk", kPages));

    HWND message = page("Welcome...", kMessageTextId);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(controlText(message, kMessageTextId), kWelcomeShown);
    ASSERT_NO_FATAL_FAILURE(press(message, IDOK));

    HWND agreement = page("Gadget licence", kAgreementTextId);
    ASSERT_NE(agreement, nullptr);
    EXPECT_EQ(controlText(agreement, kAgreementTextId), kLicenceShown);
    ASSERT_NO_FATAL_FAILURE(press(agreement, IDOK));

    HWND directory = page(kDirectoryTitle, kPathId);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(controlText(directory, kPromptId), "Where shall Gadget go?");
    EXPECT_EQ(controlText(directory, kPathId), "C:\\Program Files\\maker\\product\\");
    EXPECT_EQ(controlText(directory, 1012), "116k");
    std::string error;
    // OK here brings up a question under the same title, which answer() takes next.
    ASSERT_TRUE(driver::pressButton(directory, IDOK, kWaitMs, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(
        answer(setup, kDirectoryTitle, "Install Gadget into C:\\Program Files\\maker\\product\\?", IDYES));

    EXPECT_EQ(setup.waitExit(kWaitMs), 0u);
    std::vector<std::string> lines = log();
    EXPECT_EQ(e2e::checkOrderedOnce(lines, {"Break Encountered",
                                             "Install Path   : C:\\Program Files\\maker\\product\\ [maker\\product\\]",
                                             "Successful Exit..."}),
              "");
    EXPECT_EQ(e2e::countLines(lines, "Command Failed*"), 0);
}

TEST_F(WizardRun, RefusedPagesAskToAbortNoShowsThemAgainYesEnds) {
    ASSERT_NO_FATAL_FAILURE(pack("wizard-refuse", kPages));

    HWND message = page("Welcome...", kMessageTextId);
    ASSERT_NE(message, nullptr);
    ASSERT_NO_FATAL_FAILURE(press(message, IDCANCEL));  // Exit Setup
    ASSERT_NO_FATAL_FAILURE(answer(setup, kAbortCaption, kAbortText, IDNO));
    // The window is looked up afresh after No, which is what proves that the page came back.
    message = page("Welcome...", kMessageTextId);
    ASSERT_NE(message, nullptr);
    ASSERT_NO_FATAL_FAILURE(press(message, IDOK));

    HWND agreement = page("Gadget licence", kAgreementTextId);
    ASSERT_NE(agreement, nullptr);
    ASSERT_NO_FATAL_FAILURE(press(agreement, IDCANCEL));  // I Do Not Accept
    ASSERT_NO_FATAL_FAILURE(answer(setup, kAbortCaption, kAbortText, IDNO));
    // The page shown again keeps the title it had (TEXT's caption), not the
    // default title of its kind.
    agreement = page("Gadget licence", kAgreementTextId);
    ASSERT_NE(agreement, nullptr);
    ASSERT_NO_FATAL_FAILURE(press(agreement, IDOK));

    HWND directory = page(kDirectoryTitle, kPathId);
    ASSERT_NE(directory, nullptr);
    ASSERT_NO_FATAL_FAILURE(press(directory, IDCANCEL));  // Exit Setup
    ASSERT_NO_FATAL_FAILURE(answer(setup, kAbortCaption, kAbortText, IDNO));
    directory = page(kDirectoryTitle, kPathId);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(controlText(directory, kPathId), "C:\\Program Files\\maker\\product\\");
    ASSERT_NO_FATAL_FAILURE(press(directory, IDCANCEL));
    ASSERT_NO_FATAL_FAILURE(answer(setup, kAbortCaption, kAbortText, IDYES));

    EXPECT_EQ(setup.waitExit(kWaitMs), 5u) << "the user's abort";
    std::vector<std::string> lines = log();
    EXPECT_EQ(e2e::countLines(lines, "Command Failed 'MESSAGE'"), 1);
    EXPECT_EQ(e2e::countLines(lines, "Command Failed 'AGREEMENT'"), 1);
    // Two refusals of this page, one answered No and one Yes, each log a failure.
    EXPECT_EQ(e2e::countLines(lines, "Command Failed 'INSTALL PATH'"), 2);
    // Aborted: the script never reached its end.
    EXPECT_EQ(e2e::countLines(lines, "Install Path   : *"), 0);
    // back() on an empty vector is undefined, so this check must stop the test first.
    ASSERT_FALSE(lines.empty());
    // The log ends this way after an abort too; only the exit code, 5 against 0, tells the two
    // apart.
    EXPECT_EQ(lines.back(), "Successful Exit...");
}

TEST_F(WizardRun, EarlierInstallationIsProposedAndConfirmed) {
    HKEY key = nullptr;
    // The key must exist before pack() starts the program, and its path must match REGISTRY PATH
    // in kHead.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Acme\\Gadget", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const char earlier[] = "C:\\Earlier\\Gadget\\";
    // sizeof counts the terminating zero, which a REG_SZ value's size must include.
    RegSetValueExA(key, "Install Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(earlier), sizeof earlier);
    RegCloseKey(key);

    ASSERT_NO_FATAL_FAILURE(pack("wizard-earlier", "INSTALL PATH: Where shall Gadget go?\n"));
    HWND directory = page(kDirectoryTitle, kPathId);
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(controlText(directory, kPathId), earlier);
    std::string error;
    ASSERT_TRUE(driver::pressButton(directory, IDOK, kWaitMs, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(answer(setup, kDirectoryTitle, "Install Gadget into C:\\Earlier\\Gadget\\?", IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 0u);
    // Removed once the program has exited, as the other tests expect the default directory to be
    // proposed.
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Acme\\Gadget");
    // The brackets still hold the script's INSTALL DIR although the path itself came from the
    // registry.
    EXPECT_EQ(e2e::countLines(log(), "Install Path   : C:\\Earlier\\Gadget\\ [maker\\product\\]"), 1);
}

TEST_F(WizardRun, MissingTextFailsThePageWithoutADialog) {
    // ffspack refuses a script naming a missing entry: a raw line does it.
    ASSERT_NO_FATAL_FAILURE(pack("wizard-missing", "\\raw: \\x16MESSAGE:absent.txt\\x0D\\x0A\n"));
    // No page is waited for: the abort question is the first window expected.
    ASSERT_NO_FATAL_FAILURE(answer(setup, kAbortCaption, kAbortText, IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u) << "the user's abort";
    std::vector<std::string> lines = log();
    EXPECT_EQ(e2e::checkOrderedOnce(lines, {"Unable to get size for 'absent.txt'", "Command Failed 'MESSAGE'"}), "");
}

}  // namespace
