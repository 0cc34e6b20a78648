// The program path, the two boxes and the main window's procedure.
// Catches: a cut or empty argument 0 used as the archive's path, ".exe"
// appended after a name that already holds it, wrong default captions or
// box styles, a question whose No is not the only 0, captions that overrun
// their 160 bytes, a failed command that is not run again after No, a Yes
// that does not end the window phase, and a progress dialog that is not
// made (or not destroyed) with the window.
#include "installer-test.h"

#include <commctrl.h>

#include "resources/resource.h"
#include "winhelpr/winhelpr.h"

using namespace installertest;

namespace {

// ---- programPath ---------------------------------------------------------

struct PathCase {
    const char* name;
    std::string commandLine;
    int result;
    std::string path;
};

class ProgramPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ProgramPathTest, ArgumentZeroWithExeOrRefused) {
    const PathCase& c = GetParam();
    char path[kProgramPathSize + 8];
    std::memset(path, 'Z', sizeof path);
    EXPECT_EQ(makeProgramPath(c.commandLine.c_str(), path, kProgramPathSize), c.result);
    EXPECT_EQ(std::string(path), c.path);
    for (size_t i = kProgramPathSize; i < sizeof path; ++i) ASSERT_EQ(path[i], 'Z') << i;
}

const std::string kDir = "C:\\" + std::string(140, 'd') + "\\";  // 144 characters

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramPathTest,
    ::testing::Values(
        PathCase{"QuotedWithExe", "\"C:\\dir\\setup.exe\" -debug", 1, "C:\\dir\\setup.exe"},
        PathCase{"BareNameGetsExe", "setup -window", 1, "setup.exe"},
        PathCase{"QuotedWithSpacesKeepsThem", "\"C:\\Program Files\\My Setup\\setup\" -debug", 1,
                 "C:\\Program Files\\My Setup\\setup.exe"},
        PathCase{"ExeAnywhereCountsCaseInsensitive", "C:\\a.EXE.dir\\setup", 1, "C:\\a.EXE.dir\\setup"},
        PathCase{"UpperCaseExtension", "C:\\dir\\SETUP.EXE", 1, "C:\\dir\\SETUP.EXE"},
        // 144 + 11 = 155 characters, ".exe" makes 159: fits.
        PathCase{"JustFitsWithExe", kDir + "abcdefghijk", 1, kDir + "abcdefghijk.exe"},
        // 156 characters: no room for ".exe".
        PathCase{"NoRoomForExe", kDir + "abcdefghijkl", 0, ""},
        // 159 characters ending in ".exe": fits as it is.
        PathCase{"Exactly159", kDir + "abcdefghijk.exe", 1, kDir + "abcdefghijk.exe"},
        // 160 characters: cut, refused.
        PathCase{"TooLong", kDir + "abcdefghijkl.exe", 0, ""},
        PathCase{"EmptyQuoted", "\"\" -debug", 0, ""},
        PathCase{"Nothing", "", 0, ""}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// ---- Boxes ---------------------------------------------------------------

class BoxTest : public InstallerTest {};

TEST_F(BoxTest, ProblemHasItsDefaultCaptionAndOneButton) {
    installerProcess.mainWindow = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(showProblem("Something went wrong.", nullptr), 1);
    EXPECT_EQ(showProblem("Other.", "Own caption"), 1);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].owner, reinterpret_cast<HWND>(0x1234));
    EXPECT_EQ(boxes()[0].text, "Something went wrong.");
    EXPECT_EQ(boxes()[0].caption, "Installation Problem...");
    EXPECT_EQ(boxes()[0].style, static_cast<UINT>(MB_OK));
    EXPECT_EQ(boxes()[1].caption, "Own caption");
}

