// The packaging tool's seams on Windows (ffspack.exe).
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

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

namespace {
char pendingTemporary[MAX_PATH * 4];

BOOL WINAPI removePendingOnBreak(DWORD) {
    if (pendingTemporary[0] != '\0') DeleteFileA(pendingTemporary);
    return FALSE;  // and let the default handler end the program
}

// The volume and file index of a file, links followed.
bool identityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}
}  // namespace

std::FILE* createTemporary(const std::string& temporary, std::string* error) {
    DeleteFileA(temporary.c_str());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr && error) *error = "cannot create '" + temporary + "'";
    return file;
}

void setPendingTemporary(const std::string& temporary) {
    pendingTemporary[0] = '\0';
    if (temporary.size() < sizeof pendingTemporary) {
        std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
    }
}

void removeTemporaryOnInterrupt() { SetConsoleCtrlHandler(removePendingOnBreak, TRUE); }

bool sameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return identityOf(a, &x) && identityOf(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool seekFile(std::FILE* file, uint64_t at) {
    return _fseeki64(file, static_cast<__int64>(at), SEEK_SET) == 0;
}

std::FILE* createScratchFile(const std::string&, std::string* error) {
    // An open file cannot be unlinked here: the C library's own temporary
    // file is removed when it is closed.
    std::FILE* file = std::tmpfile();
    if (!file && error) *error = "cannot create a scratch file";
    return file;
}
