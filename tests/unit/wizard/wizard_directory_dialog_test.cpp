// The installation-directory page, live, with a user on a second thread:
// what it proposes on opening (the default, or an earlier installation's
// directory from the registry), the space figures, Continue's checks and
// their boxes, the confirmation question answered No and then Yes, Browse
// cancelled and confirmed, Escape, paths too long for the 143-character
// path, and drives of 2 TiB and more. The disk is a fake one where the
// figures must be exact, and the system's where only the call is tested.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <map>
#include <string>

#include "installer/script.h"
#include "installer/winmain.h"
#include "installer/wizard.h"
#include "resources/resource.h"
#include "str/str.h"
#include "unit/wizard/support.h"
#include "unit/wizard/user.h"

namespace {

using wizardtest::FakeDisk;
using wizardtest::figure;
using wizardtest::logHas;

constexpr const char* kTitle = "Installation Directory...";
constexpr const char* kProblem = "Installation Problem...";
constexpr const char* kNotLocated = "The drive you have selected cannot be located.";
constexpr const char* kNoSpace = "The drive you have selected does not have enough free space.";
constexpr const char* kDefaultPath = "C:\\Program Files\\maker\\product\\";
constexpr uint64_t kKB = 1024;

// What the page showed when it opened.
struct Page {
    std::string prompt, path, before, used, after;
    LRESULT pathLimit = 0;
};

Page readPage(User& user, HWND dialog) {
    Page page;
    page.prompt = user.text(dialog, IDC_DIRECTORY_PROMPT);
    page.path = user.text(dialog, IDC_DIRECTORY_PATH);
    page.before = user.text(dialog, IDC_SPACE_BEFORE);
    page.used = user.text(dialog, IDC_SPACE_USED);
    page.after = user.text(dialog, IDC_SPACE_AFTER);
    DWORD_PTR limit = 0;
    SendMessageTimeoutA(GetDlgItem(dialog, IDC_DIRECTORY_PATH), EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, 1000, &limit);
    page.pathLimit = LRESULT(limit);
    return page;
}

// A drive letter the system does not have.
std::string missingDrive() {
    DWORD drives = GetLogicalDrives();
    for (int letter = 'Q'; letter <= 'Y'; ++letter) {
        if (!(drives & (1u << (letter - 'A')))) return std::string(1, char(letter)) + ":\\";
    }
    return "";
}

class DirectoryDialogTest : public testing::Test {
protected:
    static void SetUpTestSuite() { wizardtest::setUpProgram(); }
    void SetUp() override {
        wizardtest::fillContext(&context);
        wizardtest::clearLog();
        FakeDisk::install({{"C:\\", 5000000 * kKB}});
    }
    void TearDown() override { FakeDisk::remove(); }

    int run(User::Steps steps) {
        std::string userError;
        int result = withUser(std::move(steps), &userError, [&] { return showDirectoryDialog(&context); });
        EXPECT_EQ(userError, "");
        return result;
    }

    InstallContext context;
};

TEST_F(DirectoryDialogTest, OpensOnTheDefaultWithPromptAndFigures) {
    Page page;
    RECT rect = {};
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        GetWindowRect(dialog, &rect);
        user.pressAndWaitGone(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(page.prompt, "Where should Kestrel Demo go?");
    EXPECT_EQ(page.path, kDefaultPath);
    EXPECT_EQ(page.pathLimit, 320);
    EXPECT_EQ(page.before, "5,000,000k");
    EXPECT_EQ(page.used, "116k");
    EXPECT_EQ(page.after, "4,999,884k");
    EXPECT_EQ(FakeDisk::lastRoot(), "C:\\");
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    EXPECT_EQ(rect.left, (desktop.right - desktop.left - (rect.right - rect.left)) / 2);
    EXPECT_EQ(rect.top, (desktop.bottom - desktop.top - (rect.bottom - rect.top)) / 2);
    // Exit Setup leaves installPath as it was.
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
}

TEST_F(DirectoryDialogTest, EscapeLeavesThePage) {
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.key(dialog, VK_ESCAPE);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 0);
}

TEST_F(DirectoryDialogTest, NoThenYesToTheConfirmation) {
    std::string question, caption, pathAfterNo;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.press(dialog, IDOK);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDNO);
        // Still on the page, nothing stored yet.
        dialog = user.dialog(kTitle);
        pathAfterNo = context.installPath;
        user.press(dialog, IDOK);
        std::string again;
        box = user.box(kTitle, &again);
        user.check(again == question, "the second question differs: " + again);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(question, std::string("Install Kestrel Demo into ") + kDefaultPath + "?");
    EXPECT_EQ(pathAfterNo, "C:\\Program Files\\");
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(context.installPath, kDefaultPath);
}

