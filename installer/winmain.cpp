// Start-up and shutdown, COM and OLE, and the main window's procedure.
#include "installer/winmain.h"

#include <ole2.h>

#include "core/core.h"
#include "ffs/ffs.h"
#include "installer/background.h"
#include "installer/boxes.h"
#include "installer/command.h"
#include "installer/install.h"
#include "installer/progress.h"
#include "installer/script.h"
#include "resources/resource.h"
#include "script-format/script-format.h"
#include "str/str.h"
#include "winhelpr/system-dlls.h"
#include "winhelpr/winhelpr.h"

namespace {

// Shutdown without a script: the reverse of start-up from the archive on.
void shortShutdown() {
    ffsClose();
    shutdownOle();
    registryRelease();
    memoryRemove();
    debugClose();
}

// The installation is committed when the run ended with 0, rolled back
// otherwise; after the temporary fonts are gone (scriptRelease).
void fullShutdown(int exitCode) {
    scriptRelease(&installerProcess.context);
    finishInstallation(exitCode);
    shortShutdown();
}

// The window phase: the main window, the resume message that runs the rest
// of the script inside it, and the message loop. The exit code.
int runWindowPhase(HINSTANCE instance) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = 0;
    windowClass.lpfnWndProc = installWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOWFRAME);
    windowClass.lpszClassName = kWindowClassName;
    if (!RegisterClassExA(&windowClass))
        FATAL_ERROR("Couldn't register the window class (0x%.8X)\n", static_cast<unsigned>(GetLastError()));

    installerProcess.instance = instance;
    HWND window = CreateWindowExA(0, kWindowClassName, kProgramName, WS_POPUP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  instance, nullptr);
    if (!window)
        FATAL_ERROR("Couldn't create the main window (0x%.8X)\n", static_cast<unsigned>(GetLastError()));
    installerProcess.mainWindow = window;
    ShowWindow(window, SW_SHOWMAXIMIZED);
    UpdateWindow(window);
    SendMessageA(window, WM_RESUME_SCRIPT, 0, 0);

    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        quickMemoryReset();
    }
    return installerProcess.exitCode;
}

// The second phase of a silent run: the rest of the script with no window.
// A failure is not retried: the abort question is logged and the run ends
// with the failure's code. A later BREAK ends the run as closing the
// window at it would.
int runSilentPhase() {
    installerProcess.exitCode = kExitInstalled;
    InstallContext* context = installerProcess.context;
    if (scriptRun(context, nullptr)) {
        if (context->cursor < context->scriptText + context->scriptLength)
            debugPrint("No window to resume the script: the installation ends here\n");
        return kExitInstalled;
    }
    askAbort();
    return installerProcess.exitCode;
}

constexpr const char* kSilentLogName = "install.log";

// The log: -log=PATH; else "-debug"'s debug.log beside the program; a silent
// run without either, or whose debug.log cannot be written, logs to
// install.log in the temporary folder, so that an unattended installation
// always leaves its reason behind. 0 when the -log= file cannot be written
// (the log is then the temporary folder's, which receives the reason).
int openLog(const char* arguments, const CommandSwitches& switches) {
    const int32_t asked = debugSwitches(arguments);
    const int32_t flags = switchLogFlags(asked, switches);
    if (switches.logGiven) {
        if (debugOpenAt(switches.logPath, flags)) return 1;
    } else if ((asked & DEBUG_FILE) || !switches.silent) {
        if (debugOpen("debug.log", flags) || !switches.silent) return 1;
    }
    char path[kDebugPathSize];
    if (!getTempDir(path) || !stringAppend(path, kSilentLogName)) path[0] = 0;
    debugOpenAt(path, flags);
    return switches.logGiven ? 0 : 1;
}

// "-silent": from here on no box is shown, not even a fatal report's.
void takeSilentSwitch(bool silent) {
    installerProcess.silent = silent;
    if (!silent) return;
    setMessageBoxFunction(silentMessageBox);
    setReportBox(silentReportBox);
    debugPrint("Silent installation\n");
}

// The command line as a whole: 0 when an argument is no switch of the
// program or a -log= file cannot be written (its box shown, or logged).
int takeSwitches(const CommandSwitches& switches, int logUsable) {
    char text[2 * kSwitchValueSize];
    if (!switchRefusalText(switches, logUsable, "Nothing was installed.", text, sizeof text)) return 1;
    showProblem(text, nullptr);
    return 0;
}

// "-dir=": 0 when it was given without a usable value (its box shown, or
// logged when silent): empty, too long, or not a full path.
int takeDirectorySwitch(const CommandSwitches& switches) {
    if (!switches.directoryGiven) return 1;
    char text[2 * kSwitchValueSize];
    if (!switches.directory[0])
        stringFormat(text, sizeof text,
                     "The directory given by -dir= cannot be used: it is empty or longer than %d characters.",
                     kDirectorySwitchSize - 1);
    else if (!fullPath(switches.directory))
        stringFormat(text, sizeof text,
                     "The directory given by -dir= is relative: '%s'. Nothing was installed.",
                     switches.directory);
    else
        return stringCopy(installerProcess.directorySwitch, switches.directory);
    showProblem(text, nullptr);
    return 0;
}

}  // namespace

