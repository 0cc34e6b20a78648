// The debug log, its sinks and the fatal reports. Catches: switches matched
// case-insensitively or only as whole words; a log file created, emptied or
// kept against the switches; a log path taken from the wrong directory or
// overflowing its buffer; banners of the wrong width; lines cut or lost at
// 4096 characters, or a length measured after the cut; reports with the
// wrong prefix, location line, box text or exit code; a lock that is not
// recursive, not released by the checks, or still blocking once closed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/core.h"
#include "str/str.h"
#include "support.h"

using namespace coretest;

namespace {

// ---- Switches ------------------------------------------------------------

struct SwitchCase {
    // The whole argument text. debugSwitches searches it as text and does not split it, so a
    // switch also counts inside a longer word such as "x-debugger".
    const char* arguments;
    // The expected bits added up: "-debug" gives the file and verbose flags together (6),
    // "-window" the console flag (1) and "-append" 8, so all three make 15.
    int32_t flags;
};

class Switches : public testing::TestWithParam<SwitchCase> {};

TEST_P(Switches, FlagsFromArgumentText) {
    EXPECT_EQ(debugSwitches(GetParam().arguments), GetParam().flags) << GetParam().arguments;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Switches,
    testing::Values(SwitchCase{"", 0}, SwitchCase{"-debug", 6}, SwitchCase{"-window", 1},
                    SwitchCase{"-append", 8}, SwitchCase{"-append -window -debug", 15},
                    SwitchCase{"-DEBUG -Window -APPEND", 0},       // case-sensitive
                    SwitchCase{"x-debugger", 6},                   // found inside a longer word
                    SwitchCase{"/install -windowed", 1}, SwitchCase{"debug window append", 0},
                    SwitchCase{"-debug-append", 14}));

// ---- The log path --------------------------------------------------------

struct PathCase {
    // The full command line including argument 0, because the log's directory is taken from
    // argument 0.
    const char* commandLine;
    // A name of one character or none counts as not given: both "x" and "" end up as "debug.log".
    const char* logName;
    // Argument 0 up to and including its last '/' or '\', followed by the log name. A separator at
    // index 0 does not count, so "/setup.exe" leaves just "debug.log" and not a file in the root.
    const char* path;
};

class LogPath : public testing::TestWithParam<PathCase> {
  protected:
    // The command line and the log path are state of the library, not of the fixture, so they are
    // put back before another test reads them.
    void TearDown() override { resetCore(); }
};

TEST_P(LogPath, DirectoryOfArgumentZeroAndLogName) {
    useCommandLine(GetParam().commandLine);
    // With flags 0 the path is still worked out but no file is created, so the directories in the
    // table need not exist.
    debugOpen(GetParam().logName, 0);
    EXPECT_STREQ(debugLogPath(), GetParam().path) << GetParam().commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogPath,
    testing::Values(
        PathCase{"C:\\Games\\Setup\\setup.exe -debug", "debug.log", "C:\\Games\\Setup\\debug.log"},
        PathCase{"\"C:\\Program Files\\My App\\setup.exe\" -debug", "debug.log",
                 "C:\\Program Files\\My App\\debug.log"},
        PathCase{"/opt/kit/setup", "debug.log", "/opt/kit/debug.log"},
        PathCase{"a/b\\setup.exe", "debug.log", "a/b\\debug.log"},       // the last of either
        PathCase{"setup", "debug.log", "debug.log"},                    // bare name
        PathCase{"setup.exe", "other.log", "other.log"},
        PathCase{"/setup.exe", "debug.log", "debug.log"},               // separator at 0 only
        PathCase{"\\setup.exe", "debug.log", "debug.log"},
        PathCase{"C:\\x\\setup.exe", "x", "C:\\x\\debug.log"},          // one-character name
        PathCase{"C:\\x\\setup.exe", "", "C:\\x\\debug.log"},
        PathCase{"C:\\x\\setup.exe", "trace.txt", "C:\\x\\trace.txt"},
        PathCase{"\"\" -debug", "debug.log", "debug.log"},              // empty argument 0
        PathCase{"\t  C:\\x\\setup.exe", "debug.log", "C:\\x\\debug.log"}));

TEST(LogPathCapacity, LongArgumentZeroIsCutToFit) {
    // A directory that fills the path: the log name is cut, nothing overflows.
    std::string directory(kDebugPathSize - 4, 'd');
    // The directory and its '/' take kDebugPathSize - 3 characters. With one byte kept for the
    // NUL, two are left for the name, hence "de".
    useCommandLine(directory + "/setup.exe");
    debugOpen("debug.log", 0);
    EXPECT_EQ(stringLength(debugLogPath()), kDebugPathSize - 1);
    EXPECT_EQ(std::string(debugLogPath()), directory + "/de");

    // Argument 0 itself longer than the path: cut, then its directory taken.
    std::string longName = "C:\\" + std::string(3 * kDebugPathSize, 'n') + "\\setup.exe";
    // The cut falls among the 'n's, before the second separator, so the last separator left is the
    // one at index 2 and the directory becomes "C:\".
    useCommandLine(longName);
    debugOpen("debug.log", 0);
    EXPECT_STREQ(debugLogPath(), "C:\\debug.log");
    resetCore();
}

TEST(LogOpenDeath, NoArgumentZeroIsFatal) {
    // An empty line and lines of nothing but blanks; carriage return and line feed must count as
    // blanks here too.
    for (const char* line : {"", "   ", " \t \r\n"}) {
        SCOPED_TRACE(std::string("command line '") + line + "'");
        // The block runs in a child process, so the bad command line and the exit never reach this
        // one. The ".*" stands for the line number in core.cpp, which may change with any edit
        // there.
        EXPECT_EXIT(
            {
                useCommandLine(line);
                debugOpen("debug.log", 0);
            },
            testing::ExitedWithCode(1),
            boxed("ABORT: No starting path was specified on commandline!\n       (core.cpp/") + ".*" +
                exactly(")\n"));
    }
}

TEST(ProcessCommandLine, SystemLineNamesThisProgram) {
    // Null drops the line set by a test and goes back to the one the system gave this process.
    setProcessCommandLine(nullptr);
    char first[1024];
    ASSERT_EQ(argumentGet(processCommandLine(), 0, first), 1) << processCommandLine();
    const char* found = nullptr;
    // Compared without letter case and as a part of the path, so the folder and an ".exe" ending
    // do not matter.
    EXPECT_EQ(stringFindNoCase(first, "core_test", &found), 1) << first;
    resetCore();
}

#ifndef _WIN32
// The program started again by the test below prints its command line as
// the library rebuilds it from /proc/self/cmdline, before any test runs.
const bool commandLineChild = [] {
    // This initializer runs before main in every start of the test program. Without the variable
    // it does nothing, and the tests run as usual.
    if (std::getenv("KESTREL_PRINT_COMMAND_LINE") == nullptr) return false;
    std::fputs(processCommandLine(), stdout);
    // _Exit need not flush stdio buffers, and stdout into a pipe is buffered, so without this the
    // parent could read nothing.
    std::fflush(stdout);
    std::_Exit(0);
}();

// Starts this same executable again with a made-up argv and reads back through a pipe what it
// prints. The environment variable makes the new process print its command line and leave before
// gtest starts.
TEST(ProcessCommandLine, ArgumentsWithBlanksAreQuoted) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Descriptor 1 survives execv, so the new program's stdout is the pipe.
        dup2(out[1], 1);
        close(out[0]);
        setenv("KESTREL_PRINT_COMMAND_LINE", "1", 1);
        // Argument 0 need not match the file that is run: execv takes the program from
        // /proc/self/exe and passes these strings on untouched.
        const char* argv[] = {"/opt/My Kit/ffspack", "plain", "has blank", "", "tab\there", nullptr};
        execv("/proc/self/exe", const_cast<char**>(argv));
        // Reached only when execv fails. _exit keeps the forked copy from running on through the
        // remaining tests, and 127 fails the status check below.
        _exit(127);
    }
    // The parent's own write end must be closed, or read would never report the end of the data
    // and the loop below would hang.
    close(out[1]);
    std::string line;
    char chunk[256];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) line.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Waited for only after the pipe is drained, so a child blocked on a full pipe cannot deadlock
    // with its parent. Status 0 means a normal exit with code 0.
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    // Arguments holding a blank or a tab, and the empty one, get quotes; "plain" stays bare.
    // Without the quotes the empty argument would vanish when the line is split again.
    EXPECT_EQ(line, "\"/opt/My Kit/ffspack\" plain \"has blank\" \"\" \"tab\there\"");
    char first[64];
    EXPECT_EQ(argumentGet(line.c_str(), 0, first), 1);
    EXPECT_STREQ(first, "/opt/My Kit/ffspack");
}
#endif

