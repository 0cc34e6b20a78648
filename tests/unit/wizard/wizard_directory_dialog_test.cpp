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
#include "installer/process.h"
#include "installer/wizard.h"
#include "resources/resource.h"
#include "str/str.h"
#include "unit/wizard/support.h"
#include "unit/wizard/user.h"

namespace {

using wizardtest::FakeDisk;
using wizardtest::figure;
using wizardtest::logHas;

// The page and its confirmation question share this caption, so the tests tell them apart by the
// helper they call: user.dialog(kTitle) for the page, user.box(kTitle, ...) for the question.
// Refusals come under kProblem instead, which is how a test knows which kind of box Continue has
// raised.
constexpr const char* kTitle = "Installation Directory...";
constexpr const char* kProblem = "Installation Problem...";
constexpr const char* kNotLocated = "The drive you have selected cannot be located.";
constexpr const char* kNoSpace = "The drive you have selected does not have enough free space.";
// What the page proposes when neither the registry nor the directory switch supplies a path: the
// context's installPath, "C:\Program Files\", joined with the sub-directory "maker\product\". The
// joined path is shown but not stored, so tests that leave the page still expect installPath to be
// "C:\Program Files\".
constexpr const char* kDefaultPath = "C:\\Program Files\\maker\\product\\";
constexpr uint64_t kKB = 1024;

// What the page showed when it opened.
struct Page {
    // The figures are kept as displayed text rather than numbers, because the page also shows
    // words there: "n/a" for a drive that cannot be queried and "Not enough space" when the
    // remainder would be negative.
    std::string prompt, path, before, used, after;
    LRESULT pathLimit = 0;
};

// Runs inside the user's steps while the page is open and copies everything out, so the test can
// compare the values after run() has returned and the window is gone.
Page readPage(User& user, HWND dialog) {
    Page page;
    page.prompt = user.text(dialog, IDC_DIRECTORY_PROMPT);
    page.path = user.text(dialog, IDC_DIRECTORY_PATH);
    page.before = user.text(dialog, IDC_SPACE_BEFORE);
    page.used = user.text(dialog, IDC_SPACE_USED);
    page.after = user.text(dialog, IDC_SPACE_AFTER);
    DWORD_PTR limit = 0;
    // Sent with a timeout of one second, so a page that has stopped answering cannot hang the
    // test. In that case limit keeps its 0, and the comparison with 320 in the opening test fails.
    SendMessageTimeoutA(GetDlgItem(dialog, IDC_DIRECTORY_PATH), EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, 1000, &limit);
    page.pathLimit = LRESULT(limit);
    return page;
}

// A drive letter the system does not have.
std::string missingDrive() {
    // A bit mask with bit 0 for A:. The loop starts at 'Q', which is bit 16, and takes the first
    // letter whose bit is clear.
    DWORD drives = GetLogicalDrives();
    for (int letter = 'Q'; letter <= 'Y'; ++letter) {
        if (!(drives & (1u << (letter - 'A')))) return std::string(1, char(letter)) + ":\\";
    }
    // Every letter from Q to Y is in use. The caller has to handle the empty string;
    // onMissingDrive passes it on as an empty path.
    return "";
}

// Gives each test a freshly filled context, an empty log and a fake C: drive, and opens the page
// through run(). The parameterized suites below derive from it, so their bodies start from the
// same state and replace only what their row needs.
class DirectoryDialogTest : public testing::Test {
protected:
    // Runs once per suite, and so once more for each derived suite, while SetUp runs before every
    // single test.
    static void SetUpTestSuite() { wizardtest::setUpProgram(); }
    void SetUp() override {
        wizardtest::fillContext(&context);
        wizardtest::clearLog();
        // 5,000,000 KB free is the basis of the usual figures: less the 116 KB of the installation
        // it leaves 4,999,884k. A test that needs another drive or size calls install again before
        // it opens the page.
        FakeDisk::install({{"C:\\", 5000000 * kKB}});
    }
    // GoogleTest calls this after a failed or skipped test too, so the fake disk does not stay in
    // place for the next test.
    void TearDown() override { FakeDisk::remove(); }

