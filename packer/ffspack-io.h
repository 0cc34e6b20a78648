// Where the packaging tool's messages go: printed at once by the program,
// captured by tests. Also the progress line and the clock of the summary.
#pragma once

#include <string>

struct ToolIo {
    bool capture = false;
    std::string out, err;
    bool terminal = false;       // stdout is a terminal: progress bar and summary
    bool progressBar = false;    // stderr is a terminal too: the bar may be drawn
    std::string toolDirectory;   // the default stub and uninstaller live here

    void print(const std::string& text);       // results, on stdout
    void printError(const std::string& text);  // messages, on stderr
    // The progress line on stderr (terminal only); an empty text clears it.
    void progress(const std::string& text);
};

// The progress line of one long step, cleared when the step's scope ends,
// whichever way it ends. With no io (quiet, or not a terminal) it does
// nothing.
class ProgressLine {
public:
    explicit ProgressLine(ToolIo* io) : io_(io) {}
    ~ProgressLine() {
        if (io_) io_->progress("");
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const std::string& text) {
        if (io_) io_->progress(text);
    }

private:
    ToolIo* io_;
};

double secondsNow();
