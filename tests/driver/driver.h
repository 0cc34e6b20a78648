// The UI driver: finds the windows of another program running under the same
// wineserver, reads their texts, presses their buttons and answers their
// message boxes the way a user would, and takes screenshots of the screen.
//
// "Like a user" means: a button is only pressed when its top-level window is
// visible, enabled and in the foreground and the button itself is visible and
// enabled; the press is a posted BM_CLICK, so a button that opens a modal box
// never blocks the driver. Texts are read with SendMessageTimeoutA and
// SMTO_ABORTIFHUNG, so a hung program never hangs the driver.
//
// runProgram() starts a program and works through a table of steps ("when a
// window like this appears: take this screenshot, do this"), recording every
// top-level window the program shows, until the program ends; a box that no
// step expects, or a program that does not end, fails the run and the
// program is terminated. Every wait has a timeout.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace driver {

// ---- Windows and controls ---------------------------------------------------

struct WindowInfo {
    HWND hwnd = nullptr;
    DWORD processId = 0;
    std::string className;
    std::string title;
    bool visible = false;
    bool enabled = false;
    RECT rect = {};  // screen coordinates
};

struct ControlInfo {
    HWND hwnd = nullptr;
    int id = 0;
    std::string className;
    std::string text;
    bool visible = false;
    bool enabled = false;
    RECT rect = {};  // client coordinates of the top-level window
};

// Which top-level window: every given part must match (empty = any).
// `className` compares exactly. `title` and `text` compare exactly, or, when
// they end in '*', by the text before it (a prefix). `text` is the message
// text of a message box (its static 0xFFFF); written "ID=TEXT" it is the text
// of the control ID instead, which must exist ("1=I Accept").
struct WindowQuery {
    std::string title;
    std::string className;
    std::string text;
    DWORD processId = 0;  // 0 = any process
    bool visibleOnly = true;
};

// The class of message boxes and dialogs.
constexpr const char* kDialogClass = "#32770";
// The control of a message box that holds its text.
constexpr int kMessageTextId = 0xFFFF;

std::string windowText(HWND window);  // "" when it cannot be read in 1 s
std::string windowClass(HWND window);
WindowInfo describeWindow(HWND window);
// Top-level windows in z-order (topmost first).
std::vector<WindowInfo> listWindows(DWORD processId = 0, bool visibleOnly = false);
std::vector<ControlInfo> listControls(HWND top);
// Text of the control `id` of `top`; false when there is no such control.
bool controlText(HWND top, int id, std::string& text);
// The text of a message box (static 0xFFFF), "" when it has none.
std::string messageText(HWND box);
bool matches(HWND window, const WindowQuery& query);
// `text` against a pattern of WindowQuery: exact, or a prefix before '*'.
bool textMatches(const std::string& text, const std::string& pattern);

HWND findWindow(const WindowQuery& query);
HWND waitForWindow(const WindowQuery& query, int timeoutMs);
// True when the window no longer exists or is hidden within the time.
bool waitForWindowGone(HWND window, int timeoutMs);

// Whether a user could act on `top` now: visible, enabled, foreground.
// On false, `why` says what is missing.
bool userCanAct(HWND top, std::string* why = nullptr);
// Waits (up to timeoutMs) until a user could press the button `id` of
// `top`, then posts BM_CLICK to it. False (with `error`) when that moment
// does not come: a disabled button stays unpressed.
bool pressButton(HWND top, int id, int timeoutMs, std::string* error = nullptr);
// Sets the text of an edit control as typing would (the dialog receives
// EN_CHANGE); waits like pressButton.
bool setControlText(HWND top, int id, const std::string& text, int timeoutMs,
                    std::string* error = nullptr);
// Posts WM_CLOSE, as the system close command does.
bool closeWindow(HWND top);

// Button ids by the names a user reads: "OK" 1, "Cancel" 2, "Yes" 6,
// "No" 7, or a decimal number. -1 for anything else.
int buttonId(const std::string& name);

