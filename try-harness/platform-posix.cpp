// Programs, the virtual display and the temporary folder of ffspack try on
// Linux.
#include "try-harness/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

// Starts programs with posix_spawn, each in a process group of its own, and follows them with
// short polls, so that time limits and interruptions are noticed. Spawn holds what the child is to
// look like, Pipe carries what it writes, and readSome is both the reader and the timer of the
// loops. runProgram sees one program through to its end, while VirtualDisplay keeps a server
// running between start and stop. Interruptions are counted only after catchInterruptions has
// installed the handler; runProgram reacts to a change in that count.
extern char** environ;

namespace {

// How many interruptions came: each ends the program running then (the
// clean-up after it runs whole).
volatile sig_atomic_t gInterruptions = 0;

void onInterruption(int) { gInterruptions = gInterruptions + 1; }

// A steady clock, so setting the system time moves no deadline; the value only means something as
// a difference.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Our environment with run's settings in place of ours.
std::vector<std::string> environmentFor(const std::vector<std::string>& settings) {
    std::vector<std::string> out;
    for (char** e = environ; *e; e++) {
        const std::string entry = *e;
        // The name keeps its '=', so a setting "PATH=x" replaces "PATH=y" but leaves "PATHS=z"
        // alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& s : settings) replaced = replaced || s.compare(0, name.size(), name) == 0;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), settings.begin(), settings.end());
    return out;
}

// The pointers borrow from texts, which must outlive them unchanged; the null at the end is where
// the spawn stops reading.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// The file actions and attributes of a spawn, released when it goes.
struct Spawn {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    Spawn() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // A process group of its own, ended as a whole; signals as a new
        // program expects them.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        // 0 makes the child the leader of a new group numbered by its pid, which is what lets
        // runProgram signal -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    void discard(int fd) { posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0); }
    // The pid, or -1 with the reason in *error.
    int start(const std::vector<std::string>& argv, const std::vector<std::string>& settings, std::string* error) {
        const std::vector<std::string> environment = environmentFor(settings);
        std::vector<char*> args = pointers(argv), env = pointers(environment);
        pid_t pid = -1;
        const int failed = argv.empty() ? EINVAL : posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
        if (failed == 0) return pid;
        if (error) *error = "cannot start " + (argv.empty() ? std::string("a program") : argv[0]) + ": " + std::strerror(failed);
        return -1;
    }
};

struct Pipe {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of the child; the copy made by dup2 does not inherit the
    // flag and stays open.
    bool open() { return pipe2(fds, O_CLOEXEC) == 0; }
    void closeWrite() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    ~Pipe() {
        closeWrite();
        if (fds[0] >= 0) close(fds[0]);
    }
};

// Waits up to milliseconds for fd (none: -1) and appends what it has; at
// its end closes it and sets it to -1.
void readSome(int& fd, int milliseconds, std::string* into) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, fd >= 0 ? 1 : 0, milliseconds) <= 0 || fd < 0) return;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0 && into) into->append(buffer, size_t(got));
    // A read of 0 means all writers have closed. EINTR and EAGAIN keep fd open for the next call.
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
    }
}

void pause(int milliseconds) {
    int none = -1;
    readSome(none, milliseconds, nullptr);
}

}  // namespace

// Returns the exit status, 128 plus the number of the signal that ended the program (SIGKILL, 9,
// gives 137), kTimedOut, or -1 when it could not be started or waited for.
int runProgram(const ProgramRun& run, std::string* output, std::string* error) {
    Spawn spawn;
    Pipe out;
    if (run.output == ProgramRun::kToStderr) {
        posix_spawn_file_actions_adddup2(&spawn.actions, 2, 1);
    } else if (run.output == ProgramRun::kDiscard) {
        spawn.discard(1);
        spawn.discard(2);
    } else {
        if (!out.open()) {
            if (error) *error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&spawn.actions, out.fds[1], 1);
        spawn.discard(2);
    }
    if (!run.directory.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, run.directory.c_str());
    const int pid = spawn.start(run.argv, run.environment, error);
    // Our copy of the write end must go, or the pipe would never reach its end.
    out.closeWrite();
    if (pid < 0) return -1;
    // Remembered per run: interruptions counted earlier do not stop this program, only a new one
    // does.
    const sig_atomic_t interruptions = gInterruptions;
    std::string captured;
    const double deadline = now() + run.seconds;
    double killAt = 0;
    bool timedOut = false;
    int status = 0;
    for (;;) {
        // Emptying the pipe here keeps the program from blocking on a full one; without a pipe
        // this is the loop's 20 ms pause.
        readSome(out.fds[0], 20, &captured);
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        const double t = now();
        // With seconds 5 and killAfter 2, the group gets SIGTERM at about 5 and, if the program is
        // still there, SIGKILL at about 7. An interruption takes the same path and so also ends as
        // kTimedOut.
        if (!timedOut && (t >= deadline || gInterruptions != interruptions)) {
            timedOut = true;
            kill(-pid, SIGTERM);
            killAt = t + run.killAfter;
        } else if (timedOut && killAt > 0 && t >= killAt) {
            kill(-pid, SIGKILL);
            killAt = 0;
        }
    }
    if (timedOut) kill(-pid, SIGKILL);  // what is left of its group
    // The rest of its output, for a second at most (a program it started
    // may still hold the pipe).
    const double until = now() + 1;
    while (out.fds[0] >= 0 && now() < until) readSome(out.fds[0], 50, &captured);
    if (output) *output = captured;
    // Asked first, since a program ended by our SIGTERM would otherwise read as 143.
    if (timedOut) return kTimedOut;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool VirtualDisplay::start(std::string* error) {
    stop();
    Pipe ready;
    if (!ready.open()) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    Spawn spawn;
    spawn.discard(1);
    spawn.discard(2);
    posix_spawn_file_actions_adddup2(&spawn.actions, ready.fds[1], 3);
    // The server writes its display's number to fd 3 once it is ready.
    pid_ = spawn.start({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, error);
    ready.closeWrite();
    if (pid_ < 0) return false;
    std::string number;
    const double until = now() + 10;
    while (number.find('\n') == std::string::npos && now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Already collected, so stop must not signal this number, which may by now belong to
            // another process.
            pid_ = -1;
            break;
        }
        readSome(ready.fds[0], 50, &number);
    }
    const size_t end = number.find('\n');
    if (end == std::string::npos || end == 0) {
        stop();
        *error = "could not start Xvfb";
        return false;
    }
    // The number "99" and its line break give the name ":99".
    name_ = ":" + number.substr(0, end);
    return true;
}

void VirtualDisplay::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const double until = now() + 5;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (now() >= until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            pause(20);
        }
    }
    pid_ = -1;
    name_.clear();
}

std::string makeTemporaryFolder(const std::string& stem, std::string* error) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern = (base / (stem + ".XXXXXX")).string();
    // mkdtemp replaces the six X in place, so pattern holds the real name on success.
    if (!ec && mkdtemp(pattern.data())) return pattern;
    *error = "cannot make a temporary folder in " + base.string();
    return "";
}

void catchInterruptions() {
    // No SA_RESTART among the flags: a blocking call cut short by a signal returns EINTR, which
    // the loops above allow for.
    struct sigaction action = {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Stays true once a signal has come, whichever program it ended.
bool interrupted() { return gInterruptions != 0; }
