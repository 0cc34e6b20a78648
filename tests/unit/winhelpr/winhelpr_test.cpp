// The Windows helpers under Wine. Catches: a destination macro mapped to
// the wrong directory, its two characters not dropped, a "$" alone reading
// past the name, an expansion written beyond the caller's buffer or handed
// on cut; a directory without its one trailing backslash or with a doubled
// one, or with forward slashes; the program's directory taken from the
// wrong place; a file not truncated, its directories not made, or a failed
// create reported as success; centring off by one or moving a window that
// does not fit; a message pump that swallows WM_CLOSE or WM_QUIT or
// dispatches what lies behind them; progress positions rounded instead of
// truncated or not held to 0..1000; item texts overrunning their buffers;
// a folder browser that ignores its root, title or selection, loses the
// trailing backslash, or changes the path on cancel.
//
// Windows are real, on the virtual display; every folder browser a test
// opens is answered by a helper thread within a bounded wait.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "winhelpr/winhelpr.h"
#include "support/log-capture.h"
#include "support/windows-state.h"

namespace {

// ---- Helpers -------------------------------------------------------------

std::string withBackslash(std::string s) {
    // The system gives "C:\windows" without a trailing backslash but a drive root as "C:\", so the
    // backslash is added only where it is absent. An empty string becomes a single "\".
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}
std::string systemWindowsDir() {
    char b[MAX_PATH];
    // The string is built from the returned length, not up to the zero. A failed call returns 0
    // and so leaves just "\".
    return withBackslash(std::string(b, GetWindowsDirectoryA(b, sizeof b)));
}
std::string systemSystemDir() {
    char b[MAX_PATH];
    return withBackslash(std::string(b, GetSystemDirectoryA(b, sizeof b)));
}
std::string systemTempDir() {
    char b[MAX_PATH];
    // GetTempPathA takes the size before the buffer, unlike GetWindowsDirectoryA above. It looks
    // at the environment on each call, so a test that changes TMP through Environment changes this
    // answer too.
    return withBackslash(std::string(b, GetTempPathA(sizeof b, b)));
}
std::string systemCurrentDir() {
    char b[MAX_PATH];
    return withBackslash(std::string(b, GetCurrentDirectoryA(sizeof b, b)));
}
std::string moduleDir() {
    char b[MAX_PATH];
    std::string s(b, GetModuleFileNameA(nullptr, b, sizeof b));
    // Cutting one past the last backslash keeps it in the result. Without a backslash, rfind gives
    // npos, npos + 1 wraps to 0 and the result is empty.
    return s.substr(0, s.rfind('\\') + 1);
}

bool isDirectory(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit among them, so it must be
    // ruled out first or a missing path would count as a directory.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Empties the folder depth first, because RemoveDirectoryA takes only an empty one. Failures are
// ignored, so a path that does not exist is simply left alone; TaggedFolder relies on that when it
// clears its name before creating it. DeleteFileA refuses a read-only file, so a test that sets
// that attribute has to clear it again.
void removeTree(const std::string& path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            // In a do-while, continue goes to the condition, so FindNextFileA still moves on.
            // Without this skip the recursion would enter the folder itself and its parent.
            if (name == "." || name == "..") continue;
            std::string child = path + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(find, &data));
        // Closed before the folder is removed, since an open search handle keeps the folder in
        // use.
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
}

// A fresh folder below the temporary directory (or below base), removed
// afterwards.
// A folder named by a tag, below the temporary directory or a base of the
// test's choosing; removed with everything in it when the object goes.
class TaggedFolder {
public:
    explicit TaggedFolder(const std::string& tag, const std::string& base = systemTempDir()) {
        // The base must end in a backslash, as systemTempDir() does. The process id keeps runs at
        // the same time apart, and the tag keeps the tests of one run apart. The full path is
        // stored, so a later change of TMP does not alter what the destructor removes.
        path_ = base + "kestrel-winhelpr-" + std::to_string(GetCurrentProcessId()) + "-" + tag;
        removeTree(path_);
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~TaggedFolder() { removeTree(path_); }
    const std::string& path() const { return path_; }  // no trailing backslash

private:
    std::string path_;
};

// Sets the process's command line for one test; the text stays alive here
// for as long as the library may read it.
class CommandLine {
public:
    // The pointer handed over is into the member, not the parameter, which may be gone after the
    // constructor.
    explicit CommandLine(const std::string& line) : line_(line) { setProcessCommandLine(line_.c_str()); }
    // The destructor's body runs before line_ is destroyed, so the pointer is replaced while its
    // text still exists.
    ~CommandLine() { setProcessCommandLine(nullptr); }

private:
    std::string line_;
};

// Sets an environment variable for one test.
class Environment {
public:
    Environment(const char* name, const std::string& value) : name_(name) {
        char b[4096];
        DWORD n = GetEnvironmentVariableA(name, b, sizeof b);
        // On success n is the length without the zero; 0 means missing or empty, and a value of at
        // least the buffer's size means that it did not fit. Only a non-empty value that fits is
        // kept for restoring.
        had_ = n > 0 && n < sizeof b;
        if (had_) old_.assign(b, n);
        SetEnvironmentVariableA(name, value.c_str());
    }
    // A null value deletes the variable. Objects in one scope are undone in reverse order, so TEMP
    // is restored before TMP where a test sets both.
    ~Environment() { SetEnvironmentVariableA(name_, had_ ? old_.c_str() : nullptr); }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Held as a char because 0xAB is negative where char is signed: a buffer byte compared with the
// plain int 0xAB would then be unequal even when untouched.
constexpr char kSentinel = static_cast<char>(0xAB);

// A buffer of `capacity` bytes followed by guard bytes that must stay.
struct GuardedBuffer {
    // The whole buffer starts as sentinels, not zeros, so text() ends properly only if the tested
    // function wrote a terminating zero itself. With a capacity of 64, bytes 0 to 63 belong to the
    // function and bytes 64 to 95 are the guard.
    explicit GuardedBuffer(size_t capacity) : capacity(capacity), bytes(capacity + 32, kSentinel) {}
    char* data() { return bytes.data(); }
    std::string text() const { return std::string(bytes.data()); }
    bool guardIntact() const {
        for (size_t i = capacity; i < bytes.size(); ++i)
            if (bytes[i] != kSentinel) return false;
        return true;
    }
    size_t capacity;
    std::vector<char> bytes;
};

// ---- Destination macros --------------------------------------------------

const char kInstallPath[] = "C:\\Program Files\\Kestrel Demo\\";

// The expected output is directory() followed by rest. The directory is a function, so it is asked
// for when the case is checked, with the test's command line and environment in force.
struct ExpandCase {
    const char* name;
    std::string (*directory)();  // the expected directory
    const char* rest;            // the expected rest of the name
};

std::string installDir() { return kInstallPath; }
// The first three characters of "C:\windows\system32\" are "C:\", so the expected drive follows
// the system directory and is not fixed to C.
std::string programFilesDir() { return systemSystemDir().substr(0, 3) + "Program Files\\"; }
// Must match the directory of the command line set in MacrosAndPlainNames, from which the "$3"
// case is answered.
std::string programDir() { return "D:\\Media\\Setup Disk\\"; }

TEST(ExpandDestination, MacrosAndPlainNames) {
    CommandLine line("\"D:\\Media\\Setup Disk\\setup.exe\" -debug");
    // "$1win.ini" loses its first two characters and becomes the Windows directory plus "win.ini".
    // An unknown character behind the "$" is dropped in the same way but leads to the installation
    // path, so "$9x.txt" gives "x.txt" there. A "$" that is not the first character is plain text,
    // as in "a$1b".
    const ExpandCase cases[] = {
        {"readme.txt", installDir, "readme.txt"},
        {"bin\\tool.exe", installDir, "bin\\tool.exe"},
        {"", installDir, ""},
        {"$0Kestrel\\app.exe", programFilesDir, "Kestrel\\app.exe"},
        {"$1win.ini", systemWindowsDir, "win.ini"},
        {"$2comp.dll", systemSystemDir, "comp.dll"},
        {"$3setup.dat", programDir, "setup.dat"},
        {"$4font.ttf", systemTempDir, "font.ttf"},
        {"$5here.txt", systemCurrentDir, "here.txt"},
        {"$0", programFilesDir, ""},
        {"$9x.txt", installDir, "x.txt"},
        {"$$x.txt", installDir, "x.txt"},
        {"$a", installDir, ""},
        {"$", installDir, ""},
        {"a$1b", installDir, "a$1b"},
    };
    for (const ExpandCase& c : cases) {
        char output[kDestinationSize];
        // Refilled for each case, so that a zero left by the previous result cannot end a string
        // that this call failed to terminate.
        memset(output, kSentinel, sizeof output);
        ASSERT_EQ(expandDestination(kInstallPath, c.name, output), 1) << c.name;
        EXPECT_EQ(std::string(output), c.directory() + c.rest) << c.name;
    }
}

TEST(ExpandDestination, ProgramFilesIsOnTheSystemDrive) {
    char output[kDestinationSize];
    ASSERT_EQ(expandDestination(kInstallPath, "$0", output), 1);
    std::string system = systemSystemDir();
    ASSERT_GT(system.size(), 3u);
    EXPECT_EQ(std::string(output, 3), system.substr(0, 3));
    // A colon here shows that the result starts with a drive letter and not with a network share.
    EXPECT_EQ(output[1], ':');
    EXPECT_STREQ(output + 3, "Program Files\\");
}

// Results of exactly capacity - 1 characters fit; one more fails, empty,
// with nothing written past the capacity.
TEST(ExpandDestination, ResultsLongerThanTheBufferFailCleanly) {
    // That is 3 + 40 + 1 characters. With a name of 19 the result has 63 and fills a buffer of 64
    // with its zero; with 20 it needs 65 and fails.
    const std::string install = "C:\\" + std::string(40, 'i') + "\\";  // 44 characters
    struct Case {
        const char* install;
        std::string name;
        size_t capacity;
        int result;
    };
    // The "$9" cases use the same lengths as the plain ones and expect the same answers, which
    // shows that the two dropped characters do not count towards the capacity. For a bare macro
    // the limit is the directory's length plus one. A capacity of 1 holds just the zero, so it
    // succeeds only when path and name are both empty.
    const Case cases[] = {
        {install.c_str(), std::string(19, 'n'), 64, 1},
        {install.c_str(), std::string(20, 'n'), 64, 0},
        {install.c_str(), "", 45, 1},
        {install.c_str(), "", 44, 0},
        {install.c_str(), "$9" + std::string(19, 'n'), 64, 1},
        {install.c_str(), "$9" + std::string(20, 'n'), 64, 0},
        {install.c_str(), "x", 1, 0},
        {"", "x", 1, 0},
        {"", "", 1, 1},
        {install.c_str(), "$1", systemWindowsDir().size(), 0},
        {install.c_str(), "$1", systemWindowsDir().size() + 1, 1},
        {install.c_str(), "$1a", systemWindowsDir().size() + 1, 0},
        {install.c_str(), "$0", programFilesDir().size(), 0},
        {install.c_str(), "$0", programFilesDir().size() + 1, 1},
        {install.c_str(), "$2" + std::string(400, 'n'), kDestinationSize, 0},
        {install.c_str(), "$4" + std::string(400, 'n'), kDestinationSize, 0},
    };
    for (const Case& c : cases) {
        GuardedBuffer output(c.capacity);
        EXPECT_EQ(expandDestination(c.install, c.name.c_str(), output.data(), c.capacity), c.result)
            << c.name << " in " << c.capacity;
        EXPECT_TRUE(output.guardIntact()) << c.name << " in " << c.capacity;
        // A failure must leave an empty string and not the part that would have fitted, since a
        // cut path could name a different file.
        if (c.result == 0) {
            EXPECT_EQ(output.text(), "") << c.name;
        }
    }
    // No room at all: nothing is written.
    char none = kSentinel;
    // With a capacity of 0 even a terminating zero would be an overrun, so here a failure cannot
    // leave an empty string and the byte must stay as it was.
    EXPECT_EQ(expandDestination(kInstallPath, "x", &none, 0), 0);
    EXPECT_EQ(none, kSentinel);
}

TEST(ExpandDestination, MacroDirectoryTooLongForTheBufferFails) {
    // The temporary directory comes from TMP; one longer than the buffer.
    std::string longTemp = "C:\\" + std::string(330, 't');
    // GetTempPathA asks for TMP first and for TEMP only when TMP is not set. With both set alike,
    // the answer is the long path whichever is used.
    Environment tmp("TMP", longTemp);
    Environment temp("TEMP", longTemp);
    GuardedBuffer output(kDestinationSize);
    EXPECT_EQ(expandDestination(kInstallPath, "$4a.ttf", output.data(), output.capacity), 0);
    EXPECT_EQ(output.text(), "");
    EXPECT_TRUE(output.guardIntact());
}

// ---- Directory helpers ---------------------------------------------------

struct DirectoryHelper {
    const char* name;
    int (*helper)(char*, size_t);
    std::string (*expected)();
};
const DirectoryHelper kDirectoryHelpers[] = {
    {"getWindowsDir", getWindowsDir, systemWindowsDir},
    {"getSystemDir", getSystemDir, systemSystemDir},
    {"getTempDir", getTempDir, systemTempDir},
    {"getCurrentDir", getCurrentDir, systemCurrentDir},
    {"getProgramFilesDir", getProgramFilesDir, programFilesDir},
};

TEST(DirectoryHelpers, SystemAnswerWithOneTrailingBackslash) {
    for (const DirectoryHelper& d : kDirectoryHelpers) {
        char buffer[kDestinationSize];
        ASSERT_EQ(d.helper(buffer, sizeof buffer), 1) << d.name;
        std::string s = buffer;
        EXPECT_EQ(s, d.expected()) << d.name;
        ASSERT_GE(s.size(), 2u) << d.name;
        EXPECT_EQ(s.back(), '\\') << d.name;
        // Looks at the character before the last one: a helper that adds its backslash without
        // checking for an existing one would show up here.
        EXPECT_NE(s[s.size() - 2], '\\') << d.name;
        EXPECT_EQ(s.find('/'), std::string::npos) << d.name;
    }
}

TEST(DirectoryHelpers, TooSmallBuffersFailEmptyWithoutOverrun) {
    for (const DirectoryHelper& d : kDirectoryHelpers) {
        size_t needed = d.expected().size() + 1;
        // needed counts the terminating zero. For "C:\windows\" with its 11 characters it is 12,
        // so 10 and 11 must fail and 12 must succeed. The size_t{} braces give the list's elements
        // one type, which the loop needs to deduce it.
        for (size_t capacity : {size_t{1}, size_t{3}, needed - 2, needed - 1}) {
            GuardedBuffer buffer(capacity);
            EXPECT_EQ(d.helper(buffer.data(), capacity), 0) << d.name << " in " << capacity;
            EXPECT_EQ(buffer.text(), "") << d.name << " in " << capacity;
            EXPECT_TRUE(buffer.guardIntact()) << d.name << " in " << capacity;
        }
        GuardedBuffer exact(needed);
        EXPECT_EQ(d.helper(exact.data(), needed), 1) << d.name;
        EXPECT_EQ(exact.text(), d.expected()) << d.name;
        EXPECT_TRUE(exact.guardIntact()) << d.name;
    }
}

TEST(DirectoryHelpers, CurrentDirectoryAtADriveRootKeepsOneBackslash) {
    // At a drive root the system's own answer already ends in a backslash, which is the one case
    // where adding another would double it. The current directory belongs to the whole process, so
    // it is put back at the end; the checks in between are EXPECTs, which do not leave the test
    // before that.
    std::string previous = systemCurrentDir();
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    char buffer[kDestinationSize];
    EXPECT_EQ(getCurrentDir(buffer), 1);
    EXPECT_STREQ(buffer, "C:\\");
    SetCurrentDirectoryA(previous.c_str());
}

TEST(DirectoryHelpers, TemporaryDirectoryWithForwardSlashesComesBackWithBackslashes) {
    // Made before the variables change, so it lies in the real temporary directory. It is also
    // destroyed after them, when they are back to their old values.
    TaggedFolder folder("slashes");
    std::string forward = folder.path();
    for (char& c : forward)
        if (c == '\\') c = '/';
    Environment tmp("TMP", forward);
    Environment temp("TEMP", forward);
    char buffer[kDestinationSize];
    ASSERT_EQ(getTempDir(buffer), 1);
    EXPECT_EQ(std::string(buffer), folder.path() + "\\");
}

TEST(ToBackslashes, EverySlashInPlace) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Slashes are replaced one for one and not merged: the leading "//" of a share must stay two
    // characters, or the path would no longer name a server.
    const Case cases[] = {{"", ""}, {"/", "\\"}, {"C:/a/b/", "C:\\a\\b\\"}, {"a\\b/c", "a\\b\\c"},
                          {"//server/share", "\\\\server\\share"}};
    for (const Case& c : cases) {
        char buffer[64];
        // The conversion works in place, so each literal is copied into a writable buffer first.
        strcpy(buffer, c.in);
        EXPECT_EQ(toBackslashes(buffer), 1);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

TEST(GetProgramDir, DirectoryOfArgumentZero) {
    struct Case {
        std::string line;
        std::string directory;
    };
    // The directory is what stands up to and including the last backslash of argument 0, after
    // quotes are taken off and slashes turned. A quoted argument that ends in a backslash is
    // therefore returned whole, and "sub\" stays relative. "D:setup.exe" has a drive but no
    // backslash and so counts as having no directory.
    const Case cases[] = {
        {"\"C:\\Program Files\\App\\setup.exe\" -debug", "C:\\Program Files\\App\\"},
        {"C:\\setup.exe", "C:\\"},
        {"C:/tools/kit/setup.exe -window", "C:\\tools\\kit\\"},
        {"\\\\server\\share\\setup.exe", "\\\\server\\share\\"},
        {"sub\\setup.exe", "sub\\"},
        {"\"D:\\Dir With Space\\\" x", "D:\\Dir With Space\\"},
        // No backslash in argument 0: the running program's own directory.
        {"setup.exe -debug", moduleDir()},
        {"D:setup.exe", moduleDir()},
        {"\"\"", moduleDir()},
        {"", moduleDir()},
        // Longer than any path the system opens: not cut, the program's own.
        {"C:\\" + std::string(1100, 'x') + "\\setup.exe", moduleDir()},
    };
    for (const Case& c : cases) {
        CommandLine line(c.line);
        char buffer[kDestinationSize];
        memset(buffer, kSentinel, sizeof buffer);
        EXPECT_EQ(getProgramDir(buffer), 1) << c.line;
        EXPECT_EQ(std::string(buffer), c.directory) << c.line;
    }
}

TEST(GetProgramDir, TooSmallBufferFailsEmpty) {
    CommandLine line("\"C:\\Program Files\\App\\setup.exe\"");
    // strlen leaves out the zero: the directory has 21 characters, so 21 bytes must fail and 22
    // must do.
    const size_t needed = strlen("C:\\Program Files\\App\\") + 1;
    GuardedBuffer small(needed - 1);
    EXPECT_EQ(getProgramDir(small.data(), small.capacity), 0);
    EXPECT_EQ(small.text(), "");
    EXPECT_TRUE(small.guardIntact());
    GuardedBuffer exact(needed);
    EXPECT_EQ(getProgramDir(exact.data(), exact.capacity), 1);
    EXPECT_EQ(exact.text(), "C:\\Program Files\\App\\");
    EXPECT_TRUE(exact.guardIntact());
}

// ---- Files and directories -----------------------------------------------

TEST(WriteFileWithDirectories, CreatesMissingDirectoriesAndWritesEveryByte) {
    TaggedFolder folder("write");
    LogCapture log;
    std::string bytes;
    // The term i * 7 alone repeats its low byte every 256 bytes, because 7 * 256 is a multiple of
    // 256. Adding i >> 8 shifts the pattern by one per block: byte 0 is 0 and byte 256 is 1. A
    // block lost, repeated or swapped with its neighbour thus changes the content. The length is
    // above 65535, so a size held in 16 bits would cut it.
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7 + (i >> 8));
    bytes[5] = '\n';  // no newline translation
    bytes[6] = '\r';
    struct Case {
        std::string path;
        std::string content;
    };
    // The first path needs three new directories, the second finds its directory already there,
    // the third uses forward slashes throughout its new part. The last has no content at all, and
    // still both its directory and an empty file must appear.
    const Case cases[] = {
        {folder.path() + "\\a\\b\\c\\data.bin", bytes},
        {folder.path() + "\\a\\b\\second.bin", "two"},
        {folder.path() + "/fw/x/y/slashes.txt", "line\nline\n"},
        {folder.path() + "\\top.bin", "top"},
        {folder.path() + "\\empty\\zero.bin", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeFileWithDirectories(c.path.c_str(), c.content.data(), c.content.size()), 1) << c.path;
        EXPECT_TRUE(std::filesystem::exists(c.path)) << c.path;
        EXPECT_EQ(readFile(c.path), c.content) << c.path;
    }
    // A successful write logs nothing; directories that exist already must not be reported either.
    EXPECT_EQ(log.text(), "");
}

TEST(WriteFileWithDirectories, ExistingFileIsTruncated) {
    TaggedFolder folder("truncate");
    std::string path = folder.path() + "\\file.txt";
    std::string first(5000, 'f');
    ASSERT_EQ(writeFileWithDirectories(path.c_str(), first.data(), first.size()), 1);
    // The second content is much shorter than the first, so anything left of the old 5000 bytes
    // would follow "new".
    ASSERT_EQ(writeFileWithDirectories(path.c_str(), "new", 3), 1);
    EXPECT_EQ(readFile(path), "new");
}

TEST(WriteFileWithDirectories, ImpossiblePathFailsWithItsLogLine) {
    TaggedFolder folder("impossible");
    std::string blocker = folder.path() + "\\blocker";
    ASSERT_EQ(writeFileWithDirectories(blocker.c_str(), "keep", 4), 1);
    LogCapture log;
    // Each path fails at a different point: directly below a file, two levels below a file, and at
    // a name that ends in a backslash and so names no file. The log line repeats the path as it
    // was passed in.
    const std::string paths[] = {
        blocker + "\\inner.txt",              // a file where a directory must be
        blocker + "\\deeper\\more\\inner.txt",
        folder.path() + "\\",                 // a directory, not a file
    };
    std::string expected;
    for (const std::string& path : paths) {
        EXPECT_EQ(writeFileWithDirectories(path.c_str(), "data", 4), 0) << path;
        expected += "Unable to create file '" + path + "'\n";
    }
    EXPECT_EQ(log.text(), expected);
    EXPECT_EQ(readFile(blocker), "keep");
    // The failed attempt must not have turned the blocking file into a directory or left part of
    // the tree behind.
    EXPECT_FALSE(exists(blocker + "\\deeper"));
}

// A refused replacement keeps the file that stood there whole, and leaves
// no temporary file beside it.
TEST(WriteFileWithDirectories, RefusedReplacementKeepsTheOldFile) {
    TaggedFolder folder("replace");
    const std::string old(20000, 'o');
    const std::string fresh(30000, 'n');
    struct Case {
        const char* what;
        // A plain function pointer, which the lambdas below can convert to because they capture
        // nothing. The returned handle has to stay open during the write; INVALID_HANDLE_VALUE
        // means that there is nothing to close.
        std::string name;
        // Makes the destination unreplaceable; returns what undoes it.
        HANDLE (*block)(const std::string& path);
    };
    const Case cases[] = {
        {"read-only file", "readonly.bin",
         [](const std::string& path) {
             SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
             return INVALID_HANDLE_VALUE;
         }},
        {"file open elsewhere without delete sharing", "inuse.bin",
         [](const std::string& path) {
             // Sharing for reading alone means that the file cannot be deleted, renamed or
             // replaced for as long as this handle is open.
             return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.path() + "\\" + c.name;
        ASSERT_EQ(writeFileWithDirectories(path.c_str(), old.data(), old.size()), 1);
        // Blocked only after the old content is written, as the block would refuse that write too.
        HANDLE held = c.block(path);
        LogCapture log;
        EXPECT_EQ(writeFileWithDirectories(path.c_str(), fresh.data(), fresh.size()), 0);
        EXPECT_EQ(log.text(), "Unable to create file '" + path + "'\n");
        // The handle is closed and the attribute cleared before the content is compared, and also
        // so that removeTree can delete the file at the end.
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 20000 characters
        // or more.
        EXPECT_TRUE(readFile(path) == old);
    }
    // The exact list of names is compared, so a leftover temporary file would show as an extra
    // entry.
    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"inuse.bin", "readonly.bin"}));
}

TEST(WriteFileWithDirectories, FolderAtTheDestinationStays) {
    TaggedFolder folder("dirdest");
    const std::string target = folder.path() + "\\target";
    // Writing a file below target creates target as a folder with something in it, so both the
    // folder and its content can be checked after the refused write.
    ASSERT_EQ(writeFileWithDirectories((target + "\\inside.txt").c_str(), "in", 2), 1);
    LogCapture log;
    EXPECT_EQ(writeFileWithDirectories(target.c_str(), "data", 4), 0);
    EXPECT_EQ(log.text(), "Unable to create file '" + target + "'\n");
    EXPECT_TRUE(isDirectory(target));
    EXPECT_EQ(readFile(target + "\\inside.txt"), "in");
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"target"});
}

