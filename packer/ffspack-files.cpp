// The packaging tool's files and paths. Contents go through stdio; what the
// file system knows about a path (kind, size, directories) comes from
// std::filesystem, asked with error codes so nothing throws.
#include "packer/ffspack-files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "packer/ffspack-platform.h"

namespace fs = std::filesystem;

// Reads inputs and puts outputs in place so that a target changes only when its new contents are
// complete. Every write goes to a temporary beside the target, which is noted as pending while it
// exists and then takes the target's place. A buffer in memory is written in one call; longer
// outputs go through open, any number of writes or overwrites, and then commit or abandon. Inputs
// are read whole, or by ranges through an object that keeps the file open. The path helpers at the
// end join and split names and reject those that would climb out of a directory.
std::string fileKindProblem(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    switch (st.type()) {
        case fs::file_type::regular: return "";
        case fs::file_type::not_found: return "'" + path + "' does not exist";
        case fs::file_type::directory: return "'" + path + "' is a directory, not a file";
        case fs::file_type::fifo: return "'" + path + "' is a FIFO (named pipe), not a file";
        case fs::file_type::block:
        case fs::file_type::character: return "'" + path + "' is a device, not a file";
        case fs::file_type::socket: return "'" + path + "' is a socket, not a file";
        default: break;
    }
    // Reached when the status query itself failed, for example for lack of permission, or when the
    // kind is none of those above. Links never get here as such, since fs::status follows them.
    return ec ? "cannot look at '" + path + "': " + ec.message() : "'" + path + "' is not a regular file";
}

// Returns the contents in out, and checks the size against limit before any memory is claimed. The
// error pointer may be null.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error, uint64_t limit) {
    out.clear();
    // Asked first: opening a FIFO would wait for a writer, a device would
    // never end.
    const std::string problem = fileKindProblem(path);
    if (!problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        if (error) *error = "cannot look at '" + path + "': " + ec.message();
        return false;
    }
    if (uint64_t(size) > limit) {
        if (error) {
            *error = "'" + path + "' has " + std::to_string(uint64_t(size)) + " bytes, more than the " +
                     std::to_string(limit) + " it may have";
        }
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    // Read straight into a block of the file's size: no second copy while
    // it grows (a file that grows meanwhile is read to its end all the same).
    out.resize(size_t(size));
    size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), file);
    // Keeps only what arrived: if the file shrank from 1000 bytes to 600 after its size was asked,
    // out ends with 600 and no zero padding.
    out.resize(got);
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.insert(out.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on an error, and only this tells them apart. It must be
    // asked before the stream is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        if (error) *error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

// Where writing `path` lands: the file itself, or through a chain of
// symbolic links the file the last one names (the links stay as they are).
std::string writeTarget(const std::string& path) {
    fs::path target = path;
    std::error_code ec;
    // The cap of 40 hops ends a cycle such as a -> b -> a. A link to a name that does not exist
    // yet yields that name, so writing creates the file there.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) break;
        // A relative link counts from the directory that holds the link, not from the current one:
        // /a/l naming "x" leads to /a/x.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target.string();
}

namespace {

// Writes a temporary file beside target and renames it over target (named
// `shown` in messages): a failed or interrupted write leaves whatever was
// there, and a rename replaces a link instead of following it.
bool writeByRenaming(const std::string& target, const std::string& shown, const void* data, size_t size,
                     bool executable, std::string* error) {
    // In the target's own directory, hence normally on the same file system, which a rename needs.
    const std::string temporary = target + kTemporarySuffix;
    std::FILE* file = createTemporary(temporary, error);
    if (!file) return false;
    // Noted only after creation succeeded, so that a file this call did not make is never recorded
    // as its own.
    setPendingTemporary(temporary);
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    // ok stands on the right so that flush and close run even after a failed write. Buffered bytes
    // may reach the disk only here, so a full disk can first show at either step.
    ok = (std::fflush(file) == 0) && ok;
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::remove(temporary.c_str());
        setPendingTemporary("");
        if (error) *error = "cannot write '" + shown + "' (disk full?)";
        return false;
    }
    const bool replaced = replaceFile(temporary, target, executable, error);
    setPendingTemporary("");
    return replaced;
}

}  // namespace

