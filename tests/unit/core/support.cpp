/*
 * Brings the library into a known state for the tests and supplies their text, file and lock
 * helpers. The report box is replaced during static initialisation and prints to stderr, and boxed
 * builds the regex that matches this output, so the two must change together. resetCore sets the
 * command line before it opens the log, and opens the log before memoryInit, which writes to it.
 */
#include "support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {
// Every report of these tests goes to this box, in the test process and in
// every death-test child (installed before main runs): no real box is ever
// shown, and the text reaches stderr where EXPECT_EXIT reads it.
void recordingBox(const char* text, const char* caption) {
    std::fprintf(stderr, "BOX %s\n%s", caption, text);
    std::fflush(stderr);
}
// The comma expression calls setReportBox for its effect; the bool just gives static
// initialisation something to store.
const bool boxInstalled = (setReportBox(recordingBox), true);

std::string commandLine;
}  // namespace

namespace coretest {

std::string exactly(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("^$.*+?()[]{}|\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string boxed(const std::string& text) { return exactly("BOX Internal error...\n" + text); }

std::string textMode(const std::string& text) {
#ifdef _WIN32
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string testFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterised tests contain '/', as in "Table/Rounding", and would otherwise create
    // nested folders.
    for (char& c : name)
        if (c == '/') c = '_';
    const std::string folder = "core-test-tmp/" + name + "/";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    return folder;
}

void useCommandLine(const std::string& line) {
    commandLine = line;
    setProcessCommandLine(commandLine.c_str());
}

void resetCore(const std::string& line, int32_t flags) {
    useCommandLine(line);
    debugOpen("debug.log", flags);
    memoryInit(kMemoryMaximum, 0);
}

bool lockFreeForOtherThread(int milliseconds) {
    // Shared with the thread because that thread is detached and may still be waiting for the lock
    // after this function has returned; a plain local would be gone by then.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done] {
        debugLock();
        debugUnlock();
        *done = true;
    }).detach();
    // Polls in steps of 10 ms, so the default of 10000 allows 1000 tries, and ends as soon as the
    // flag is set.
    for (int i = 0; i < milliseconds / 10 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return *done;
}

}  // namespace coretest