TEST(WriteFileWithDirectories, NameWithoutDirectoryLandsInTheCurrentDirectory) {
    TaggedFolder folder("bare");
    std::string previous = systemCurrentDir();
    ASSERT_TRUE(SetCurrentDirectoryA(folder.path().c_str()));
    EXPECT_EQ(writeFileWithDirectories("bare.txt", "bare", 4), 1);
    // Restored before the folder goes out of scope, because a process's current directory cannot
    // be removed while it is in use.
    SetCurrentDirectoryA(previous.c_str());
    EXPECT_EQ(readFile(folder.path() + "\\bare.txt"), "bare");
}

TEST(CreateDirectoryTree, MakesEveryMissingAncestor) {
    TaggedFolder folder("tree");
    struct Case {
        std::string path;
        std::string made;
    };
    // The last part is created with or without a trailing backslash: "\d\e" makes e as well and
    // does not take it for a file name. Repeating the first path checks that existing directories
    // count as success, and the sibling that a half-existing tree is completed.
    const Case cases[] = {
        {folder.path() + "\\a\\b\\c\\", folder.path() + "\\a\\b\\c"},
        {folder.path() + "\\d\\e", folder.path() + "\\d\\e"},
        {folder.path() + "/f/g/h", folder.path() + "\\f\\g\\h"},
        {folder.path() + "\\a\\b\\c\\", folder.path() + "\\a\\b\\c"},  // exists already
        {folder.path() + "\\a\\b\\sibling", folder.path() + "\\a\\b\\sibling"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(createDirectoryTree(c.path.c_str()), 1) << c.path;
        EXPECT_TRUE(isDirectory(c.made)) << c.path;
    }
}

TEST(CreateDirectoryTree, ImpossibleDirectoryStillReportsSuccess) {
    TaggedFolder folder("treefail");
    std::string blocker = folder.path() + "\\blocker";
    ASSERT_EQ(writeFileWithDirectories(blocker.c_str(), "keep", 4), 1);
    // The result is 1 although nothing could be made, and likewise for an empty path, so a caller
    // cannot learn from it whether the directory exists.
    EXPECT_EQ(createDirectoryTree((blocker + "\\x\\y\\").c_str()), 1);
    EXPECT_FALSE(exists(blocker + "\\x"));
    EXPECT_EQ(readFile(blocker), "keep");
    EXPECT_EQ(createDirectoryTree(""), 1);
}

// ---- Windows ------------------------------------------------------------

// Messages the test window class received, in order (only the test's own
// and WM_CLOSE).
std::vector<UINT> received;
// These lie in the range from WM_USER upwards, which the system leaves to a window class, so
// recordingProc can tell them from the system's own messages by one comparison.
constexpr UINT kFirst = WM_USER + 10;
constexpr UINT kSecond = WM_USER + 11;
constexpr UINT kThird = WM_USER + 12;

LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_CLOSE is recorded and answered here because DefWindowProcA would destroy the window on
    // it, and the later cases still post to that window.
    if (message >= WM_USER || message == WM_CLOSE) {
        received.push_back(message);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

const char kClassName[] = "KestrelWinhelprTest";

class Window {
public:
    // The class must be registered first, which Windows::SetUpTestSuite does, so objects of this
    // type belong in tests of that fixture or one derived from it. A failed creation leaves handle
    // null, and the destructor checks for that.
    Window(int x, int y, int width, int height, DWORD style = WS_POPUP | WS_VISIBLE) {
        handle = CreateWindowExA(0, kClassName, "winhelpr test", style, x, y, width, height, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    }
    ~Window() {
        if (handle) DestroyWindow(handle);
    }
    RECT rect() const {
        RECT r = {};
        GetWindowRect(handle, &r);
        return r;
    }
    HWND handle;
};

// Removes every message without dispatching it, the quit flag included.
void drainQueue() {
    MSG m;
    // PeekMessageA returns nonzero for WM_QUIT as for other messages, so the loop goes on past it;
    // a GetMessageA loop would stop there and leave the rest queued.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
}

class Windows : public ::testing::Test {
protected:
    // Dialog and Browser inherit this, so it can run once for each of the three suites. A repeated
    // RegisterClassA just fails because the class exists, and a repeated OleInitialize is allowed,
    // so neither result is checked. The common controls must be set up before a dialog with a
    // progress bar can be created.
    static void SetUpTestSuite() {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = recordingProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClassName;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassA(&wc);
        initCommonControls();
        OleInitialize(nullptr);
    }
    void SetUp() override {
        // The queue belongs to the thread and outlives a test, so a quit or close left there would
        // end the next test's pump early. The record is cleared second because peeking can deliver
        // sent messages to recordingProc.
        drainQueue();
        received.clear();
    }
    void TearDown() override { drainQueue(); }
    static RECT desktop() {
        RECT r = {};
        GetWindowRect(GetDesktopWindow(), &r);
        return r;
    }
};

// ---- Message pump --------------------------------------------------------

UINT nextQueued(WPARAM* wParam = nullptr) {
    MSG m;
    // Peeks without removing, so asking twice gives the same answer. 0xFFFFFFFF stands for an
    // empty queue, and wParam is then left alone.
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) return 0xFFFFFFFF;
    if (wParam) *wParam = m.wParam;
    return m.message;
}

TEST_F(Windows, PumpDispatchesEverythingWhenNoCloseIsQueued) {
    Window w(10, 10, 100, 100);
    pumpMessages();  // the window's own start-up messages
    received.clear();
    PostMessageA(w.handle, kFirst, 0, 0);
    PostThreadMessageA(GetCurrentThreadId(), kThird, 0, 0);  // no window: taken, not dispatched
    PostMessageA(w.handle, kSecond, 0, 0);
    EXPECT_EQ(pumpMessages(), 1);
    EXPECT_EQ(received, (std::vector<UINT>{kFirst, kSecond}));
    // recordingProc cannot see kThird, which has no window; only the empty queue proves that the
    // pump took it out.
    EXPECT_EQ(nextQueued(), 0xFFFFFFFF);
}

TEST_F(Windows, PumpLeavesCloseAndQuitQueuedAndWhatFollowsThem) {
    struct Case {
        const char* what;
        std::vector<UINT> posted;     // kFirst, kSecond, WM_CLOSE or WM_QUIT
        std::vector<UINT> dispatched;
        UINT next;
    };
    // In the first case kFirst is dispatched, the pump stops at WM_CLOSE, and kSecond waits behind
    // it. WM_QUIT is posted here like an ordinary message and keeps its place in the queue.
    // WM_NULL is dispatched but lies below WM_USER, so recordingProc does not note it.
    const Case cases[] = {
        {"close in the middle", {kFirst, WM_CLOSE, kSecond}, {kFirst}, WM_CLOSE},
        {"close first", {WM_CLOSE, kFirst}, {}, WM_CLOSE},
        {"quit posted in the middle", {kFirst, WM_QUIT, kSecond}, {kFirst}, WM_QUIT},
        {"two closes", {kFirst, kSecond, WM_CLOSE, WM_CLOSE}, {kFirst, kSecond}, WM_CLOSE},
        {"null message before close", {WM_NULL, WM_CLOSE, kFirst}, {}, WM_CLOSE},
    };
    Window w(10, 10, 100, 100);
    for (const Case& c : cases) {
        pumpMessages();
        // The pump stops at the close or quit that the previous case left, so only draining
        // removes that message and those behind it.
        drainQueue();
        received.clear();
        for (UINT m : c.posted) PostMessageA(w.handle, m, 0, 0);
        EXPECT_EQ(pumpMessages(), 1) << c.what;
        EXPECT_EQ(received, c.dispatched) << c.what;
        EXPECT_EQ(nextQueued(), c.next) << c.what;
        // Pumping again changes nothing: the request waits for the caller.
        pumpMessages();
        EXPECT_EQ(received, c.dispatched) << c.what;
        EXPECT_EQ(nextQueued(), c.next) << c.what;
    }
}

TEST_F(Windows, PumpLeavesTheQuitRequestAfterThePostedMessages) {
    Window w(10, 10, 100, 100);
    pumpMessages();
    received.clear();
    // PostQuitMessage sets a flag that is reported as WM_QUIT only once no posted message is left.
    // kFirst is therefore dispatched although it is posted later. The exit code travels in wParam
    // and must still be 3, also if a pump takes the quit out and posts it again.
    PostQuitMessage(3);
    PostMessageA(w.handle, kFirst, 0, 0);
    pumpMessages();
    EXPECT_EQ(received, (std::vector<UINT>{kFirst}));
    WPARAM code = 0;
    EXPECT_EQ(nextQueued(&code), static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(code, 3u);
    MSG m;
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);  // the loop would end here
}

TEST_F(Windows, PumpOnAnEmptyQueueReturnsAtOnce) {
    drainQueue();
    // A pump that waited for a message instead of peeking would hang here.
    EXPECT_EQ(pumpMessages(), 1);
    EXPECT_TRUE(received.empty());
}

// ---- Placement -----------------------------------------------------------

TEST(CentredCoordinate, HalvesRoundedDownOnEitherSide) {
    struct Case {
        int start, referenceSize, size, expected;
    };
    // The result is start plus half the difference of the sizes, with the half cut towards zero.
    // For 0, 1024, 201 that is 823 / 2 = 411. For 500, 100, 301 the difference is -201, its half
    // is -100 and the result 400, where rounding down would give 399.
    const Case cases[] = {
        {0, 1024, 200, 412}, {0, 1024, 201, 411}, {0, 768, 101, 333}, {100, 400, 101, 249},
        {100, 300, 51, 224}, {10, 100, 100, 10},  {500, 100, 300, 400}, {500, 100, 301, 400},
        {0, 1024, 2000, -488}, {0, 1024, 2001, -488}, {-50, 10, 30, -60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(centredCoordinate(c.start, c.referenceSize, c.size), c.expected)
            << c.start << " " << c.referenceSize << " " << c.size;
}

TEST_F(Windows, CentreOnTheDesktopAndOnAReferenceWindow) {
    RECT d = desktop();
    ASSERT_GT(d.right - d.left, 400);
    ASSERT_GT(d.bottom - d.top, 400);
    Window reference(100, 100, 400, 300);
    struct Case {
        int width, height;
        HWND reference;
        int x, y;
    };
    const int dw = d.right - d.left, dh = d.bottom - d.top;
    // An odd difference loses its half pixel: 100 + (400 - 101) / 2 = 249 and 100 + (300 - 51) / 2
    // = 224. The last window is larger than its reference but not than the desktop, so it is still
    // centred and reaches over on both sides: 100 - 50 = 50 and 100 - 25 = 75.
    const Case cases[] = {
        {200, 100, nullptr, d.left + (dw - 200) / 2, d.top + (dh - 100) / 2},
        {201, 101, nullptr, d.left + (dw - 201) / 2, d.top + (dh - 101) / 2},
        {101, 51, reference.handle, 249, 224},
        {400, 300, reference.handle, 100, 100},
        {500, 350, reference.handle, 50, 75},
    };
    for (const Case& c : cases) {
        Window w(3, 4, c.width, c.height);
        // The system may change a requested size on creation, which would make the expected
        // positions wrong.
        ASSERT_EQ(w.rect().right - w.rect().left, c.width);
        EXPECT_EQ(centreWindow(w.handle, c.reference), 1);
        RECT r = w.rect();
        EXPECT_EQ(r.left, c.x) << c.width << "x" << c.height;
        EXPECT_EQ(r.top, c.y) << c.width << "x" << c.height;
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);
    }
}

TEST_F(Windows, WindowLargerThanTheDesktopIsNotMoved) {
    RECT d = desktop();
    const int width = d.right - d.left + 400, height = d.bottom - d.top + 300;
    Window w(7, 9, width, height);
    ASSERT_EQ(w.rect().right - w.rect().left, width) << "the fixture needs a window wider than the desktop";
    // Not moving the window still counts as success, so only the unchanged position shows it.
    EXPECT_EQ(centreWindow(w.handle, nullptr), 1);
    EXPECT_EQ(w.rect().left, 7);
    EXPECT_EQ(w.rect().top, 9);
}

TEST_F(Windows, MoveOnlyInsideTheDesktopAndResizeOnlyWithASize) {
    RECT d = desktop();
    struct Case {
        int x, y, width, height;
        int left, top, right, bottom;  // expected; the window starts at 10,20,210,120
    };
    // The limits include both edges: x equal to d.right is accepted, one pixel further is refused.
    // A refused position also drops the size, so the last case stays at 200 by 100. The size is
    // used only when both values are positive; with 150 and 0 the window keeps its 200 by 100 and
    // ends at 500, 300.
    const Case cases[] = {
        {300, 200, 0, 0, 300, 200, 500, 300},
        {300, 200, 150, 80, 300, 200, 450, 280},
        {300, 200, 150, 0, 300, 200, 500, 300},
        {300, 200, -5, 80, 300, 200, 500, 300},
        {d.left, d.top, 0, 0, d.left, d.top, d.left + 200, d.top + 100},
        {d.right, d.bottom, 0, 0, d.right, d.bottom, d.right + 200, d.bottom + 100},
        {d.left - 1, 200, 0, 0, 10, 20, 210, 120},
        {d.right + 1, 200, 0, 0, 10, 20, 210, 120},
        {300, d.top - 1, 0, 0, 10, 20, 210, 120},
        {300, d.bottom + 1, 50, 50, 10, 20, 210, 120},
    };
    for (const Case& c : cases) {
        Window w(10, 20, 200, 100);
        EXPECT_EQ(moveWindowOnDesktop(w.handle, c.x, c.y, c.width, c.height), 1);
        RECT r = w.rect();
        EXPECT_EQ(r.left, c.left) << c.x << "," << c.y << " " << c.width << "x" << c.height;
        EXPECT_EQ(r.top, c.top) << c.x << "," << c.y << " " << c.width << "x" << c.height;
        EXPECT_EQ(r.right, c.right) << c.x << "," << c.y << " " << c.width << "x" << c.height;
        EXPECT_EQ(r.bottom, c.bottom) << c.x << "," << c.y << " " << c.width << "x" << c.height;
    }
}

// ---- Progress bar and items on a dialog from an in-memory template --------

constexpr int kProgressId = 1012;
constexpr int kEditId = 1009;

// Builds a DLGTEMPLATE with a progress bar and an edit.
class TemplateBuilder {
public:
    // The style has no DS_SETFONT, so no font data may follow the title. itemCount must equal the
    // number of item() calls that come after, because the system reads that many items from the
    // memory behind the header.
    void header(DWORD style, short itemCount, short cx, short cy) {
        align();
        DLGTEMPLATE t = {};
        t.style = style;
        t.cdit = itemCount;
        t.cx = cx;
        t.cy = cy;
        put(&t, sizeof t);
        word(0);  // no menu
        word(0);  // default class
        text(L"Template");
    }
    void item(DWORD style, short id, const wchar_t* className, short x, short y, short cx, short cy) {
        align();
        DLGITEMTEMPLATE i = {};
        i.style = style | WS_CHILD | WS_VISIBLE;
        i.x = x;
        i.y = y;
        i.cx = cx;
        i.cy = cy;
        i.id = static_cast<WORD>(id);
        put(&i, sizeof i);
        text(className);
        text(L"");
        word(0);  // no creation data
    }
    const DLGTEMPLATE* get() {
        // The pointer is into the vector, which a further item() may reallocate, so this is called
        // after the last one.
        return reinterpret_cast<const DLGTEMPLATE*>(bytes.data());
    }

private:
    void put(const void* p, size_t n) {
        const char* c = static_cast<const char*>(p);
        bytes.insert(bytes.end(), c, c + n);
    }
    void word(WORD w) { put(&w, sizeof w); }
    void text(const wchar_t* s) {
        // The test comes after the copy, so the terminating zero is written too, and an empty
        // string gives one zero word.
        do word(static_cast<WORD>(*s));
        while (*s++);
    }
    // The system expects each item to start at a multiple of four bytes. The header with its title
    // takes 18 + 4 + 18 = 40 bytes. The progress bar's item adds 18 + 36 + 4 = 58, which makes 98,
    // so two zero bytes go in and the edit's item starts at 100.
    void align() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    std::vector<char> bytes;
};

// Answers TRUE for WM_INITDIALOG and 0 for the rest, which leaves those messages to the system's
// default dialog handling.
INT_PTR CALLBACK plainDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

class Dialog : public Windows {
protected:
    void SetUp() override {
        Windows::SetUp();
        TemplateBuilder b;
        b.header(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 2, 200, 80);
        b.item(0, kProgressId, L"msctls_progress32", 10, 10, 180, 12);
        b.item(ES_AUTOHSCROLL | WS_BORDER, kEditId, L"EDIT", 10, 30, 180, 14);
        dialog = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), b.get(), nullptr, plainDialogProc, 0);
        // A failed ASSERT here skips the test's body but not TearDown, which is why TearDown
        // checks dialog for null.
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(GetDlgItem(dialog, kProgressId), nullptr);
        ASSERT_NE(GetDlgItem(dialog, kEditId), nullptr);
    }
    void TearDown() override {
        // Destroyed before the base class drains the queue, so that messages arising from the
        // destruction are removed as well.
        if (dialog) DestroyWindow(dialog);
        Windows::TearDown();
    }
    int position() { return static_cast<int>(SendDlgItemMessageA(dialog, kProgressId, PBM_GETPOS, 0, 0)); }
    HWND dialog = nullptr;
};

// ---- Message boxes -------------------------------------------------------

// The one seam of both programs' boxes, and the answer of an unattended
// run. Catches: a box shown past the seam, a null that does not restore
// the system's box, an unattended run that says Retry (and waits for ever
// on a file in use), No to a question, or reads the icon bits as buttons.
TEST(MessageBoxes, SeamAndUnattendedAnswers) {
    // Static, because a lambda that converts to a function pointer cannot capture; it can still
    // use a static variable.
    static std::string seen;
    const MessageBoxFunction record = [](HWND, const char* text, const char* caption, UINT) {
        seen = std::string(caption) + ": " + text;
        return IDNO;
    };
    const MessageBoxFunction system = setMessageBoxFunction(record);
    // The recorder answers IDNO, so this result can only have come through the replaced function.
    EXPECT_EQ(messageBox(nullptr, "Text", "Caption", MB_YESNO), IDNO);
    EXPECT_EQ(seen, "Caption: Text");
    EXPECT_EQ(setMessageBoxFunction(nullptr), record);
    // Each call returns the function it replaces, so getting system back here proves what the null
    // had installed.
    EXPECT_EQ(setMessageBoxFunction(system), system) << "null restores the system's box";

    const struct {
        UINT style;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OK | MB_ICONINFORMATION, IDOK},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_SETFOREGROUND, IDYES},
        {MB_RETRYCANCEL | MB_ICONWARNING, IDCANCEL},
    };
    for (const auto& c : cases) EXPECT_EQ(silentAnswer(c.style), c.answer) << std::hex << c.style;
}

