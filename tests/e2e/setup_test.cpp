// setup.exe as a whole: install.exe with an archive packed by ffspack.exe
// from a small fixture product, run under Wine on a display of its own and
// answered by the UI driver like a user. Catches: a wrong start-up or
// shutdown path (a window where none belongs, a box missing, owned by the
// wrong window or with the wrong text), the abort question not retrying the
// failed command, a close that asks or hangs, a wrong exit code, debug.log
// lines missing, doubled or out of order, and a background whose bands or
// texts are not where the arithmetic puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/support.h"

namespace {

using driver::RunResult;
using driver::Step;

constexpr const char* kProblemCaption = "Installation Problem...";
constexpr const char* kCorrupted = "Installation script corrupted!";
constexpr const char* kDamaged = "The installation file has been damaged, please download a new copy.";
constexpr const char* kAbortQuestion = "Do you want to abort the installation?";
constexpr const char* kAbortCaption = "Gadget Installation...";  // "%s Installation..." of PRODUCT NAME
constexpr const char* kWindowTitle = "Gadget Installation";

// The product's first section; every fixture starts with it.
const std::string kHead =
    "COMPANY NAME: Acme\n"
    "PRODUCT NAME: Gadget\n"
    "PRODUCT VERSION: 1.0\n"
    "GRADIENT START: 0,0,96\n"
    "GRADIENT END: 0,0,255\n";
// Commands the setup program does not know, and one that fails: FONT
// naming an entry the archive lacks. Raw lines, since ffspack refuses both.
const std::string kUnknown = "\\raw: \\x16FROBNICATE:\\x0D\\x0A\n";
const std::string kMissingFont = "\\raw: \\x16FONT:1\\x16missing.ttf\\x0D\\x0A\n";

Step step(const std::string& className, const std::string& title, const std::string& text,
          const std::string& actions, const std::string& screenshot = "") {
    Step s;
    s.window.className = className;
    s.window.title = title;
    s.window.text = text;
    s.actions = actions;
    s.screenshot = screenshot;
    return s;
}
Step box(const std::string& caption, const std::string& text, const std::string& answer) {
    return step("#32770", caption, text, answer);
}

bool sawClass(const RunResult& r, const std::string& className) {
    for (const driver::WindowInfo& w : r.seen)
        if (w.className == className) return true;
    return false;
}

constexpr auto describe = e2e::describeRun;

// One case's folder, product and run.
struct Case {
    std::string dir, setup;
    RunResult result;
    std::vector<std::string> log;
};

std::string commandOf(const std::string& setup, const std::string& switches) {
    return driver::quoteArgument(setup) + (switches.empty() ? "" : " " + switches);
}

void pack(Case& run, const std::string& name, const std::string& script) {
    run.dir = e2e::caseDirectory(name);
    e2e::Product product;
    product.script = script;
    std::string error;
    ASSERT_TRUE(e2e::buildSetup(run.dir, product, run.setup, error)) << error;
}

void start(Case& run, const std::vector<Step>& steps, const std::string& switches = "-debug") {
    driver::RunOptions options;
    options.timeoutMs = 30000;
    options.screenshotDir = run.dir;
    options.failureScreenshot = "failure.png";
    run.result = driver::runProgram(commandOf(run.setup, switches), steps, options);
    run.log = e2e::readLines(run.dir + "debug.log");
}

// The four lines the runner writes when it reaches the end of the script.
std::vector<std::string> summary() {
    return {"Company Name   : Acme", "Product Name   : Gadget", "File Count     : 0", "Install Path   :  []"};
}

// ---- The script runs to its end ------------------------------------------------------

// No BREAK: the first run reaches the end and still returns 1, so the window
// is created; its resume finds the cursor at the end and ends the program.
TEST(WholeRun, ScriptWithoutBreakEndsByItself) {
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, "no-break", kHead));
    start(run, {});
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, 0u);
    for (const std::string& line : summary()) EXPECT_EQ(e2e::countLines(run.log, line), 2) << line;
    EXPECT_EQ(e2e::countLines(run.log, "Break Encountered"), 0);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "Successful Exit...");
}

// ---- The first section fails: no window ------------------------------------------------

struct FirstFailure {
    const char* name;
    std::string command;    // the failing command, before the BREAK
    std::vector<Step> boxes;
    const char* logLine;
    DWORD exitCode;         // 2: the script is damaged; 4: a command failed
};

class FirstSection : public ::testing::TestWithParam<FirstFailure> {};

