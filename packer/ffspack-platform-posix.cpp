// The packaging tool's seams on Linux and other POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "packer/ffspack-platform.h"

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
    if (executable) chmod(temporary.c_str(), 0755);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot replace '" + path + "': " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
