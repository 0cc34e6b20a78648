// The packaging tool's seams on Linux and other POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "packer/ffspack-platform.h"

// Gives the packer its POSIX file, terminal and signal operations. Output is written to a
// temporary made by createTemporary and put in place by replaceFile; a path registered with
// setPendingTemporary is unlinked if an interrupt arrives once removeTemporaryOnInterrupt has
// installed the handler. Scratch files need no such cleanup, as they lose their name on creation.
std::string programPath() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

bool stdoutIsTerminal() { return isatty(fileno(stdout)) != 0; }
bool stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

void drawProgressLine(const std::string& text) {
    // Carriage return, the text, then clear to the end of the line.
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
}

bool replaceFile(const std::string& temporary, const std::string& path, bool executable, std::string* error) {
    // The mode is set before the rename, so the file does not appear at `path` without it. The
    // rename replaces an existing file in one step, and needs both paths on one file system.
    if (executable) chmod(temporary.c_str(), 0755);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot replace '" + path + "': " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

namespace {
// Written before the handler may read it, as plain bytes: the handler only
// calls unlink, which is safe inside a signal handler.
char pendingTemporary[4096];

void removePendingAndDie(int signal) {
    if (pendingTemporary[0] != '\0') unlink(pendingTemporary);
    // Restoring the default action and raising the signal again lets the parent process see a
    // death by that signal, not a normal exit.
    std::signal(signal, SIG_DFL);
    raise(signal);
}
}  // namespace

std::FILE* createTemporary(const std::string& temporary, std::string* error) {
    if (unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        if (error) *error = "cannot remove the stale '" + temporary + "': " + std::strerror(errno);
        return nullptr;
    }
    // O_EXCL makes the call fail if something has taken the name since the unlink, instead of
    // writing into it.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        if (error) *error = "cannot create '" + temporary + "': " + std::strerror(errno);
        if (fd >= 0) close(fd);
    }
    return file;
}

void setPendingTemporary(const std::string& temporary) {
    // A path that does not fit with its terminator leaves the buffer empty, and the handler then
    // unlinks nothing.
    pendingTemporary[0] = '\0';
    if (temporary.size() < sizeof pendingTemporary) {
        std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
    }
}

void removeTemporaryOnInterrupt() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, removePendingAndDie);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool seekFile(std::FILE* file, uint64_t at) {
    return fseeko(file, off_t(at), SEEK_SET) == 0;
}

std::FILE* createScratchFile(const std::string& directory, std::string* error) {
    std::string pattern = (directory.empty() ? std::string(".") : directory) + "/.ffspack-stream-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so the unlink below uses the real
    // path.
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        if (error) *error = "cannot create a scratch file in '" + directory + "': " + std::strerror(errno);
        return nullptr;
    }
    unlink(pattern.c_str());  // gone with the last handle
    std::FILE* file = fdopen(fd, "w+b");
    if (!file) {
        close(fd);
        if (error) *error = "cannot open a scratch file in '" + directory + "'";
    }
    return file;
}
