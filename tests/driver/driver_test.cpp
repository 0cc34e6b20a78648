// The UI driver against driver-fixture.exe, whose windows, boxes and colours
// are known. Catches: a driver that presses what a user could not (a
// disabled button, a dialog under its own box), answers the wrong box or in
// the wrong order, misses a box nobody expected, waits forever for a program
// that does not end, or reads the screen or writes images wrongly.
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/fixture.h"

namespace {

using driver::RunResult;
using driver::Step;

// With a null module handle, GetModuleFileNameA gives the path of the running test program itself.
// The cut at the last slash or backslash also drops that separator, so a caller has to add its own
// before a file name.
std::string ownDirectory() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    return p.substr(0, p.find_last_of("\\/"));
}

// Expects driver-fixture.exe in the same directory as the test program, so the tests do not depend
// on the current directory. Quoting each argument by itself keeps one with a blank, such as "Go
// on?", a single argument for the fixture.
std::string fixtureCommand(const std::vector<std::string>& args) {
    std::string line = driver::quoteArgument(ownDirectory() + "\\driver-fixture.exe");
    for (const std::string& a : args) line += " " + driver::quoteArgument(a);
    return line;
}

// Builds a table row for the common case. An empty string leaves that part of the query open, so
// step("#32770", "", "", "OK") fits any visible message box or dialog of the program. The
// screenshot name stays empty; tests that want a picture set it on the returned step.
Step step(const std::string& className, const std::string& title, const std::string& text,
          const std::string& actions, int timeoutMs = 10000) {
    Step s;
    s.window.className = className;
    s.window.title = title;
    s.window.text = text;
    s.actions = actions;
    s.timeoutMs = timeoutMs;
    return s;
}

// A fixture started directly, for the tests of the single calls; it is
// ended when the test ends, whatever happened.
class Child {
public:
    // Starts the fixture without waiting for it to show anything; a test first checks started()
    // and then gets its window through window(), which does the waiting.
    explicit Child(const std::vector<std::string>& args) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        std::string line = fixtureCommand(args);
        // CreateProcessA takes the command line as a pointer to writable characters, so the text
        // goes into a buffer of its own, with the terminating zero that the vector copy does not
        // bring along.
        std::vector<char> command(line.begin(), line.end());
        command.push_back(0);
        started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
        // The thread handle has no further use here. The process handle stays open, because wait()
        // and the destructor need it for the exit code and for ending the process.
        if (started_) CloseHandle(pi_.hThread);
    }
    // Runs also when a failed ASSERT leaves the test early, so a window that fills the screen or a
    // dialog left open does not disturb the tests that follow.
    ~Child() {
        if (!started_) return;
        // A timeout of zero just asks whether the process has already ended. TerminateProcess
        // returns before the process is really gone, hence the second wait, limited to 5 seconds.
        if (WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(pi_.hProcess, 255);
            WaitForSingleObject(pi_.hProcess, 5000);
        }
        CloseHandle(pi_.hProcess);
    }
    bool started() const { return started_ != 0; }
    DWORD pid() const { return pi_.dwProcessId; }
    // The exit code, or 0xFFFFFFFF when it has not ended within the time.
    DWORD wait(int ms) {
        // The tests also use the timeout value the other way round: 0xFFFFFFFF after a short wait
        // shows that the fixture is still running.
        if (WaitForSingleObject(pi_.hProcess, DWORD(ms)) != WAIT_OBJECT_0) return 0xFFFFFFFF;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }
    // Waits up to 10 seconds for a visible window. The search is tied to this child's process id,
    // so a window with the same title from another process is not picked up. The callers check the
    // result for null before they use it.
    HWND window(const std::string& className, const std::string& title) {
        driver::WindowQuery q;
        q.className = className;
        q.title = title;
        q.processId = pid();
        return driver::waitForWindow(q, 10000);
    }

private:
    // Stays FALSE when the process could not be created; the destructor then leaves the process
    // handle alone.
    BOOL started_ = FALSE;
    PROCESS_INFORMATION pi_ = {};
};