    // Opens the page while the steps act on it, and returns what showDirectoryDialog answered: 1
    // after a confirmed path, 0 after leaving. Failures inside the steps come back as userError
    // and are reported here. The steps write to the caller's locals by reference, so those are
    // compared after run() returns, not within the steps.
    int run(User::Steps steps) {
        std::string userError;
        int result = withUser(std::move(steps), &userError, [&] { return showDirectoryDialog(&context); });
        EXPECT_EQ(userError, "");
        return result;
    }

    // GoogleTest builds a new fixture object for each test, so a path stored by one test is not
    // seen by the next.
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
    // The edit takes 320 characters although the page keeps 143. That leaves room to type an
    // overlong path, which Continue then refuses with a box instead of the edit silently
    // swallowing the rest.
    EXPECT_EQ(page.pathLimit, 320);
    EXPECT_EQ(page.before, "5,000,000k");
    EXPECT_EQ(page.used, "116k");
    EXPECT_EQ(page.after, "4,999,884k");
    EXPECT_EQ(FakeDisk::lastRoot(), "C:\\");
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    // The page is centred on the desktop. The expected value repeats the integer division on the
    // whole difference; halving the two widths separately could differ by one pixel when both are
    // odd.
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

// Answers No first and Yes on the second round, in one opening of the page. It shows that No
// returns to a page that still works, that the same question is asked again, and that installPath
// is written only by Yes.
TEST_F(DirectoryDialogTest, NoThenYesToTheConfirmation) {
    std::string question, caption, pathAfterNo;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.press(dialog, IDOK);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDNO);
        // Still on the page, nothing stored yet.
        dialog = user.dialog(kTitle);
        // Has to be read here, between the two answers: the Yes that follows stores the path, and
        // a check after run() could not tell whether No had stored it already.
        pathAfterNo = context.installPath;
        user.press(dialog, IDOK);
        std::string again;
        box = user.box(kTitle, &again);
        user.check(again == question, "the second question differs: " + again);
        user.pressAndWaitGone(box, IDYES);
        // Nothing is pressed on the page itself after Yes; it must close on its own.
        user.waitGone(dialog);
    });
    EXPECT_EQ(question, std::string("Install Kestrel Demo into ") + kDefaultPath + "?");
    EXPECT_EQ(pathAfterNo, "C:\\Program Files\\");
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(context.installPath, kDefaultPath);
}

// Return is sent to the page rather than pressing a button, which shows that Continue is the
// default button: the question appears just as it does for IDOK.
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

// One typed path and what becomes of it. The product name and typed text go in; stored is the
// expected installPath after Yes, and question the expected text of the box, which already shows
// the path with its closing backslash.
struct TypedCase {
    const char* name;
    std::string product;
    std::string typed;
    std::string stored;
    std::string question;
};

// A path of 143 characters with its backslash: the longest the page keeps.
const std::string kLongestTyped = "C:\\" + std::string(139, 'q') + "\\";

// The last row fills the question exactly: "Install " 8, 62 letters, "..." 3, " into " 6, the path
// 143 and "?" 1 make 223 characters, which with the terminator is the whole 224-byte text. If the
// wording changes, the 62 has to change with it.
const TypedCase kTypedCases[] = {
    {"WithoutBackslash", "Kestrel Demo", "C:\\Typed\\Dir", "C:\\Typed\\Dir\\",
     "Install Kestrel Demo into C:\\Typed\\Dir\\?"},
    {"WithBackslash", "Kestrel Demo", "C:\\Typed\\Dir\\", "C:\\Typed\\Dir\\",
     "Install Kestrel Demo into C:\\Typed\\Dir\\?"},
    {"DriveOnly", "Kestrel Demo", "C:", "C:\\", "Install Kestrel Demo into C:\\?"},
    // A 159-character product name and the longest path fill the 224-byte
    // question: the path stays whole, the name is shortened visibly.
    {"LongestNamesStayInTheQuestion", std::string(159, 'p'), kLongestTyped, kLongestTyped,
     "Install " + std::string(62, 'p') + "... into " + kLongestTyped + "?"},
};

