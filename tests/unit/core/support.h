// Shared helpers of the core tests: the recording report box, regexes that
// match a report exactly, temporary folders, log file bytes, and a probe of
// the diagnostics lock from a second thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "support/files.h"

namespace coretest {

// The regex matching exactly this text (regex characters escaped; works
// with both of GoogleTest's regex flavours).
std::string exactly(const std::string& text);
// The regex matching what the recording box prints for a report whose box
// text is `text` (caption "Internal error...").
std::string boxed(const std::string& text);
// A text as the log file stores it: "\n" becomes CR LF on Windows.
std::string textMode(const std::string& text);

bool fileExists(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// A fresh, empty folder for the running test, below the working directory
// (so each build tree has its own), ending in '/'. The same for the same
// test, so a death test's child process finds the folder of its parent.
std::string testFolder();

// Sets the process's command line (copied by the library).
void useCommandLine(const std::string& line);
// The library back to a known state: command line `line`, log opened with
// `flags`, tracked memory with the "Maximum" limit and no quick memory.
void resetCore(const std::string& line = "setup.exe", int32_t flags = 0);

// True when another thread can take and release the diagnostics lock
// within the time given (the default allows for a loaded machine; a free
// lock answers at once). A thread that could not is left waiting.
bool lockFreeForOtherThread(int milliseconds = 10000);

}  // namespace coretest

// A fatal report: exit code 1 and the report's exact box text.
#define EXPECT_REPORT(statement, text) \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), ::coretest::boxed(text))

// The location line of a report.
inline std::string locationLine(const std::string& file, int line) {
    return "       (" + file + "/" + std::to_string(line) + ")\n";
}