// ---- The log file --------------------------------------------------------

class LogFile : public testing::Test {
  protected:
    void SetUp() override { folder = testFolder(); }
    void TearDown() override { resetCore(); }
    // The path is quoted because the test folder may hold blanks. Only the switches go to
    // debugSwitches: it finds them anywhere in a text, so a folder name containing "-debug" would
    // otherwise turn the log on.
    void open(const std::string& switches) {
        useCommandLine("\"" + folder + "setup.exe\" " + switches);
        debugOpen("debug.log", debugSwitches(switches.c_str()));
    }
    std::string log() const { return readFile(folder + "debug.log"); }
    std::string folder;
};

TEST_F(LogFile, NoSwitchesWritesNothing) {
    open("");
    EXPECT_EQ(debugFlags(), 0);
    debugPrint("a line\n");
    debugBanner("Title");
    memoryInit(kMemoryMaximum, 0);
    void* p = MEMORY_ALLOC(10);
    // Removed while the block is still allocated, on purpose, so that there is a leak to report.
    memoryRemove();  // even the leak line goes nowhere
    MEMORY_FREE(&p, 10);
    EXPECT_FALSE(fileExists(folder + "debug.log"));
}

TEST_F(LogFile, DebugEmptiesTheFileAndStartsWithTheVersion) {
    writeFile(folder + "debug.log", "old contents\n");
    open("-debug");
    EXPECT_EQ(debugFlags(), DEBUG_FILE | DEBUG_VERBOSE);
    debugPrint("%s Version %s (%s)\n", "Install", "1.27", "Release");
    debugPrint("no newline, ");
    debugPrint("then %d\n", 42);
    // The version line comes from debugOpen itself. The two later prints share one line, since
    // debugPrint adds no newline of its own.
    EXPECT_EQ(log(), textMode("Kestrel v0.31\nInstall Version 1.27 (Release)\nno newline, then 42\n"));
#ifdef _WIN32
    EXPECT_NE(log().find("\r\n"), std::string::npos);
#else
    EXPECT_EQ(log().find('\r'), std::string::npos);
#endif
}

