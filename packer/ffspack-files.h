// The packaging tool's files and paths. Both separators count in names and
// paths, so a script written on Windows works here unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ffs-writer/ffs-writer.h"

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
// A file written in pieces the same way: into the temporary file next to
// path, renamed over path by commitOutput only. Whatever fails before (or
// abandonOutput) removes the temporary, so path keeps what it held.
struct OutputFile {
    std::FILE* file = nullptr;
    std::string path;       // as given
    std::string target;     // where it lands (links followed)
    std::string temporary;
};
bool openOutput(const std::string& path, OutputFile& out, std::string* error);
bool writeOutput(OutputFile& out, const void* data, size_t size, std::string* error);
// Writes over bytes already written (64-bit positions).
bool overwriteOutput(OutputFile& out, uint64_t at, const void* data, size_t size, std::string* error);
bool commitOutput(OutputFile& out, bool executable, std::string* error);
void abandonOutput(OutputFile& out);

// Reads `size` bytes at `at` of an open file; false at a short read.
bool readFileAt(std::FILE* file, uint64_t at, void* data, size_t size);

// A file read where it is asked, never held whole (an installer of up to
// 4 GiB): open() sizes it; source() is it as the archive functions of
// ffs-writer.h read it.
class FileInPieces {
public:
    FileInPieces() = default;
    ~FileInPieces() { close(); }
    FileInPieces(const FileInPieces&) = delete;
    FileInPieces& operator=(const FileInPieces&) = delete;
    bool open(const std::string& path, std::string* error);
    void close();
    uint64_t size() const { return size_; }
    bool readAt(uint64_t at, void* data, size_t n);
    std::vector<uint8_t> readRange(uint64_t from, uint64_t to);  // empty when it can't
    ImageSource source();

private:
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
};
// The size of a regular file; false with the reason (what the path is
// instead, or the system's answer) in error.
bool regularFileSize(const std::string& path, uint64_t* size, std::string* error);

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