int makeProgramPath(const char* commandLine, char* path, size_t capacity) {
    if (capacity == 0) return 0;
    // A path that was cut, or one without room for ".exe", would name some
    // other file: refuse it rather than open that.
    if (!argumentGet(commandLine, 0, path, capacity) || path[0] == 0) {
        path[0] = 0;
        return 0;
    }
    const char* found = nullptr;
    if (!stringFindNoCase(path, ".exe", &found) && !stringAppend(path, capacity, ".exe")) {
        path[0] = 0;
        return 0;
    }
    return 1;
}

bool initOle() {
    HRESULT result = SYSTEM_FUNCTION(DLL_OLE32, CoInitialize)(nullptr);
    if (result != 0) {
        debugPrint("CoInitialize() Failed (0x%.8X)\n", static_cast<unsigned>(result));
        return false;
    }
    result = SYSTEM_FUNCTION(DLL_OLE32, OleInitialize)(nullptr);
    if (result != 0) {
        debugPrint("Failed to initialize OLE (0x%.8X)\n", static_cast<unsigned>(result));
        return false;
    }
    installerProcess.currentGroup[0] = 0;
    return true;
}

void shutdownOle() {
    SYSTEM_FUNCTION(DLL_OLE32, OleUninitialize)();
    SYSTEM_FUNCTION(DLL_OLE32, CoUninitialize)();
}

LRESULT CALLBACK installWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == 0 || message > WM_RESUME_SCRIPT) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: {
        char title[kTextSize];
        const InstallContext* context = installerProcess.context;
        stringFormat(title, sizeof title, "%s Installation", context ? context->productName : "");
        SetWindowTextA(window, title);
        // An icon of its own (not the shared one of LoadIcon), so that
        // destroying it with the window is right.
        HICON icon = static_cast<HICON>(LoadImageA(installerProcess.instance, MAKEINTRESOURCEA(IDI_INSTALL),
                                                   IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
        installerProcess.icon = icon;
        SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        createProgressDialog(installerProcess.instance, window);
        return 1;
    }
    case WM_DESTROY:
        destroyProgressDialog();
        if (installerProcess.icon) DestroyIcon(installerProcess.icon);
        installerProcess.icon = nullptr;
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        return paintBackground(window, installerProcess.context);
    case WM_CLOSE:
        SendMessageA(window, WM_DESTROY, 0, 0);
        return 1;
    case WM_ERASEBKGND:
        return 1;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(installerProcess.icon);
    case WM_COMMAND:
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_RESUME_SCRIPT: {
        installerProcess.exitCode = kExitInstalled;
        if (scriptRun(installerProcess.context, window)) return 1;
        // A cancel already asked the question and had Yes.
        if (installerProcess.userAborted || askAbort()) {
            installerProcess.exitCode = kExitUserAbort;
            SendMessageA(window, WM_DESTROY, 0, 0);
        } else {
            SendMessageA(installerProcess.mainWindow, WM_RESUME_SCRIPT, 0, 0);
        }
        return 1;
    }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

int installerMain(HINSTANCE instance, const char* arguments) {
    if (!arguments) arguments = "";
    static CommandSwitches switches;
    const int switchesKnown = readSwitches(arguments, kSetupSwitches, &switches);
    const int logUsable = openLog(arguments, switches);
    memoryInit(kMemoryMaximum, 0);
    initCommonControls();
    registerCommands();
    debugPrint("%s Version %s (%s)\n", kProgramName, kProgramVersion, kProgramBuild);
    const char* commandLine = processCommandLine();
    debugPrint("Cmdline '%s' '%s'\n", commandLine, arguments);
    takeSilentSwitch(switches.silent);

    char* programPath = installerProcess.programPath;
    const int pathUsable = makeProgramPath(commandLine, programPath, sizeof installerProcess.programPath);
    if (!pathUsable) debugPrint("Program path does not fit in %d characters\n", kProgramPathSize - 1);

    if (!initOle()) FATAL_ERROR("Couldn't init install\n");

    // A command line that cannot be followed ends the run before anything
    // is done.
    int32_t refused = kExitInstalled;
    if (!switchesKnown || !logUsable) {
        takeSwitches(switches, logUsable);
        refused = kExitRefused;
    } else if (!takeDirectorySwitch(switches)) {
        refused = kExitDestinationRefused;
    }
    if (refused != kExitInstalled) {
        shortShutdown();
        debugPrint("Successful Exit...\n");
        return refused;
    }

    if (!pathUsable || !ffsOpen(programPath)) {
        showProblem("The installation file has been damaged, please download a new copy.", nullptr);
        shortShutdown();
        debugPrint("Successful Exit...\n");
        return kExitDamaged;
    }

    if (!scriptLoad(&installerProcess.context, kScriptEntry))
        FATAL_ERROR("Couldn't load installation script.\n");

    installerProcess.exitCode = kExitInstalled;
    int exitCode = installerProcess.exitCode;
    if (scriptRun(installerProcess.context, nullptr) != 1)
        exitCode = installerProcess.exitCode;
    else if (!beginInstallation(installerProcess.context))
        exitCode = kExitAlreadyRunning;
    else if (installerProcess.silent)
        exitCode = runSilentPhase();
    else
        exitCode = runWindowPhase(instance);

    // The window is gone: a box of the rollback has no owner.
    installerProcess.mainWindow = nullptr;
    fullShutdown(exitCode);
    UnregisterClassA(kWindowClassName, instance);
    debugPrint("Successful Exit...\n");
    return exitCode;
}