TEST_F(LogFile, FormatsAsC99) {
    open("-debug");
    debugPrint("%zu|%lld|%5.2f|%-3s|%x\n", static_cast<size_t>(7), 1234567890123LL, 3.14159, "ab", 255u);
    EXPECT_EQ(log(), textMode("Kestrel v0.31\n7|1234567890123| 3.14|ab |ff\n"));
}

TEST_F(LogFile, AppendKeepsEarlierContents) {
    writeFile(folder + "debug.log", textMode("earlier run\n"));
    open("-append -debug");
    debugPrint("this run\n");
    EXPECT_EQ(log(), textMode("earlier run\nKestrel v0.31\nthis run\n"));
}

// The log stays open between lines; what another program appends to the
// same file meanwhile is kept, the next line following it.
TEST_F(LogFile, LinesFollowWhatAnotherProgramAppended) {
    open("-debug");
    debugPrint("first\n");
    {
        // Opened in binary mode, so "other\n" keeps its bare newline on every platform; that is
        // why the expected text leaves it outside textMode.
        std::FILE* other = std::fopen((folder + "debug.log").c_str(), "ab");
        ASSERT_NE(other, nullptr);
        std::fputs("other\n", other);
        std::fclose(other);
    }
    debugPrint("second\n");
    EXPECT_EQ(log(), textMode("Kestrel v0.31\nfirst\n") + "other\n" + textMode("second\n"));
}