class TypedPathTest : public DirectoryDialogTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedPathTest, ConfirmedPathEndsInOneBackslash) {
    const TypedCase& c = GetParam();
    // Both spellings of the root get the same space, so the DriveOnly row, which types "C:"
    // without a backslash, passes the space check whichever of the two is asked for.
    FakeDisk::install({{"C:\\", 5000000 * kKB}, {"C:", 5000000 * kKB}});
    stringCopy(context.productName, c.product.c_str());
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        user.type(dialog, IDC_DIRECTORY_PATH, c.typed);
        user.press(dialog, IDOK);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(question, c.question);
    EXPECT_LE(question.size(), size_t(kConfirmTextSize - 1));
    EXPECT_STREQ(context.installPath, c.stored.c_str());
}

// The row's name goes into the test name unchanged, so it must consist of letters, digits and
// underscores and be unique within the table.
INSTANTIATE_TEST_SUITE_P(Paths, TypedPathTest, testing::ValuesIn(kTypedCases),
                         [](const testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

// ---- Continue refused: a box, and the page stays as it was ------------------

constexpr const char* kTooLong =
    "The directory you have selected is too long. Please choose a path of at most 143 characters.";

// An earlier installation's directory on a drive the system lacks.
std::string onMissingDrive() {
    std::string drive = missingDrive();
    // An empty result means that no free letter was found. "Old\" alone would be a relative path
    // and test something else, so the empty string is handed on and the test's ASSERT_NE stops
    // there.
    return drive.empty() ? "" : drive + "Old\\";
}
// An earlier installation's directory longer than the page keeps: 154
// characters.
std::string longEarlier() { return "C:\\" + std::string(150, 'r') + "\\"; }

enum class Disk { Fake, System };

// One reason for Continue to refuse, with the state that brings it about: the disk, the size to
// install, an earlier installation's path and typed text. A row sets just the parts it needs. The
// expected figures are those on opening, and the test requires them unchanged after the box.
struct RefusedCase {
    const char* name;
    Disk disk;                  // the fake C: with fakeFreeKB, or the system's drives
    uint64_t fakeFreeKB;
    int32_t installSizeKB;
    // A function rather than a string, because the missing drive depends on the machine and is
    // looked up when the test body runs, not when the table is built.
    std::string (*earlier)();   // the registry's "Install Path", or null for no registry path
    std::string typed;          // typed over the proposal before Continue ("": nothing)
    const char* problem;
    // The figures on opening; null where the system's drive decides.
    const char* before;
    const char* used;
    const char* after;
};

// Two rows differ in where the shortage comes from: 100 KB on the fake disk against 116 KB needed,
// or INT32_MAX KB needed on the real drive, which is just under 2 TiB. In both the remainder is
// shown as words, not as a negative number.
const RefusedCase kRefusedCases[] = {
    {"DriveThatCannotBeLocated", Disk::Fake, 5000000, 116, nullptr, "Q:\\Somewhere", kNotLocated,
     "5,000,000k", "116k", "4,999,884k"},
    {"MissingDriveOfTheSystem", Disk::System, 0, 116, onMissingDrive, "", kNotLocated, "n/a", "116k", "n/a"},
    {"TooLittleSpace", Disk::Fake, 100, 116, nullptr, "", kNoSpace, "100k", "116k", "Not enough space"},
    {"TooLittleSpaceOnTheSystemsDrive", Disk::System, 0, INT32_MAX, nullptr, "", kNoSpace, nullptr,
     "2,147,483,647k", "Not enough space"},
    // Pasted text can pass the edit's limit; what Continue reads of it is
    // still refused rather than cut to a path that fits.
    {"PathLongerThanTheEditLimit", Disk::Fake, 5000000, 116, nullptr, "C:\\" + std::string(400, 'h'), kTooLong,
     "5,000,000k", "116k", "4,999,884k"},
    // Shown whole on opening, refused by Continue instead of cut.
    {"LongRegistryValue", Disk::Fake, 5000000, 116, longEarlier, "", kTooLong, "5,000,000k", "116k",
     "4,999,884k"},
};

class RefusedTest : public DirectoryDialogTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, BoxThenThePageAsItWasAndNothingStored) {
    const RefusedCase& c = GetParam();
    if (c.disk == Disk::System) {
        // The system's own query answers for C: and is logged as such.
        FakeDisk::remove();
        int64_t freeKB = 0;
        // The cases on the system's disk need a real C: that answers. ASSERT ends the test here if
        // it does not, since the later expectations would then fail for an unrelated reason.
        ASSERT_EQ(queryFreeSpaceKB(&freeKB, "C:\\"), 1);
        EXPECT_TRUE(logHas("Free Space Ex : ")) << wizardtest::logText();
        // With this much space free the real drive could hold even INT32_MAX KB, and Continue
        // would rightly ask its question instead of refusing. Comparing the pointers is enough, as
        // the rows use the kNoSpace constant itself. The skip leaves the body before a registry
        // key is made, so nothing needs removing.
        if (c.problem == kNoSpace && freeKB >= c.installSizeKB) GTEST_SKIP() << "drive C: has 2 TiB or more free";
    } else {
        FakeDisk::install({{"C:\\", c.fakeFreeKB * kKB}});
    }
    context.installSizeKB = c.installSizeKB;
    std::string earlier;
    // The key is named after the case, so no two rows share one.
    std::string key = std::string("Software\\KestrelWizardTest\\") + c.name;
    if (c.earlier != nullptr) {
        earlier = c.earlier();
        // Comes before makeKey, so that a machine without a free drive letter fails here and
        // leaves no key behind.
        ASSERT_NE(earlier, "");
        wizardtest::makeKey(key, {{"Install Path", earlier}});
        // Must be set before run(), because the page reads the registry for its proposal when it
        // opens.
        stringCopy(context.registryPath, key.c_str());
    }
    Page opening, afterBox;
    std::string problem;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        opening = readPage(user, dialog);
        if (!c.typed.empty()) user.type(dialog, IDC_DIRECTORY_PATH, c.typed);
        user.press(dialog, IDOK);
        HWND box = user.box(kProblem, &problem);
        user.pressAndWaitGone(box, IDOK);
        dialog = user.dialog(kTitle);
        afterBox = readPage(user, dialog);
        user.pressAndWaitGone(dialog, IDCANCEL);
    });
    if (c.earlier != nullptr) wizardtest::removeKey(key);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(problem, c.problem);
    // A row with an earlier path must open on exactly that text, even the 154-character one that
    // Continue goes on to refuse. The other rows open on the default.
    EXPECT_EQ(opening.path, earlier.empty() ? std::string(kDefaultPath) : earlier);
    if (c.before != nullptr) {
        EXPECT_EQ(opening.before, c.before);
    }
    EXPECT_EQ(opening.used, c.used);
    EXPECT_EQ(opening.after, c.after);
    // The user's text stays for editing, and Continue does not refresh the
    // figures: they still show what the page opened with.
    EXPECT_EQ(afterBox.path, c.typed.empty() ? opening.path : c.typed);
    EXPECT_EQ(afterBox.before, opening.before);
    EXPECT_EQ(afterBox.used, opening.used);
    EXPECT_EQ(afterBox.after, opening.after);
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
}

