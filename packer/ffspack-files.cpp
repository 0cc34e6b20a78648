// The packaging tool's files and paths. Contents go through stdio; what the
// file system knows about a path (kind, size, directories) comes from
// std::filesystem, asked with error codes so nothing throws.
#include "packer/ffspack-files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "packer/ffspack-platform.h"

namespace fs = std::filesystem;

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error, uint64_t limit) {
    out.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::error_code ec;
    const bool regular = fs::is_regular_file(path, ec);
    const uintmax_t size = regular ? fs::file_size(path, ec) : 0;
    if (!regular || ec) {
        std::fclose(file);
        if (error) *error = "'" + path + "' is not a file";
        return false;
    }
    if (uint64_t(size) > limit) {
        std::fclose(file);
        if (error) {
            *error = "'" + path + "' has " + std::to_string(uint64_t(size)) + " bytes, more than the setup "
                     "program can hold (" + std::to_string(limit) + ")";
        }
        return false;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.insert(out.end(), buffer, buffer + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        if (error) *error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool writeWholeFile(const std::string& path, const void* data, size_t size, bool executable,
                    std::string* error) {
    const std::string temporary = path + ".ffspack-tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        if (error) *error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    ok = (std::fflush(file) == 0) && ok;
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::remove(temporary.c_str());
        if (error) *error = "cannot write '" + path + "' (disk full?)";
        return false;
    }
    return replaceFile(temporary, path, executable, error);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool makeDirectories(const std::string& path, std::string* error) {
    std::error_code ec;
    if (path.empty() || fs::is_directory(path, ec)) return true;
    fs::create_directories(path, ec);
    if (ec && !fs::is_directory(path)) {
        if (error) *error = "cannot create the directory '" + path + "': " + ec.message();
        return false;
    }
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory == ".") return name;
    const char last = directory.back();
    if (last == '/' || last == '\\') return directory + name;
    return directory + "/" + name;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string programDirectory() {
    const std::string self = programPath();
    return self.empty() ? std::string() : directoryOf(self);
}

bool isSafeRelativeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.find(':') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string pathOfName(const std::string& directory, const std::string& name) {
    std::string relative = name;
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    return joinPath(directory, relative);
}