TEST(ProgressPosition, TenthsOfAPercentTruncatedAndHeld) {
    struct Case {
        double percent;
        int position;
    };
    // The percentage is multiplied by ten and cut: 51.79 gives 517.9 and so 517, and 0.09 gives
    // 0.9 and so 0. The huge values and infinities must be held to the range before the conversion
    // to int, which is undefined for values that do not fit. NaN fails ordinary comparisons and
    // must still end at 0.
    const Case cases[] = {
        {0.0, 0},      {-3.0, 0},     {51.79, 517},  {100.05, 1000}, {100.0, 1000},   {99.99, 999},
        {0.1, 1},      {0.09, 0},     {50.0, 500},   {-0.01, 0},     {1e300, 1000},   {-1e300, 0},
        {NAN, 0},      {INFINITY, 1000}, {-INFINITY, 0}, {60.0 / 116 * 100, 517},
    };
    for (const Case& c : cases) EXPECT_EQ(progressPosition(c.percent), c.position) << c.percent;
}

TEST_F(Dialog, ResetSetsRangeAndPositionAndPercentMovesTheBar) {
    // Gives the reset something to undo; 70 lies inside the control's default range of 0 to 100.
    SendDlgItemMessageA(dialog, kProgressId, PBM_SETPOS, 70, 0);
    EXPECT_EQ(resetProgressBar(dialog, kProgressId), 1);
    PBRANGE range = {};
    SendDlgItemMessageA(dialog, kProgressId, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 1000);
    EXPECT_EQ(position(), 0);
    const struct {
        double percent;
        int position;
    } steps[] = {{51.79, 517}, {100.05, 1000}, {-3.0, 0}, {29.1, 291}};
    for (const auto& s : steps) {
        EXPECT_EQ(setProgressPercent(dialog, kProgressId, s.percent), 1);
        EXPECT_EQ(position(), s.position) << s.percent;
    }
}

