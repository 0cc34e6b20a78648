// Helpers of the whole-program tests (see support.h).
#include "e2e/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "driver/driver.h"
#include "resources/resource.h"

namespace e2e {

// An empty path, a relative one and one that starts with a drive letter come back unchanged, so
// converting twice does no harm.
std::string windowsPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    // Wine's own mapping when it offers one; Z: is the root otherwise.
    using ToDos = WCHAR* (*)(const char*);
    // Plain Windows does not export this function, so the pointer is null there and the Z: rule
    // below applies. The step through void* lets the generic function pointer be cast to a
    // different signature.
    auto toDos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (toDos) {
        if (WCHAR* dos = toDos(path.c_str())) {
            char buffer[MAX_PATH * 4] = {};
            // The length -1 converts up to and including the terminator. The buffer is zeroed and
            // its last byte held back, so it ends in a null in any case.
            WideCharToMultiByte(CP_ACP, 0, dos, -1, buffer, sizeof buffer - 1, nullptr, nullptr);
            // Wine allocates the returned name on the process heap and leaves freeing it to the
            // caller.
            HeapFree(GetProcessHeap(), 0, dos);
            return buffer;
        }
    }
    std::string w = "Z:" + path;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

// ADD_FAILURE marks the test as failed but does not leave the function. An unset or empty variable
// gives "", which buildSetup tests for; a path that does not exist is reported and still returned.
std::string programFromEnvironment(const char* variable) {
    const char* value = getenv(variable);
    if (!value || !*value) {
        ADD_FAILURE() << variable << " is not set: run the test through CTest";
        return "";
    }
    std::string path = windowsPath(value);
    if (!fileExists(path)) ADD_FAILURE() << variable << " names " << path << ", which does not exist";
    return path;
}

namespace {

// Empties dir but leaves dir itself in place. The path must end in a backslash, because the "*"
// and the names found are appended directly. A folder that does not exist has nothing to list and
// is passed over.
void removeTree(const std::string& dir) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            // Following these two entries would recurse into the same folder or climb into its
            // parent. In a do-while loop, continue still evaluates the condition, so the search
            // moves on.
            if (name == "." || name == "..") continue;
            std::string full = dir + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // RemoveDirectoryA takes only an empty folder, so the contents have to go first.
                removeTree(full + "\\");
                RemoveDirectoryA(full.c_str());
            } else {
                // DeleteFileA refuses a read-only file, so its attributes are reset beforehand.
                SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
}

}  // namespace

// The same name leads to the same folder each time, so two cases that need their folders at once
// must use different names. Only the last level is created below e2e, so name must be a single
// folder name.
std::string caseDirectory(const std::string& name) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::string root = std::string(temp) + "e2e\\";
    // Fails harmlessly when an earlier case has made the folder already.
    CreateDirectoryA(root.c_str(), nullptr);
    std::string dir = root + name + "\\";
    removeTree(dir);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// Binary mode keeps line feeds as given. Folders on the way to the file are not created.
bool writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed after a short write too. Its result counts
    // because buffered bytes may reach the disk only then.
    return fclose(f) == 0 && ok;
}

// When the file cannot be opened, bytes keeps its former content; otherwise that content is
// replaced.
bool readFile(const std::string& path, std::string& bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return true;
}