TEST_F(BoxTest, QuestionIsFalseOnlyForNo) {
    struct Case { int answer; int result; };
    const Case cases[] = {{IDNO, 0}, {IDYES, 1}, {IDCANCEL, 1}, {0, 1}};
    for (const Case& c : cases) {
        answers().push_back(c.answer);
        EXPECT_EQ(askQuestion("Go on?", nullptr), c.result) << c.answer;
    }
    ASSERT_EQ(boxes().size(), 4u);
    EXPECT_EQ(boxes()[0].caption, "Installation...");
    EXPECT_EQ(boxes()[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes()[0].owner, nullptr);
}

TEST_F(BoxTest, SeamReturnsThePreviousFunction) {
    MessageBoxFunction previous = setMessageBoxFunction(nullptr);
    EXPECT_EQ(previous, recordBox);
    EXPECT_NE(setMessageBoxFunction(recordBox), recordBox);  // the system's
    EXPECT_EQ(setMessageBoxFunction(recordBox), recordBox);
}

// ---- OLE -----------------------------------------------------------------

TEST_F(BoxTest, OleStartsAndEmptiesTheGroup) {
    stringCopy(installerProcess.currentGroup, "left over");
    EXPECT_TRUE(initOle());
    EXPECT_STREQ(installerProcess.currentGroup, "");
    EXPECT_EQ(log(), "");
    shutdownOle();
}

// ---- The progress dialog's template ---------------------------------------

// Reads the extended dialog template 117 from the program's resources, word
// by word, and checks every field of the dialog and of its one control.
class TemplateReader {
public:
    explicit TemplateReader(const uint8_t* bytes, size_t size) : p_(bytes), end_(bytes + size) {}
    uint16_t word() { return static_cast<uint16_t>(take(2)); }
    uint32_t dword() { return take(4); }
    // A string or an ordinal (0xFFFF, id), as "#id".
    std::string text() {
        std::string out;
        if (end_ - p_ >= 2 && p_[0] == 0xFF && p_[1] == 0xFF) {
            p_ += 2;
            return "#" + std::to_string(word());
        }
        while (uint16_t c = word()) out += static_cast<char>(c);
        return out;
    }
    void alignToDword(const uint8_t* base) {
        while ((p_ - base) % 4) ++p_;
    }
    bool overran() const { return overran_; }

private:
    uint32_t take(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (p_ >= end_) {
                overran_ = true;
                return v;
            }
            v |= static_cast<uint32_t>(*p_++) << (8 * i);
        }
        return v;
    }
    const uint8_t* p_;
    const uint8_t* end_;
    bool overran_ = false;
};