TEST_F(Dialog, TextLimitedIsSetLimitedAndSelected) {
    EXPECT_EQ(setItemTextLimited(dialog, kEditId, "C:\\Program Files\\", 320), 1);
    char text[64];
    GetDlgItemTextA(dialog, kEditId, text, sizeof text);
    EXPECT_STREQ(text, "C:\\Program Files\\");
    EXPECT_EQ(SendDlgItemMessageA(dialog, kEditId, EM_GETLIMITTEXT, 0, 0), 320);
    // Preset to a value that is not expected, so an unanswered EM_GETSEL cannot pass as a
    // selection from 0.
    DWORD start = 99, end = 99;
    SendDlgItemMessageA(dialog, kEditId, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                        reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, strlen("C:\\Program Files\\"));
    // A later, smaller limit replaces the first.
    EXPECT_EQ(setItemTextLimited(dialog, kEditId, "n/a", 80), 1);
    EXPECT_EQ(SendDlgItemMessageA(dialog, kEditId, EM_GETLIMITTEXT, 0, 0), 80);
    SendDlgItemMessageA(dialog, kEditId, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                        reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(end, 3u);
}

TEST_F(Dialog, ItemTextStaysInsideItsBuffer) {
    SetDlgItemTextA(dialog, kEditId, "C:\\Program Files\\Kestrel\\");
    struct Case {
        int size;
        const char* text;
    };
    // The size includes the terminating zero: 8 bytes hold the seven characters "C:\Prog", and 1
    // byte holds the zero alone. A cut text still returns 1, so the result does not tell a caller
    // that something is missing.
    const Case cases[] = {{64, "C:\\Program Files\\Kestrel\\"}, {8, "C:\\Prog"}, {2, "C"}, {1, ""}};
    for (const Case& c : cases) {
        GuardedBuffer buffer(static_cast<size_t>(c.size));
        EXPECT_EQ(getItemText(dialog, kEditId, buffer.data(), c.size), 1) << c.size;
        EXPECT_EQ(buffer.text(), c.text) << c.size;
        EXPECT_TRUE(buffer.guardIntact()) << c.size;
    }
    // No item has the id 4242. The old content must be emptied nonetheless, because the result is
    // 1 here as well and a caller would otherwise take "stale" for the item's text.
    char missing[16] = "stale";
    EXPECT_EQ(getItemText(dialog, 4242, missing, sizeof missing), 1);
    EXPECT_STREQ(missing, "");
}

TEST_F(Dialog, ItemMessageReturnsTheItemsAnswer) {
    SetDlgItemTextA(dialog, kEditId, "twelve chars");
    EXPECT_EQ(sendItemMessage(dialog, kEditId, WM_GETTEXTLENGTH, 0, 0), 12);
    // The range comes first, since the default upper limit of 100 would hold the position below
    // 250.
    SendDlgItemMessageA(dialog, kProgressId, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    SendDlgItemMessageA(dialog, kProgressId, PBM_SETPOS, 250, 0);
    EXPECT_EQ(sendItemMessage(dialog, kProgressId, PBM_SETPOS, 400, 0), 250);  // the previous position
}

// ---- Folder browser ------------------------------------------------------

// Answers the folder browser from a second thread, as a user would: waits
// (bounded) for the "Browse for Folder" box to be shown with the button
// enabled, notes what it shows, and posts a click on the button. Should the
// box never become answerable, any dialog left on the test's thread is
// cancelled so that the call returns.
class BrowserAnswerer {
public:
    // Must be constructed before browseForFolder is called, because that call blocks until the box
    // is answered, and on the thread that makes the call, whose id is kept for cancelling. The
    // thread starts in the body, when all members are initialised.
    BrowserAnswerer(int button) : button_(button), owner_(GetCurrentThreadId()) {
        thread_ = std::thread([this] { run(); });
    }
    ~BrowserAnswerer() { finish(); }
    // Joining makes the noted fields readable: run() writes them without a lock, so a test reads
    // them only after this. A second call does nothing, and the destructor covers a test that
    // leaves early through an ASSERT.
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool answered = false;
    RECT rect = {};
    HWND owner = nullptr;
    std::vector<std::string> texts;  // the static texts of the box
    std::string selected;            // the tree's selected item
    std::string top;                 // the tree's top item

private:
    static std::string itemText(HWND box, WPARAM which) {
        // The two marker texts tell a box without this control from a tree without the item asked
        // for, so a failed comparison shows which it was.
        HWND tree = GetDlgItem(box, 14145);
        if (!tree) return "<no tree>";
        HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, which, 0));
        if (!item) return "<none>";
        char text[MAX_PATH] = "";
        TVITEMA tv = {};
        tv.mask = TVIF_TEXT;
        tv.hItem = item;
        tv.pszText = text;
        tv.cchTextMax = sizeof text;
        // The tree belongs to the test's thread, so the call waits until the box's own message
        // loop there handles it. The pointers in tv are valid on that side because both threads
        // share one process.
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
        return text;
    }
    static BOOL CALLBACK collect(HWND child, LPARAM self) {
        char className[32];
        GetClassNameA(child, className, sizeof className);
        if (lstrcmpiA(className, "Static") == 0) {
            char text[512];
            GetWindowTextA(child, text, sizeof text);
            reinterpret_cast<BrowserAnswerer*>(self)->texts.push_back(text);
        }
        return TRUE;
    }
    static BOOL CALLBACK cancelDialogs(HWND window, LPARAM) {
        char className[32];
        GetClassNameA(window, className, sizeof className);
        // Posted and not sent, so this thread does not wait for a dialog that may not be
        // answering.
        if (lstrcmpA(className, "#32770") == 0) PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    }
    void run() {
        for (int i = 0; i < 500 && !stop_; ++i) {  // 10 seconds
            HWND box = FindWindowA("#32770", "Browse for Folder");
            HWND button = box ? GetDlgItem(box, button_) : nullptr;
            // The box can be found before it is ready, so it must be visible and the button
            // enabled before the click is posted.
            if (box && IsWindowVisible(box) && button && IsWindowEnabled(button)) {
                Sleep(150);  // let the initialisation callback finish
                GetWindowRect(box, &rect);
                selected = itemText(box, TVGN_CARET);
                top = itemText(box, TVGN_ROOT);
                owner = GetWindow(box, GW_OWNER);
                EnumChildWindows(box, collect, reinterpret_cast<LPARAM>(this));
                // Everything is noted before the click, because the box and its tree are gone once
                // it takes effect.
                answered = true;
                PostMessageA(button, BM_CLICK, 0, 0);
                return;
            }
            Sleep(20);
        }
        // Reached when the wait has run out or stop_ is set. It repeats because a dialog may open
        // late, and ends when finish() is called, which the tests do once the browser has
        // returned.
        while (!stop_) {
            EnumThreadWindows(owner_, cancelDialogs, 0);
            Sleep(200);
        }
    }
    int button_;
    DWORD owner_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The display name of the computer's drives folder, the tree's top item
// when the browser is given no root.
std::string drivesName() {
    LPITEMIDLIST drives = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives))) return "<none>";
    SHFILEINFOA info = {};
    // SHGFI_PIDL makes the function read its first argument as an item list and not as a path,
    // hence the cast. The list was allocated by the shell and is freed by the caller.
    SHGetFileInfoA(reinterpret_cast<const char*>(drives), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME);
    CoTaskMemFree(drives);
    return info.szDisplayName;
}

