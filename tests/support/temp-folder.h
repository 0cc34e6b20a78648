// A temporary folder for a test, removed with everything in it when the
// object goes; and the small file helpers tests write fixtures with.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/files.h"

class TempFolder {
public:
    TempFolder() {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        for (unsigned n = 0;; ++n) {
            path_ = base / ("kestrel-test-" + std::to_string(unique()) + "-" + std::to_string(n));
            if (std::filesystem::create_directory(path_, ec)) break;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path() const { return path_.string(); }
    // The path of name inside the folder ('/' separated parts allowed).
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    static unsigned long unique() {
        static unsigned long counter = 0;
        return (static_cast<unsigned long>(std::filesystem::file_time_type::clock::now().time_since_epoch().count()) & 0xFFFFFFu) * 64 + counter++;
    }
    std::filesystem::path path_;
};

// Writes text to path, making its folders; false when it cannot.
inline bool writeTextFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}