TEST_F(LogFile, AppendAloneFormatsButWritesNowhere) {
    writeFile(folder + "debug.log", "kept\n");
    open("-append");
    EXPECT_EQ(debugFlags(), DEBUG_APPEND);
    // The result is 1 although the text goes nowhere: it does not tell whether anything was
    // written.
    EXPECT_EQ(debugPrint("%s\n", "dropped"), 1);
    EXPECT_EQ(log(), "kept\n");
}

TEST_F(LogFile, BareProgramNameLogsInTheCurrentDirectory) {
    // The current directory belongs to the whole process. It is put back before the check, so
    // later tests, and a relative folder path, still work.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    useCommandLine("setup -debug");
    debugOpen("debug.log", DEBUG_FILE | DEBUG_VERBOSE);
    debugPrint("here\n");
    std::filesystem::current_path(previous);
    EXPECT_EQ(log(), textMode("Kestrel v0.31\nhere\n"));
}

TEST_F(LogFile, LoggingOutlivesTheClosedLock) {
    open("-debug");
    debugClose();
    debugPrint("Successful Exit...\n");
    EXPECT_EQ(log(), textMode("Kestrel v0.31\nSuccessful Exit...\n"));
}

TEST_F(LogFile, UnwritableLogIsSilent) {
    useCommandLine("\"" + folder + "missing/setup.exe\" -debug");
    debugOpen("debug.log", DEBUG_FILE | DEBUG_VERBOSE);
    // A log that cannot be opened is no error for the caller, and the missing folder is not
    // created for it.
    EXPECT_EQ(debugPrint("dropped\n"), 1);
    EXPECT_FALSE(fileExists(folder + "missing"));
}

TEST_F(LogFile, ExactlyTheLineBufferIsLogged) {
    open("-debug");
    // 4095 characters and the newline make 4096, the longest text accepted.
    const std::string line(kDebugLineSize - 1, 'x');
    debugPrint("%s\n", line.c_str());
    EXPECT_EQ(log(), textMode("Kestrel v0.31\n" + line + "\n"));
}

TEST_F(LogFile, OneCharacterMoreIsFatalAfterTheFirst4096) {
    open("-debug");
    // 4096 characters and the newline make 4097. The cut drops that newline, so both newlines
    // before "ABORT" in the log belong to the report. No location was recorded, hence "Unknown"
    // and 0.
    const std::string line(kDebugLineSize, 'x');
    EXPECT_REPORT(debugPrint("%s\n", line.c_str()), "ABORT: Last string too large (4097 > 4096)\n" +
                                                          locationLine("Unknown", 0));
    // The child wrote the bounded text, then the report, to the same file.
    EXPECT_EQ(log(), textMode("Kestrel v0.31\n" + line + "\n\nABORT: Last string too large (4097 > 4096)\n" +
                              locationLine("Unknown", 0)));
}

TEST_F(LogFile, AppendAloneStillMeasuresTheLength) {
    open("-append");
    // Reported as 8192, so the length is that of the full text, not of the part that fits the
    // buffer, and it is checked even with no sink open.
    const std::string line(2 * kDebugLineSize, 'y');
    EXPECT_REPORT(debugPrint("%s", line.c_str()), "ABORT: Last string too large (8192 > 4096)\n" +
                                                      locationLine("Unknown", 0));
}

// ---- Banners -------------------------------------------------------------

struct BannerCase {
    const char* title;
    // The rule is 79 characters and a newline; a titled banner has one more newline in front. For
    // "Memory Init": 5 for "====[", 11 for the title, 1 for "]" and 62 '=' make 79.
    std::string text;
};

class Banner : public LogFile, public testing::WithParamInterface<BannerCase> {};

TEST_P(Banner, WidthAndText) {
    open("-debug");
    // Taken after opening, so the version line is left out of the comparison.
    const std::string before = log();
    debugBanner(GetParam().title);
    EXPECT_EQ(log().substr(before.size()), textMode(GetParam().text));
}