// Asks the system by process id instead of relying on what the run result says. An id that can no
// longer be opened counts as ended. SYNCHRONIZE is the one access right the wait needs, and a zero
// wait that times out means the process is still alive.
bool stillRunning(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

// ---- Message boxes through runProgram ------------------------------------------

struct Answer {
    // Goes unchanged into the actions column of the single step.
    const char* actions;
    DWORD exitCode;
};

class MessageBoxAnswer : public ::testing::TestWithParam<Answer> {};

// The fixture hands the pressed button back as its exit code, so the code proves which button was
// really pressed: "Yes" must give IDYES (6), "No" and "press:7" must give IDNO (7).
TEST_P(MessageBoxAnswer, PressesTheNamedButton) {
    RunResult r = driver::runProgram(fixtureCommand({"box", "Fixture Box", "Go on?"}),
                                     {step("#32770", "Fixture Box", "Go on?", GetParam().actions)});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    // An ASSERT and not an EXPECT, since the lines below index into the list; the same holds for
    // the check on r.seen.
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].title, "Fixture Box");
    EXPECT_EQ(r.events[0].text, "Go on?");
    EXPECT_EQ(r.events[0].ownerClass, "");
    ASSERT_FALSE(r.seen.empty());
    EXPECT_EQ(r.seen[0].className, "#32770");
    EXPECT_EQ(r.seen[0].title, "Fixture Box");
}

// The same button can be named bare, by number after "press:" or by name after "press:". The last
// case also shows that a pause may come before the press and that blanks after ';' are allowed.
INSTANTIATE_TEST_SUITE_P(Buttons, MessageBoxAnswer,
                         ::testing::Values(Answer{"Yes", IDYES}, Answer{"No", IDNO}, Answer{"press:7", IDNO},
                                           Answer{"wait:100; press:Yes", IDYES}));

// The exit code is the answer to the second box. The second step leaves the text open, yet the
// event must hold the text that was really on the box.
TEST(RunProgram, AnswersBoxesInTheOrderOfTheSteps) {
    RunResult r = driver::runProgram(fixtureCommand({"sequence"}), {step("#32770", "First", "The first box.", "OK"),
                                                                     step("#32770", "Second", "", "No")});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitCode, DWORD(IDNO));
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].title, "First");
    EXPECT_EQ(r.events[1].title, "Second");
    EXPECT_EQ(r.events[1].text, "The second box.");
}

// Goes through the dialog twice. "No" closes the box and leaves the dialog open, so the third step
// has to match the same window that the first one handled. "Yes" then ends the program. The typed
// text must survive the round trip, because its length goes into the exit code.
TEST(RunProgram, TypesIntoADialogAndAnswersItsOwnBox) {
    RunResult r = driver::runProgram(
        fixtureCommand({"dialog"}),
        {step("#32770", fixture::kDialogTitle, "", "set:101=abcd; press:201"),
         step("#32770", fixture::kQuestionCaption, fixture::kQuestionText, "No"),
         step("#32770", fixture::kDialogTitle, "", "press:201"),
         step("#32770", fixture::kQuestionCaption, fixture::kQuestionText, "Yes")});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitCode, 24u);  // 20 + strlen("abcd")
    ASSERT_EQ(r.events.size(), 4u);
    EXPECT_EQ(r.events[0].ownerClass, "");
    EXPECT_EQ(r.events[1].ownerClass, "#32770");  // the box belongs to the dialog
}

// Rules: whichever window comes is answered by the first rule that fits,
// whatever the order of the table; a rule that never fits does no harm.
TEST(RunProgram, RulesAnswerInAnyOrder) {
    driver::RunOptions options;
    options.anyOrder = true;
    // Traced through the table: the box "First" fits neither "Never" nor "Second" and falls to the
    // last rule, which presses OK. The box "Second" would fit the last rule too, but its own rule
    // stands earlier and presses No. Moving the open rule up would change the exit code.
    RunResult r = driver::runProgram(fixtureCommand({"sequence"}),
                                     {step("#32770", "Never", "", "OK"), step("#32770", "Second", "", "No"),
                                      step("#32770", "", "", "OK")},
                                     options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitCode, DWORD(IDNO));
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].title, "First");
    EXPECT_EQ(r.events[0].actions, "OK");
    EXPECT_EQ(r.events[1].title, "Second");
    EXPECT_EQ(r.events[1].actions, "No");
}