// Folders have attributes as well, so this is true for them too.
bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Polls instead of blocking: each round empties the pipe, then waits briefly for the process, so
// neither much output nor a hanging program can hold up the test beyond the limit. When nothing
// could be started, finished stays false and exitCode 0, so callers must look at finished first.
ToolResult runTool(const std::string& commandLine, const std::string& workingDirectory, int timeoutMs) {
    ToolResult result;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return result;
    // The security attributes made both ends inheritable, but the child needs only the writing
    // one.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA takes a pointer to writable characters, so it gets a null-terminated copy of
    // its own.
    std::vector<char> command(commandLine.begin(), commandLine.end());
    command.push_back(0);
    // With no separate program name, the program is the first word of the command line, hence the
    // quoting by callers. Handles must be inherited for the redirected output to work.
    BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &si, &pi);
    // The child has its own copy by now. With this one closed, the pipe has no writer left once
    // the child and whatever inherited its handle have ended.
    CloseHandle(writeEnd);
    if (!started) {
        result.output = "cannot start: error " + std::to_string(GetLastError());
        CloseHandle(readEnd);
        return result;
    }
    CloseHandle(pi.hThread);
    // What the pipe holds now, into the output.
    auto drain = [&] {
        DWORD available = 0;
        // ReadFile would block on an empty pipe while a writer lives, and the timeout would never
        // be checked, so it is called only when bytes are waiting.
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            result.output.append(buffer, got);
        }
    };
    DWORD start = GetTickCount();
    for (;;) {
        // A child that writes into a full pipe stops until someone reads, so draining only after
        // its end could wait for ever.
        drain();
        if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) {
            result.finished = true;
            break;
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it is 32 ms.
        if (GetTickCount() - start >= DWORD(timeoutMs)) break;
    }
    if (!result.finished) {
        TerminateProcess(pi.hProcess, 255);
        // Termination is only requested by the call above; the wait lets it take effect before the
        // last drain and the exit code are read.
        WaitForSingleObject(pi.hProcess, 5000);
    }
    drain();  // what is left in the pipe after the end
    GetExitCodeProcess(pi.hProcess, &result.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(readEnd);
    return result;
}

// Ends with a line feed, so the next command can be appended directly. The company and product
// names recur in kGadgetUninstallKey and in the question chooseDestination expects, so they must
// change together.
std::string gadgetHead(const std::string& version) {
    return "COMPANY NAME: Acme\n"
           "PRODUCT NAME: Gadget\n"
           "PRODUCT VERSION: " + version + "\n"
           "REGISTRY PATH: Software\\Acme\\Gadget\n"
           "INSTALL DIR: Acme\\Gadget\n"
           "INSTALL SIZE: auto\n"
           "UNINSTALL NAME: uninst.exe\n";
}

// The directory must end in a backslash, and subfolders named in product.files must exist already,
// since writeFile makes none; Transaction::pack creates them before calling this.
bool buildSetup(const std::string& directory, const Product& product, std::string& setupPath, std::string& error) {
    std::string ffspack = programFromEnvironment("KESTREL_E2E_FFSPACK");
    std::string stub = programFromEnvironment("KESTREL_E2E_INSTALL");
    if (ffspack.empty() || stub.empty()) {
        error = "the build's programs are not known";
        return false;
    }
    if (!writeFile(directory + "setup.txt", product.script)) {
        error = "cannot write " + directory + "setup.txt";
        return false;
    }
    for (const auto& file : product.files) {
        if (!writeFile(directory + file.first, file.second)) {
            error = "cannot write " + directory + file.first;
            return false;
        }
    }
    setupPath = directory + "setup.exe";
    // The script and the output are given by relative name, which works because the tool runs
    // inside directory.
    std::string line = driver::quoteArgument(ffspack) + " build setup.txt -q -o setup.exe --stub " +
                       driver::quoteArgument(stub);
    for (const std::string& option : product.packOptions) line += " " + driver::quoteArgument(option);
    ToolResult r = runTool(line, directory, 60000);
    // If the tool could not be started, finished is false and r.output holds the reason, so that
    // case is reported here too.
    if (!r.finished || r.exitCode != 0 || !fileExists(setupPath)) {
        error = "ffspack build failed (exit " + std::to_string(r.exitCode) + (r.finished ? "" : ", stopped") +
                "):\n" + r.output;
        return false;
    }
    return true;
}

// A missing file gives the same empty list as an empty one. "a\r\n\nb" gives "a", "" and "b"; a
// line feed at the very end adds no further empty line.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string text;
    if (!readFile(path, text)) return lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {

// Only a '*' in last place is special. A line shorter than the text before it does not match, and
// "*" alone matches every line.
bool lineMatches(const std::string& line, const std::string& pattern) {
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return line == pattern;
}

}  // namespace

