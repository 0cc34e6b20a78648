// Start-up and shutdown, the main window's procedure and the two boxes.
#include "installer/winmain.h"

#include "core/core.h"
#include "ffs/ffs.h"
#include "installer/command.h"
#include "installer/install.h"
#include "resources/resource.h"
#include "str/str.h"
#include "winhelpr/winhelpr.h"

InstallContext* currentContext = nullptr;
HWND mainWindowHandle = nullptr;
HINSTANCE instanceHandle = nullptr;
HICON windowIcon = nullptr;
char programPath[kProgramPathSize];

namespace {

int systemMessageBox(HWND owner, const char* text, const char* caption, UINT style) {
    return MessageBoxA(owner, text, caption, style);
}

MessageBoxFunction messageBox = systemMessageBox;

// Shutdown without a script: the reverse of start-up from the archive on.
void shortShutdown() {
    ffsClose();
    shutdownOle();
    commandsRelease();
    memoryRemove();
    debugClose();
}

void fullShutdown() {
    scriptRelease(&currentContext);
    shortShutdown();
}

}  // namespace

MessageBoxFunction setMessageBoxFunction(MessageBoxFunction box) {
    MessageBoxFunction previous = messageBox;
    messageBox = box ? box : systemMessageBox;
    return previous;
}

int showProblem(const char* text, const char* caption) {
    messageBox(mainWindowHandle, text, caption ? caption : "Installation Problem...", MB_OK);
    return 1;
}

int askQuestion(const char* text, const char* caption) {
    int answer = messageBox(mainWindowHandle, text, caption ? caption : "Installation...",
                            MB_YESNO | MB_ICONQUESTION);
    return answer == IDNO ? 0 : 1;
}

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

LRESULT CALLBACK installWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == 0 || message > WM_RESUME_SCRIPT) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: {
        char title[kTextSize];
        stringFormat(title, sizeof title, "%s Installation", currentContext ? currentContext->productName : "");
        SetWindowTextA(window, title);
        // An icon of its own (not the shared one of LoadIcon), so that
        // destroying it with the window is right.
        windowIcon = static_cast<HICON>(
            LoadImageA(instanceHandle, MAKEINTRESOURCEA(IDI_INSTALL), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
        SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(windowIcon));
        SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(windowIcon));
        createProgressDialog(instanceHandle, window);
        return 1;
    }
    case WM_DESTROY:
        destroyProgressDialog();
        if (windowIcon) DestroyIcon(windowIcon);
        windowIcon = nullptr;
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        return paintBackground(window, wParam, lParam);
    case WM_CLOSE:
        SendMessageA(window, WM_DESTROY, 0, 0);
        return 1;
    case WM_ERASEBKGND:
        return 1;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(windowIcon);
    case WM_COMMAND:
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_RESUME_SCRIPT: {
        if (scriptRun(currentContext, window)) return 1;
        char caption[kTextSize];
        stringFormat(caption, sizeof caption, "%s Installation...", currentContext->productName);
        if (askQuestion("Do you want to abort the installation?", caption))
            SendMessageA(window, WM_DESTROY, 0, 0);
        else
            SendMessageA(mainWindowHandle, WM_RESUME_SCRIPT, 0, 0);
        return 1;
    }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

int installerMain(HINSTANCE instance, const char* arguments) {
    if (!arguments) arguments = "";
    debugOpen("debug.log", debugSwitches(arguments));
    memoryInit(kMemoryMaximum, 0);
    initCommonControls();
    registerCommands();
    debugPrint("%s Version %s (%s)\n", kProgramName, kProgramVersion, kProgramBuild);
    const char* commandLine = processCommandLine();
    debugPrint("Cmdline '%s' '%s'\n", commandLine, arguments);

    const int pathUsable = makeProgramPath(commandLine, programPath, sizeof programPath);
    if (!pathUsable) debugPrint("Program path does not fit in %d characters\n", kProgramPathSize - 1);

    if (!initOle()) FATAL_ERROR("Couldn't init install\n");

    if (!pathUsable || !ffsOpen(programPath)) {
        showProblem("The installation file has been damaged, please download a new copy.", nullptr);
        shortShutdown();
        debugPrint("Successful Exit...\n");
        return 0;
    }

    if (!scriptLoad(&currentContext, "install.dat")) FATAL_ERROR("Couldn't load installation script.\n");

    if (scriptRun(currentContext, nullptr) == 1) {
        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = 0;
        windowClass.lpfnWndProc = installWindowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
        windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOWFRAME);
        windowClass.lpszClassName = kWindowClassName;
        if (!RegisterClassExA(&windowClass)) return 0;

        instanceHandle = instance;
        HWND window = CreateWindowExA(0, kWindowClassName, kProgramName, WS_POPUP, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                      instance, nullptr);
        if (!window) return 0;
        mainWindowHandle = window;
        ShowWindow(window, SW_SHOWMAXIMIZED);
        UpdateWindow(window);
        SendMessageA(mainWindowHandle, WM_RESUME_SCRIPT, 0, 0);

        MSG message = {};
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
            quickMemoryReset();
        }
        fullShutdown();
        UnregisterClassA(kWindowClassName, instance);
        debugPrint("Successful Exit...\n");
        return static_cast<int>(message.wParam);
    }

    fullShutdown();
    UnregisterClassA(kWindowClassName, instance);
    debugPrint("Successful Exit...\n");
    return 0;
}
