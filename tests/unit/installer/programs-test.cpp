// CREATE GROUP, ADD ITEM, EXECUTE, OLE and REGISTER, run through the script
// runner. Shortcuts are read back from the saved .lnk files; programs are a
// probe of ours that writes down how it was started; components are
// libraries of ours that write a registry value. Catches: a shortcut in the
// wrong folder, with a field lost or the icon index not held at 0, a group
// not redirected, a failed save not logged; an expansion mode applied to the
// wrong field, a missing program that stops the script or shows a box,
// EXECUTE waiting or REGISTER not waiting, the background not served while
// REGISTER waits; REGISTER in small letters not registering, any failure of
// a component stopping the script.
#include <shlobj.h>

#include <memory>
#include <thread>

#include "installer-test.h"
#include "installer/install.h"
#include "winhelpr/winhelpr.h"

namespace installertest {
namespace {

std::string directoryOf(const std::string& path) { return path.substr(0, path.find_last_of('\\') + 1); }

// The folder of this test program, where its probe and libraries are built.
std::string testDirectory() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    return directoryOf(path);
}

std::string programsFolder() {
    char path[MAX_PATH];
    EXPECT_EQ(programsFolderPath("", path, sizeof path), 1);
    return std::string(path) + "\\";
}

bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct Shortcut {
    bool loaded = false;
    std::string target, arguments, description, workingDirectory, iconPath;
    int icon = -1;
};

Shortcut loadShortcut(const std::string& file) {
    Shortcut shortcut;
    IShellLinkA* link = nullptr;
    if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                         reinterpret_cast<void**>(&link)) != S_OK)
        return shortcut;
    IPersistFile* persist = nullptr;
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH);
    if (link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)) == S_OK) {
        if (persist->Load(wide, STGM_READ) == S_OK) {
            char text[MAX_PATH];
            shortcut.loaded = true;
            link->GetPath(text, sizeof text, nullptr, SLGP_RAWPATH);
            shortcut.target = text;
            link->GetArguments(text, sizeof text);
            shortcut.arguments = text;
            link->GetDescription(text, sizeof text);
            shortcut.description = text;
            link->GetWorkingDirectory(text, sizeof text);
            shortcut.workingDirectory = text;
            link->GetIconLocation(text, sizeof text, &shortcut.icon);
            shortcut.iconPath = text;
        }
        persist->Release();
    }
    link->Release();
    return shortcut;
}

void removeTree(const std::string& path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string child = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(child);
            else DeleteFileA(child.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

// Reads the probe's output once it is there: up to 30 s, since starting a
// process under Wine on a loaded machine can take seconds.
std::string awaitProbe(const std::string& path) {
    for (int i = 0; i < 600 && !fileExists(path); ++i) Sleep(50);
    return readFile(path);
}

class ProgramsTest : public InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        CoInitialize(nullptr);
        installerProcess.currentGroup[0] = 0;
        dest_ = workDirectory() + "programs-dest\\";
        CreateDirectoryA(dest_.c_str(), nullptr);
        probeOut_ = workDirectory() + "probe-out.txt";
        DeleteFileA(probeOut_.c_str());
        SetEnvironmentVariableA("KESTREL_PROBE_OUT", probeOut_.c_str());
        SetEnvironmentVariableA("KESTREL_PROBE_SLEEP", nullptr);
        SetEnvironmentVariableA("KESTREL_PROBE_EVENT", nullptr);
    }
    void TearDown() override {
        removeTree(programsFolder() + "Kestrel Test");
        DeleteFileA((programsFolder() + "Kestrel Loose.lnk").c_str());
        installerProcess.currentGroup[0] = 0;
        installerProcess.silent = false;
        CoUninitialize();
        InstallerTest::TearDown();
    }
    // Loads the commands with installPath set to the destination and runs
    // them; the PROBE behind them shows that the script went on.
    int run(const std::string& commands) {
        InstallContext* context = load(commands + command("PROBE", {"after"}));
        EXPECT_NE(context, nullptr);
        if (!context) return -1;
        stringCopy(context->installPath, dest_.c_str());
        const int result = scriptRun(context, nullptr);
        EXPECT_EQ(probes().fields, std::vector<std::string>{"after"});
        return result;
    }
    std::string dest_;
    std::string probeOut_;
};