int countLines(const std::vector<std::string>& lines, const std::string& pattern) {
    int n = 0;
    for (const std::string& line : lines) n += lineMatches(line, pattern) ? 1 : 0;
    return n;
}

// With lines A, B and expected B, A, B is found at index 1 and the search for A starts at 2, so A
// is reported as too early. One line cannot serve two patterns, because the position moves past
// each match.
std::string checkOrderedOnce(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& pattern : expected) {
        int n = countLines(lines, pattern);
        if (n != 1) return "'" + pattern + "' occurs " + std::to_string(n) + " times, not once";
        while (at < lines.size() && !lineMatches(lines[at], pattern)) ++at;
        if (at == lines.size()) return "'" + pattern + "' comes before the line expected ahead of it";
        ++at;
    }
    return "";
}

SetupProgram::~SetupProgram() {
    // The handle stays null until a start succeeds, so an unused object has nothing to end or
    // close.
    if (process_.hProcess) {
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
}

bool SetupProgram::start(const std::string& setup, const std::string& directory, const std::string& arguments) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    std::string line = driver::quoteArgument(setup) + " -debug" + (arguments.empty() ? "" : " " + arguments);
    return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(), &startup,
                          &process_) != FALSE;
}

DWORD SetupProgram::waitExit(int timeoutMs) {
    // Running out of time does not end the program; a later call can wait again.
    if (WaitForSingleObject(process_.hProcess, DWORD(timeoutMs)) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

// Lists the windows afresh each round, since the page may appear or become usable at any time. A
// timeout of 0 returns null without looking.
HWND waitPage(const SetupProgram& setup, const std::string& title, int withControl, int timeoutMs) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < DWORD(timeoutMs)) {
        for (const driver::WindowInfo& w : driver::listWindows(setup.id(), true)) {
            if (w.className == driver::kDialogClass && w.title == title && GetDlgItem(w.hwnd, withControl) &&
                driver::userCanAct(w.hwnd))
                return w.hwnd;
        }
        Sleep(10);
    }
    return nullptr;
}

std::string seenWindows(const SetupProgram& setup) {
    std::string s;
    for (const driver::WindowInfo& w : driver::listWindows(setup.id(), true))
        s += " [" + w.className + " '" + w.title + "' " + driver::messageText(w.hwnd) + "]";
    return s;
}

