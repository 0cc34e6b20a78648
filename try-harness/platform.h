// The system's side of a run of ffspack try: programs started without a
// shell (posix_spawn), each under a time limit; the virtual display; the
// temporary folder; an interruption by the user. Linux (platform-posix.cpp);
// the Windows build of ffspack has none of it (platform-win32.cpp).
#pragma once

#include <string>
#include <vector>

// The exit code of a program that did not end within its time (as timeout(1)).
constexpr int kTimedOut = 124;

struct ProgramRun {
    std::vector<std::string> argv;         // argv[0] looked up in PATH
    std::vector<std::string> environment;  // NAME=VALUE, added to ours or replacing ours
    std::string directory;                 // where it runs; "" here
    int seconds = 60;                      // the time limit; then SIGTERM to its process group
    int killAfter = 5;                     // and SIGKILL this much later
    enum Output {
        kToStderr,  // its output on our stderr (ours is the report)
        kDiscard,   // its output and messages thrown away
        kCapture,   // its output into the result, its messages thrown away
    } output = kToStderr;
};

// Runs the program with stdin from /dev/null, in a process group of its
// own, and waits for it: its exit code, 128 + N when signal N ended it,
// kTimedOut when it did not end in time (its whole group is ended), -1 when
// it could not be started (the reason in *error). Its output, with
// kCapture, in *output.
int runProgram(const ProgramRun& run, std::string* output = nullptr, std::string* error = nullptr);

// A virtual X display of its own (Xvfb, 1024x768, 24 bits, no TCP): the
// server picks a free number itself. Stopped, by its pid, when the object
// goes.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // False with the reason in *error when no display came up within 10 s.
    bool start(std::string* error);
    void stop();
    const std::string& name() const { return name_; }  // ":N", for DISPLAY

private:
    int pid_ = -1;
    std::string name_;
};

// A new folder of its own below the system's temporary folder, its name
// beginning with stem; "" with the reason in *error.
std::string makeTemporaryFolder(const std::string& stem, std::string* error);

// From now on SIGINT and SIGTERM end the program that runs then
// (runProgram) instead of this one, and interrupted() says one came; the
// programs started after it run as usual (the clean-up).
void catchInterruptions();
bool interrupted();