// Must outlive the tests, since BannerCase keeps only the pointer. Of its 100 characters 74 fit
// after "====[" (79 - 5), so the closing bracket is lost as well.
const std::string kLongTitle(100, 't');

INSTANTIATE_TEST_SUITE_P(
    Table, Banner,
    testing::Values(
        BannerCase{nullptr, std::string(79, '=') + "\n"},  // 80 bytes
        BannerCase{"Memory Init", "\n====[Memory Init]" + std::string(62, '=') + "\n"},
        BannerCase{"", "\n====[]" + std::string(73, '=') + "\n"},
        // 73 characters fill the rule exactly; longer titles are cut at 80.
        BannerCase{"0123456789012345678901234567890123456789012345678901234567890123456789012",
                   "\n====[0123456789012345678901234567890123456789012345678901234567890123456789012]\n"},
        BannerCase{kLongTitle.c_str(), "\n====[" + std::string(74, 't') + "\n"}));

TEST_F(LogFile, BannersAreOffWithoutFlags) {
    writeFile(folder + "debug.log", "");
    open("");
    debugBanner(nullptr);
    debugBanner("Memory Init");
    EXPECT_EQ(log(), "");
}

// ---- The console ---------------------------------------------------------

#ifndef _WIN32
// On Windows the console is a window of its own; here it is standard output.
TEST_F(LogFile, WindowWritesToTheConsoleOnly) {
    // Capturing starts before the log is opened, so a version line sent to the console would be
    // caught here.
    testing::internal::CaptureStdout();
    open("-window");
    debugPrint("line %d\n", 1);
    debugBanner(nullptr);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(debugFlags(), DEBUG_CONSOLE);
    EXPECT_EQ(console, "line 1\n" + std::string(79, '=') + "\n");  // no version line
    EXPECT_FALSE(fileExists(folder + "debug.log"));
}
#else
TEST_F(LogFile, WindowCreatesNoLogFile) {
    open("-window");
    EXPECT_EQ(debugFlags(), DEBUG_CONSOLE);
    EXPECT_EQ(debugPrint("console line\n"), 1);
    EXPECT_FALSE(fileExists(folder + "debug.log"));
}
#endif

// ---- Reports -------------------------------------------------------------

class Report : public testing::Test {
  protected:
    void SetUp() override { resetCore(); }
    void TearDown() override { resetCore(); }
};

TEST_F(Report, FatalErrorShowsPrefixMessageAndLocation) {
    // The location is recorded first, in the same expression, because the report reads it from
    // shared state and not from its arguments.
    EXPECT_REPORT((setLocation("winmain.cpp", 236), fatalError("Couldn't init install\n")),
                  "ABORT: Couldn't init install\n       (winmain.cpp/236)\n");
    EXPECT_REPORT((setLocation("f.cpp", 7), fatalError("%s %d\n", "formatted", -3)),
                  "ABORT: formatted -3\n" + locationLine("f.cpp", 7));
}

#ifndef _WIN32
// The system's box (never shown on Windows by a test): on POSIX the caption
// and the text on stderr.
TEST_F(Report, DefaultBoxWritesToStandardError) {
    EXPECT_EXIT(
        {
            setReportBox(nullptr);
            setLocation("d.cpp", 4);
            fatalError("default\n");
        },
        testing::ExitedWithCode(1), "^" + exactly("Internal error...\nABORT: default\n" + locationLine("d.cpp", 4)));
}
#endif

TEST_F(Report, MacroRecordsTheCallersFileAndLine) {
    // Must stay directly above the macro: the + 1 is the distance to the line that the macro
    // records.
    const int line = __LINE__ + 1;
    EXPECT_REPORT(FATAL_ERROR("here\n"), "ABORT: here\n" + locationLine("core_log_test.cpp", line));
}

TEST_F(Report, NullPointerIsAnAssertion) {
    EXPECT_REPORT((setLocation("ffs.cpp", 12), checkPointer(nullptr)),
                  "ASSERT:Pointer is NULL...\n       (ffs.cpp/12)\n");
}