TEST_P(FirstSection, FailureEndsBeforeAnyWindow) {
    const FirstFailure& c = GetParam();
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, std::string("first-") + c.name, kHead + c.command + "BREAK:\n"));
    start(run, c.boxes);
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, c.exitCode);
    EXPECT_FALSE(sawClass(run.result, "InstallGotClass")) << describe(run.result);
    for (const driver::Event& e : run.result.events)
        EXPECT_EQ(e.ownerClass, "") << "a box of the first section has no owner: " << e.title;
    std::string order = e2e::checkOrderedOnce(run.log, {"Install Version 1.27 (Release)",
                                                         "Flat/Fast File System Initialized...", c.logLine,
                                                         "Flat/Fast File System Removed...", "Successful Exit..."});
    EXPECT_EQ(order, "");
    EXPECT_EQ(e2e::countLines(run.log, "Break Encountered"), 0);
    EXPECT_EQ(e2e::countLines(run.log, "Company Name   : *"), 0);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "Successful Exit...");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstSection,
    ::testing::Values(FirstFailure{"Unknown", kUnknown, {box(kProblemCaption, kCorrupted, "OK")},
                                   "Unknown script command 'FROBNICATE'", 2},
                      FirstFailure{"Failed", kMissingFont, {}, "Command Failed 'FONT'", 4}),
    [](const ::testing::TestParamInfo<FirstFailure>& info) { return std::string(info.param.name); });

// ---- A damaged archive --------------------------------------------------------------------

struct Damage {
    const char* name;
    // Changes a good setup.exe; `archiveStart` is where its archive begins.
    void (*apply)(std::string& file, uint32_t archiveStart);
    const char* logLine;  // '*' at the end: starts with
};

uint32_t get32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}

class DamagedArchive : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedArchive, ShowsTheBoxAndEndsCleanly) {
    const Damage& d = GetParam();
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, std::string("damaged-") + d.name, kHead + "BREAK:\n"));
    std::string file;
    ASSERT_TRUE(e2e::readFile(run.setup, file));
    ASSERT_GT(file.size(), 8u);
    uint32_t archiveStart = get32(file, file.size() - 4);
    ASSERT_LT(archiveStart, file.size());
    ASSERT_EQ(file.compare(archiveStart, 4, "FFS!"), 0);
    d.apply(file, archiveStart);
    ASSERT_TRUE(e2e::writeFile(run.setup, file));

    start(run, {box(kProblemCaption, kDamaged, "OK")});
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, 2u) << "a damaged installer is no success";
    EXPECT_FALSE(sawClass(run.result, "InstallGotClass"));
    ASSERT_EQ(run.result.events.size(), 1u);
    EXPECT_EQ(run.result.events[0].ownerClass, "");
    std::string order = e2e::checkOrderedOnce(
        run.log, {"Install Version 1.27 (Release)", d.logLine, "Flat/Fast File System Removed...", "Successful Exit..."});
    EXPECT_EQ(order, "");
    EXPECT_EQ(e2e::countLines(run.log, "Flat/Fast File System Initialized..."), 0);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "Successful Exit...");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedArchive,
    ::testing::Values(
        Damage{"StubAlone", [](std::string& f, uint32_t start) { f.resize(start); }, "File '*"},
        Damage{"TrailerPastTheEnd",
               [](std::string& f, uint32_t) { put32(f, f.size() - 4, uint32_t(f.size())); }, "File '*"},
        Damage{"TrailerOnNoTag", [](std::string& f, uint32_t) { put32(f, f.size() - 4, 16); },
               "FFS Does not contain proper tag (Read 16 from *"},
        Damage{"CountComplement", [](std::string& f, uint32_t start) { f[start + 8] ^= 0x01; },
               "FFS: CMatch Fail *"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// ---- The window phase ------------------------------------------------------------------------

struct WindowFailure {
    const char* name;
    std::string command;        // after the BREAK
    std::vector<Step> perTry;   // the boxes of one try, the abort question last
    const char* logLine;
};

class WindowPhase : public ::testing::TestWithParam<WindowFailure> {};

// No to the abort question runs the failed command again; Yes ends with 5,
// the user's abort.
TEST_P(WindowPhase, FailedCommandAskedNoThenYes) {
    const WindowFailure& c = GetParam();
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, std::string("window-") + c.name, kHead + "BREAK:\n" + c.command));
    std::vector<Step> steps;
    for (const char* answer : {"No", "Yes"}) {
        for (Step s : c.perTry) {
            if (s.window.text == kAbortQuestion) s.actions = answer;
            steps.push_back(s);
        }
    }
    start(run, steps);
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, 5u);
    ASSERT_EQ(run.result.events.size(), steps.size());
    for (const driver::Event& e : run.result.events)
        EXPECT_EQ(e.ownerClass, "InstallGotClass") << "a box of the window phase belongs to the window: " << e.title;
    ASSERT_FALSE(run.result.seen.empty());
    EXPECT_EQ(run.result.seen[0].className, "InstallGotClass");
    EXPECT_EQ(run.result.seen[0].title, kWindowTitle);

    EXPECT_EQ(e2e::countLines(run.log, c.logLine), 2) << "the command runs once more after No";
    std::string order = e2e::checkOrderedOnce(run.log, {"Break Encountered", "Flat/Fast File System Removed...",
                                                         "Successful Exit..."});
    EXPECT_EQ(order, "");
    auto breakAt = std::find(run.log.begin(), run.log.end(), "Break Encountered");
    auto failAt = std::find(run.log.begin(), run.log.end(), c.logLine);
    EXPECT_LT(breakAt, failAt) << "the failure belongs to the window phase";
    EXPECT_EQ(e2e::countLines(run.log, "Company Name   : *"), 0) << "an abort does not reach the end";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowPhase,
    ::testing::Values(WindowFailure{"Unknown", kUnknown,
                                    {box(kProblemCaption, kCorrupted, "OK"), box(kAbortCaption, kAbortQuestion, "")},
                                    "Unknown script command 'FROBNICATE'"},
                      WindowFailure{"Failed", kMissingFont, {box(kAbortCaption, kAbortQuestion, "")},
                                    "Command Failed 'FONT'"}),
    [](const ::testing::TestParamInfo<WindowFailure>& info) { return std::string(info.param.name); });