// The first box is answered by its rule; the second fits none and may stay up for unexpectedMs
// before the run fails. The program is then terminated, so exited stays false although the process
// is gone.
TEST(RunProgram, RulesFailOnABoxNoRuleFits) {
    driver::RunOptions options;
    options.anyOrder = true;
    options.unexpectedMs = 500;
    RunResult r = driver::runProgram(fixtureCommand({"sequence"}), {step("#32770", "First", "", "OK")}, options);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.exited);
    EXPECT_NE(r.error.find("unexpected window 'Second'"), std::string::npos) << r.error;
    EXPECT_FALSE(stillRunning(r.processId));
}

// Each case: the steps do not fit what the program shows; the run must
// fail with a reason, and the program must not be left running.
struct Mismatch {
    // Becomes the last part of the test's name, so it may hold just letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> args;
    std::vector<Step> steps;
    // Part of the expected error text, enough to show that the run failed for the intended reason
    // and not for some other one.
    const char* errorPart;
    bool exited;  // whether the program ended by itself
};

class RunFailure : public ::testing::TestWithParam<Mismatch> {};

// The limits are cut down from their defaults so that each failure comes within seconds, and so
// that a case which trips the wrong limit shows up through its error text.
TEST_P(RunFailure, IsReportedAndEndsTheProgram) {
    const Mismatch& m = GetParam();
    driver::RunOptions options;
    options.unexpectedMs = 500;
    options.exitTimeoutMs = 1000;
    options.timeoutMs = 3000;
    DWORD start = GetTickCount();
    RunResult r = driver::runProgram(fixtureCommand(m.args), m.steps, options);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.started);
    EXPECT_NE(r.error.find(m.errorPart), std::string::npos) << r.error;
    EXPECT_EQ(r.exited, m.exited) << r.error;
    // The unsigned difference stays right even when the tick count wraps around during the run.
    // 4500 ms is the whole-run limit of 3000 ms plus 1500 ms for starting, terminating and
    // polling.
    EXPECT_LT(GetTickCount() - start, 4500u) << "the run overran its own timeout";
    EXPECT_FALSE(stillRunning(r.processId)) << "the program was left running";
}

// Each case trips a different check. In StepsOutOfOrder "First" comes up while step 1 still waits
// for "Second". In MoreStepsThanWindows "Yes" ends the program before step 2, so this is the one
// case with exited true. ProgramDoesNotEnd leaves the window open with "none" and runs into
// exitTimeoutMs. WholeRunTooLong gives its step 60000 ms, far more than the 3000 ms of the run, so
// the limit of the run has to win. BadAction names a button that buttonId does not know.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunFailure,
    ::testing::Values(
        Mismatch{"BoxWithOtherText", {"box", "Fixture Box", "Go on?"},
                 {step("#32770", "Fixture Box", "Something else?", "Yes")}, "unexpected window 'Fixture Box'", false},
        Mismatch{"StepsOutOfOrder", {"sequence"},
                 {step("#32770", "Second", "", "Yes"), step("#32770", "First", "", "OK")}, "unexpected window 'First'",
                 false},
        Mismatch{"MoreStepsThanWindows", {"box", "Fixture Box", "Go on?"},
                 {step("#32770", "Fixture Box", "", "Yes"), step("#32770", "Never", "", "OK")},
                 "ended before step 2", true},
        Mismatch{"WindowIgnoresClose", {"stubborn"},
                 {step(fixture::kWindowClass, fixture::kWindowTitle, "", "close", 1000)}, "stayed after WM_CLOSE",
                 false},
        Mismatch{"ProgramDoesNotEnd", {"window"}, {step(fixture::kWindowClass, "", "", "none")}, "did not end",
                 false},
        Mismatch{"WholeRunTooLong", {"window"}, {step("NoSuchClass", "", "", "none", 60000)}, "took longer", false},
        Mismatch{"BadAction", {"box", "Fixture Box", "Go on?"}, {step("#32770", "", "", "press:Maybe")},
                 "bad action", false}),
    [](const ::testing::TestParamInfo<Mismatch>& info) { return std::string(info.param.name); });

// ---- Single calls on a live dialog ------------------------------------------------

