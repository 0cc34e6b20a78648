// Shared pieces of the installer's unit tests: a script builder, a box
// recorder behind the message-box seam, the debug log in a temporary
// directory, and a fixture that gives every test a fresh context.
//
// Every box a test provokes goes through the recorder: nothing is shown, so
// nothing waits for a user. Fatal reports go to stderr instead of a box.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/core.h"
#include "installer/background.h"
#include "support/files.h"
#include "installer/boxes.h"
#include "installer/command.h"
#include "installer/process.h"
#include "installer/progress.h"
#include "installer/script.h"
#include "installer/winmain.h"
#include "str/str.h"

namespace installertest {

// One command as the packaging tool writes it: 0x16, keyword, ':', the
// fields separated by 0x16, CR LF.
inline std::string command(const std::string& keyword, std::initializer_list<std::string> fields = {}) {
    std::string out = "\x16" + keyword + ":";
    bool first = true;
    for (const std::string& field : fields) {
        if (!first) out += '\x16';
        out += field;
        first = false;
    }
    return out + "\r\n";
}

struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
};

// The boxes shown so far, and the answers to give (IDYES / IDNO); with no
// answer left a question gets IDYES and a problem IDOK.
inline std::vector<Box>& boxes() {
    static std::vector<Box> shown;
    return shown;
}
inline std::deque<int>& answers() {
    static std::deque<int> queued;
    return queued;
}
inline int recordBox(HWND owner, const char* text, const char* caption, UINT style) {
    boxes().push_back(Box{owner, text ? text : "", caption ? caption : "", style});
    if (!answers().empty()) {
        int answer = answers().front();
        answers().pop_front();
        return answer;
    }
    return (style & MB_YESNO) ? IDYES : IDOK;
}
inline void reportToStderr(const char* text, const char* caption) {
    std::fprintf(stderr, "%s: %s", caption, text);
    std::fflush(stderr);
}

// The folder of this test program's files (log, scripts) in the temporary
// directory; made once.
inline const std::string& workDirectory() {
    static std::string dir;
    if (dir.empty()) {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        dir = std::string(temp) + "kestrel-installer-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), nullptr);
        dir += "\\";
    }
    return dir;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The log as text (the file sink writes CR LF; read in text mode).
inline std::string logText() { return readTextModeFile(debugLogPath()); }
inline void clearLog() { writeFile(debugLogPath(), ""); }

// Test-only commands next to the real ones: PROBE records its one field and
// succeeds; FAILONCE fails on its first call and succeeds afterwards;
// NOFIELDS reads nothing and succeeds.
struct ProbeState {
    std::vector<std::string> fields;
    int failOnceCalls = 0;
};
inline ProbeState& probes() {
    static ProbeState state;
    return state;
}
inline int32_t probeCommand(InstallContext*, const char* fields, int32_t* consumed) {
    char field[kTextSize];
    readField(fields, field, consumed);
    probes().fields.push_back(field);
    return 1;
}
inline int32_t failOnceCommand(InstallContext*, const char*, int32_t*) {
    return probes().failOnceCalls++ == 0 ? 0 : 1;
}
inline int32_t noFieldsCommand(InstallContext*, const char*, int32_t*) { return 1; }

inline void registerAll() {
    registerCommands();
    registryAdd("PROBE", probeCommand);
    registryAdd("FAILONCE", failOnceCommand);
    registryAdd("NOFIELDS", noFieldsCommand);
}

// Once per process (also in a death test's child): the log in the work
// directory, tracked memory, the commands, the box seams.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        setReportBox(reportToStderr);
        setMessageBoxFunction(recordBox);
        setProcessCommandLine(("\"" + workDirectory() + "installer-test.exe\"").c_str());
        debugOpen("installer.log", DEBUG_FILE | DEBUG_APPEND);
        memoryInit(kMemoryMaximum, 0);
        registerAll();
        SetCurrentDirectoryA(workDirectory().c_str());
    }
    void TearDown() override {
        registryRelease();
        memoryRemove();
        debugClose();
        setProcessCommandLine(nullptr);
    }
};

// A fresh start for each test: empty log, no boxes, no answers, no
// context; afterwards the context (if any) is released.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearLog();
        boxes().clear();
        answers().clear();
        probes() = ProbeState{};
        installerProcess.limitedGraphics = false;
        installerProcess.mainWindow = nullptr;
        installerProcess.exitCode = kExitInstalled;
    }
    void TearDown() override {
        if (installerProcess.context) scriptRelease(&installerProcess.context);
        installerProcess.mainWindow = nullptr;
        installerProcess.limitedGraphics = false;
    }

    // Writes the bytes to a file of the work directory and loads it as the
    // script (no archive is open: the reader falls back to the file system).
    InstallContext* load(const std::string& bytes, const char* name = "install.dat") {
        writeFile(workDirectory() + name, bytes);
        if (!scriptLoad(&installerProcess.context, (workDirectory() + name).c_str())) return nullptr;
        return installerProcess.context;
    }
    // The log written since the test began.
    std::string log() const { return logText(); }
};

}  // namespace installertest