// A second BREAK leaves the window waiting with no dialog; closing it ends
// the installation at once, without a question.
TEST(WindowPhase, ClosingTheWindowEndsAtOnce) {
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, "close", kHead + "BREAK:\nBREAK:\n"));
    start(run, {step("InstallGotClass", kWindowTitle, "", "close")});
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_FALSE(sawClass(run.result, "#32770")) << describe(run.result);
    EXPECT_EQ(e2e::countLines(run.log, "Break Encountered"), 2);
    EXPECT_EQ(e2e::countLines(run.log, "Company Name   : *"), 0);
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "Successful Exit...");
}

// ---- How the program is started -------------------------------------------------------

// Argument 0 names the file whose archive is opened: quotes removed and
// blanks kept; ".exe" appended only when the text has no ".exe" anywhere.
struct Start {
    const char* name;
    const char* folder;     // setup.exe lives here, below the case folder
    bool bare;              // started as "setup" from its folder, not by its path
    const char* argument0;  // with the folder's path in front, unless bare
    bool opens;             // the archive is found (else: the damaged-file box)
};

class ProgramPath : public ::testing::TestWithParam<Start> {};

TEST_P(ProgramPath, ComesFromArgumentZero) {
    const Start& c = GetParam();
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, std::string("start-") + c.name, kHead + "BREAK:\n"));
    std::string folder = run.dir + c.folder + "\\";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(MoveFileA(run.setup.c_str(), (folder + "setup.exe").c_str()));

    std::string command = (c.bare ? std::string() : folder) + c.argument0;
    if (command.find(' ') != std::string::npos) command = "\"" + command + "\"";
    command += " -debug";
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    if (c.bare) {
        ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));  // where a bare name is searched
    }
    std::vector<Step> steps;
    if (!c.opens) steps.push_back(box(kProblemCaption, kDamaged, "OK"));
    driver::RunOptions options;
    options.timeoutMs = 30000;
    options.workingDirectory = folder;
    run.result = driver::runProgram(command, steps, options);
    SetCurrentDirectoryA(previous);
    run.log = e2e::readLines(folder + "debug.log");

    ASSERT_TRUE(run.result.ok) << command << "\n" << describe(run.result);
    EXPECT_EQ(run.result.exitCode, c.opens ? 0u : 2u);
    EXPECT_EQ(e2e::countLines(run.log, "Cmdline '" + command + "' '-debug'"), 1) << "debug.log lies next to the program";
    EXPECT_EQ(e2e::countLines(run.log, "Flat/Fast File System Initialized..."), c.opens ? 1 : 0);
    EXPECT_EQ(e2e::countLines(run.log, "Break Encountered"), c.opens ? 1 : 0);
    if (!c.opens) {
        // Nothing was appended: the path without ".exe" names no file.
        std::string path = (c.bare ? std::string() : folder) + c.argument0;
        EXPECT_EQ(e2e::countLines(run.log, "Couldn't open flat file '" + path + "'!"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramPath,
    ::testing::Values(Start{"QuotedWithBlanks", "with blanks", false, "setup.exe", true},
                      Start{"WithoutExtension", "plain", false, "setup", true},
                      Start{"BareName", "bare", true, "setup", true},
                      Start{"FolderNamedExe", "a.exe.dir", false, "setup", false}),
    [](const ::testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

// ---- debug.log ---------------------------------------------------------------------------------

TEST(DebugLog, CompleteRunInTheOrderOfStartUpAndShutdown) {
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, "log", kHead + "REFRESH:\nBREAK:\nTEXT: A caption\nREFRESH:\n"));
    start(run, {});
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, 0u);
    std::vector<std::string> expected = {
        "Kestrel v*",
        "====[Memory Init]*",
        "Quickmemory Initialized (Disabled)",
        "Memory Initialized (Maximum)",
        "Install Version 1.27 (Release)",
        "Cmdline '" + commandOf(run.setup, "-debug") + "' '-debug'",
        "Flat/Fast File System Initialized...",
        "Break Encountered",
    };
    for (const std::string& line : summary()) expected.push_back(line);
    for (const char* line : {"Flat/Fast File System Removed...", "====[Memory Remove]*", "Successful Exit..."})
        expected.push_back(line);
    std::string order = e2e::checkOrderedOnce(run.log, expected);
    EXPECT_EQ(order, "") << "debug.log:\n" << [&] {
        std::string all;
        for (const std::string& l : run.log) all += l + "\n";
        return all;
    }();
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "Successful Exit...");
}