TEST(PressButton, LeavesADisabledButtonAlone) {
    Child child({"dialog"});
    ASSERT_TRUE(child.started());
    HWND dialog = child.window("#32770", fixture::kDialogTitle);
    ASSERT_TRUE(dialog);
    std::string error;
    // The time is short because the button stays disabled until "Enable" is pressed, so this call
    // is meant to use it up.
    EXPECT_FALSE(driver::pressButton(dialog, fixture::kFinish, 300, &error));
    EXPECT_NE(error.find("disabled"), std::string::npos) << error;
    // A press is a posted message and would take effect after the call has returned, so the
    // fixture gets 300 ms to end before the test believes that nothing was pressed.
    EXPECT_EQ(child.wait(300), 0xFFFFFFFF) << "the disabled button ended the dialog";
    ASSERT_TRUE(driver::pressButton(dialog, fixture::kEnable, 5000, &error)) << error;
    // The click on "Enable" may not have been handled yet when this call begins; pressButton
    // bridges the gap by waiting until the button is enabled.
    ASSERT_TRUE(driver::pressButton(dialog, fixture::kFinish, 5000, &error)) << error;
    EXPECT_EQ(child.wait(5000), 10u);
}

TEST(PressButton, WaitsWhileTheDialogsOwnBoxIsUp) {
    Child child({"dialog"});
    ASSERT_TRUE(child.started());
    HWND dialog = child.window("#32770", fixture::kDialogTitle);
    ASSERT_TRUE(dialog);
    std::string error;
    ASSERT_TRUE(driver::setControlText(dialog, fixture::kEdit, "abc", 5000, &error)) << error;
    // Comes back although the button opens a modal box, because the click is posted and not sent.
    ASSERT_TRUE(driver::pressButton(dialog, fixture::kAsk, 5000, &error)) << error;
    HWND box = child.window("#32770", fixture::kQuestionCaption);
    ASSERT_TRUE(box);
    EXPECT_EQ(driver::messageText(box), fixture::kQuestionText);

    // The box disables its owner: the dialog's buttons are out of reach.
    EXPECT_FALSE(driver::userCanAct(dialog));
    EXPECT_FALSE(driver::pressButton(dialog, fixture::kEnable, 300, &error));
    EXPECT_NE(error.find("disabled"), std::string::npos) << error;

    std::string seen;
    // "No" closes the box and hands control back to the dialog. The process id keeps the answer
    // from going to a box of another program with the same caption.
    ASSERT_TRUE(driver::answerMessageBox(fixture::kQuestionCaption, fixture::kQuestionText, IDNO, 5000, &seen, &error,
                                         child.pid()))
        << error;
    EXPECT_EQ(seen, fixture::kQuestionText);
    ASSERT_TRUE(driver::pressButton(dialog, fixture::kAsk, 5000, &error)) << error;
    // A box with another text is not answered.
    EXPECT_FALSE(driver::answerMessageBox(fixture::kQuestionCaption, "Something else?", IDYES, 5000, &seen, &error,
                                          child.pid()));
    // The error must quote the text the box really shows, so that a failed run can be understood
    // from its message.
    EXPECT_NE(error.find("Really finish?"), std::string::npos) << error;
    // An empty text accepts whatever the box says. That the box can still be answered here shows
    // that the refused call before left it up.
    ASSERT_TRUE(driver::answerMessageBox(fixture::kQuestionCaption, "", IDYES, 5000, &seen, &error, child.pid()))
        << error;
    EXPECT_EQ(child.wait(5000), 23u);  // 20 + strlen("abc")
}

