// The message and agreement pages, live: a user on a second thread reads
// what the dialog shows and answers with its buttons and with Enter and
// Escape. Catches a wrong result for a button or key (the licence accepted
// by Enter), a caption or text not put in place, the text not reflowed, a
// wrong edit limit, a dialog not centred, and a missing or unreadable text
// entry that shows a dialog anyway or is not logged.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "installer/process.h"
#include "installer/wizard.h"
#include "resources/resource.h"
#include "unit/wizard/support.h"
#include "unit/wizard/user.h"

namespace {

using wizardtest::logHas;

// Runs the text pages for real and answers them from another thread. withUser takes the user's
// part and the call to showTextDialog; the open dialog holds up that call until a button or key
// answers it, so the user's part has to end by closing it. What the user reads travels out through
// captured variables, and trouble on that side comes back in userError, which is expected to be
// empty. The tests without a user cover entries and templates for which showTextDialog must return
// without opening anything.
const char kLicence[] =
    "Terms of use\r\n\r\n"
    "You may install this product\r\non as many machines\r\nas you like.\r\n\r\n"
    "There is no warranty.\r\n";
// A single line break inside a paragraph becomes a space, while blank lines and the final break
// stay. Two breaks are joined here, so this text is two characters shorter than kLicence.
const char kLicenceShown[] =
    "Terms of use\r\n\r\n"
    "You may install this product on as many machines as you like.\r\n\r\n"
    "There is no warranty.\r\n";

class TextDialogTest : public testing::Test {
protected:
    static void SetUpTestSuite() { wizardtest::setUpProgram(); }
    void SetUp() override {
        wizardtest::writeFile("wizard-licence.txt", kLicence);
        // Cleared per test, so that logHas cannot match a line left by an earlier one.
        wizardtest::clearLog();
    }
    void TearDown() override { wizardtest::removeFile("wizard-licence.txt"); }
};

struct Answer {
    const char* name;
    int32_t kind;
    bool useKey;
    int button;  // the button pressed, or the key
    int expected;
};

// Enter presses the default button, which is IDOK on the message and IDCANCEL on the agreement;
// Escape means IDCANCEL on both. That is why Enter gives 1 in one row and 0 in another.
const Answer kAnswers[] = {
    {"MessageContinue", TextDialogMessage, false, IDOK, 1},
    {"MessageExitSetup", TextDialogMessage, false, IDCANCEL, 0},
    {"MessageEnterContinues", TextDialogMessage, true, VK_RETURN, 1},
    {"MessageEscapeLeaves", TextDialogMessage, true, VK_ESCAPE, 0},
    {"AgreementAccept", TextDialogAgreement, false, IDOK, 1},
    {"AgreementDoNotAccept", TextDialogAgreement, false, IDCANCEL, 0},
    {"AgreementEnterRefuses", TextDialogAgreement, true, VK_RETURN, 0},
    {"AgreementEscapeRefuses", TextDialogAgreement, true, VK_ESCAPE, 0},
};

class TextDialogAnswerTest : public TextDialogTest, public testing::WithParamInterface<Answer> {};

TEST_P(TextDialogAnswerTest, ButtonsAndKeysGiveThePageResult) {
    const Answer& a = GetParam();
    std::string userError;
    int result = withUser(
        [&](User& user) {
            HWND dialog = user.dialog("Read this first");
            if (a.useKey)
                user.key(dialog, WORD(a.button));
            else
                user.press(dialog, a.button);
            user.waitGone(dialog);
        },
        &userError, [&] { return showTextDialog(nullptr, "Read this first", "wizard-licence.txt", a.kind); });
    EXPECT_EQ(userError, "");
    EXPECT_EQ(result, a.expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, TextDialogAnswerTest, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

struct Shown {
    std::string title;
    std::string text;
    LRESULT limit = 0;
    DWORD selectionEnd = 0;
    RECT rect = {};
    std::string button1, button2;
};

// Opens a page, reads it while it is up and then leaves it with IDCANCEL, a button both kinds
// have; the page's result is not used.
Shown showAndRead(int32_t kind, const char* caption) {
    Shown shown;
    std::string userError;
    int editId = kind == TextDialogAgreement ? IDC_AGREEMENT_TEXT : IDC_MESSAGE_TEXT;
    withUser(
        [&](User& user) {
            HWND dialog = user.dialog(caption);
            shown.title = caption;
            shown.text = user.text(dialog, editId);
            shown.button1 = user.text(dialog, IDOK);
            shown.button2 = user.text(dialog, IDCANCEL);
            HWND edit = GetDlgItem(dialog, editId);
            DWORD_PTR r = 0;
            // The edit belongs to the other thread, so the message is sent with a limit of one
            // second; if no answer comes, r is still 0 and a check on the limit fails.
            SendMessageTimeoutA(edit, EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, 1000, &r);
            shown.limit = LRESULT(r);
            DWORD start = 0, end = 0;
            SendMessageTimeoutA(edit, EM_GETSEL, WPARAM(&start), LPARAM(&end), SMTO_ABORTIFHUNG, 1000, &r);
            // Only a selection from the first character counts: 0 to 90 gives 90, but 5 to 90
            // gives 0 and so fails the comparison.
            shown.selectionEnd = start == 0 ? end : 0;
            GetWindowRect(dialog, &shown.rect);
            user.pressAndWaitGone(dialog, IDCANCEL);
        },
        &userError, [&] { return showTextDialog(nullptr, caption, "wizard-licence.txt", kind); });
    EXPECT_EQ(userError, "");
    return shown;
}

TEST_F(TextDialogTest, AgreementShowsTheReflowedTextUnderItsCaption) {
    Shown shown = showAndRead(TextDialogAgreement, "End User Agreement...");
    EXPECT_EQ(shown.text, kLicenceShown);
    EXPECT_EQ(shown.button1, "I Accept");
    EXPECT_EQ(shown.button2, "I Do Not Accept");
    // The edit holds the entry's size plus 10 characters, all selected.
    EXPECT_EQ(shown.limit, LRESULT(sizeof kLicence - 1 + 10));
    // sizeof counts the closing zero, hence the minus 1; each line break counts as two characters
    // in the selection.
    EXPECT_EQ(shown.selectionEnd, DWORD(sizeof kLicenceShown - 1));
}

TEST_F(TextDialogTest, MessageShowsTheTextInItsOwnEdit) {
    Shown shown = showAndRead(TextDialogMessage, "Welcome...");
    EXPECT_EQ(shown.text, kLicenceShown);
    EXPECT_EQ(shown.button1, "Continue");
    EXPECT_EQ(shown.button2, "Exit Setup");
}

TEST_F(TextDialogTest, DialogIsCentredOnTheDesktop) {
    Shown shown = showAndRead(TextDialogMessage, "Welcome...");
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    int width = shown.rect.right - shown.rect.left, height = shown.rect.bottom - shown.rect.top;
    // The halving must round as the program's does. A desktop 1920 wide and a dialog 401 wide
    // leave 1519, so the left edge is expected 759 from the desktop's.
    EXPECT_EQ(shown.rect.left, desktop.left + (desktop.right - desktop.left - width) / 2);
    EXPECT_EQ(shown.rect.top, desktop.top + (desktop.bottom - desktop.top - height) / 2);
}

TEST_F(TextDialogTest, LongCaptionIsCutToSeventyNineCharacters) {
    std::string caption = std::string(70, 'L') + " and a long tail that does not fit";
    // The 70 letters and " and a" make 76 characters, and the three dots bring the title to 79.
    std::string shownTitle = caption.substr(0, 76) + "...";
    std::string userError;
    std::string title;
    withUser(
        [&](User& user) {
            HWND dialog = user.dialog(shownTitle);
            title = shownTitle;
            user.pressAndWaitGone(dialog, IDOK);
        },
        &userError, [&] { return showTextDialog(nullptr, caption.c_str(), "wizard-licence.txt", TextDialogMessage); });
    EXPECT_EQ(userError, "");
    EXPECT_EQ(title, shownTitle);
}

TEST_F(TextDialogTest, MissingEntryShowsNoDialogAndFails) {
    EXPECT_EQ(showTextDialog(nullptr, "Welcome...", "no-such-text.txt", TextDialogMessage), 0);
    EXPECT_TRUE(logHas("Unable to get size for 'no-such-text.txt'\n")) << wizardtest::logText();
    EXPECT_FALSE(logHas("Unable to load"));
}

TEST_F(TextDialogTest, UnreadableEntryShowsNoDialogAndFails) {
    // A directory has a size to the file system but cannot be read as a file.
    CreateDirectoryA("wizard-unreadable.txt", nullptr);
    EXPECT_EQ(showTextDialog(nullptr, "Welcome...", "wizard-unreadable.txt", TextDialogAgreement), 0);
    RemoveDirectoryA("wizard-unreadable.txt");
    std::string log = wizardtest::logText();
    // Which step refuses a directory depends on how its size is looked up, so either message will
    // do, but one must be there.
    EXPECT_TRUE(log.find("Unable to load 'wizard-unreadable.txt'\n") != std::string::npos ||
                log.find("Unable to get size for 'wizard-unreadable.txt'\n") != std::string::npos)
        << log;
}

TEST_F(TextDialogTest, EmptyEntryShowsAnEmptyPage) {
    wizardtest::writeFile("wizard-empty.txt", "");
    // Starts as something other than empty, so the last check proves that the edit was read.
    std::string userError, text = "not read";
    int result = withUser(
        [&](User& user) {
            HWND dialog = user.dialog("Empty");
            text = user.text(dialog, IDC_MESSAGE_TEXT);
            user.pressAndWaitGone(dialog, IDOK);
        },
        &userError, [&] { return showTextDialog(nullptr, "Empty", "wizard-empty.txt", TextDialogMessage); });
    wizardtest::removeFile("wizard-empty.txt");
    EXPECT_EQ(userError, "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, "");
}

TEST_F(TextDialogTest, DialogThatCannotBeCreatedIsNotAnAnswer) {
    // Templates come from installerProcess.instance; a module without them makes the
    // dialog fail to open, which must not count as "Continue".
    HINSTANCE saved = installerProcess.instance;
    installerProcess.instance = GetModuleHandleA("kernel32.dll");
    int result = showTextDialog(nullptr, "Welcome...", "wizard-licence.txt", TextDialogMessage);
    // installerProcess is shared by the tests, so the instance is put back before anything is
    // checked.
    installerProcess.instance = saved;
    // A dialog that fails to open gives the same 0 as leaving the setup, so a caller does not take
    // it for consent.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(logHas("Unable to show dialog 1003")) << wizardtest::logText();
}

}  // namespace