TEST_F(ProgramsTest, ShortcutsCarryEveryField) {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string windowsDir = std::string(windows) + "\\";
    const std::string group = programsFolder() + "Kestrel Test\\Two Level\\";
    ASSERT_EQ(run(command("ADD ITEM", {"1", "loose.exe", "", "Kestrel Loose"}) +
                  command("CREATE GROUP", {"Kestrel Test\\Two Level"}) +
                  command("ADD ITEM", {"-3", "app.exe", "--flag value", "App"}) +
                  command("ADD ITEM", {"2", "$1notepad.exe", "", "Editor"}) +
                  command("ADD ITEM", {"x", "first.txt", "old", "Twice"}) +
                  command("ADD ITEM", {"0", "second.txt", "new", "Twice"}) +
                  command("CREATE GROUP", {"Kestrel Test\\Other"}) +
                  command("ADD ITEM", {"0", "other.exe", "", "Elsewhere"})),
              1);
    struct Case {
        std::string file;
        std::string target, arguments, description, workingDirectory;
        int icon;
    } cases[] = {
        {programsFolder() + "Kestrel Loose.lnk", dest_ + "loose.exe", "", "Kestrel Loose", dest_, 1},
        {group + "App.lnk", dest_ + "app.exe", "--flag value", "App", dest_, 0},
        {group + "Editor.lnk", windowsDir + "notepad.exe", "", "Editor", windowsDir, 2},
        {group + "Twice.lnk", dest_ + "second.txt", "new", "Twice", dest_, 0},
        {programsFolder() + "Kestrel Test\\Other\\Elsewhere.lnk", dest_ + "other.exe", "", "Elsewhere", dest_, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Shortcut s = loadShortcut(c.file);
        ASSERT_TRUE(s.loaded);
        EXPECT_EQ(s.target, c.target);
        EXPECT_EQ(s.arguments, c.arguments);
        EXPECT_EQ(s.description, c.description);
        EXPECT_EQ(s.workingDirectory, c.workingDirectory);
        EXPECT_EQ(s.iconPath, c.target);
        EXPECT_EQ(s.icon, c.icon);
    }
    EXPECT_FALSE(fileExists(group + "Elsewhere.lnk"));
    const std::string lines = log();
    EXPECT_NE(lines.find("Create Group = '" + programsFolder() + "Kestrel Test\\Two Level'\n"), std::string::npos);
    EXPECT_NE(lines.find("Create Item = '' : 'Kestrel Loose' ('loose.exe' / '')\n"), std::string::npos);
    EXPECT_NE(lines.find("Create Item = 'Kestrel Test\\Two Level' : 'App' ('app.exe' / '--flag value')\n"),
              std::string::npos);
    EXPECT_TRUE(boxes().empty());
}

// The group of a machine-wide installation (Wine runs the tests elevated,
// so the uninstall entry goes under HKEY_LOCAL_MACHINE) lands in the common
// Programs folder, not in the Programs folder of the account that ran it.
TEST_F(ProgramsTest, AMachineWideInstallationsGroupIsInTheCommonProgramsFolder) {
    ASSERT_TRUE(machineWideInstallation());
    char common[MAX_PATH] = {}, user[MAX_PATH] = {}, expected[MAX_PATH] = {};
    ASSERT_EQ(getProgramsFolder(true, common), 1);
    ASSERT_EQ(getProgramsFolder(false, user), 1);
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, expected, CSIDL_COMMON_PROGRAMS, FALSE));
    EXPECT_EQ(std::string(common), expected);
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, expected, CSIDL_PROGRAMS, FALSE));
    EXPECT_EQ(std::string(user), expected);
    EXPECT_NE(std::string(common), std::string(user));
    EXPECT_EQ(programsFolder(), std::string(common) + "\\");

    ASSERT_EQ(run(command("CREATE GROUP", {"Kestrel Test\\Shared"}) + command("ADD ITEM", {"0", "app.exe", "", "App"})), 1);
    EXPECT_TRUE(fileExists(std::string(common) + "\\Kestrel Test\\Shared\\App.lnk")) << log();
    EXPECT_FALSE(fileExists(std::string(user) + "\\Kestrel Test"));
}