TEST(ListControls, ReadsIdsClassesAndTexts) {
    Child child({"dialog"});
    ASSERT_TRUE(child.started());
    HWND dialog = child.window("#32770", fixture::kDialogTitle);
    ASSERT_TRUE(dialog);
    const struct { int id; const char* className; const char* text; bool enabled; } expected[] = {
        {fixture::kLabel, "Static", fixture::kLabelText, true},
        {fixture::kEdit, "Edit", "", true},
        {fixture::kEnable, "Button", "Enable", true},
        {fixture::kAsk, "Button", "Ask", true},
        {fixture::kFinish, "Button", "Finish", false},
    };
    std::vector<driver::ControlInfo> controls = driver::listControls(dialog);
    // The exact count catches controls listed twice or too many, while the search by id below
    // leaves the order of the list open.
    ASSERT_EQ(controls.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        auto it = std::find_if(controls.begin(), controls.end(), [&](const driver::ControlInfo& c) { return c.id == e.id; });
        // Has to stop the test, as the lines below read through the iterator.
        ASSERT_NE(it, controls.end());
        EXPECT_EQ(it->className, e.className);
        EXPECT_EQ(it->text, e.text);
        EXPECT_EQ(it->enabled, e.enabled);
        EXPECT_TRUE(it->visible);
    }
    std::string text;
    EXPECT_TRUE(driver::controlText(dialog, fixture::kLabel, text));
    EXPECT_EQ(text, fixture::kLabelText);
    // An id that is not in the table above: a control that does not exist must be told apart from
    // one with an empty text, such as the edit control.
    EXPECT_FALSE(driver::controlText(dialog, 4242, text));
    EXPECT_EQ(driver::windowText(dialog), fixture::kDialogTitle);
}

// ---- Screenshots ---------------------------------------------------------------------

TEST(Screenshot, ReadsTheColoursOnTheScreen) {
    Child child({"window"});
    ASSERT_TRUE(child.started());
    HWND window = child.window(fixture::kWindowClass, fixture::kWindowTitle);
    ASSERT_TRUE(window);
    driver::Image image;
    // The window can exist before it has painted; waiting for two equal captures keeps half-drawn
    // colours out of the comparison.
    ASSERT_TRUE(driver::captureSettled(image, 3000));
    // Image::at does no range check, so the size is settled before points are computed from it.
    // The colour checks rely on the fixture's window covering the whole screen.
    ASSERT_EQ(image.width, GetSystemMetrics(SM_CXSCREEN));
    ASSERT_EQ(image.height, GetSystemMetrics(SM_CYSCREEN));
    int w = image.width, h = image.height;
    // Takes the outer corners and the pixels on both sides of the middle lines, so a shift by one
    // pixel is caught. On a screen 1024 wide, x = 511 must still be the left colour and x = 512
    // the right one.
    const struct { int x, y; uint32_t color; } points[] = {
        {0, 0, fixture::kTopLeft},           {w / 2 - 1, h / 2 - 1, fixture::kTopLeft},
        {w / 2, 0, fixture::kTopRight},      {w - 1, h / 2 - 1, fixture::kTopRight},
        {0, h / 2, fixture::kBottomLeft},    {w / 2 - 1, h - 1, fixture::kBottomLeft},
        {w / 2, h / 2, fixture::kBottomRight}, {w - 1, h - 1, fixture::kBottomRight},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        // Compared as "r,g,b" text so that a failure prints readable colours.
        EXPECT_EQ(driver::rgbText(image.at(p.x, p.y)), driver::rgbText(p.color));
        uint32_t single = 0;
        ASSERT_TRUE(driver::readPixel(p.x, p.y, single));
        EXPECT_EQ(driver::rgbText(single), driver::rgbText(p.color));
    }
    // Kept in the test's directory for the check with an independent PNG reader.
    ASSERT_TRUE(driver::saveImage(image, "driver-screenshot.png"));
    driver::Image back;
    ASSERT_TRUE(driver::loadImage("driver-screenshot.png", back));
    EXPECT_EQ(back.width, image.width);
    EXPECT_TRUE(back.pixels == image.pixels);
    driver::closeWindow(window);
    EXPECT_EQ(child.wait(5000), 3u);
}

// The "close" action takes the window off the screen, so its colours can be in the file only when
// the picture was taken first.
TEST(Screenshot, StepSavesItBeforeActing) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    driver::RunOptions options;
    options.screenshotDir = temp;
    Step s = step(fixture::kWindowClass, fixture::kWindowTitle, "", "close");
    s.screenshot = "driver-step.bmp";
    RunResult r = driver::runProgram(fixtureCommand({"window"}), {s}, options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitCode, 3u);
    driver::Image image;
    // GetTempPathA returns the directory with a backslash at its end, so the name is simply
    // appended.
    std::string path = std::string(temp) + "driver-step.bmp";
    ASSERT_TRUE(driver::loadImage(path, image));
    EXPECT_EQ(image.at(5, 5), fixture::kTopLeft);
    EXPECT_EQ(image.at(image.width - 5, image.height - 5), fixture::kBottomRight);
    DeleteFileA(path.c_str());
}