// The folders live below C:\ rather than the temporary directory: the
// browser's tree leaves out hidden folders, and the prefix's temporary
// directory is one of them.
class Browser : public Windows {
protected:
    void SetUp() override {
        Windows::SetUp();
        // Made here and not as a plain member so that it can be given its base; it removes pick
        // and inner with it when the fixture is destroyed.
        folder_ = std::make_unique<TaggedFolder>("browse", "C:\\");
        pick_ = folder_->path() + "\\pick";
        CreateDirectoryA(pick_.c_str(), nullptr);
        CreateDirectoryA((pick_ + "\\inner").c_str(), nullptr);
    }
    std::unique_ptr<TaggedFolder> folder_;
    std::string pick_;
};

TEST_F(Browser, OkOnTheInitialSelectionReturnsItWithABackslash) {
    ASSERT_EQ(folder_->path().substr(0, 3), "C:\\");
    // A selection with and without its trailing backslash; the tree rooted
    // at the computer's drives (empty path).
    for (const std::string& selection : {pick_ + "\\", pick_ + "\\inner"}) {
        char path[kDestinationSize] = "";
        BrowserAnswerer answer(IDOK);
        int result = browseForFolder(nullptr, "Choose the destination", path, selection.c_str());
        answer.finish();
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(answer.top, drivesName());
        EXPECT_NE(result, 0) << selection;
        EXPECT_EQ(std::string(path), withBackslash(selection)) << selection << " shown: " << answer.selected;
        bool titled = false;
        // The comparison binds more tightly than |=, so titled becomes true when one of the texts
        // is the title and stays so.
        for (const std::string& t : answer.texts) titled |= t == "Choose the destination";
        EXPECT_TRUE(titled) << "the title is shown in the box";
    }
}

