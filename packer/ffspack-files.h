// The packaging tool's files and paths. Both separators count in names and
// paths, so a script written on Windows works here unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Refuses, before reading, a file of more than limit bytes.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error,
                   uint64_t limit = UINT64_MAX);
// Writes through a temporary file next to path and renames it over path,
// so a failed write leaves whatever was there.
bool writeWholeFile(const std::string& path, const void* data, size_t size, bool executable,
                    std::string* error);
bool fileExists(const std::string& path);  // a regular file
bool makeDirectories(const std::string& path, std::string* error);
std::string joinPath(const std::string& directory, const std::string& name);
std::string directoryOf(const std::string& path);  // "." when there is none
// The directory of the running program ("" when unknown).
std::string programDirectory();

// An archive name that stays inside a directory: relative, no drive, no
// ".." part.
bool isSafeRelativeName(const std::string& name);
// The archive name as a path below a directory (backslashes to '/').
std::string pathOfName(const std::string& directory, const std::string& name);