TEST(ProgressTemplate, EveryFieldOfDialog117) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDD_PROGRESS), MAKEINTRESOURCEA(5));  // RT_DIALOG
    ASSERT_NE(found, nullptr);
    const uint8_t* base = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(base, nullptr);
    TemplateReader t(base, SizeofResource(module, found));
    EXPECT_EQ(t.word(), 1);       // version
    EXPECT_EQ(t.word(), 0xFFFF);  // extended template
    EXPECT_EQ(t.dword(), 0u);     // help id
    EXPECT_EQ(t.dword(), static_cast<uint32_t>(WS_EX_TOOLWINDOW));
    EXPECT_EQ(t.dword(), static_cast<uint32_t>(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(t.word(), 2);  // the bar and Cancel
    EXPECT_EQ(t.word(), 0);  // x, y, width, height
    EXPECT_EQ(t.word(), 0);
    EXPECT_EQ(t.word(), 202);
    EXPECT_EQ(t.word(), 38);
    EXPECT_EQ(t.text(), "");  // no menu
    EXPECT_EQ(t.text(), "");  // the dialog class
    EXPECT_EQ(t.text(), "Please wait...");
    EXPECT_EQ(t.word(), 8);  // points
    t.word();                // weight, italic and character set are not given
    t.word();
    EXPECT_EQ(t.text(), "MS Sans Serif");

    t.alignToDword(base);
    EXPECT_EQ(t.dword(), 0u);  // help id
    EXPECT_EQ(t.dword(), 0u);  // extended style
    EXPECT_EQ(t.dword(), static_cast<uint32_t>(WS_CHILD | WS_VISIBLE | WS_BORDER));
    EXPECT_EQ(t.word(), 5);
    EXPECT_EQ(t.word(), 5);
    EXPECT_EQ(t.word(), 190);
    EXPECT_EQ(t.word(), 10);
    EXPECT_EQ(t.dword(), static_cast<uint32_t>(IDC_PROGRESS_BAR));
    EXPECT_EQ(IDC_PROGRESS_BAR, 1012);
    // The resource compiler stores class names in upper case; the system
    // compares them without case.
    EXPECT_EQ(stringEqualNoCase(t.text().c_str(), "msctls_progress32"), 1);
    EXPECT_EQ(t.text(), "Progress2");
    EXPECT_EQ(t.word(), 0);  // no creation data

    // Cancel, below the bar: INSTALL asks the abort question when pressed.
    t.alignToDword(base);
    EXPECT_EQ(t.dword(), 0u);
    EXPECT_EQ(t.dword(), 0u);
    EXPECT_EQ(t.dword(), static_cast<uint32_t>(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON));
    EXPECT_EQ(t.word(), 76);
    EXPECT_EQ(t.word(), 20);
    EXPECT_EQ(t.word(), 50);
    EXPECT_EQ(t.word(), 14);
    EXPECT_EQ(t.dword(), static_cast<uint32_t>(IDCANCEL));
    // The button class is stored by its ordinal 0x80 or by name.
    const std::string buttonClass = t.text();
    EXPECT_TRUE(buttonClass == "#128" || stringEqualNoCase(buttonClass.c_str(), "Button")) << buttonClass;
    EXPECT_EQ(t.text(), "Cancel");
    EXPECT_EQ(t.word(), 0);
    EXPECT_FALSE(t.overran());
}

// ---- The main window -----------------------------------------------------

class WindowTest : public InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        installerProcess.instance = GetModuleHandleA(nullptr);
        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = installWindowProc;
        windowClass.hInstance = installerProcess.instance;
        windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
        windowClass.lpszClassName = kWindowClassName;
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
    }
    void TearDown() override {
        if (window_) DestroyWindow(window_);
        drain();
        UnregisterClassA(kWindowClassName, installerProcess.instance);
        InstallerTest::TearDown();
    }
    HWND create(int width = 200, int height = 150, DWORD style = WS_POPUP) {
        window_ = CreateWindowExA(0, kWindowClassName, kProgramName, style, 0, 0, width, height, nullptr,
                                  nullptr, installerProcess.instance, nullptr);
        installerProcess.mainWindow = window_;
        return window_;
    }
    // Removes every queued message; true when a quit message was among them.
    static bool drain() {
        bool quit = false;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) quit = true;
            else DispatchMessageA(&message);
        }
        return quit;
    }
    std::string title() const {
        char text[300];
        GetWindowTextA(window_, text, sizeof text);
        return text;
    }
    HWND window_ = nullptr;
};

