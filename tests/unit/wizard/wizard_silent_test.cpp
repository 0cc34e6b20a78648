// The wizard's pages in a silent run: no dialog is ever created (a hook
// refuses and counts every window, so a page that would show one fails
// instead of waiting), MESSAGE and AGREEMENT are accepted once their text
// reads, INSTALL PATH takes the proposal ("-dir=", else the earlier
// installation's directory, else the default) through the page's checks,
// and every box is logged with its answer. Catches: a page shown in a
// silent run, a proposal other than the page's, a refused destination
// taken anyway or without its box and exit code, and a missing text
// accepted.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer/boxes.h"
#include "installer/command-wizard.h"
#include "installer/command.h"
#include "installer/process.h"
#include "installer/script.h"
#include "str/str.h"
#include "unit/wizard/support.h"

namespace {

using wizardtest::FakeDisk;
using wizardtest::logHas;

constexpr uint64_t kKB = 1024;
constexpr const char* kKey = "Software\\Kestrel Tests\\Silent Wizard";

// Refuses every window created on this thread, and counts them.
int windowsRefused = 0;
LRESULT CALLBACK refuseWindows(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        ++windowsRefused;
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::string fieldBytes(const std::string& value) { return value + "\r\n"; }

class SilentWizardTest : public testing::Test {
protected:
    static void SetUpTestSuite() { wizardtest::setUpProgram(); }
    void SetUp() override {
        wizardtest::fillContext(&context);
        stringCopy(context.registryPath, kKey);
        wizardtest::clearLog();
        wizardtest::writeFile("silent-page.txt", "Hello\r\nthere.\r\n");
        FakeDisk::install({{"C:\\", 5000000 * kKB}, {"D:\\", 100 * kKB}});
        installerProcess.silent = true;
        installerProcess.exitCode = kExitInstalled;
        installerProcess.directorySwitch[0] = 0;
        previousBox = setMessageBoxFunction(silentMessageBox);
        windowsRefused = 0;
        hook = SetWindowsHookExA(WH_CBT, refuseWindows, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
    }
    void TearDown() override {
        UnhookWindowsHookEx(hook);
        setMessageBoxFunction(previousBox);
        installerProcess.silent = false;
        installerProcess.directorySwitch[0] = 0;
        FakeDisk::remove();
        wizardtest::removeFile("silent-page.txt");
        wizardtest::removeKey(kKey);
        EXPECT_EQ(windowsRefused, 0) << "a silent run creates no window";
    }
    int32_t run(CommandHandler handler, const std::string& field) {
        const std::string bytes = fieldBytes(field);
        int32_t consumed = 0;
        const int32_t result = handler(&context, bytes.c_str(), &consumed);
        EXPECT_EQ(consumed, int32_t(bytes.size() - 1)) << "every field is read";
        return result;
    }

    InstallContext context;
    HHOOK hook = nullptr;
    MessageBoxFunction previousBox = nullptr;
};

TEST_F(SilentWizardTest, TextPagesAreAcceptedWhenTheirTextReads) {
    EXPECT_EQ(run(commandMessage, "silent-page.txt"), 1);
    EXPECT_EQ(run(commandAgreement, "silent-page.txt"), 1);
    EXPECT_TRUE(logHas("Silent: 'silent-page.txt' accepted\n"));
    EXPECT_STREQ(context.pendingCaption, "");
    // A text that cannot be read fails as it does with a user.
    EXPECT_EQ(run(commandAgreement, "missing-licence.txt"), 0);
    EXPECT_TRUE(logHas("Unable to get size for 'missing-licence.txt'\n"));
}

struct Destination {
    const char* name;
    std::string directorySwitch;  // "-dir=", empty when not given
    std::string earlier;          // "Install Path" of an earlier installation, empty when none
    int32_t result;
    std::string installPath;      // when accepted
    std::string box;              // the box logged (caption and text)
};

const std::string kConfirm = "Box 'Installation Directory...': Install Kestrel Demo into ";
const std::string kProblem = "Box 'Installation Problem...': ";

const Destination kDestinations[] = {
    {"Default", "", "", 1, "C:\\Program Files\\maker\\product\\",
     kConfirm + "C:\\Program Files\\maker\\product\\? [Yes]"},
    {"EarlierInstallation", "", "C:\\Apps\\Demo", 1, "C:\\Apps\\Demo\\", kConfirm + "C:\\Apps\\Demo\\? [Yes]"},
    {"SwitchBeforeEarlier", "C:\\Program Files\\Acme Tools", "C:\\Apps\\Demo", 1,
     "C:\\Program Files\\Acme Tools\\", kConfirm + "C:\\Program Files\\Acme Tools\\? [Yes]"},
    {"SwitchTooLong", "C:\\" + std::string(140, 'd'), "", 0, "",
     kProblem + "The directory you have selected is too long. Please choose a path of at most 143 characters. [OK]"},
    {"EarlierTooLong", "", "C:\\" + std::string(150, 'e'), 0, "",
     kProblem + "The directory you have selected is too long. Please choose a path of at most 143 characters. [OK]"},
    {"NoSuchDrive", "Q:\\Acme", "", 0, "", kProblem + "The drive you have selected cannot be located. [OK]"},
    {"TooLittleSpace", "D:\\Acme", "", 0, "",
     kProblem + "The drive you have selected does not have enough free space. [OK]"},
};

class SilentDestinationTest : public SilentWizardTest, public testing::WithParamInterface<Destination> {};

TEST_P(SilentDestinationTest, ProposalThroughThePagesChecks) {
    const Destination& c = GetParam();
    stringCopy(installerProcess.directorySwitch, c.directorySwitch.c_str());
    if (!c.earlier.empty()) wizardtest::makeKey(kKey, {{"Install Path", c.earlier}});
    EXPECT_EQ(run(commandInstallPath, "Where to?"), c.result);
    EXPECT_TRUE(logHas(c.box + "\n")) << wizardtest::logText();
    EXPECT_STREQ(context.pendingCaption, "");
    if (c.result) {
        EXPECT_EQ(context.installPath, c.installPath);
        EXPECT_EQ(installerProcess.exitCode, kExitInstalled);
    } else {
        EXPECT_STREQ(context.installPath, "C:\\Program Files\\") << "a refused destination is not taken";
        EXPECT_EQ(installerProcess.exitCode, kExitDestinationRefused);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentDestinationTest, testing::ValuesIn(kDestinations),
                         [](const testing::TestParamInfo<Destination>& info) { return std::string(info.param.name); });

}  // namespace