INSTANTIATE_TEST_SUITE_P(Continue, RefusedTest, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- Continue confirmed with the space the drive has --------------------------

struct SpaceCase {
    const char* name;
    uint64_t freeBytes;
    int32_t required;
    const char* before;
    const char* after;
};

// 2 TiB is 2,147,483,648 KB, one more than a signed 32-bit number holds. The last row catches a
// cut to 32 bits in another way: 4 TiB and 512 KB would become 512, less than the 1000 required,
// and be refused. ExactlyTheSize sets the lower bound: 116 KB free for 116 KB needed is enough and
// leaves 0k.
const SpaceCase kSpaceCases[] = {
    {"ExactlyTheSize", 116 * kKB, 116, "116k", "0k"},
    {"TwoTiB", 2ULL << 40, 116, "2,147,483,648k", "2,147,483,532k"},
    {"ThreeTiB", 3ULL << 40, 116, "3,221,225,472k", "3,221,225,356k"},
    {"FiveTiBLargestSize", 5ULL << 40, INT32_MAX, "5,368,709,120k", "3,221,225,473k"},
    {"FourTiBPlusALittle", (4ULL << 40) + 512 * kKB, 1000, "4,294,967,808k", "4,294,966,808k"},
};

class EnoughSpaceTest : public DirectoryDialogTest, public testing::WithParamInterface<SpaceCase> {};

TEST_P(EnoughSpaceTest, IsShownAsItIsAndIsEnough) {
    FakeDisk::install({{"C:\\", GetParam().freeBytes}});
    context.installSizeKB = GetParam().required;
    Page page;
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.press(dialog, IDOK);
        // Waiting for a box under the page's caption is itself the check that the space was
        // accepted, as a refusal would appear under kProblem. The text of the question is not
        // compared here.
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(page.before, GetParam().before);
    EXPECT_EQ(page.after, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Drives, EnoughSpaceTest, testing::ValuesIn(kSpaceCases),
                         [](const testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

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
    // The logged numbers are the result in KB, sectors per cluster, bytes per sector, free
    // clusters and clusters in total: 8 x 512 x 3,000,000 = 12,288,000,000 bytes, which divided by
    // 1024 gives 12,000,000k.
    EXPECT_TRUE(logHas("Free Space    : 12000000k 8 512 3000000 6000000\n")) << wizardtest::logText();
    EXPECT_FALSE(logHas("Free Space Ex"));
}

TEST_F(DirectoryDialogTest, ExtendedQueryIsLogged) {
    FakeDisk::install({{"C:\\", 2000 * kKB}});
    int64_t freeKB = 0;
    // A full path goes in, yet the disk is asked about "C:\": the query reduces the path to its
    // root first, as the next check on lastRoot shows.
    EXPECT_EQ(queryFreeSpaceKB(&freeKB, "C:\\Program Files\\x\\"), 1);
    EXPECT_EQ(freeKB, 2000);
    EXPECT_EQ(FakeDisk::lastRoot(), "C:\\");
    // The fake disk answers with three different figures, 2000k, 4000k and 2001k. Since the
    // function returned 2000, it uses the first of them, the space available to the caller, and
    // not the total free space.
    EXPECT_TRUE(logHas("Free Space Ex : 2000k 4000k 2001k\n")) << wizardtest::logText();
    // D: is not installed in the fake disk. A failed query also sets the output to 0, so the 2000
    // of the previous call does not linger as if it belonged to D:.
    EXPECT_EQ(queryFreeSpaceKB(&freeKB, "D:\\"), 0);
    EXPECT_EQ(freeKB, 0);
    // Past 32 bits the figures are logged as they are.
    FakeDisk::install({{"C:\\", 2ULL << 40}});
    EXPECT_EQ(queryFreeSpaceKB(&freeKB, "C:\\"), 1);
    EXPECT_EQ(freeKB, 2147483648LL);
    EXPECT_TRUE(logHas("Free Space Ex : 2147483648k 4294967296k 2147483649k\n")) << wizardtest::logText();
}

// Stands for an extended query that exists but fails. It writes to none of the output pointers, so
// whatever the caller reports must not come from them.
BOOL WINAPI failingEx(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
}
// Answers 1 x 1024 x 77 bytes, that is 77 KB, a figure that no other disk in these tests has.
// Seeing 77 therefore means that this function was asked.
BOOL WINAPI answeringPlain(LPCSTR, LPDWORD spc, LPDWORD bps, LPDWORD freeClusters, LPDWORD total) {
    *spc = 1;
    *bps = 1024;
    *freeClusters = 77;
    *total = 100;
    return TRUE;
}

TEST_F(DirectoryDialogTest, FailedExtendedQueryIsNotRetriedTheOldWay) {
    setDiskFreeSpaceOverride(failingEx, answeringPlain);
    // Starts at 99 so that the 0 expected below is known to have been written by the failing call.
    int64_t freeKB = 99;
    EXPECT_EQ(queryFreeSpaceKB(&freeKB, "C:\\"), 0);
    EXPECT_EQ(freeKB, 0);
    EXPECT_FALSE(logHas("Free Space")) << wizardtest::logText();
    // Without the extended query the old one answers.
    setDiskFreeSpaceOverride(nullptr, answeringPlain);
    // The difference from the first half is the null pointer: the older query is a substitute for
    // a missing extended one, not a second try after a failure.
    EXPECT_EQ(queryFreeSpaceKB(&freeKB, "C:\\"), 1);
    EXPECT_EQ(freeKB, 77);
}

// ---- The registry's proposal ------------------------------------------------

struct RegistryCase {
    const char* name;
    const char* registryPath;  // "" for none
    bool makeKey;
    // Puts a value of the expandable string type into the key ahead of the wanted one, to see that
    // reading carries on past a type it does not support.
    bool expandValueFirst;
    const char* valueName;
    const char* value;
    const char* shownPath;
    const char* logLine;  // expected in the log ("" for none)
};

// The name "install path" is not accepted although the registry itself ignores case, so the match
// is made on the exact spelling. The two codes 0x00000002 in the logs differ in meaning: after
// "Registry Open failed" it is the error for a key that is not found, after "Unsupported type" it
// is the type REG_EXPAND_SZ.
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
    // Without a registry path the registry must not be tried at all, so the log may hold neither a
    // message about opening a key nor one about a missing value.
    if (c.registryPath[0] == '\0') {
        EXPECT_EQ(log.find("Registry"), std::string::npos) << log;
        EXPECT_EQ(log.find("Unable to"), std::string::npos) << log;
    }
    // Converted to std::string so that the texts are compared and not the pointers. A row that
    // shows an earlier directory must not also report that it found none.
    if (std::string(c.shownPath) != kDefaultPath) {
        EXPECT_EQ(log.find("Unable to get Install Path"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryProposalTest, testing::ValuesIn(kRegistryCases),
                         [](const testing::TestParamInfo<RegistryCase>& info) { return std::string(info.param.name); });

// "-dir=" in a normal run: the page proposes it, before an earlier
// installation's directory, and Continue takes it through the same checks.
TEST_F(DirectoryDialogTest, DirectorySwitchIsProposed) {
    const std::string key = "Software\\KestrelWizardTest\\Switch";
    wizardtest::makeKey(key, {{"Install Path", "C:\\Earlier\\Place\\"}});
    stringCopy(context.registryPath, key.c_str());
    // Given without a closing backslash on purpose: the page shows it as it stands, and the
    // backslash appears in the question and in the stored path.
    stringCopy(installerProcess.directorySwitch, "C:\\Program Files\\Acme Tools");
    Page page;
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        page = readPage(user, dialog);
        user.press(dialog, IDOK);
        user.pressAndWaitGone(user.box(kTitle, &question), IDYES);
        user.waitGone(dialog);
    });
    // directorySwitch belongs to the process and not to the fixture. Left set, it would become the
    // proposal of the tests that open the page afterwards.
    installerProcess.directorySwitch[0] = 0;
    wizardtest::removeKey(key);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(page.path, "C:\\Program Files\\Acme Tools");
    EXPECT_EQ(question, "Install Kestrel Demo into C:\\Program Files\\Acme Tools\\?");
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\Acme Tools\\");
}

// ---- Paths longer than the page keeps ---------------------------------------

constexpr const char* kTooLongStart = "The directory you have selected is too long.";

TEST_F(DirectoryDialogTest, TypedPathOverTheLimitIsRefusedAndThePageStays) {
    // 143 characters with the backslash are kept; one more is refused.
    std::string fits = "C:\\" + std::string(139, 'f');          // + "\" = 143
    // As typed this has 143 characters and would fit; it goes over the limit through the backslash
    // that Continue adds. The check must therefore measure the finished path and not the text in
    // the edit.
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
        // Typing a shorter path into the same page shows that the refusal leaves it usable: this
        // time the question follows and Yes stores the path.
        user.type(dialog, IDC_DIRECTORY_PATH, fits);
        user.press(dialog, IDOK);
        box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    // rfind with position 0 matches at the start alone, so this tests that the text begins with
    // the sentence. The number 143 is looked for separately in the next check.
    EXPECT_EQ(problem.rfind(kTooLongStart, 0), 0u) << problem;
    EXPECT_NE(problem.find("143"), std::string::npos) << problem;
    EXPECT_EQ(shownAfter, tooLong) << "the user's text stays for editing";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(context.installPath), fits + "\\");
}

// ---- Browse -------------------------------------------------------------------

constexpr const char* kBrowserTitle = "Browse for Folder";

// Chooses a folder in the browser as a click in its tree would.
void chooseFolder(User& user, HWND browser, const std::string& folder) {
    DWORD_PTR r = 0;
    // TRUE says that the parameter is a path string and not an item list. The call waits for the
    // browser, so the string stays valid while it is read. A result of 0 means a timeout or
    // failure, and is reported to the user object because the steps do not assert directly.
    if (!SendMessageTimeoutA(browser, BFFM_SETSELECTIONA, TRUE, LPARAM(folder.c_str()), SMTO_ABORTIFHUNG, 5000, &r))
        user.fail("the browser did not take the selection");
}

// Browse, then OK on the folder chosen in the browser.
void browseTo(User& user, HWND dialog, const std::string& folder) {
    user.press(dialog, IDC_DIRECTORY_BROWSE);
    HWND browser = user.dialog(kBrowserTitle);
    chooseFolder(user, browser, folder);
    // Returns once the browser is gone, with the page still open. What comes next depends on the
    // folder: the page with its new path, or a problem box if the merged path is too long.
    user.pressAndWaitGone(browser, IDOK);
}

// Looks through the browser's direct children for a control with exactly this text. No control
// identifier of the shell's window is needed, but a text of 256 characters or more would be cut by
// the buffer and not match.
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
        // Has to be asked while the browser is open; its controls are gone after Cancel.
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

// With maker\\product\\ behind it, the longest browsed folder the page keeps
// (143 characters) and one character more.
const std::string kLongestFolder = "C:\\kestrel-wizard\\" + std::string(110, 'm');
// The folder has 18 + 110 = 128 characters and "\maker\product\" adds 15, which makes 143.
// kTooLongFolder has one letter more and comes to 144.
const std::string kLongestMerged = kLongestFolder + "\\maker\\product\\";
const std::string kTooLongFolder = "C:\\kestrel-wizard\\" + std::string(111, 'm');

// Some rows hold pointers into kLongestFolder and kLongestMerged. This works because those strings
// are defined earlier in this file, and so built first, and are constant afterwards.
const BrowseCase kBrowseCases[] = {
    {"FolderGetsTheSubDirectory", "C:\\kestrel-wizard\\apps", "maker\\product\\",
     "C:\\kestrel-wizard\\apps\\maker\\product\\"},
    {"FolderEndingInTheMaker", "C:\\kestrel-wizard\\maker", "maker\\product\\",
     "C:\\kestrel-wizard\\maker\\product\\"},
    {"FolderAlreadyTheProduct", "C:\\kestrel-wizard\\maker\\product", "maker\\product\\",
     "C:\\kestrel-wizard\\maker\\product\\"},
    {"NoSubDirectory", "C:\\kestrel-wizard\\apps", "", "C:\\kestrel-wizard\\apps\\"},
    {"LongestThatFits", kLongestFolder.c_str(), "maker\\product\\", kLongestMerged.c_str()},
};

class BrowseTest : public DirectoryDialogTest, public testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseTest, ChosenFolderIsMergedShownAndStoredAtOnce) {
    const BrowseCase& c = GetParam();
    // The folder has to exist on the real C:, since the system's browser must find it to select
    // it. The fake disk replaces the space query, not the file system.
    SHCreateDirectoryExA(nullptr, c.folder, nullptr);
    stringCopy(context.installDir, c.installDir);
    FakeDisk::install({{"C:\\", 3000 * kKB}});
    std::string shown, storedWhileOpen, before;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        browseTo(user, dialog, c.folder);
        dialog = user.dialog(kTitle);
        shown = user.text(dialog, IDC_DIRECTORY_PATH);
        before = user.text(dialog, IDC_SPACE_BEFORE);
        // Read before the page is left: a browsed folder is stored straight away, whereas a typed
        // path waits for Continue and Yes. Leaving the page later does not undo it.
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
    // Installs Z: in place of C:, so the query for the browsed folder fails. The used figure still
    // reads 116k, because it comes from the installation and not from the drive.
    FakeDisk::install({{"Z:\\", 3000 * kKB}});
    std::string before, used, after;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        browseTo(user, dialog, "C:\\kestrel-wizard\\apps");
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

TEST_F(DirectoryDialogTest, BrowsedFolderTooLongWithTheSubDirectoryIsRefused) {
    SHCreateDirectoryExA(nullptr, kTooLongFolder.c_str(), nullptr);
    std::string problem, shown;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        browseTo(user, dialog, kTooLongFolder);
        // The refusal comes right after the browser closes, before Continue is pressed: Browse
        // checks the length of the folder joined with the sub-directory itself.
        HWND box = user.box(kProblem, &problem);
        user.pressAndWaitGone(box, IDOK);
        dialog = user.dialog(kTitle);
        shown = user.text(dialog, IDC_DIRECTORY_PATH);
        user.pressAndWaitGone(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(problem, kTooLong);
    // Nothing changes: neither the page nor installPath gets a cut path.
    EXPECT_EQ(shown, kDefaultPath);
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
}

TEST_F(DirectoryDialogTest, BrowseThenContinueConfirmsTheBrowsedFolder) {
    SHCreateDirectoryExA(nullptr, "C:\\kestrel-wizard\\apps", nullptr);
    std::string question;
    int result = run([&](User& user) {
        HWND dialog = user.dialog(kTitle);
        browseTo(user, dialog, "C:\\kestrel-wizard\\apps");
        dialog = user.dialog(kTitle);
        user.press(dialog, IDOK);
        HWND box = user.box(kTitle, &question);
        user.pressAndWaitGone(box, IDYES);
        user.waitGone(dialog);
    });
    EXPECT_EQ(result, 1);
    // The sub-directory was appended by Browse and must appear once: Continue takes the merged
    // path from the page and does not join it again.
    EXPECT_EQ(question, "Install Kestrel Demo into C:\\kestrel-wizard\\apps\\maker\\product\\?");
    EXPECT_STREQ(context.installPath, "C:\\kestrel-wizard\\apps\\maker\\product\\");
}

TEST_F(DirectoryDialogTest, DialogThatCannotBeCreatedIsNotAnAnswer) {
    HINSTANCE saved = installerProcess.instance;
    // This module has no dialog template for the page, so creating it fails. No window appears and
    // no user is needed, which is why the page is called directly and not through run().
    installerProcess.instance = GetModuleHandleA("kernel32.dll");
    int result = showDirectoryDialog(&context);
    // Put back before the expectations, since the instance is shared by the whole process and
    // later tests need it to find their dialogs.
    installerProcess.instance = saved;
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(context.installPath, "C:\\Program Files\\");
    EXPECT_TRUE(logHas("Unable to show dialog 1001")) << wizardtest::logText();
}

}  // namespace