// A rule that only looks pictures the window once it has painted, not the
// desktop it was shown over (the demo's background.png).
TEST(Screenshot, ALookOnlyStepWaitsForTheFirstPaint) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    driver::RunOptions options;
    options.screenshotDir = temp;
    // Both steps match the same window: this one takes the picture and leaves the window up, the
    // next one closes it so that the program can end.
    Step look = step(fixture::kWindowClass, fixture::kWindowTitle, "", "none");
    look.screenshot = "driver-look.bmp";
    RunResult r = driver::runProgram(fixtureCommand({"slow-paint"}), {look, step(fixture::kWindowClass, fixture::kWindowTitle, "", "close")}, options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exitCode, 3u);
    driver::Image image;
    std::string path = std::string(temp) + "driver-look.bmp";
    ASSERT_TRUE(driver::loadImage(path, image));
    EXPECT_EQ(driver::rgbText(image.at(5, 5)), driver::rgbText(fixture::kTopLeft));
    EXPECT_EQ(driver::rgbText(image.at(image.width - 5, image.height - 5)), driver::rgbText(fixture::kBottomRight));
    DeleteFileA(path.c_str());
}

// Odd widths exercise the BMP row padding; both formats must come back
// pixel for pixel, and a damaged PNG must be refused.
TEST(Images, RoundTripAndRefuseDamage) {
    driver::Image image;
    // Five pixels of three bytes make 15 bytes, which a 24-bit BMP pads to 16 per row; a reader or
    // writer that forgets the padding shifts the later rows.
    image.width = 5;
    image.height = 3;
    // No two pixels are alike and the channels run differently, so swapped colours or rows in the
    // wrong order cannot pass: pixel 1 is 17,254,3 and pixel 14 is 238,241,42.
    for (int i = 0; i < 15; ++i) image.pixels.push_back(driver::rgb(i * 17, 255 - i, i * 3));
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    for (const char* name : {"driver-rt.png", "driver-rt.bmp"}) {
        SCOPED_TRACE(name);
        std::string path = std::string(temp) + name;
        ASSERT_TRUE(driver::saveImage(image, path));
        driver::Image back;
        ASSERT_TRUE(driver::loadImage(path, back));
        EXPECT_EQ(back.width, 5);
        EXPECT_EQ(back.height, 3);
        EXPECT_TRUE(back.pixels == image.pixels);
        DeleteFileA(path.c_str());
    }
    std::string path = std::string(temp) + "driver-bad.png";
    ASSERT_TRUE(driver::saveImage(image, path));
    // Opened for update in binary mode, so one byte is replaced in place and the rest of the file,
    // with its stored checksums, stays as it was.
    FILE* f = fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    fseek(f, 60, SEEK_SET);  // inside the pixel data
    fputc(0x55, f);
    // Closing writes the changed byte out before loadImage opens the file.
    fclose(f);
    driver::Image back;
    EXPECT_FALSE(driver::loadImage(path, back));
    DeleteFileA(path.c_str());
}

// ---- Text forms ------------------------------------------------------------------------

TEST(ParseSteps, ReadsColumnsCommentsAndWildcards) {
    std::vector<Step> steps;
    std::string error;
    // Six lines give three steps: the comment, the empty line and the lone '#' are skipped, while
    // "#32770" counts as a class. The line ending in \r\n must not leave a \r in its actions, and
    // blanks around a column are dropped.
    ASSERT_TRUE(driver::parseSteps("# when the box comes: answer it\n"
                                   "\n"
                                   "#32770 | Installation Problem... | The file is bad. | - | OK\r\n"
                                   "  InstallGotClass | * |  | background.png | none  \n"
                                   "#\n"
                                   "* | Title | * | * | set:1009=C:\\Apps; press:1\n",
                                   steps, error))
        << error;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].window.className, "#32770");
    EXPECT_EQ(steps[0].window.title, "Installation Problem...");
    EXPECT_EQ(steps[0].window.text, "The file is bad.");
    // "-" in the screenshot column stands for no screenshot, as '*' does.
    EXPECT_EQ(steps[0].screenshot, "");
    EXPECT_EQ(steps[0].actions, "OK");
    EXPECT_EQ(steps[1].window.className, "InstallGotClass");
    EXPECT_EQ(steps[1].window.title, "");
    EXPECT_EQ(steps[1].screenshot, "background.png");
    EXPECT_EQ(steps[1].actions, "none");
    EXPECT_EQ(steps[2].window.className, "");
    // The actions stay one string here, with ';', '=' and the backslash untouched.
    EXPECT_EQ(steps[2].actions, "set:1009=C:\\Apps; press:1");
}