TEST_F(WindowTest, CreationSetsTitleIconAndAHiddenProgressDialog) {
    ASSERT_NE(load(command("PRODUCT NAME", {"Demo Product"})), nullptr);
    ASSERT_EQ(scriptRun(installerProcess.context, nullptr), 1);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(title(), "Demo Product Installation");
    ASSERT_NE(installerProcess.icon, nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(window_, WM_GETICON, ICON_BIG, 0)), installerProcess.icon);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(window_, WM_QUERYDRAGICON, 0, 0)), installerProcess.icon);
    EXPECT_EQ(SendMessageA(window_, WM_ERASEBKGND, 0, 0), 1);

    ASSERT_NE(installerProcess.progressDialog, nullptr);
    EXPECT_FALSE(IsWindowVisible(installerProcess.progressDialog));
    EXPECT_EQ(GetWindow(installerProcess.progressDialog, GW_OWNER), window_);
    char text[64];
    GetWindowTextA(installerProcess.progressDialog, text, sizeof text);
    EXPECT_STREQ(text, "Please wait...");
    const LONG style = GetWindowLongA(installerProcess.progressDialog, GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME), WS_POPUP | WS_CAPTION | DS_MODALFRAME);
    EXPECT_TRUE(GetWindowLongA(installerProcess.progressDialog, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    HWND bar = GetDlgItem(installerProcess.progressDialog, IDC_PROGRESS_BAR);
    ASSERT_NE(bar, nullptr);
    GetClassNameA(bar, text, sizeof text);
    EXPECT_STREQ(text, "msctls_progress32");
    PBRANGE range = {};
    SendMessageA(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 1000);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 0);

    // The progress helpers of INSTALL.
    EXPECT_EQ(showProgressDialog(true), 1);
    drain();
    EXPECT_TRUE(IsWindowVisible(installerProcess.progressDialog));
    updateProgress(51.79);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 517);
    updateProgress(100.05);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 1000);
    EXPECT_EQ(showProgressDialog(false), 1);
    drain();
    EXPECT_FALSE(IsWindowVisible(installerProcess.progressDialog));

    // WM_DESTROY takes the dialog and the icon and posts the quit message.
    HWND dialog = installerProcess.progressDialog;
    EXPECT_EQ(SendMessageA(window_, WM_DESTROY, 0, 0), 0);
    EXPECT_EQ(installerProcess.progressDialog, nullptr);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(installerProcess.icon, nullptr);
    EXPECT_TRUE(drain());
}

// updateProgress pumps the queue at most once in 15 ms: a message posted
// between two updates made at once waits (the check is repeated, so one
// slow moment of the machine cannot fail it), and one posted before an
// update 20 ms later is taken by it.
TEST_F(WindowTest, UpdateProgressPumpsAtMostEvery15Milliseconds) {
    constexpr UINT kProbe = WM_APP + 25;
    const DWORD thread = GetCurrentThreadId();
    auto probeWaiting = [&] {
        MSG m;
        return PeekMessageA(&m, nullptr, kProbe, kProbe, PM_REMOVE) != FALSE;
    };
    bool waited = false;
    for (int attempt = 0; attempt < 20 && !waited; ++attempt) {
        Sleep(20);
        updateProgress(10.0);  // pumps: the last pump was 20 ms ago
        PostThreadMessageA(thread, kProbe, 0, 0);
        updateProgress(10.5);
        waited = probeWaiting();
    }
    EXPECT_TRUE(waited) << "every update pumped the queue";
    PostThreadMessageA(thread, kProbe, 0, 0);
    Sleep(20);
    updateProgress(11.0);
    EXPECT_FALSE(probeWaiting()) << "an update 20 ms after the last pump left the queue alone";
}

TEST_F(WindowTest, LongProductNamesAreCutInBothCaptions) {
    const std::string product(150, 'p');
    ASSERT_NE(load(command("PRODUCT NAME", {product}) + command("BREAK") + command("NO SUCH")), nullptr);
    ASSERT_EQ(scriptRun(installerProcess.context, nullptr), 1);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(title(), product + " Installa");  // 159 characters
    answers() = {IDOK, IDYES};
    EXPECT_EQ(SendMessageA(window_, WM_RESUME_SCRIPT, 0, 0), 1);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[1].caption, product + " Installa");  // "%s Installation..." cut at 159
}