TEST_F(DirectoryDialogTest, EnterContinuesToTheQuestion) {
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.key(dialog, VK_RETURN);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(question, std::string("Install Kestrel Demo into ") + kDefaultPath + "?");
}

struct TypedCase {
    const char* name;
    const char* typed;
    const char* stored;
};

const TypedCase kTypedCases[] = {
    {"WithoutBackslash", "C:\\Typed\\Dir", "C:\\Typed\\Dir\\"},
    {"WithBackslash", "C:\\Typed\\Dir\\", "C:\\Typed\\Dir\\"},
    {"DriveOnly", "C:", "C:\\"},
};

class TypedPathTest : public DirectoryDialogTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedPathTest, ConfirmedPathEndsInOneBackslash) {
    FakeDisk::install({{"C:\\", 5000000 * kKB}, {"C:", 5000000 * kKB}});
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.type(dialog, IDC_DIRECTORY_PATH, GetParam().typed);
        user.press(dialog, IDOK);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(question, std::string("Install Kestrel Demo into ") + GetParam().stored + "?");
    EXPECT_STREQ(context.installPath, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Paths, TypedPathTest, testing::ValuesIn(kTypedCases),
                         [](const testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

TEST_F(DirectoryDialogTest, DriveThatCannotBeLocatedKeepsThePage) {
    std::string problem, before, after;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.type(dialog, IDC_DIRECTORY_PATH, "Q:\\Somewhere");
        user.press(dialog, IDOK);
        HWND box = user.box(kProblem, &problem);
        user.pressAndWaitGone(box, IDOK);
        dialog = user.dialog(kTitle);
        // Continue does not refresh the figures: they still show C:.
        before = user.text(dialog, IDC_SPACE_BEFORE);
        after = user.text(dialog, IDC_SPACE_AFTER);
        user.pressAndWaitGone(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(problem, kNotLocated);
    EXPECT_EQ(before, "5,000,000k");
    EXPECT_EQ(after, "4,999,884k");
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
}

TEST_F(DirectoryDialogTest, MissingDriveOfTheSystem) {
    // The system's own query, on a letter it does not have.
    FakeDisk::remove();
    std::string drive = missingDrive();
    ASSERT_NE(drive, "");
    wizardtest::makeKey("Software\\KestrelWizardTest\\Missing", {{"Install Path", drive + "Old\\"}});
    stringCopy(context.registryPath, "Software\\KestrelWizardTest\\Missing");
    Page page;
    std::string problem;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.press(dialog, IDOK);
        HWND box = user.box(kProblem, &problem);
        user.pressAndWaitGone(box, IDOK);
        user.pressAndWaitGone(user.dialog(kTitle), IDCANCEL);
    });
    wizardtest::removeKey("Software\\KestrelWizardTest\\Missing");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(page.path, drive + "Old\\");
    EXPECT_EQ(page.before, "n/a");
    EXPECT_EQ(page.used, "116k");
    EXPECT_EQ(page.after, "n/a");
    EXPECT_EQ(problem, kNotLocated);
}

TEST_F(DirectoryDialogTest, TooLittleSpaceKeepsThePage) {
    FakeDisk::install({{"C:\\", 100 * kKB}});
    Page page;
    std::string problem;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.press(dialog, IDOK);
        HWND box = user.box(kProblem, &problem);
        user.pressAndWaitGone(box, IDOK);
        user.pressAndWaitGone(user.dialog(kTitle), IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(page.before, "100k");
    EXPECT_EQ(page.used, "116k");
    EXPECT_EQ(page.after, "Not enough space");
    EXPECT_EQ(problem, kNoSpace);
}

TEST_F(DirectoryDialogTest, ExactlyEnoughSpaceIsEnough) {
    FakeDisk::install({{"C:\\", 116 * kKB}});
    Page page;
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.press(dialog, IDOK);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(page.after, "0k");
}

TEST_F(DirectoryDialogTest, TooLittleSpaceOnTheSystemsDrive) {
    FakeDisk::remove();
    int64_t freeKB = 0;
    ASSERT_EQ(queryFreeSpaceKB(&freeKB, "C:\\"), 1);
    EXPECT_TRUE(logHas("Free Space Ex : ")) << wizardtest::logText();
    if (freeKB >= INT32_MAX) GTEST_SKIP() << "drive C: has 2 TiB or more free";
    context.installSizeKB = INT32_MAX;
    Page page;
    std::string problem;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.press(dialog, IDOK);
        HWND box = user.box(kProblem, &problem);
        user.pressAndWaitGone(box, IDOK);
        user.pressAndWaitGone(user.dialog(kTitle), IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(problem, kNoSpace);
    EXPECT_EQ(page.used, "2,147,483,647k");
    EXPECT_EQ(page.after, "Not enough space");
}

struct HugeCase {
    const char* name;
    uint64_t freeBytes;
    int32_t required;
    const char* before;
    const char* after;
};

const HugeCase kHugeCases[] = {
    {"TwoTiB", 2ULL << 40, 116, "2,147,483,648k", "2,147,483,532k"},
    {"ThreeTiB", 3ULL << 40, 116, "3,221,225,472k", "3,221,225,356k"},
    {"FiveTiBLargestSize", 5ULL << 40, INT32_MAX, "5,368,709,120k", "3,221,225,473k"},
    {"FourTiBPlusALittle", (4ULL << 40) + 512 * kKB, 1000, "4,294,967,808k", "4,294,966,808k"},
};

class HugeDriveTest : public DirectoryDialogTest, public testing::WithParamInterface<HugeCase> {};

TEST_P(HugeDriveTest, IsShownAsItIsAndHasEnoughSpace) {
    FakeDisk::install({{"C:\\", GetParam().freeBytes}});
    context.installSizeKB = GetParam().required;
    Page page;
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.press(dialog, IDOK);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(page.before, GetParam().before);
    EXPECT_EQ(page.after, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Drives, HugeDriveTest, testing::ValuesIn(kHugeCases),
                         [](const testing::TestParamInfo<HugeCase>& info) { return std::string(info.param.name); });

TEST_F(DirectoryDialogTest, OlderSystemWithoutTheExtendedQuery) {
    // 8 x 512 bytes x 3,000,000 clusters: 12 GB, past 32 bits.
    FakeDisk::install({{"C:\\", 3000000ULL * 4096}}, true);
    Page page;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.pressAndWaitGone(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(page.before, "12,000,000k");
    EXPECT_EQ(page.after, "11,999,884k");
    EXPECT_TRUE(logHas("Free Space    : 12000000k 8 512 3000000 6000000\n")) << wizardtest::logText();
    EXPECT_FALSE(logHas("Free Space Ex"));
}

TEST_F(DirectoryDialogTest, ExtendedQueryIsLogged) {
    FakeDisk::install({{"C:\\", 2000 * kKB}});
    int64_t freeKB = 0;
    EXPECT_EQ(queryFreeSpaceKB(&freeKB, "C:\\Program Files\\x\\"), 1);
    EXPECT_EQ(freeKB, 2000);
    EXPECT_EQ(FakeDisk::lastRoot(), "C:\\");
    EXPECT_TRUE(logHas("Free Space Ex : 2000k 4000k 2001k\n")) << wizardtest::logText();
    EXPECT_EQ(queryFreeSpaceKB(&freeKB, "D:\\"), 0);
    EXPECT_EQ(freeKB, 0);
}

BOOL WINAPI failingEx(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
}
BOOL WINAPI answeringPlain(LPCSTR, LPDWORD spc, LPDWORD bps, LPDWORD freeClusters, LPDWORD total) {
    *spc = 1;
    *bps = 1024;
    *freeClusters = 77;
    *total = 100;
    return TRUE;
}

TEST_F(DirectoryDialogTest, FailedExtendedQueryIsNotRetriedTheOldWay) {
    setDiskFreeSpaceOverride(failingEx, answeringPlain);
    int64_t freeKB = 99;
    EXPECT_EQ(queryFreeSpaceKB(&freeKB, "C:\\"), 0);
    EXPECT_EQ(freeKB, 0);
    EXPECT_FALSE(logHas("Free Space")) << wizardtest::logText();
    // Without the extended query the old one answers.
    setDiskFreeSpaceOverride(nullptr, answeringPlain);
    EXPECT_EQ(queryFreeSpaceKB(&freeKB, "C:\\"), 1);
    EXPECT_EQ(freeKB, 77);
}

// ---- The registry's proposal ------------------------------------------------

struct RegistryCase {
    const char* name;
    const char* registryPath;  // "" for none
    bool makeKey;
    bool expandValueFirst;
    const char* valueName;
    const char* value;
    const char* shownPath;
    const char* logLine;  // expected in the log ("" for none)
};

const RegistryCase kRegistryCases[] = {
    {"NoRegistryPath", "", false, false, "", "", kDefaultPath, ""},
    {"KeyMissing", "Software\\KestrelWizardTest\\Absent", false, false, "", "", kDefaultPath,
     "Registry Open failed on 'Software\\KestrelWizardTest\\Absent'(0x00000002)\n"
     "Unable to open 'Software\\KestrelWizardTest\\Absent'\n"},
    {"ValueMissing", "Software\\KestrelWizardTest\\Empty", true, false, "Other", "X:\\", kDefaultPath,
     "Unable to get Install Path\n"},
    {"ValueNameInOtherCase", "Software\\KestrelWizardTest\\Case", true, false, "install path", "D:\\Old\\",
     kDefaultPath, "Unable to get Install Path\n"},
    {"EarlierInstallation", "Software\\KestrelWizardTest\\Earlier", true, false, "Install Path",
     "C:\\Earlier\\Place\\", "C:\\Earlier\\Place\\", ""},
    {"AfterAnExpandValue", "Software\\KestrelWizardTest\\Expand", true, true, "Install Path", "C:\\Expand\\",
     "C:\\Expand\\", "Unsupported type 0x00000002 (2)\n"},
};

class RegistryProposalTest : public DirectoryDialogTest, public testing::WithParamInterface<RegistryCase> {};

TEST_P(RegistryProposalTest, ProposesTheEarlierDirectory) {
    const RegistryCase& c = GetParam();
    if (c.makeKey) {
        if (c.expandValueFirst)
            wizardtest::makeKeyWithExpandValue(c.registryPath, "Before", c.valueName, c.value);
        else
            wizardtest::makeKey(c.registryPath, {{c.valueName, c.value}});
    }
    stringCopy(context.registryPath, c.registryPath);
    Page page;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.pressAndWaitGone(dialog, IDCANCEL);
    });
    if (c.makeKey) wizardtest::removeKey(c.registryPath);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(page.path, c.shownPath);
    std::string log = wizardtest::logText();
    if (c.logLine[0] != '\0') {
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    }
    if (c.registryPath[0] == '\0') {
        EXPECT_EQ(log.find("Registry"), std::string::npos) << log;
        EXPECT_EQ(log.find("Unable to"), std::string::npos) << log;
    }
    if (std::string(c.shownPath) != kDefaultPath) {
        EXPECT_EQ(log.find("Unable to get Install Path"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryProposalTest, testing::ValuesIn(kRegistryCases),
                         [](const testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });

// ---- Paths longer than the page keeps ---------------------------------------

constexpr const char* kTooLongStart = "The directory you have selected is too long.";

TEST_F(DirectoryDialogTest, TypedPathOverTheLimitIsRefusedAndThePageStays) {
    // 143 characters with the backslash are kept; one more is refused.
    std::string fits = "C:\\" + std::string(139, 'f');          // + "\" = 143
    std::string tooLong = "C:\\" + std::string(140, 'g');       // + "\" = 144
    std::string problem, question, shownAfter;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.type(dialog, IDC_DIRECTORY_PATH, tooLong);
        user.press(dialog, IDOK);
        HWND box = user.box(kProblem, &problem);
        user.pressAndWaitGone(box, IDOK);
        dialog = user.dialog(kTitle);
        shownAfter = user.text(dialog, IDC_DIRECTORY_PATH);
        user.type(dialog, IDC_DIRECTORY_PATH, fits);
        user.press(dialog, IDOK);
        box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(problem.rfind(kTooLongStart, 0), 0u) << problem;
    EXPECT_NE(problem.find("143"), std::string::npos) << problem;
    EXPECT_EQ(shownAfter, tooLong) << "the user's text stays for editing";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(context.installPath), fits + "\\");
}

TEST_F(DirectoryDialogTest, PathLongerThanTheEditLimitIsRefusedNotCut) {
    // Pasted text can pass the edit's limit; what Continue reads of it is
    // still refused rather than cut to a path that fits.
    std::string typed = "C:\\" + std::string(400, 'h');
    std::string problem;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.type(dialog, IDC_DIRECTORY_PATH, typed);
        user.press(dialog, IDOK);
        HWND box = user.box(kProblem, &problem);
        user.pressAndWaitGone(box, IDOK);
        user.pressAndWaitGone(user.dialog(kTitle), IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(problem.rfind(kTooLongStart, 0), 0u) << problem;
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
}

TEST_F(DirectoryDialogTest, LongRegistryValueIsShownWholeAndRefusedOnContinue) {
    std::string earlier = "C:\\" + std::string(150, 'r') + "\\";   // 154 characters
    wizardtest::makeKey("Software\\KestrelWizardTest\\Long", {{"Install Path", earlier}});
    stringCopy(context.registryPath, "Software\\KestrelWizardTest\\Long");
    Page page;
    std::string problem;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.press(dialog, IDOK);
        HWND box = user.box(kProblem, &problem);
        user.pressAndWaitGone(box, IDOK);
        user.pressAndWaitGone(user.dialog(kTitle), IDCANCEL);
    });
    wizardtest::removeKey("Software\\KestrelWizardTest\\Long");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(page.path, earlier);
    EXPECT_EQ(problem.rfind(kTooLongStart, 0), 0u) << problem;
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
}

TEST_F(DirectoryDialogTest, ConfirmationWithTheLongestNamesStaysInItsBuffer) {
    std::string product(159, 'p');
    stringCopy(context.productName, product.c_str());
    std::string path = "C:\\" + std::string(139, 'q') + "\\";
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.type(dialog, IDC_DIRECTORY_PATH, path);
        user.press(dialog, IDOK);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(question.size(), size_t(kConfirmTextSize - 1));
    EXPECT_EQ(question.substr(question.size() - path.size() - 10), "... into " + path + "?");
    EXPECT_EQ(std::string(context.installPath), path);
}

// ---- Browse -------------------------------------------------------------------

constexpr const char* kBrowserTitle = "Browse for Folder";

// Chooses a folder in the browser as a click in its tree would.
void chooseFolder(User& user, HWND browser, const std::string& folder) {
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutA(browser, BFFM_SETSELECTIONA, TRUE, LPARAM(folder.c_str()), SMTO_ABORTIFHUNG, 5000, &r))
        user.fail("the browser did not take the selection");
}

bool browserShows(HWND browser, const std::string& text) {
    for (HWND c = GetWindow(browser, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char buffer[256] = {};
        GetWindowTextA(c, buffer, sizeof buffer);
        if (text == buffer) return true;
    }
    return false;
}

TEST_F(DirectoryDialogTest, BrowseCancelledChangesNothing) {
    std::string shown;
    bool prompted = false;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.press(dialog, IDC_DIRECTORY_BROWSE);
        HWND browser = user.dialog(kBrowserTitle);
        prompted = browserShows(browser, "Where should Kestrel Demo go?");
        user.pressAndWaitGone(browser, IDCANCEL);
        dialog = user.dialog(kTitle);
        shown = user.text(dialog, IDC_DIRECTORY_PATH);
        user.pressAndWaitGone(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(prompted) << "the browser shows the prompt as its title";
    EXPECT_EQ(shown, kDefaultPath);
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
    EXPECT_TRUE(logHas("Canceled Path selection\n")) << wizardtest::logText();
}

struct BrowseCase {
    const char* name;
    const char* folder;     // created below C:\ for the test
    const char* installDir;
    const char* expected;
};

const BrowseCase kBrowseCases[] = {
    {"FolderGetsTheSubDirectory", "C:\\kestrel-wizard\\apps", "maker\\product\\",
     "C:\\kestrel-wizard\\apps\\maker\\product\\"},
    {"FolderEndingInTheMaker", "C:\\kestrel-wizard\\maker", "maker\\product\\",
     "C:\\kestrel-wizard\\maker\\product\\"},
    {"FolderAlreadyTheProduct", "C:\\kestrel-wizard\\maker\\product", "maker\\product\\",
     "C:\\kestrel-wizard\\maker\\product\\"},
    {"NoSubDirectory", "C:\\kestrel-wizard\\apps", "", "C:\\kestrel-wizard\\apps\\"},
};

class BrowseTest : public DirectoryDialogTest, public testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseTest, ChosenFolderIsMergedShownAndStoredAtOnce) {
    const BrowseCase& c = GetParam();
    SHCreateDirectoryExA(nullptr, c.folder, nullptr);
    stringCopy(context.installDir, c.installDir);
    FakeDisk::install({{"C:\\", 3000 * kKB}});
    std::string shown, storedWhileOpen, before;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.press(dialog, IDC_DIRECTORY_BROWSE);
        HWND browser = user.dialog(kBrowserTitle);
        chooseFolder(user, browser, c.folder);
        user.pressAndWaitGone(browser, IDOK);
        dialog = user.dialog(kTitle);
        shown = user.text(dialog, IDC_DIRECTORY_PATH);
        before = user.text(dialog, IDC_SPACE_BEFORE);
        storedWhileOpen = context.installPath;
        user.pressAndWaitGone(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown, c.expected);
    EXPECT_EQ(storedWhileOpen, c.expected);
    // Exit Setup leaves what Browse stored.
    EXPECT_STREQ(context.installPath, c.expected);
    EXPECT_EQ(before, "3,000k");
}

INSTANTIATE_TEST_SUITE_P(Folders, BrowseTest, testing::ValuesIn(kBrowseCases),
                         [](const testing::TestParamInfo<BrowseCase>& info) { return std::string(info.param.name); });

TEST_F(DirectoryDialogTest, BrowseOnADriveWithoutFiguresShowsNotAvailable) {
    // The browsed folder's drive cannot be queried: the free figures turn
    // to "n/a" at once.
    SHCreateDirectoryExA(nullptr, "C:\\kestrel-wizard\\apps", nullptr);
    FakeDisk::install({{"Z:\\", 3000 * kKB}});
    std::string before, used, after;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.press(dialog, IDC_DIRECTORY_BROWSE);
        HWND browser = user.dialog(kBrowserTitle);
        chooseFolder(user, browser, "C:\\kestrel-wizard\\apps");
        user.pressAndWaitGone(browser, IDOK);
        dialog = user.dialog(kTitle);
        before = user.text(dialog, IDC_SPACE_BEFORE);
        used = user.text(dialog, IDC_SPACE_USED);
        after = user.text(dialog, IDC_SPACE_AFTER);
        user.pressAndWaitGone(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(before, "n/a");
    EXPECT_EQ(used, "116k");
    EXPECT_EQ(after, "n/a");
}

TEST_F(DirectoryDialogTest, BrowseThenContinueConfirmsTheBrowsedFolder) {
    SHCreateDirectoryExA(nullptr, "C:\\kestrel-wizard\\apps", nullptr);
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.press(dialog, IDC_DIRECTORY_BROWSE);
        HWND browser = user.dialog(kBrowserTitle);
        chooseFolder(user, browser, "C:\\kestrel-wizard\\apps");
        user.pressAndWaitGone(browser, IDOK);
        dialog = user.dialog(kTitle);
        user.press(dialog, IDOK);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(question, "Install Kestrel Demo into C:\\kestrel-wizard\\apps\\maker\\product\\?");
    EXPECT_STREQ(context.installPath, "C:\\kestrel-wizard\\apps\\maker\\product\\");
}

TEST_F(DirectoryDialogTest, DialogThatCannotBeCreatedIsNotAnAnswer) {
    HINSTANCE saved = instanceHandle;
    instanceHandle = GetModuleHandleA("kernel32.dll");
    int result = showDirectoryDialog(&context);
    instanceHandle = saved;
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
    EXPECT_TRUE(logHas("Unable to show dialog 1001")) << wizardtest::logText();
}

}  // namespace