bool writeWholeFile(const std::string& path, const void* data, size_t size, bool executable,
                    std::string* error) {
    // Links are resolved first; otherwise the rename would replace the link and leave the file it
    // names unchanged.
    const std::string target = writeTarget(path);
    std::error_code ec;
    const fs::file_status st = fs::status(target, ec);
    // A missing target is fine, but a directory, device or pipe must not be replaced by a file.
    if (st.type() != fs::file_type::not_found && st.type() != fs::file_type::regular) {
        if (error) *error = fileKindProblem(target) + "; nothing written";
        return false;
    }
    return writeByRenaming(target, path, data, size, executable, error);
}

// Walks the name one part at a time below directory, creating missing directories and refusing
// links, so that a name from an archive cannot lead the write elsewhere.
bool writeFileBelow(const std::string& directory, const std::string& name, const void* data, size_t size,
                    std::string* error) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty parts and "." are dropped, so "a//./b" gives a and b. A name made only of these
        // leaves no parts and is refused below.
        if (!part.empty() && part != ".") parts.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (parts.empty() || !isSafeRelativeName(name)) {
        if (error) *error = "'" + name + "' would land outside " + directory + "; not extracted";
        return false;
    }
    std::string path = directory;
    std::error_code ec;
    for (size_t i = 0; i < parts.size(); ++i) {
        path = joinPath(path, parts[i]);
        // Looks at the link itself instead of following it, which the next test depends on.
        const fs::file_status st = fs::symlink_status(path, ec);
        const bool last = i + 1 == parts.size();
        if (st.type() == fs::file_type::symlink) {
            if (error) *error = "'" + path + "' is a symbolic link; not written through, not extracted";
            return false;
        }
        if (st.type() == fs::file_type::not_found) {
            // A failed creation is accepted if a directory is there by now, for instance because
            // another process made it. The last part is left missing, as the rename creates it.
            if (!last && !fs::create_directory(path, ec) && !fs::is_directory(fs::symlink_status(path, ec))) {
                if (error) *error = "cannot create the directory '" + path + "'; not extracted";
                return false;
            }
            continue;
        }
        if (last ? st.type() != fs::file_type::regular : st.type() != fs::file_type::directory) {
            if (error) *error = (last ? fileKindProblem(path) : "'" + path + "' is not a directory") + "; not extracted";
            return false;
        }
    }
    // Calls this directly because writeWholeFile would resolve links, and none are to be followed
    // here.
    return writeByRenaming(path, path, data, size, false, error);
}

bool openOutput(const std::string& path, OutputFile& out, std::string* error) {
    out = OutputFile();
    out.path = path;
    out.target = writeTarget(path);
    std::error_code ec;
    const fs::file_status st = fs::status(out.target, ec);
    if (st.type() != fs::file_type::not_found && st.type() != fs::file_type::regular) {
        if (error) *error = fileKindProblem(out.target) + "; nothing written";
        return false;
    }
    out.temporary = out.target + kTemporarySuffix;
    out.file = createTemporary(out.temporary, error);
    if (!out.file) return false;
    setPendingTemporary(out.temporary);
    return true;
}

// A failure ends the whole output: the temporary is removed and out.file becomes null. After
// false, nothing more may be written to out.
bool writeOutput(OutputFile& out, const void* data, size_t size, std::string* error) {
    if (size == 0 || std::fwrite(data, 1, size, out.file) == size) return true;
    if (error) *error = "cannot write '" + out.path + "' (disk full?)";
    abandonOutput(out);
    return false;
}

// Replaces bytes at an earlier position, such as a header whose values are known only later, then
// returns to the end so that the next writeOutput appends. Like there, a failure abandons the
// output.
bool overwriteOutput(OutputFile& out, uint64_t at, const void* data, size_t size, std::string* error) {
    std::fflush(out.file);
    const bool ok = seekFile(out.file, at) && std::fwrite(data, 1, size, out.file) == size &&
                    std::fflush(out.file) == 0 && std::fseek(out.file, 0, SEEK_END) == 0;
    if (ok) return true;
    if (error) *error = "cannot write '" + out.path + "' (disk full?)";
    abandonOutput(out);
    return false;
}

bool commitOutput(OutputFile& out, bool executable, std::string* error) {
    // Null after an abandoned output, whose failure has already been reported, so error stays as
    // it was.
    if (!out.file) return false;
    bool ok = std::fflush(out.file) == 0;
    ok = (std::fclose(out.file) == 0) && ok;
    // fclose ends the stream even when it fails, so the pointer is cleared before the result is
    // looked at.
    out.file = nullptr;
    if (!ok) {
        std::remove(out.temporary.c_str());
        setPendingTemporary("");
        if (error) *error = "cannot write '" + out.path + "' (disk full?)";
        return false;
    }
    const bool replaced = replaceFile(out.temporary, out.target, executable, error);
    setPendingTemporary("");
    return replaced;
}