// The ASSERT macros return from the current function, which therefore must be void; callers wrap
// it in ASSERT_NO_FATAL_FAILURE to stop as well. The question has the page's own title, so it is
// told apart by its text, which must repeat dest exactly.
void chooseDestination(const SetupProgram& setup, const std::string& dest, int timeoutMs) {
    const char* const title = "Installation Directory...";
    HWND page = waitPage(setup, title, IDC_DIRECTORY_PATH, timeoutMs);
    ASSERT_NE(page, nullptr) << "no directory page; shown:" << seenWindows(setup);
    std::string error;
    ASSERT_TRUE(driver::setControlText(page, IDC_DIRECTORY_PATH, dest, timeoutMs, &error)) << error;
    ASSERT_TRUE(driver::pressButton(page, IDOK, timeoutMs, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(answerBox(setup, title, "Install Gadget into " + dest + "?", IDYES, timeoutMs));
}

void pressAndWait(HWND top, int id, int timeoutMs) {
    std::string error;
    ASSERT_TRUE(driver::pressButton(top, id, timeoutMs, &error)) << error;
    // Once the window is gone, a following search for the same caption cannot find it again.
    ASSERT_TRUE(driver::waitForWindowGone(top, timeoutMs)) << "the window stayed after the press";
}

void answerBox(const SetupProgram& setup, const std::string& caption, const std::string& text, int button,
               int timeoutMs) {
    driver::WindowQuery query;
    query.className = driver::kDialogClass;
    query.title = caption;
    query.text = text;
    // Limits the search to this process, as two setup programs can show boxes with the same
    // caption.
    query.processId = setup.id();
    HWND box = driver::waitForWindow(query, timeoutMs);
    ASSERT_NE(box, nullptr) << "no box '" << caption << "' saying '" << text << "'; shown:" << seenWindows(setup);
    ASSERT_NO_FATAL_FAILURE(pressAndWait(box, button, timeoutMs));
}

driver::Step dialogStep(const std::string& title, const std::string& text, const std::string& actions) {
    driver::Step s;
    s.window.className = driver::kDialogClass;
    s.window.title = title;
    s.window.text = text;
    s.actions = actions;
    return s;
}

std::string describeRun(const driver::RunResult& r) {
    std::string s = "error: " + r.error + "\nwindows seen:";
    for (const driver::WindowInfo& w : r.seen) s += "\n  " + w.className + " '" + w.title + "'";
    for (const driver::Event& e : r.events) s += "\n  event '" + e.title + "': " + e.text;
    return s;
}

// ---- The machine's state ---------------------------------------------------------------

namespace {

// Ignores case, as Windows does in file names. Both sides need the closing backslash to be equal.
bool skippedFolder(const std::string& folder, const std::vector<std::string>& skipped) {
    for (const std::string& s : skipped)
        if (_stricmp(folder.c_str(), s.c_str()) == 0) return true;
    return false;
}

// Folders are entered with a closing backslash and empty content, files without one. A skipped
// folder is left out together with its own entry.
void addTree(const std::string& dir, State& state, const std::vector<std::string>& skipped) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = fd.cFileName;
        if (name == "." || name == "..") continue;
        const std::string full = dir + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (skippedFolder(full + "\\", skipped)) continue;
            state[full + "\\"] = "";
            addTree(full + "\\", state, skipped);
        } else {
            std::string bytes;
            readFile(full, bytes);
            // A shortcut holds its target's times: only its size counts.
            const bool shortcut = full.size() > 4 && _stricmp(full.c_str() + full.size() - 4, ".lnk") == 0;
            // std::hash need only agree within one run of the program, so states can be compared
            // in memory but not stored for later.
            state[full] = std::to_string(bytes.size()) + " bytes" +
                          (shortcut ? "" : ", hash " + std::to_string(std::hash<std::string>()(bytes)));
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

// A key that does not exist adds nothing, so one created later shows up in difference() as left.
void addKey(HKEY root, const std::string& rootName, const std::string& path, State& state) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    state[rootName + "\\" + path + "\\"] = "";
    char name[512];
    BYTE data[4096];
    for (DWORD i = 0;; ++i) {
        // Both sizes are overwritten with the lengths found, so they must be reset for each value.
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        // The type precedes the raw bytes: a string value (type 1) of "1.1" becomes "1:1.1" plus
        // its stored null. A key's default value has an empty name, so its content replaces the
        // key's own empty entry.
        state[rootName + "\\" + path + "\\" + name] =
            std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), dataSize);
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        addKey(root, rootName, path + "\\" + name, state);
    }
    RegCloseKey(key);
}

}  // namespace

State machineState(const std::string& machineKey, const std::string& userKey, const std::vector<std::string>& skipped) {
    State state;
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::vector<std::string> all = skipped;
    // GetTempPathA returns the path with a closing backslash, as skippedFolder needs it.
    all.push_back(temp);
    all.push_back("C:\\windows\\");
    addTree("C:\\", state, all);
    addKey(HKEY_CURRENT_USER, "HKCU", userKey, state);
    addKey(HKEY_LOCAL_MACHINE, "HKLM", machineKey, state);
    addKey(HKEY_LOCAL_MACHINE, "HKLM", "Software\\Kestrel", state);
    return state;
}

// The first pass finds additions and changes, the second what is missing. Swapping the arguments
// would turn "left" into "gone".
std::string difference(const State& expected, const State& actual) {
    std::string s;
    for (const auto& [what, content] : actual) {
        auto it = expected.find(what);
        if (it == expected.end()) s += "\n  left: " + what;
        else if (it->second != content) s += "\n  changed: " + what;
    }
    for (const auto& [what, content] : expected)
        if (!actual.count(what)) s += "\n  gone: " + what;
    return s;
}

}  // namespace e2e