TEST_F(WindowTest, UnknownCommandAnsweredNoRunsAgainThenYesEnds) {
    ASSERT_NE(load(command("PRODUCT NAME", {"Demo"}) + command("BREAK") + command("NOPE", {"x"})), nullptr);
    ASSERT_EQ(scriptRun(installerProcess.context, nullptr), 1);
    ASSERT_NE(create(), nullptr);
    clearLog();
    // Box, question (No), box again, question (Yes).
    answers() = {IDOK, IDNO, IDOK, IDYES};
    EXPECT_EQ(SendMessageA(window_, WM_RESUME_SCRIPT, 0, 0), 1);
    ASSERT_EQ(boxes().size(), 4u);
    for (int i : {0, 2}) {
        EXPECT_EQ(boxes()[i].text, "Installation script corrupted!");
        EXPECT_EQ(boxes()[i].owner, window_);
    }
    for (int i : {1, 3}) {
        EXPECT_EQ(boxes()[i].text, "Do you want to abort the installation?");
        EXPECT_EQ(boxes()[i].caption, "Demo Installation...");
        EXPECT_EQ(boxes()[i].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
        EXPECT_EQ(boxes()[i].owner, window_);
    }
    EXPECT_EQ(log(), "Unknown script command 'NOPE'\nUnknown script command 'NOPE'\n");
    EXPECT_EQ(installerProcess.progressDialog, nullptr);  // WM_DESTROY ran
    EXPECT_EQ(installerProcess.exitCode, kExitUserAbort);
    EXPECT_TRUE(drain());
}

TEST_F(WindowTest, FailedCommandAnsweredNoRunsAgainAndTheScriptEnds) {
    ASSERT_NE(load(command("BREAK") + command("FAILONCE") + command("PROBE", {"last"})), nullptr);
    ASSERT_EQ(scriptRun(installerProcess.context, nullptr), 1);
    ASSERT_NE(create(), nullptr);
    clearLog();
    answers() = {IDNO};
    EXPECT_EQ(SendMessageA(window_, WM_RESUME_SCRIPT, 0, 0), 1);
    EXPECT_EQ(probes().failOnceCalls, 2);
    EXPECT_EQ(probes().fields, std::vector<std::string>{"last"});
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].caption, " Installation...");
    EXPECT_EQ(log().rfind("Command Failed 'FAILONCE'\nCompany Name   : \n", 0), 0u) << log();
    // The end of the script destroyed the window phase.
    EXPECT_EQ(installerProcess.progressDialog, nullptr);
    EXPECT_EQ(installerProcess.exitCode, kExitInstalled) << "the retry succeeded: no failure remains";
    EXPECT_TRUE(drain());
}

TEST_F(WindowTest, ScriptWithoutBreakEndsAtOnceInTheWindowPhase) {
    ASSERT_NE(load(command("PROBE", {"only"})), nullptr);
    ASSERT_EQ(scriptRun(installerProcess.context, nullptr), 1);
    ASSERT_NE(create(), nullptr);
    clearLog();
    EXPECT_EQ(SendMessageA(window_, WM_RESUME_SCRIPT, 0, 0), 1);
    EXPECT_EQ(probes().fields.size(), 1u);
    EXPECT_EQ(log().rfind("Company Name   : \n", 0), 0u);
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(drain());
}