TEST(ParseSteps, NamesTheBadLine) {
    std::vector<Step> steps;
    std::string error;
    // Lines count from 1. The first is good, so the error has to name the second, which lacks a
    // column.
    EXPECT_FALSE(driver::parseSteps("#32770 | A | B | C | OK\n#32770 | A | B | OK\n", steps, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_NE(error.find("4 columns"), std::string::npos) << error;
}

TEST(Matches, TitlesTextsAndControls) {
    Child child({"dialog"});
    ASSERT_TRUE(child.started());
    HWND dialog = child.window("#32770", fixture::kDialogTitle);
    ASSERT_TRUE(dialog);
    // Without '*' the whole text must be equal, so "Fixture" fails where "Fixture*" fits; "*"
    // alone is an empty prefix and fits any title. "Fixture Dialogs*" is longer than the title.
    // "Pick one" without an ID is looked up as message box text, which this dialog does not have.
    // When title and text are both given, both must fit.
    const struct { const char* title; const char* text; bool match; } cases[] = {
        {"Fixture Dialog", "", true},   {"Fixture*", "", true},       {"Fixture", "", false},
        {"*", "", true},                {"Fixture Dialogs*", "", false},
        {"", "100=Pick one", true},     {"", "100=Pick*", true},      {"", "100=Pick", false},
        {"", "202=Finish", true},       {"", "999=Finish", false},    {"", "Pick one", false},
        {"Fixture Dialog", "201=Ask", true}, {"Other", "201=Ask", false},
    };
    for (const auto& c : cases) {
        driver::WindowQuery q;
        q.title = c.title;
        q.text = c.text;
        EXPECT_EQ(driver::matches(dialog, q), c.match) << "title '" << c.title << "' text '" << c.text << "'";
    }
}

TEST(ButtonId, NamesAndNumbers) {
    // Case does not matter for names. A number must consist of digits alone, so "12a" and "-1" are
    // refused, and so is the overlong "1234567".
    const struct { const char* name; int id; } cases[] = {
        {"OK", 1}, {"ok", 1}, {"Cancel", 2}, {"Yes", 6}, {"No", 7}, {"1009", 1009},
        {"", -1}, {"Maybe", -1}, {"12a", -1}, {"-1", -1}, {"1234567", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(driver::buttonId(c.name), c.id) << "'" << c.name << "'";
}

TEST(QuoteArgument, ComesBackThroughTheSystemsParser) {
    // The first entry is a plain path because CommandLineToArgvW reads the program name by simpler
    // rules, without backslash escapes. The empty argument needs quotes to survive at all. A
    // backslash before the closing quote has to be doubled, as in "dir with\\", or it would escape
    // that quote; backslashes before an inner quote need the same care.
    const std::vector<std::string> args = {
        "C:\\Program Files\\a b\\setup.exe", "-debug", "", "with \"quotes\"", "trailing\\", "dir with\\",
        "back\\\\\"slash", "plain",
    };
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + driver::quoteArgument(a);
    // Widening character by character is enough because the arguments are plain ASCII; the way
    // back below relies on the same.
    std::wstring wide(line.begin(), line.end());
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &argc);
    ASSERT_TRUE(argv);
    ASSERT_EQ(size_t(argc), args.size()) << line;
    for (int i = 0; i < argc; ++i) {
        std::wstring w = argv[i];
        EXPECT_EQ(std::string(w.begin(), w.end()), args[size_t(i)]) << line;
    }
    // CommandLineToArgvW returns the pointers and their strings in one block, so a single
    // LocalFree releases them all.
    LocalFree(argv);
}

}  // namespace
