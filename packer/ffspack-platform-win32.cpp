// The packaging tool's seams on Windows (ffspack.exe).
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "packer/ffspack-platform.h"

std::string programPath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return "";
    return std::string(path, n);
}

bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void drawProgressLine(const std::string& text) {
    // The console may not know escape sequences: blanks clear the rest.
    std::string line = text.substr(0, 78);
    line.resize(78, ' ');
    std::fprintf(stderr, "\r%s\r", line.c_str());
    std::fflush(stderr);
}

bool replaceFile(const std::string& temporary, const std::string& path, bool, std::string* error) {
    if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::remove(temporary.c_str());
        if (error) *error = "cannot replace '" + path + "'";
        return false;
    }
    return true;
}