TEST_F(WindowTest, CloseEndsWithoutAQuestion) {
    ASSERT_NE(load(command("BREAK")), nullptr);
    ASSERT_EQ(scriptRun(installerProcess.context, nullptr), 1);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(SendMessageA(window_, WM_CLOSE, 0, 0), 1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(installerProcess.progressDialog, nullptr);
    EXPECT_TRUE(IsWindow(window_));  // it goes away with the process
    EXPECT_TRUE(drain());
}

TEST_F(WindowTest, MessagesAboveTheResumeMessageGoToTheDefault) {
    ASSERT_NE(load(command("BREAK") + command("PROBE", {"x"})), nullptr);
    ASSERT_EQ(scriptRun(installerProcess.context, nullptr), 1);
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(SendMessageA(window_, WM_RESUME_SCRIPT + 1, 0, 0), 0);
    EXPECT_TRUE(probes().fields.empty());
}

// Reads the window's pixels back from the screen.
COLORREF screenPixel(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return c;
}

TEST_F(WindowTest, PaintShowsTheGradientAndTheTexts) {
    ASSERT_NE(load(command("GRADIENT START", {"0,0,0"}) + command("GRADIENT END", {"0,255,0"}) +
                   command("STRING", {"1", "Arial", "0", "0.1", "0.5", "0.5", "255,0,0", "CENTERX,CENTERY",
                                      "III"}) +
                   command("BREAK")),
              nullptr);
    ASSERT_EQ(scriptRun(installerProcess.context, nullptr), 1);
    ASSERT_NE(create(256, 256, WS_POPUP | WS_VISIBLE), nullptr);
    UpdateWindow(window_);
    drain();
    RECT update;
    EXPECT_FALSE(GetUpdateRect(window_, &update, FALSE));
    // One row per band on a client area of 256 rows; the corner stays
    // clear of the text.
    for (int y : {0, 1, 100, 200, 255})
        EXPECT_EQ(screenPixel(window_, 2, y), RGB(0, gradientComponent(0, 255, y), 0)) << y;
    bool red = false;
    for (int y = 100; y < 156 && !red; ++y)
        for (int x = 100; x < 156 && !red; ++x) red = screenPixel(window_, x, y) == RGB(255, 0, 0);
    EXPECT_TRUE(red);
}

TEST_F(WindowTest, PaintWithoutAContextDrawsNothingAndValidates) {
    ASSERT_NE(create(64, 64, WS_POPUP | WS_VISIBLE), nullptr);
    InvalidateRect(window_, nullptr, FALSE);
    UpdateWindow(window_);
    RECT update;
    EXPECT_FALSE(GetUpdateRect(window_, &update, FALSE));
}

// ---- Start-up, in a child process ----------------------------------------

// A folder shared by the parent and the death test's child.
std::string startupDirectory() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string dir = std::string(temp) + "kestrel-installer-startup";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir + "\\";
}

// An archive at position 0 holding one stored entry.
std::string archiveWith(const std::string& name, const std::string& content) {
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    const uint32_t crc = crc32(name.data(), name.size());
    return "FFS!" + le32(1) + le32(~1u) + le32(0) + le32(crc) + le32(24) + le32(crc) +
           le32(static_cast<uint32_t>(content.size())) + content;
}

// Boxes of the child go to stderr, where the parent's pattern finds them.
int printBox(HWND, const char* text, const char* caption, UINT style) {
    std::fprintf(stderr, "[box %s | %s]\n", caption, text);
    std::fflush(stderr);
    return (style & MB_YESNO) ? IDYES : IDOK;
}

// Runs the whole start-up of the program as if started with commandLine.
[[noreturn]] void runProgram(const std::string& commandLine, const char* arguments) {
    registryRelease();  // installerMain registers the table itself
    setMessageBoxFunction(printBox);
    setProcessCommandLine(commandLine.c_str());
    std::exit(installerMain(GetModuleHandleA(nullptr), arguments));
}

class StartupDeathTest : public InstallerTest {};

TEST_F(StartupDeathTest, ProgramPathThatDoesNotFitShowsTheDamagedFileBox) {
    // 160 characters: the cut path might name another file; it is not opened.
    const std::string path = "C:\\" + std::string(153, 'p') + ".exe";
    EXPECT_EXIT(runProgram("\"" + path + "\"", ""), ::testing::ExitedWithCode(kExitDamaged),
                "\\[box Installation Problem... \\| The installation file has been damaged, please "
                "download a new copy.\\]");
}

