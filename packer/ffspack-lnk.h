// A shortcut (.lnk) file's target and strings, read by ffspack try: with
// lnkinfo when it is installed (package liblnk-utils), else by the reader
// here, which knows the parts of the format Windows' shell writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Shortcut {
    std::string target;  // the local path
    std::string arguments, workingDirectory, description, iconLocation;
};

// From the file's bytes; false when they are no shortcut.
bool parseShortcut(const std::vector<uint8_t>& bytes, Shortcut& out);
// From a file: lnkinfo first when useLnkinfo and it is on PATH, else
// parseShortcut. False with the reason in error.
bool readShortcut(const std::string& path, bool useLnkinfo, Shortcut& out, std::string* error);