TEST_F(Browser, CancelKeepsThePath) {
    char path[kDestinationSize];
    // The path differs from the selection on purpose: had the cancelled browser stored the
    // selected folder, the two could be told apart.
    strcpy(path, (folder_->path() + "\\").c_str());
    BrowserAnswerer answer(IDCANCEL);
    EXPECT_EQ(browseForFolder(nullptr, "Cancel me", path, pick_.c_str()), 0);
    answer.finish();
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(std::string(path), folder_->path() + "\\");
}

TEST_F(Browser, NonEmptyPathRootsTheTree) {
    // Rooted at the test folder (written with and without its backslash),
    // the tree's top item is that folder and the selection below it opens.
    for (const std::string& root : {folder_->path(), folder_->path() + "\\"}) {
        char path[kDestinationSize];
        strcpy(path, root.c_str());
        BrowserAnswerer answer(IDOK);
        EXPECT_NE(browseForFolder(nullptr, "Rooted", path, (pick_ + "\\inner\\").c_str()), 0) << root;
        answer.finish();
        ASSERT_TRUE(answer.answered);
        // The tree shows a folder's name and not its path, so the leading "C:\" is cut off before
        // comparing.
        EXPECT_EQ(answer.top, folder_->path().substr(3)) << root;
        EXPECT_EQ(std::string(path), pick_ + "\\inner\\") << root;
    }
}