TEST_F(ProgramsTest, MissingGroupFolderIsLogged) {
    // A file stands where the group folder should be made.
    CreateDirectoryA((programsFolder() + "Kestrel Test").c_str(), nullptr);
    writeFile(programsFolder() + "Kestrel Test\\Blocked", "file");
    ASSERT_EQ(run(command("CREATE GROUP", {"Kestrel Test\\Blocked\\Inner"}) +
                  command("ADD ITEM", {"0", "app.exe", "", "App"})),
              1);
    EXPECT_NE(log().find("Unable to save '" + programsFolder() + "Kestrel Test\\Blocked\\Inner\\App.lnk'\n"),
              std::string::npos);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ProgramsTest, ExecuteExpandsByMode) {
    const std::string probe = testDirectory() + "probe-program.exe";
    ASSERT_TRUE(CopyFileA(probe.c_str(), (dest_ + "probe-program.exe").c_str(), FALSE));
    struct Case {
        std::string mode;
        std::string program;
        std::string started;
        std::string arguments;
    } cases[] = {
        {"0", "probe-program.exe", dest_ + "probe-program.exe", dest_ + "out.txt"},
        {"1", probe, probe, dest_ + "out.txt"},
        {"2", "probe-program.exe", dest_ + "probe-program.exe", "out.txt"},
        {"3", probe, probe, "out.txt"},
        {"", probe, probe, "out.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode '" + c.mode + "'");
        DeleteFileA(probeOut_.c_str());
        probes().fields.clear();
        ASSERT_EQ(run(command("EXECUTE", {c.mode, "ignored", c.program, "out.txt"})), 1);
        EXPECT_EQ(awaitProbe(probeOut_), c.started + "\n" + c.arguments + "\n");
        scriptRelease(&installerProcess.context);
    }
}

// A silent installation runs programs as a normal one does (expanded by
// the same modes, not waited for) and opens no document or address.
TEST_F(ProgramsTest, SilentExecuteRunsProgramsAndSkipsDocuments) {
    installerProcess.silent = true;
    const std::string probe = testDirectory() + "probe-program.exe";
    ASSERT_TRUE(CopyFileA(probe.c_str(), (dest_ + "probe-program.EXE").c_str(), FALSE));
    ASSERT_EQ(run(command("EXECUTE", {"0", "", "probe-program.EXE", "out.txt"})), 1);
    EXPECT_EQ(awaitProbe(probeOut_), dest_ + "probe-program.EXE\n" + dest_ + "out.txt\n");
    scriptRelease(&installerProcess.context);
    for (const char* document : {"readme.txt", "http://example.invalid/", "setup.exe.txt", "exe"}) {
        probes().fields.clear();
        ASSERT_EQ(run(command("EXECUTE", {"2", "", document, "x"})), 1);
        EXPECT_NE(log().find("Silent: not opening '" + dest_ + document + "' 'x'\n"), std::string::npos) << log();
        scriptRelease(&installerProcess.context);
    }
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ProgramsTest, ExecuteOfAMissingProgramIsLoggedOnly) {
    ASSERT_EQ(run(command("EXECUTE", {"3", "", "C:\\nowhere\\missing.exe", "a b"})), 1);
    EXPECT_NE(log().find("Unable to execute 'C:\\nowhere\\missing.exe' 'a b' 0x000000"), std::string::npos)
        << log();
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ProgramsTest, ExecuteRefusesAnExpansionThatDoesNotFit) {
    const std::string probe = testDirectory() + "probe-program.exe";
    const std::string parameters(140, 'p');
    ASSERT_EQ(run(command("EXECUTE", {"1", "", probe, parameters})), 1);
    EXPECT_NE(log().find("Expanded text too long for '" + parameters + "'\n"), std::string::npos);
    Sleep(300);
    EXPECT_FALSE(fileExists(probeOut_));
}

TEST_F(ProgramsTest, ExecuteDoesNotWait) {
    // The probe waits for an event that is set only once EXECUTE returned;
    // had EXECUTE waited, the probe would have timed out first.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "KestrelProbeRelease");
    SetEnvironmentVariableA("KESTREL_PROBE_EVENT", "KestrelProbeRelease");
    const std::string probe = testDirectory() + "probe-program.exe";
    ASSERT_EQ(run(command("EXECUTE", {"3", "", probe, "x"})), 1);
    SetEvent(event);
    EXPECT_EQ(awaitProbe(probeOut_), probe + "\nx\nreleased");
    CloseHandle(event);
}

