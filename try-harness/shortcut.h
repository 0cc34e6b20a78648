// A shortcut (.lnk) file's target and strings, read by ffspack try: the
// parts of the format Windows' shell writes, every text as UTF-8 (ANSI
// strings converted from the Western code page, Wine's default).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Shortcut {
    std::string target;  // the local path
    std::string arguments, workingDirectory, description, iconLocation;
};

// One UTF-16 unit (a shortcut's or a registry file's character) appended
// as UTF-8; a surrogate comes through as it is.
void appendUtf8(uint32_t unit, std::string& out);

// From the file's bytes; false when they are no shortcut or are cut short.
bool parseShortcut(const std::vector<uint8_t>& bytes, Shortcut& out);
// readShortcut's reason for a file that could be read but is no shortcut.
constexpr const char* kNotAShortcut = "not a shortcut file";
// From a file (parseShortcut). False with the reason in error.
bool readShortcut(const std::string& path, Shortcut& out, std::string* error);
