// The packaging tool's files and paths. Both separators count in names and
// paths, so a script written on Windows works here unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The suffix of the temporary file an output is written to first.
constexpr const char* kTemporarySuffix = ".ffspack-tmp";

// Refuses, before opening, what is not a regular file and a file of more
// than limit bytes.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error,
                   uint64_t limit = UINT64_MAX);
// Writes through a temporary file next to path and renames it over path,
// so a failed or interrupted write leaves whatever was there. A symbolic
// link is written through: its target is replaced, the link kept. A
// directory, FIFO, device or socket is refused, nothing written.
bool writeWholeFile(const std::string& path, const void* data, size_t size, bool executable,
                    std::string* error);
// Writes data as the archive name `name` below `directory` (which must
// exist): the folders of the name are made as needed, and nothing is ever
// written through a symbolic link or outside `directory`. A link that
// stands in the way (as one of those folders, or as the file itself) is
// refused, and so is anything else that is not a folder or a regular file
// where one is to go; a regular file that stands there is replaced through
// a temporary file (renamed over it, so that a link put there meanwhile is
// replaced, not followed).
bool writeFileBelow(const std::string& directory, const std::string& name, const void* data, size_t size,
                    std::string* error);
// "" for a regular file (links followed); else what the path is instead,
// as a message: "'x' does not exist", "'x' is a directory, not a file", ...
std::string fileKindProblem(const std::string& path);
// "" unless `output` is the same file as one of the inputs (what, path);
// then the message naming it. Compares file identity, not names.
std::string outputClash(const std::string& output, const std::vector<std::pair<std::string, std::string>>& inputs);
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
