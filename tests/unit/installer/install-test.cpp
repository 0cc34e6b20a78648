// FILE LIST, BRAND LIST, INSTALL and DONE, run through the script runner
// with no archive open (entries come from the work directory). Catches:
// list counts off by one; progress positions from the wrong arithmetic or
// with a zero or negative total; a file written cut, unstamped, stamped at
// the second tag or past its end, or with a brand it is not listed for; a
// missing entry or unwritable destination reported as success or with the
// wrong line or box; a retry that does not write every file again; an
// uninstaller image with the marker, script copy or trailer misplaced; an
// uninstall entry with the wrong key, an unquoted path with blanks, or a
// closing box with the wrong caption.
#include <cstring>

#include <algorithm>

#include "brand/brand.h"
#include "ffs/ffs.h"
#include "installer-test.h"
#include "installer/install.h"
#include "registry/registry.h"
#include "uninst-image/scramble-key.h"
#include "uninst-image/uninst-image.h"
#include "support/windows-state.h"

namespace installertest {
namespace {

// Kept in a function-local static because the observer is a plain function and can't reach the
// fixture. The list outlives each test, so SetUp empties it, and tests with several cases empty it
// again per case.
std::vector<int>& positions() {
    static std::vector<int> recorded;
    return recorded;
}
void recordPosition(int position) { positions().push_back(position); }

// True for a folder as well as a file, since only the existence of attributes is checked.
bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A stamped brand field for the test, the unbranded one restored after.
class Branded {
public:
    // Zeroing the whole field first puts the closing zero behind the text and leaves nothing of
    // the earlier content. The text has to be shorter than kBrandFieldSize: its length isn't
    // checked here.
    explicit Branded(const char* text) {
        std::memcpy(saved_, brandField, kBrandFieldSize);
        std::memset(brandField, 0, kBrandFieldSize);
        std::memcpy(brandField, text, std::strlen(text));
    }
    // Restoring in the destructor also covers a test that an ASSERT ends early, so a brand can't
    // leak into tests that need the unbranded build.
    ~Branded() { std::memcpy(brandField, saved_, kBrandFieldSize); }

private:
    char saved_[kBrandFieldSize];
};

class InstallTest : public InstallerTest {
protected:
    // The base SetUp runs first, before workDirectory() is used. dest_ ends in a backslash because
    // the expected paths are formed by putting the entry name straight behind it.
    void SetUp() override {
        InstallerTest::SetUp();
        positions().clear();
        setProgressObserver(recordPosition);
        // Each test installs into a destination of its own.
        dest_ = workDirectory() + "dest-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "\\";
    }
    void TearDown() override {
        setProgressObserver(nullptr);
        InstallerTest::TearDown();
    }
    // An entry's source file below the work directory.
    void source(const std::string& name, const std::string& bytes) {
        std::string path = workDirectory() + name;
        // Makes one folder level: for "src\\big.bin" the part up to and including the backslash is
        // "src\\". A name without a backslash gives npos + 1, which is 0, hence an empty part; the
        // call then names the work directory itself and its failure is ignored.
        CreateDirectoryA((workDirectory() + name.substr(0, name.find_last_of('\\') + 1)).c_str(), nullptr);
        writeFile(path, bytes);
    }
    // Loads settings + the commands, runs the settings up to BREAK, sets the
    // destination, then runs the rest. Returns the second run's result.
    int run(const std::string& settings, const std::string& actions) {
        InstallContext* context = load(settings + command("BREAK") + actions);
        EXPECT_NE(context, nullptr);
        // A function that returns int can't use ASSERT_NE, so the failure is recorded above and -1
        // handed back. It matches neither the 1 nor the 0 that callers compare with.
        if (!context) return -1;
        // BREAK ends the first run with 1 and the context keeps its place, so the second scriptRun
        // goes on with the actions. Setting the path in between means the settings have all run
        // before dest_ replaces whatever path stood there.
        EXPECT_EQ(scriptRun(context, nullptr), 1);
        stringCopy(context->installPath, dest_.c_str());
        return scriptRun(context, nullptr);
    }
    std::string dest_;
};

// The count is the number of commas plus one, whatever lies between them: an empty field counts 1,
// "a, b,,c" has three commas and counts 4, and "," counts 2.
TEST_F(InstallTest, ListsCountTheirEntries) {
    // BRAND LIST fails in an unbranded build, so a brand has to be in place for the second list to
    // be accepted.
    Branded brand("ACME");
    struct Case {
        std::string field;
        int32_t count;
    } cases[] = {{"", 1}, {"a", 1}, {"a,b", 2}, {"a, b,,c", 4}, {",", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        InstallContext* context = load(command("FILE LIST", {c.field}) + command("BRAND LIST", {c.field}) +
                                       command("PROBE", {"after"}));
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(scriptRun(context, nullptr), 1);
        EXPECT_EQ(context->fileCount, c.count);
        EXPECT_EQ(context->brandCount, c.count);
        ASSERT_NE(context->fileList, nullptr);
        // Compares exactly as many bytes as the field has, so the check doesn't depend on what
        // follows the list in memory.
        EXPECT_EQ(std::string(context->fileList, c.field.size()), c.field);
        EXPECT_EQ(std::string(context->brandList, c.field.size()), c.field);
        // The runner goes on behind the list field.
        EXPECT_EQ(probes().fields, std::vector<std::string>{"after"});
        // Without this the next case would find two "after" entries and fail.
        probes().fields.clear();
        scriptRelease(&installerProcess.context);
    }
}

// BRAND LIST without a brand ends the run with 0 before the following PROBE. A text set by TEXT
// replaces the standard message in the box, not its caption, and is used up by it: pendingCaption
// is empty afterwards in both cases.
TEST_F(InstallTest, BrandListInAnUnbrandedBuildFails) {
    struct Case {
        std::string before;
        std::string box;
    } cases[] = {
        {"", "The installation script has been damaged, please download a new copy."},
        {command("TEXT", {"Get a fresh copy"}), "Get a fresh copy"},
    };
    for (const Case& c : cases) {
        // Log and boxes collect across cases; the second case would otherwise count two boxes and
        // could pass on the first case's log line.
        clearLog();
        boxes().clear();
        InstallContext* context = load(c.before + command("BRAND LIST", {"a.bin"}) + command("PROBE", {"x"}));
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(scriptRun(context, nullptr), 0);
        EXPECT_EQ(context->brandList, nullptr);
        EXPECT_STREQ(context->pendingCaption, "");
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, c.box);
        EXPECT_EQ(boxes()[0].caption, "Installation Problem...");
        EXPECT_NE(log().find("Unable to extract brand\n"), std::string::npos);
        EXPECT_TRUE(probes().fields.empty());
        scriptRelease(&installerProcess.context);
    }
}

TEST_F(InstallTest, WritesEveryFileByteForByteIntoMissingFolders) {
    std::string big(300000, 0);
    // i * 31 alone repeats every 256 bytes. The shifted term changes the pattern every 512 bytes,
    // so a block written in its neighbour's place shows up.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 9));
    source("src\\big.bin", big);
    source("src\\small.txt", "small\r\nfile\n");
    source("empty.bin", "");
    ASSERT_EQ(run(command("FILE LIST", {"src\\big.bin,src\\small.txt,empty.bin"}), command("INSTALL")), 1);
    // Compared inside EXPECT_TRUE so that a failure doesn't print 300,000 bytes.
    EXPECT_TRUE(readFile(dest_ + "src\\big.bin") == big);
    EXPECT_EQ(readFile(dest_ + "src\\small.txt"), "small\r\nfile\n");
    // Existence is checked on its own, so the empty-file case doesn't rest on what readFile gives
    // for a missing file.
    EXPECT_TRUE(fileExists(dest_ + "empty.bin"));
    EXPECT_EQ(readFile(dest_ + "empty.bin"), "");
    const std::string lines = log();
    for (const char* entry : {"src\\big.bin", "src\\small.txt", "empty.bin"})
        EXPECT_NE(lines.find(std::string(entry) + " to " + dest_ + entry + "\n"), std::string::npos) << entry;
    EXPECT_TRUE(boxes().empty());
}

// Both entries read the same source, "macro-file.txt" in the work directory. The "$4" prefix
// affects just the destination, here the temporary folder, while the plain entry goes below dest_.
TEST_F(InstallTest, MacroEntryIsReadWithoutItsMacro) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    source("macro-file.txt", "macro");
    const std::string target = std::string(temp) + "macro-file.txt";
    // The temporary folder outlives the test run; a copy left from before could make the check
    // pass without anything being written.
    DeleteFileA(target.c_str());
    ASSERT_EQ(run(command("FILE LIST", {"$4macro-file.txt,macro-file.txt"}), command("INSTALL")), 1);
    EXPECT_EQ(readFile(target), "macro");
    EXPECT_EQ(readFile(dest_ + "macro-file.txt"), "macro");
    DeleteFileA(target.c_str());
}

// Each file gives two positions, at its start and at its middle, in thousandths of the declared
// size. Sizes are cut to whole KB per file, and so is the half. For 216 KB the files count 127, 14
// and 0 KB: 0, then 63/216 = 291, 127/216 = 587, (127 + 7)/216 = 620, and 141/216 = 652 twice.
// Cutting per file is also why three files of 1,023 bytes stay at 0, though their sum is nearly 3
// KB.
TEST_F(InstallTest, ProgressPositions) {
    struct Case {
        const char* what;
        int32_t sizeKB;
        std::vector<size_t> sizes;
        std::vector<int> expected;
    } cases[] = {
        {"three files over 216 KB", 216, {130560, 15174, 97}, {0, 291, 587, 620, 652, 652}},
        {"files larger than declared stop at 1000", 2, {4096, 4096}, {0, 1000, 1000, 1000}},
        {"files under 1 KB add nothing", 10, {1023, 1023, 1023}, {0, 0, 0, 0, 0, 0}},
        {"no total: the bar never moves", 0, {4096}, {}},
        {"negative total: the bar never moves", -5, {4096}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // run() is called several times within this test, and SetUp clears the positions just
        // once.
        positions().clear();
        std::string list;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            std::string name = "progress" + std::to_string(i) + ".bin";
            source(name, std::string(c.sizes[i], 'p'));
            list += (i ? "," : "") + name;
        }
        ASSERT_EQ(run(command("FILE LIST", {list}) + command("INSTALL SIZE", {std::to_string(c.sizeKB)}),
                      command("INSTALL")),
                  1);
        EXPECT_EQ(positions(), c.expected);
        scriptRelease(&installerProcess.context);
    }
}

TEST_F(InstallTest, HalfwayPositionOfTheFirstExample) {
    // 58 KB installed of 116, then a 4,096-byte file: 500, then 517.
    std::string list;
    source("first.bin", std::string(58 * 1024, 'a'));
    source("second.bin", std::string(4096, 'b'));
    ASSERT_EQ(run(command("FILE LIST", {"first.bin,second.bin"}) + command("INSTALL SIZE", {"116"}),
                  command("INSTALL")),
              1);
    // Index 0 and 1 belong to the first file's start and middle, 2 and 3 to the second's. The last
    // is (58 + 2)/116, cut to 517. The size is asserted first so that the indexing below stays in
    // range.
    ASSERT_EQ(positions().size(), 4u);
    EXPECT_EQ(positions()[2], 500);
    EXPECT_EQ(positions()[3], 517);
}

// The failed INSTALL leaves the context at that command, so running it again repeats INSTALL from
// its first entry and then goes on to PROBE. The script is loaded by hand instead of through run()
// because the same context has to be run a third time.
TEST_F(InstallTest, MissingEntryFailsAndTheRetryWritesEveryFileAgain) {
    source("one.bin", "first");
    DeleteFileA((workDirectory() + "two.bin").c_str());
    InstallContext* context = load(command("FILE LIST", {"one.bin,two.bin"}) + command("BREAK") +
                                   command("INSTALL") + command("PROBE", {"after"}));
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(scriptRun(context, nullptr), 1);
    stringCopy(context->installPath, dest_.c_str());
    EXPECT_EQ(scriptRun(context, nullptr), 0);
    EXPECT_NE(log().find("Unable to get size for 'two.bin'\n"), std::string::npos);
    EXPECT_NE(log().find("Command Failed 'INSTALL'\n"), std::string::npos);
    // A missing source is reported in the log alone; a destination that can't be created gets a
    // box.
    EXPECT_TRUE(boxes().empty());
    // Files written before the failure stay in place: nothing is rolled back.
    EXPECT_EQ(readFile(dest_ + "one.bin"), "first");
    EXPECT_TRUE(probes().fields.empty());

    // The user changed the first file meanwhile; the retry writes it again.
    writeFile(dest_ + "one.bin", "changed");
    source("two.bin", "second");
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_EQ(readFile(dest_ + "one.bin"), "first");
    EXPECT_EQ(readFile(dest_ + "two.bin"), "second");
    EXPECT_EQ(probes().fields, std::vector<std::string>{"after"});
}

// INSTALL stops at the first destination it can't create. The file before it stays written and the
// one after it isn't touched, which the old version of "later.bin" proves.
TEST_F(InstallTest, UnwritableDestinationShowsItsBoxAndKeepsWhatStood) {
    source("ok.bin", "written");
    source("blocked.bin", "new content");
    source("later.bin", "never");
    // A folder stands where the file should go, and an older file beside it.
    CreateDirectoryA(dest_.c_str(), nullptr);
    // A folder with the file's name makes creating the file fail for a reason other than a sharing
    // conflict, so the plain error box appears and not the Retry question.
    CreateDirectoryA((dest_ + "blocked.bin").c_str(), nullptr);
    writeFile(dest_ + "later.bin", "old version");
    EXPECT_EQ(run(command("FILE LIST", {"ok.bin,blocked.bin,later.bin"}), command("INSTALL")), 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Unable to create file '" + dest_ + "blocked.bin'");
    EXPECT_EQ(boxes()[0].caption, "Installation Problem...");
    EXPECT_NE(log().find("Unable to create file '" + dest_ + "blocked.bin'\n"), std::string::npos);
    EXPECT_EQ(readFile(dest_ + "ok.bin"), "written");
    EXPECT_EQ(readFile(dest_ + "later.bin"), "old version");
}

// A file another program holds open: the box names the cause with Retry
// and Cancel; Retry writes it once it is free, Cancel fails INSTALL (the
// abort question follows) without a second box.
HANDLE heldFile = INVALID_HANDLE_VALUE;
// Stands in for the message box. It records the box where the checks look for it, closes the
// handle that blocks the file and answers Retry, so the next attempt can succeed. Null texts
// become empty strings because a std::string can't be built from null.
int releaseAndRetry(HWND owner, const char* text, const char* caption, UINT style) {
    boxes().push_back(Box{owner, text ? text : "", caption ? caption : "", style});
    if (heldFile != INVALID_HANDLE_VALUE) CloseHandle(heldFile);
    heldFile = INVALID_HANDLE_VALUE;
    return IDRETRY;
}

// Share mode 0 refuses every other open of the file until the handle is closed. The file must
// already exist, since OPEN_EXISTING doesn't create it.
HANDLE holdOpen(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(InstallTest, AFileInUseIsAskedAboutRetryWritesItCancelFails) {
    source("inuse.bin", "new version");
    CreateDirectoryA(dest_.c_str(), nullptr);
    writeFile(dest_ + "inuse.bin", "old version");
    const std::string question =
        "'" + dest_ + "inuse.bin' is in use by another program. Close it and choose Retry, or Cancel.";

    heldFile = holdOpen(dest_ + "inuse.bin");
    ASSERT_NE(heldFile, INVALID_HANDLE_VALUE);
    // Swapped in for this one run and put back before the first ASSERT that follows, so a failing
    // check can't leave it installed. The Cancel half below needs the normal function, which takes
    // its answer from answers().
    MessageBoxFunction previous = setMessageBoxFunction(releaseAndRetry);
    const int retried = run(command("FILE LIST", {"inuse.bin"}), command("INSTALL"));
    setMessageBoxFunction(previous);
    EXPECT_EQ(retried, 1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, question);
    EXPECT_EQ(boxes()[0].caption, "Installation Problem...");
    // Masked to the button bits, so an icon or other flag in the style doesn't matter.
    EXPECT_EQ(boxes()[0].style & MB_TYPEMASK, static_cast<UINT>(MB_RETRYCANCEL));
    EXPECT_EQ(readFile(dest_ + "inuse.bin"), "new version");
    scriptRelease(&installerProcess.context);

    writeFile(dest_ + "inuse.bin", "old version");
    // Held in a local handle and not in heldFile, so nothing frees the file while the question is
    // open.
    HANDLE held = holdOpen(dest_ + "inuse.bin");
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    boxes().clear();
    answers().push_back(IDCANCEL);
    EXPECT_EQ(run(command("FILE LIST", {"inuse.bin"}), command("INSTALL")), 0);
    // Has to come before the file is read back: with share mode 0 the open handle would block
    // readFile too.
    CloseHandle(held);
    ASSERT_EQ(boxes().size(), 1u) << "no \"Unable to create file\" after Cancel";
    EXPECT_EQ(boxes()[0].text, question);
    EXPECT_EQ(readFile(dest_ + "inuse.bin"), "old version");
}

// REGISTRY PATH runs before the install path is set. Finding dest_ in the value therefore shows
// that INSTALL writes it, with the path in force at that moment.
TEST_F(InstallTest, RecordsTheInstallPath) {
    const std::string key = "Software\\KestrelTest\\InstallPath";
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    source("reg.bin", "r");
    ASSERT_EQ(run(command("FILE LIST", {"reg.bin"}) + command("REGISTRY PATH", {key}), command("INSTALL")), 1);
    EXPECT_EQ(registryString(HKEY_CURRENT_USER, key, "Install Path"), dest_);
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
}

TEST_F(InstallTest, BrandStamping) {
    Branded brand("ACME");
    // The zero is a string of its own because "\0" directly followed by "42]" would be read as the
    // octal escape \042, and because a string built from a literal ends at its first zero.
    const std::string z(1, '\0');
    source("two-tags.bin", "xx[BRND42]yy[BRND42]");
    source("unlisted.bin", "[BRND42]");
    source("part.bin", "[BRND42]...");
    source("tight.bin", "....[BRND42]");     // "ACME" and its zero fit in the tag's 8 bytes
    source("tail.bin", "....[BRND4");        // no whole tag
    source("cut.bin", std::string("..") + "[BRND42]");
    // The brand list differs from the file list on purpose: "TWO-TAGS.bin" in another case still
    // matches, and "unlisted.bin" isn't there at all.
    ASSERT_EQ(run(command("FILE LIST", {"two-tags.bin,unlisted.bin,part.bin,tight.bin,tail.bin"}) +
                      command("BRAND LIST", {"TWO-TAGS.bin,old-part.bin.bak,tight.bin,tail.bin"}),
                  command("INSTALL")),
              1);
    // "ACME" and its zero cover the first 5 of the tag's 8 bytes. The remaining "42]" stays, so
    // the file keeps its length, and the second tag is left alone.
    EXPECT_EQ(readFile(dest_ + "two-tags.bin"), "xxACME" + z + "42]yy[BRND42]");
    EXPECT_EQ(readFile(dest_ + "unlisted.bin"), "[BRND42]");
    // Stamped although the list holds just "old-part.bin.bak": an entry counts as listed when its
    // name occurs anywhere in the list text.
    EXPECT_EQ(readFile(dest_ + "part.bin"), "ACME" + z + "42]...");
    EXPECT_EQ(readFile(dest_ + "tight.bin"), "....ACME" + z + "42]");
    // A listed file without a whole tag is written unchanged and doesn't fail INSTALL.
    EXPECT_EQ(readFile(dest_ + "tail.bin"), "....[BRND4");
}

// The text takes 36 bytes plus its zero, but from the tag at offset 2 the file has only 8 left.
// INSTALL still succeeds: the file is written as it was, and a log line tells of it.
TEST_F(InstallTest, BrandThatDoesNotFitBeforeTheEndLeavesTheFileUnstamped) {
    Branded brand("A brand text longer than eight bytes");
    source("end.bin", "..[BRND42]");
    ASSERT_EQ(run(command("FILE LIST", {"end.bin"}) + command("BRAND LIST", {"end.bin"}), command("INSTALL")), 1);
    EXPECT_EQ(readFile(dest_ + "end.bin"), "..[BRND42]");
    EXPECT_NE(log().find("Brand tag too close to the end of '" + dest_ + "end.bin', written unstamped\n"),
              std::string::npos);
}

// An entry larger than the setup program reads whole goes to its file in
// pieces: byte for byte, stamped at its first tag also when the tag and the
// text lie across a piece boundary, with the bar at the same positions as
// for a file read whole, a file that stood there replaced, and never more
// tracked memory than the pieces take.
TEST_F(InstallTest, LargeEntriesGoToTheirFilesInPieces) {
    Branded brand("Kestrel Works Ltd.");
    const size_t size = 6u << 20;
    std::string big(size, 0);
    for (size_t i = 0; i < size; ++i) big[i] = static_cast<char>(i * 131 + (i >> 11));
    std::string tagged = big;
    // Three bytes of the tag lie before the 1 MiB mark and five behind it. The 19 bytes written
    // over it split into 3 and 16.
    const size_t tagAt = (1u << 20) - 3;  // the tag across the first piece boundary
    tagged.replace(tagAt, kBrandTagSize, kBrandTag, kBrandTagSize);
    tagged.replace(3u << 20, kBrandTagSize, kBrandTag, kBrandTagSize);  // a second tag stays
    std::string stamped = tagged;
    // 18 characters and the closing zero replace 19 bytes, the 8 of the tag and 11 of the data
    // behind it, so the length doesn't change.
    stamped.replace(tagAt, 19, std::string("Kestrel Works Ltd.") + std::string(1, '\0'));
    source("large\\plain.bin", big);
    source("large\\tagged.bin", tagged);
    // The folders are made one level at a time, since CreateDirectoryA doesn't create missing
    // parents, and the older file has to stand there before INSTALL runs.
    CreateDirectoryA(dest_.c_str(), nullptr);
    CreateDirectoryA((dest_ + "large").c_str(), nullptr);
    writeFile(dest_ + "large\\plain.bin", "an older, shorter version");
    const MemoryStatistics before = memoryStatistics();
    ASSERT_EQ(run(command("FILE LIST", {"large\\plain.bin,large\\tagged.bin"}) +
                      command("BRAND LIST", {"large\\tagged.bin"}) + command("INSTALL SIZE", {"12288"}),
                  command("INSTALL")),
              1);
    EXPECT_TRUE(readFile(dest_ + "large\\plain.bin") == big);
    EXPECT_TRUE(readFile(dest_ + "large\\tagged.bin") == stamped);
    // (0 + 3072) / 12288 and (6144 + 3072) / 12288: the middle of each file.
    EXPECT_EQ(positions(), (std::vector<int>{0, 250, 500, 750}));
    EXPECT_NE(log().find("large\\tagged.bin to " + dest_ + "large\\tagged.bin\n"), std::string::npos);
    const MemoryStatistics after = memoryStatistics();
    // The peak may date from before this run, hence the max. Otherwise the limit is what was in
    // use at the start, plus the piece memory and 262,144 bytes for everything else the run
    // allocates.
    EXPECT_LE(after.peakBytes, std::max(before.peakBytes, before.bytesInUse + kFfsPieceMemory + (256 << 10)));
    EXPECT_TRUE(boxes().empty());
}

// Same obstacle as for a small file, with a 5 MiB entry: one box, the same text, and INSTALL
// fails.
TEST_F(InstallTest, LargeEntryThatCannotBeWrittenKeepsWhatStood) {
    source("blocked-large.bin", std::string(5u << 20, 'n'));
    CreateDirectoryA(dest_.c_str(), nullptr);
    CreateDirectoryA((dest_ + "blocked-large.bin").c_str(), nullptr);
    EXPECT_EQ(run(command("FILE LIST", {"blocked-large.bin"}), command("INSTALL")), 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Unable to create file '" + dest_ + "blocked-large.bin'");
    EXPECT_NE(log().find("Unable to create file '" + dest_ + "blocked-large.bin'\n"), std::string::npos);
    const DWORD attributes = GetFileAttributesA((dest_ + "blocked-large.bin").c_str());
    // The folder must still be a folder; a failed write may not remove or replace what has the
    // file's name.
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
}

// The image is the program, the 4 bytes "FFS?", the scrambled script and a 4-byte trailer, so it
// is 8 bytes longer than program and script together. The trailer holds the program's size, lowest
// byte first, which is the offset of the marker.
TEST_F(InstallTest, WritesTheUninstallerImage) {
    // The brand field starts behind "MZ", at offset 2; the stamped case expects its 5 bytes there.
    const std::string program = std::string("MZ") + KESTREL_UNBRANDED_FIELD + std::string(1, '\0') + "code";
    source("uninst.exe", program);
    source("payload.bin", "payload");
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    struct Case {
        const char* what;
        std::string name;
        std::string path;
        bool branded;
    } cases[] = {
        {"below the destination", "uninst.exe", dest_ + "uninst.exe", false},
        {"in a macro folder, stamped", "$4kestrel-uninst.exe", std::string(temp) + "kestrel-uninst.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        positions().clear();
        // Built per case and destroyed at the end of the round, so the brand is gone before
        // another case starts.
        std::unique_ptr<Branded> brand(c.branded ? new Branded("ACME") : nullptr);
        const std::string settings = command("FILE LIST", {"payload.bin"}) +
                                     (c.branded ? command("BRAND LIST", {"payload.bin"}) : "") +
                                     command("INSTALL SIZE", {"100"}) + command("UNINSTALL NAME", {c.name});
        ASSERT_EQ(run(settings, command("INSTALL")), 1);
        // Built from pointer and length, so zero bytes inside the script don't cut it short. It
        // has to be taken before scriptRelease.
        const std::string script(installerProcess.context->scriptText, installerProcess.context->scriptLength);
        const std::string image = readFile(c.path);
        const size_t s = program.size();
        // Asserted, not expected: the offsets below are derived from this size, and substr throws
        // when its start lies past the end.
        ASSERT_EQ(image.size(), s + script.size() + 8);
        std::string expectedProgram = program;
        if (c.branded) expectedProgram.replace(2, 5, std::string("ACME") + '\0');
        EXPECT_TRUE(image.compare(0, s, expectedProgram) == 0);
        EXPECT_EQ(image.substr(s, 4), "FFS?");
        std::string copy = image.substr(s + 4, script.size());
        // Running the scrambler with the same key over the scrambled copy gives the plain script
        // back.
        scrambleBytes(reinterpret_cast<uint8_t*>(&copy[0]), copy.size(), kScrambleKey, kScrambleKeySize);
        EXPECT_TRUE(copy == script);
        const unsigned char* trailer = reinterpret_cast<const unsigned char*>(image.data() + image.size() - 4);
        // The unsigned pointer keeps bytes of 0x80 and above from turning negative, and the cast
        // keeps the top byte from being shifted into the sign bit of an int.
        EXPECT_EQ(trailer[0] | trailer[1] << 8 | trailer[2] << 16 | static_cast<uint32_t>(trailer[3]) << 24, s);
        // No log line, no progress for the uninstaller: one file, two updates.
        EXPECT_EQ(log().find(c.name + " to "), std::string::npos);
        EXPECT_EQ(positions().size(), 2u);
        DeleteFileA(c.path.c_str());
        scriptRelease(&installerProcess.context);
        clearLog();
    }
}

// A missing FILE LIST isn't an error. The source is "uninst.exe" whatever name UNINSTALL NAME
// gives, and an uninstaller without a brand field is accepted in an unbranded build.
TEST_F(InstallTest, WithoutFileListOnlyTheUninstallerIsWritten) {
    source("uninst.exe", "MZ");
    ASSERT_EQ(run(command("UNINSTALL NAME", {"remove.exe"}), command("INSTALL")), 1);
    EXPECT_EQ(readFile(dest_ + "remove.exe").substr(0, 6), "MZFFS?");
}

TEST_F(InstallTest, MissingUninstallerFailsInstall) {
    DeleteFileA((workDirectory() + "uninst.exe").c_str());
    EXPECT_EQ(run(command("UNINSTALL NAME", {"remove.exe"}), command("INSTALL")), 0);
    EXPECT_NE(log().find("Unable to get size for 'uninst.exe'\n"), std::string::npos);
    // The size is asked for before the destination is created, so the failure leaves no empty file
    // behind.
    EXPECT_FALSE(fileExists(dest_ + "remove.exe"));
}

// The key and DisplayName are company, blank and product, so an empty company gives " Product"
// with its leading blank. UninstallString is the install path followed by the uninstaller's name,
// put in quotes only if the result holds a blank.
TEST_F(InstallTest, DoneWritesTheUninstallEntryAndShowsItsBox) {
    const std::string base = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    struct Case {
        const char* what;
        std::string company;
        std::string uninstall;
        std::string installPath;
        std::string caption;
        std::string key;
        std::string uninstallString;
    } cases[] = {
        {"path with blanks is quoted", "Kestrel Test", "uninst.exe", "C:\\Program Files\\Kestrel Test\\", "",
         "Kestrel Test Product", "\"C:\\Program Files\\Kestrel Test\\uninst.exe\""},
        {"path without blanks as it is", "KestrelTest", "sub\\remove.exe", "C:\\KestrelTest\\", "Finished",
         "KestrelTest Product", "C:\\KestrelTest\\sub\\remove.exe"},
        {"empty company name", "", "uninst.exe", "C:\\Kt\\", "", " Product", "C:\\Kt\\uninst.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes().clear();
        // Removes an entry left by an earlier run, which could otherwise satisfy the checks below.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (base + c.key).c_str());
        InstallContext* context =
            load(command("COMPANY NAME", {c.company}) + command("PRODUCT NAME", {"Product"}) +
                 command("UNINSTALL NAME", {c.uninstall}) + (c.caption.empty() ? "" : command("TEXT", {c.caption})) +
                 command("DONE", {"All is in place."}) + command("DONE", {"Again."}));
        ASSERT_NE(context, nullptr);
        // Set before the script starts, without a BREAK, because none of these commands needs to
        // run ahead of it.
        stringCopy(context->installPath, c.installPath.c_str());
        EXPECT_EQ(scriptRun(context, nullptr), 1);
        EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, base + c.key, "DisplayName"), c.company + " Product");
        EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, base + c.key, "UninstallString"), c.uninstallString);
        ASSERT_EQ(boxes().size(), 2u);
        EXPECT_EQ(boxes()[0].text, "All is in place.");
        // An empty caption in the table means that no TEXT command is in the script, so the
        // standard caption applies.
        EXPECT_EQ(boxes()[0].caption, c.caption.empty() ? "Installation Complete!" : c.caption);
        EXPECT_EQ(boxes()[0].style, static_cast<UINT>(MB_OK));
        // The caption is used once.
        EXPECT_EQ(boxes()[1].caption, "Installation Complete!");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (base + c.key).c_str());
        scriptRelease(&installerProcess.context);
    }
}

TEST_F(InstallTest, DoneWithoutUninstallerWritesNoEntry) {
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NoUninst Product";
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
    InstallContext* context = load(command("COMPANY NAME", {"NoUninst"}) + command("PRODUCT NAME", {"Product"}) +
                                   command("DONE", {"Done."}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    // registryString reports a missing key as "<no key>", so this shows that the key itself wasn't
    // created, not merely that the value is absent. The box appears all the same.
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, key, "DisplayName"), "<no key>");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "Done.");
}

// Both values start as "old", so the check proves that DONE replaces them in a key that already
// exists.
TEST_F(InstallTest, DoneOverwritesAnEarlierEntry) {
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Again Product";
    HKEY handle = nullptr;
    RegCreateKeyA(HKEY_LOCAL_MACHINE, key.c_str(), &handle);
    // The length of 4 counts the closing zero of "old", as REG_SZ data requires.
    RegSetValueExA(handle, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4);
    RegSetValueExA(handle, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4);
    RegCloseKey(handle);
    InstallContext* context = load(command("COMPANY NAME", {"Again"}) + command("PRODUCT NAME", {"Product"}) +
                                   command("UNINSTALL NAME", {"u.exe"}) + command("DONE", {"Done."}));
    ASSERT_NE(context, nullptr);
    stringCopy(context->installPath, "C:\\Again\\");
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, key, "DisplayName"), "Again Product");
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, key, "UninstallString"), "C:\\Again\\u.exe");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
}

}  // namespace
}  // namespace installertest