TEST_F(Browser, PathThatCannotBeARootFallsBackToTheDrives) {
    char path[kDestinationSize];
    // Neither of the last two parts exists. The selection lies outside this path and must still be
    // opened and returned.
    strcpy(path, (folder_->path() + "\\missing\\folder").c_str());
    BrowserAnswerer answer(IDOK);
    EXPECT_NE(browseForFolder(nullptr, "Fallback", path, pick_.c_str()), 0);
    answer.finish();
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.top, drivesName());
    EXPECT_EQ(std::string(path), pick_ + "\\") << "shown: " << answer.selected;
}

TEST_F(Browser, ChosenFolderTooLongForTheBufferIsRefused) {
    const std::string chosen = pick_ + "\\inner\\";
    // The vector is 32 bytes longer than the capacity passed in, and those bytes keep the
    // sentinel, so a write past the stated size is seen without leaving the memory. A refused
    // folder returns 0, as a cancel does, and the old text stays.
    std::vector<char> path(chosen.size() + 32, kSentinel);
    strcpy(path.data(), "kept");
    BrowserAnswerer answer(IDOK);
    // Room for all but the terminating zero.
    EXPECT_EQ(browseForFolder(nullptr, "Small", path.data(), chosen.size(), chosen.c_str()), 0);
    answer.finish();
    ASSERT_TRUE(answer.answered);
    EXPECT_STREQ(path.data(), "kept");
    for (size_t i = chosen.size(); i < path.size(); ++i) ASSERT_EQ(path[i], kSentinel) << i;
}

TEST_F(Browser, BoxIsCentredOverItsOwner) {
    Window owner(60, 40, 700, 600, WS_OVERLAPPED | WS_VISIBLE);
    char path[kDestinationSize] = "";
    BrowserAnswerer answer(IDOK);
    browseForFolder(owner.handle, "Centred", path, pick_.c_str());
    answer.finish();
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.owner, owner.handle);
    RECT o = owner.rect();
    // The box's size is not known beforehand, so the expected position is worked out from the size
    // the helper thread measured. A box 400 wide over this owner, at 60 and 700 wide, would start
    // at 60 + 150 = 210.
    const int w = answer.rect.right - answer.rect.left, h = answer.rect.bottom - answer.rect.top;
    EXPECT_EQ(answer.rect.left, centredCoordinate(o.left, o.right - o.left, w));
    EXPECT_EQ(answer.rect.top, centredCoordinate(o.top, o.bottom - o.top, h));
}

}  // namespace