// Waits for a message box with this caption (and, when not empty, exactly
// this text), then presses `button` like a user. `seenText` gets its text.
bool answerMessageBox(const std::string& caption, const std::string& text, int button,
                      int timeoutMs, std::string* seenText = nullptr,
                      std::string* error = nullptr, DWORD processId = 0);

// ---- Screenshots --------------------------------------------------------------

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top-down
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

constexpr uint32_t rgb(unsigned r, unsigned g, unsigned b) {
    return (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) | uint32_t(b & 0xFF);
}
std::string rgbText(uint32_t color);  // "r,g,b"

// The whole screen, read from GetDC(NULL) with BitBlt.
bool captureScreen(Image& image);
// Captures until two captures 100 ms apart are identical (painting has
// settled), or the time is up; the image is the last capture either way.
bool captureSettled(Image& image, int timeoutMs);
bool readPixel(int x, int y, uint32_t& color);
// Writes a compressed PNG (RGB, 8 bits) or a 24-bit BMP, chosen by the
// name's ending (".bmp" gives BMP, anything else PNG).
bool saveImage(const Image& image, const std::string& path);
// Reads a PNG (refused when a chunk's CRC is wrong) or a BMP.
bool loadImage(const std::string& path, Image& image);

// ---- Running a program through a table of steps --------------------------------

// One step: "when a window like `window` appears, save a screenshot as
// `screenshot` (when not empty) and do `actions`". Actions, separated by ';':
//   press:ID   (or just OK, Yes, No, Cancel, or a number) press that button
//   set:ID=TEXT   set an edit control's text
//   close      post WM_CLOSE
//   wait:MS    pause
//   none       nothing (the window stays; the step only looks or screenshots)
// After a press or close the step waits until the window is gone or
// something has come up over it. A step matches any visible top-level window
// of the program that fits its query, also one an earlier step had.
struct Step {
    WindowQuery window;
    std::string screenshot;
    std::string actions;
    int timeoutMs = 10000;  // for the window to appear and for each action
};

// What happened at a step: the window handled and what was done.
struct Event {
    std::string className;
    std::string title;
    std::string text;
    std::string ownerClass;  // class of the window's owner, "" when it has none
    std::string actions;
};

struct RunOptions {
    // false: the steps come in their order, each once, and all must come.
    // true: the steps are rules: whenever a window fits one (the first that
    // fits, in table order), it is applied, as often as it fits; rules that
    // never fit are fine. A rule that only looks (no press, set or close)
    // applies once per window. The run ends when the program ends.
    bool anyOrder = false;
    std::string workingDirectory;  // empty: the driver's own
    std::string screenshotDir;     // relative screenshot names go here
    int timeoutMs = 60000;         // the whole run
    int exitTimeoutMs = 15000;     // after the last step, for the program to end
    int unexpectedMs = 2000;       // how long a box no step expects may stay up
    int pollMs = 10;
    std::string failureScreenshot; // saved when the run fails (empty: none)
};

struct RunResult {
    bool started = false;
    DWORD processId = 0;
    bool ok = false;         // the program ended by itself, with every step done (in order)
    bool exited = false;     // the program ended by itself
    DWORD exitCode = 0;
    std::string error;       // why the run is not ok
    std::vector<Event> events;       // one per step done
    std::vector<WindowInfo> seen;    // every visible top-level window, in order first seen
    int stepsDone = 0;
};

RunResult runProgram(const std::string& commandLine, const std::vector<Step>& steps,
                     const RunOptions& options = RunOptions());

// Steps from text, one per line: CLASS | TITLE | TEXT | SCREENSHOT | ACTIONS
// with '*' or nothing for "any"/"none"; '#' starts a comment line (a class
// written "#32770" is not a comment: a comment is '#' followed by a blank or
// the end of the line). False with `error` naming the line on a bad line.
bool parseSteps(const std::string& text, std::vector<Step>& steps, std::string& error);

// A program's whole command line from its path and arguments, each quoted
// the way CommandLineToArgv reads it back.
std::string quoteArgument(const std::string& argument);

}  // namespace driver