TEST_F(StartupDeathTest, ProgramWithoutAnArchiveShowsTheDamagedFileBox) {
    const std::string path = startupDirectory() + "plain.exe";
    writeFile(path, "MZ not an archive");
    EXPECT_EXIT(runProgram("\"" + path + "\" -debug", "-debug"), ::testing::ExitedWithCode(kExitDamaged),
                "damaged, please download a new copy");
    const std::string text = readTextModeFile(startupDirectory() + "debug.log");
    EXPECT_NE(text.find("Install Version 1.27 (Release)\nCmdline '\"" + path + "\" -debug' '-debug'\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Successful Exit...\n"), std::string::npos) << text;
    // The short shutdown: no script, so no summary.
    EXPECT_EQ(text.find("Company Name"), std::string::npos) << text;
}

TEST_F(StartupDeathTest, FailedFirstSectionEndsWithoutAWindow) {
    const std::string path = startupDirectory() + "setup-test";  // ".exe" is appended
    writeFile(path + ".exe",
              archiveWith("install.dat", command("PRODUCT NAME", {"Demo"}) + command("NOT A COMMAND")));
    EXPECT_EXIT(runProgram(path + " -debug", "-debug"), ::testing::ExitedWithCode(kExitDamaged),
                "\\[box Installation Problem... \\| Installation script corrupted!\\]");
    const std::string text = readTextModeFile(startupDirectory() + "debug.log");
    const size_t version = text.find("Install Version 1.27 (Release)\n");
    const size_t unknown = text.find("Unknown script command 'NOT A COMMAND'\n");
    const size_t exit = text.find("Successful Exit...\n");
    ASSERT_NE(version, std::string::npos) << text;
    ASSERT_NE(unknown, std::string::npos) << text;
    ASSERT_NE(exit, std::string::npos) << text;
    EXPECT_LT(version, unknown);
    EXPECT_LT(unknown, exit);
    EXPECT_EQ(text.find("Break Encountered"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 19), "Successful Exit...\n");
}

TEST_F(StartupDeathTest, MissingScriptIsFatal) {
    const std::string path = startupDirectory() + "noscript.exe";
    writeFile(path, archiveWith("other.dat", "x"));
    EXPECT_EXIT(runProgram("\"" + path + "\"", ""), ::testing::ExitedWithCode(1),
                "Couldn't load installation script\\.");
}

// The first section pauses, so the window comes next; when the system
// refuses it, the program ends with a fatal report instead of a silent 0.
std::string pausingProgram(const char* name) {
    const std::string path = startupDirectory() + name;
    writeFile(path, archiveWith("install.dat", command("PRODUCT NAME", {"Demo"}) + command("BREAK")));
    return path;
}

TEST_F(StartupDeathTest, WindowClassThatCannotBeRegisteredIsFatal) {
    const std::string path = pausingProgram("noclass.exe");
    EXPECT_EXIT(
        {
            // The class already exists for this instance: registering it again fails.
            WNDCLASSEXA windowClass = {};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = DefWindowProcA;
            windowClass.hInstance = GetModuleHandleA(nullptr);
            windowClass.lpszClassName = kWindowClassName;
            if (!RegisterClassExA(&windowClass)) std::exit(3);
            runProgram("\"" + path + "\"", "");
        },
        ::testing::ExitedWithCode(1), "Couldn't register the window class");
}

// Refuses the creation of the main window (a hook the system itself calls).
LRESULT CALLBACK refuseMainWindow(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const CBT_CREATEWNDA* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
        const char* className = create->lpcs->lpszClass;
        if (!IS_INTRESOURCE(className) && stringEqual(className, kWindowClassName)) return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(StartupDeathTest, MainWindowThatCannotBeCreatedIsFatal) {
    const std::string path = pausingProgram("nowindow.exe");
    EXPECT_EXIT(
        {
            if (!SetWindowsHookExA(WH_CBT, refuseMainWindow, nullptr, GetCurrentThreadId())) std::exit(3);
            runProgram("\"" + path + "\"", "");
        },
        ::testing::ExitedWithCode(1), "Couldn't create the main window");
}

}  // namespace