// Dispatched while REGISTER waits: notes whether the probe had finished.
std::string* registerProbeOut = nullptr;
int dispatchedBeforeEnd = -1;
LRESULT CALLBACK waitingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 7) {
        dispatchedBeforeEnd = fileExists(*registerProbeOut) ? 0 : 1;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(ProgramsTest, RegisterRunsTheUninstallerAndWaitsWhileServingMessages) {
    ASSERT_TRUE(CopyFileA((testDirectory() + "probe-program.exe").c_str(), (dest_ + "uninst.exe").c_str(), FALSE));
    SetEnvironmentVariableA("KESTREL_PROBE_SLEEP", "1500");
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = waitingWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "KestrelRegisterWait";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("KestrelRegisterWait", "", 0, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    registerProbeOut = &probeOut_;
    dispatchedBeforeEnd = -1;
    PostMessageA(window, WM_USER + 7, 0, 0);
    ASSERT_EQ(run(command("UNINSTALL NAME", {"uninst.exe"}) + command("TEXT", {"caption"}) +
                  command("REGISTER", {"", ""})),
              1);
    // The probe has ended and written its lines before REGISTER returned.
    EXPECT_EQ(readFile(probeOut_), dest_ + "uninst.exe\n-InstReg\n");
    EXPECT_EQ(dispatchedBeforeEnd, 1);
    EXPECT_STREQ(installerProcess.context->pendingCaption, "");
    DestroyWindow(window);
    UnregisterClassA("KestrelRegisterWait", GetModuleHandleA(nullptr));
}

std::string componentValue() {
    char data[16] = {};
    DWORD size = sizeof data - 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\KestrelTest\\Component", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    LONG result = RegQueryValueExA(key, "Registered", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? data : "";
}

TEST_F(ProgramsTest, OleRegistersOnlyForRegister) {
    for (const char* name : {"test-component.dll", "test-component-fails.dll", "test-component-bare.dll"})
        ASSERT_TRUE(CopyFileA((testDirectory() + name).c_str(), (dest_ + name).c_str(), FALSE)) << name;
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\KestrelTest\\Component");
    struct Case {
        std::string mode;
        std::string file;
        std::string value;    // the component's value afterwards
        std::string logLine;  // besides "OLE: ..."
    } cases[] = {
        {"register", "test-component.dll", "yes", ""},
        {"Unregister", "test-component.dll", "", ""},
        {"REGISTER", "test-component.dll", "yes", ""},
        {"REGISTER ", "test-component.dll", "", ""},  // any other text unregisters
        {"REGISTER", "test-component-fails.dll", "", "Failed in executing entry point from '" + dest_ +
                                                         "test-component-fails.dll'\n"},
        {"REGISTER", "test-component-bare.dll", "", "Couldn't get entry point from '" + dest_ +
                                                        "test-component-bare.dll'\n"},
        {"REGISTER", "missing.dll", "", "Error attempting to load '" + dest_ + "missing.dll' (0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.file);
        clearLog();
        probes().fields.clear();
        ASSERT_EQ(run(command("OLE", {c.mode, c.file})), 1);
        EXPECT_EQ(componentValue(), c.value);
        const std::string lines = log();
        EXPECT_NE(lines.find("OLE: " + c.mode + " '" + dest_ + c.file + "'\n"), std::string::npos);
        if (!c.logLine.empty()) {
            EXPECT_NE(lines.find(c.logLine), std::string::npos) << lines;
        }
        EXPECT_TRUE(boxes().empty());
        scriptRelease(&installerProcess.context);
    }
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\KestrelTest\\Component");
}

}  // namespace
}  // namespace installertest

namespace installertest {
namespace {

struct TitleSearch {
    const std::string* text;
    HWND found;
};

BOOL CALLBACK matchTitle(HWND window, LPARAM data) {
    TitleSearch* search = reinterpret_cast<TitleSearch*>(data);
    char title[512] = {};
    GetWindowTextA(window, title, sizeof title);
    if (IsWindowVisible(window) && std::string(title).find(*search->text) != std::string::npos) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Closes the first visible top-level window whose title holds the text,
// within 20 s; returns the title it closed ("" when none appeared).
std::string closeWindowTitled(const std::string& text) {
    TitleSearch search = {&text, nullptr};
    for (int i = 0; i < 400 && !search.found; ++i) {
        EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(50);
    }
    if (!search.found) return "";
    char title[512] = {};
    GetWindowTextA(search.found, title, sizeof title);
    PostMessageA(search.found, WM_CLOSE, 0, 0);
    return title;
}

TEST_F(ProgramsTest, RegisterWithoutUninstallerOpensTheDestination) {
    // The shell shows the folder in a window of its own; REGISTER waits
    // until that ends, so a helper closes it like a user would.
    std::string closed;
    std::thread closer([&closed] { closed = closeWindowTitled("programs-dest"); });
    ASSERT_EQ(run(command("REGISTER", {"", ""})), 1);
    closer.join();
    EXPECT_NE(closed, "");
    EXPECT_EQ(log().find("Unable to execute"), std::string::npos) << log();
}

}  // namespace
}  // namespace installertest
