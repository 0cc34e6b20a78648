// Turns the core's log on into a file of the test's own for the lifetime of
// the object and reads it back. The log goes to the folder of argument 0 of
// the process's command line, which the capture sets (and clears again).
#pragma once

#include <memory>
#include <string>

#include "core/core.h"
#include "support/files.h"
#include "support/temp-folder.h"

class LogCapture {
public:
    // The log in a temporary folder of the capture's own.
    LogCapture() : folder_(std::make_unique<TempFolder>()) { start(folder_->path()); }
    // The log in `folder` (which the caller keeps).
    explicit LogCapture(const std::string& folder) { start(folder); }
    ~LogCapture() {
        quiet();
        setProcessCommandLine(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far, lines ending in "\n" only; "" when nothing was.
    std::string text() const { return readTextModeFile(path_); }
    // Empties the log file.
    void clear() const { writeTextFile(path_, ""); }
    const std::string& path() const { return path_; }

    // No log and no lock, for loops of thousands of calls: under Wine each
    // take of the core's lock is a round trip to the wine server.
    static void quiet() {
        debugOpen("debug.log", 0);
        debugClose();
    }

private:
    void start(const std::string& folder) {
#if defined(_WIN32)
        line_ = "\"" + folder + "\\log-test.exe\"";
#else
        line_ = "\"" + folder + "/log-test.exe\"";
#endif
        setProcessCommandLine(line_.c_str());  // read by the core while it is set
        debugOpen("debug.log", DEBUG_FILE);
        path_ = debugLogPath();
    }
    std::unique_ptr<TempFolder> folder_;
    std::string line_, path_;
};