TEST_F(Report, FailedAssertion) {
    EXPECT_REPORT((setLocation("x.cpp", 3), assertTrue(0, "count %d\n", 5)), "ASSERT:count 5\n" + locationLine("x.cpp", 3));
}

TEST_F(Report, PassingChecksReleaseTheLock) {
    int value = 0;
    // The macro records the location and then checks. A check that passes has to release the lock
    // itself, as no report follows to end the program.
    EXPECT_EQ(CHECK_POINTER(&value), 1);
    EXPECT_TRUE(lockFreeForOtherThread());
    EXPECT_EQ((setLocation("x.cpp", 1), assertTrue(1, "never\n")), 1);
    EXPECT_TRUE(lockFreeForOtherThread());
}

TEST_F(Report, PlainLocationDoesNotTakeTheLock) {
    setLocationPlain("plain.cpp", 9);
    EXPECT_TRUE(lockFreeForOtherThread());
    EXPECT_REPORT(fatalError("plain\n"), "ABORT: plain\n" + locationLine("plain.cpp", 9));
}

TEST_F(Report, IsWrittenToTheLogWithItsLeadingNewlines) {
    const std::string folder = testFolder();
    resetCore("\"" + folder + "setup.exe\" -debug", DEBUG_FILE | DEBUG_VERBOSE);
    const std::string before = readFile(folder + "debug.log");
    EXPECT_REPORT((setLocation("a.cpp", 1), fatalError("gone\n")), "ABORT: gone\n" + locationLine("a.cpp", 1));
    // The log gets two newlines in front to set the report apart; the box text compared above
    // starts at "ABORT".
    EXPECT_EQ(readFile(folder + "debug.log").substr(before.size()),
              textMode("\n\nABORT: gone\n" + locationLine("a.cpp", 1)));
}

TEST_F(Report, TooLargeReportIsCutThenReportedAgain) {
    // 2 + 7 + 4090 + the location line (19) = 4118 characters.
    const std::string message(4090, 'm');
    // The first report keeps 4096 characters: 2 newlines, "ABORT: " and 4087 of the 'm's. The last
    // three and the location line are lost, and the length check then raises a second report with
    // its own box.
    const std::string composed = "\n\nABORT: " + message + locationLine("big.cpp", 1);
    ASSERT_EQ(composed.size(), 4118u);
    EXPECT_REPORT((setLocation("big.cpp", 1), fatalError("%s", message.c_str())),
                  composed.substr(2, kDebugLineSize - 2) + "BOX Internal error...\n" +
                      "ABORT: Last string too large (4118 > 4096)\n" + locationLine("Unknown", 0));
}

// ---- The lock ------------------------------------------------------------

class Lock : public testing::Test {
  protected:
    void SetUp() override { resetCore(); }
    void TearDown() override { resetCore(); }
};

TEST_F(Lock, IsRecursiveAndCountsItsTakes) {
    debugLock();
    debugLock();  // the owner takes it again without waiting
    debugUnlock();
    // The probe has to run in another thread, because the owner could take a recursive lock again
    // at any time.
    EXPECT_FALSE(lockFreeForOtherThread(200));  // one take still held
    debugUnlock();
    // The waiting probe thread gets the lock now and releases it.
    EXPECT_TRUE(lockFreeForOtherThread());
}

TEST_F(Lock, ClosedLockDoesNothing) {
    debugClose();
    debugLock();
    // Taking a closed lock must not hold it, or threads still logging during shutdown could block
    // each other.
    EXPECT_TRUE(lockFreeForOtherThread());
    debugUnlock();
    debugUnlock();  // releases without a take are harmless
    EXPECT_EQ(debugPrint("after close\n"), 1);
}

TEST_F(Lock, ClosingWhileHeldFreesIt) {
    debugLock();
    // Closed with one take outstanding and no matching unlock: the other thread must not be left
    // waiting for it.
    debugClose();
    EXPECT_TRUE(lockFreeForOtherThread());
}

}  // namespace