void abandonOutput(OutputFile& out) {
    if (out.file) std::fclose(out.file);
    out.file = nullptr;
    if (!out.temporary.empty()) std::remove(out.temporary.c_str());
    setPendingTemporary("");
}

bool readFileAt(std::FILE* file, uint64_t at, void* data, size_t size) {
    // A short read counts as failure, so true means that all size bytes are in data.
    return seekFile(file, at) && std::fread(data, 1, size, file) == size;
}

bool FileInPieces::open(const std::string& path, std::string* error) {
    // Lets one object be opened again for another file without leaking the first.
    close();
    if (!regularFileSize(path, &size_, error)) return false;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        if (error) *error = "cannot open '" + path + "'";
        return false;
    }
    return true;
}

void FileInPieces::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
}

bool FileInPieces::readAt(uint64_t at, void* data, size_t n) {
    // Compares n with the bytes left instead of adding at + n, which could wrap around. With size
    // 100, at 90 and n 20, 20 <= 10 fails and nothing is read.
    return file_ != nullptr && at <= size_ && n <= size_ - at && readFileAt(file_, at, data, n);
}

// Returns the bytes from `from` up to but not including `to`. An empty result means either an
// empty range or a failure; readAt tells the two apart.
std::vector<uint8_t> FileInPieces::readRange(uint64_t from, uint64_t to) {
    std::vector<uint8_t> bytes;
    if (from > to || to > size_) return bytes;
    bytes.resize(size_t(to - from));
    if (!readAt(from, bytes.data(), bytes.size())) bytes.clear();
    return bytes;
}

ImageSource FileInPieces::source() {
    // The source carries a pointer to this object and a copy of its size, so the object must stay
    // in place and open while the source is used.
    return ImageSource{size_, [](void* context, uint64_t at, uint8_t* buffer, size_t n) {
                           return static_cast<FileInPieces*>(context)->readAt(at, buffer, n);
                       },
                       this};
}

bool regularFileSize(const std::string& path, uint64_t* size, std::string* error) {
    const std::string problem = fileKindProblem(path);
    if (!problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    std::error_code ec;
    const uintmax_t n = fs::file_size(path, ec);
    if (ec) {
        if (error) *error = "cannot look at '" + path + "': " + ec.message();
        return false;
    }
    *size = uint64_t(n);
    return true;
}

std::string outputClash(const std::string& output, const std::vector<std::pair<std::string, std::string>>& inputs) {
    for (const auto& input : inputs) {
        // Asks whether both paths are one file instead of comparing their text, as different
        // spellings can name the same file.
        if (sameFile(output, input.second)) {
            return "-o '" + output + "' is " + input.first + " '" + input.second + "'; nothing written";
        }
    }
    return "";
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool makeDirectories(const std::string& path, std::string* error) {
    std::error_code ec;
    // An empty path stands for the current directory, so there is nothing to create.
    if (path.empty() || fs::is_directory(path, ec)) return true;
    fs::create_directories(path, ec);
    // An error is forgiven if the directory exists after all.
    if (ec && !fs::is_directory(path)) {
        if (error) *error = "cannot create the directory '" + path + "': " + ec.message();
        return false;
    }
    return true;
}

// Keeps a separator that is already there: "out" and "out/" both give "out/a" for the name "a".
std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory == ".") return name;
    const char last = directory.back();
    if (last == '/' || last == '\\') return directory + name;
    return directory + "/" + name;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    // Keeps the root's slash: "/x" gives "/", where cutting before the slash would give an empty
    // path.
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string programDirectory() {
    const std::string self = programPath();
    return self.empty() ? std::string() : directoryOf(self);
}

bool isSafeRelativeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    // A colon could name a Windows drive, as in "C:x", or a stream within a file.
    if (name.find(':') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only a whole part counts, so "a..b" passes, while "a/../b" is refused even though it
        // would stay inside.
        if (part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string pathOfName(const std::string& directory, const std::string& name) {
    std::string relative = name;
    for (char& c : relative) {
        // Outside Windows a backslash is an ordinary character in a file name, so "a\\b" would
        // otherwise be one file and not b inside a.
        if (c == '\\') c = '/';
    }
    return joinPath(directory, relative);
}