// The log is written only when asked for, and "-append" keeps the last one.
TEST(DebugLog, OnlyWithTheSwitch) {
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, "log-switches", kHead + "BREAK:\n"));
    const struct { const char* switches; bool logged; int versionLines; } runs[] = {
        {"", false, 0},
        {"-debug", true, 1},
        {"-debug -append", true, 2},
        {"-debug", true, 1},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(std::string("switches '") + r.switches + "'");
        if (!r.logged) DeleteFileA((run.dir + "debug.log").c_str());
        start(run, {}, r.switches);
        ASSERT_TRUE(run.result.ok) << describe(run.result);
        EXPECT_EQ(run.result.exitCode, 0u);
        EXPECT_EQ(e2e::fileExists(run.dir + "debug.log"), r.logged);
        EXPECT_EQ(e2e::countLines(run.log, "Install Version 1.27 (Release)"), r.versionLines);
    }
}

// ---- The background on the screen -----------------------------------------------------------

struct Rgb {
    unsigned r, g, b;
};

// The colour of band i from the start and end colours: for each component
// floor(s * (256 - i) / 256) + floor(e * i / 256).
uint32_t bandColour(Rgb s, Rgb e, int i) {
    auto c = [i](unsigned start, unsigned end) { return start * unsigned(256 - i) / 256 + end * unsigned(i) / 256; };
    return driver::rgb(c(s.r, e.r), c(s.g, e.g), c(s.b, e.b));
}

// The band of every row of a client area `height` rows high: band i covers
// floor(i * step) up to floor((i + 1) * step), step = height / 256.
std::vector<int> bandOfRows(int height) {
    std::vector<int> band(size_t(height), -1);
    double step = height / 256.0;
    for (int i = 0; i < 256; ++i)
        for (int y = int(std::floor(i * step)); y < int(std::floor((i + 1) * step)); ++y) band[size_t(y)] = i;
    return band;
}

std::string colourList(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Shows the background of `script` and returns its screenshot.
void screenshotOf(const std::string& name, const std::string& script, driver::Image& image) {
    Case run;
    ASSERT_NO_FATAL_FAILURE(pack(run, name, script));
    start(run, {step("InstallGotClass", "", "", "close", "background.png")});
    ASSERT_TRUE(run.result.ok) << describe(run.result);
    EXPECT_EQ(run.result.exitCode, 0u);
    ASSERT_TRUE(driver::loadImage(run.dir + "background.png", image));
    // The window covers the whole screen.
    ASSERT_FALSE(run.result.seen.empty());
    const RECT& r = run.result.seen[0].rect;
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, image.width);
    EXPECT_EQ(r.bottom, image.height);
}

struct Gradient {
    const char* name;
    Rgb start, end;
};

class Background : public ::testing::TestWithParam<Gradient> {};

TEST_P(Background, EveryPixelHasItsBandColour) {
    const Gradient& g = GetParam();
    driver::Image image;
    ASSERT_NO_FATAL_FAILURE(screenshotOf(std::string("gradient-") + g.name,
                                         "PRODUCT NAME: Gadget\nGRADIENT START: " + colourList(g.start) +
                                             "\nGRADIENT END: " + colourList(g.end) + "\nBREAK:\nBREAK:\n",
                                         image));
    ASSERT_EQ(image.height, 768) << "the bands below assume the virtual desktop of the test prefix";
    std::vector<int> band = bandOfRows(image.height);
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
        uint32_t expected = bandColour(g.start, g.end, band[size_t(y)]);
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) == expected) continue;
            if (++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " (band " << band[size_t(y)] << ") is "
                              << driver::rgbText(image.at(x, y)) << ", not " << driver::rgbText(expected);
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Background,
                         ::testing::Values(Gradient{"EqualEnds", {17, 21, 147}, {17, 21, 147}},
                                           Gradient{"BlackToWhite", {0, 0, 0}, {255, 255, 255}},
                                           Gradient{"Crossing", {200, 40, 0}, {10, 220, 255}}),
                         [](const ::testing::TestParamInfo<Gradient>& info) { return std::string(info.param.name); });

// Where the ink of a text lies, within a rectangle of the screenshot.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right, bottom inclusive
    bool any() const { return right >= 0; }
};
Ink inkIn(const driver::Image& image, int x0, int y0, int x1, int y1, uint32_t background) {
    Ink ink;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (image.at(x, y) != background) {
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// On a 1024 x 768 screen: LEFT,UP at (0.01, 0.90) puts the text's bottom
// left corner at (10, 691); CENTERX,CENTERY centres it on (512, 384); RIGHT
// at x 1.0 ends it at the right edge. Each text sits in its own region.
TEST(Background, TextsSitWhereTheirAlignmentPutsThem) {
    driver::Image image;
    ASSERT_NO_FATAL_FAILURE(screenshotOf("texts",
                                         "PRODUCT NAME: Gadget\n"
                                         "GRADIENT START: 0,0,0\n"
                                         "GRADIENT END: 0,0,0\n"
                                         "STRING: 1 | Arial | 0.014 | 0.02 | 0.01 | 0.90 | 255,255,255 | LEFT,UP,BOLD | Lower left\n"
                                         "STRING: 2 | Arial | 0 | 0.05 | 0.5 | 0.5 | 255,255,0 | CENTERX,CENTERY | Centre\n"
                                         "STRING: 3 | Arial | 0 | 0.03 | 1.0 | 0.1 | 0,255,255 | RIGHT | Right edge\n"
                                         "BREAK:\nBREAK:\n",
                                         image));
    ASSERT_EQ(image.width, 1024);
    ASSERT_EQ(image.height, 768);
    const uint32_t black = 0;

    Ink lower = inkIn(image, 0, 600, 512, 768, black);
    ASSERT_TRUE(lower.any()) << "no text at the lower left";
    EXPECT_GE(lower.left, 10);
    EXPECT_LE(lower.left, 14);
    EXPECT_LE(lower.bottom, 690) << "UP puts the text above y 691";
    EXPECT_GE(lower.bottom, 691 - 15) << "the text's cell is 15 rows high";
    EXPECT_GE(lower.top, 691 - 2 * 15);

    Ink centre = inkIn(image, 256, 200, 768, 568, black);
    ASSERT_TRUE(centre.any()) << "no text in the centre";
    EXPECT_NEAR((centre.left + centre.right) / 2.0, 512, 4);
    EXPECT_LT(centre.top, 384);
    EXPECT_GT(centre.bottom, 384 - 10);
    EXPECT_GE(centre.top, 384 - 38 / 2 - 1);    // a cell 38 rows high (0.05 * 768)
    EXPECT_LT(centre.bottom, 384 + 38 / 2 + 1);

    Ink right = inkIn(image, 512, 0, 1024, 200, black);
    ASSERT_TRUE(right.any()) << "no text at the right edge";
    EXPECT_LE(right.right, 1023);
    EXPECT_GE(right.right, 1023 - 4) << "RIGHT at x 1.0 ends the text at the edge";
    EXPECT_GE(right.top, 76);  // 0.1 * 768, rounded down
}

}  // namespace
