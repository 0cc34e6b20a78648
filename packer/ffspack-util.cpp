// The packaging tool's plumbing: output, command lines, files, the brand
// field, and packing one entry with a method.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "packer/encode.h"
#include "packer/ffspack.h"

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// ---- Output --------------------------------------------------------------

void ToolIo::print(const std::string& text) {
    // With capture set, the text is gathered in a string and nothing reaches the console, so a
    // caller can look at the output afterwards. The string is added to and not cleared here.
    if (capture) {
        out += text;
    } else {
        std::fputs(text.c_str(), stdout);
        // Flushed after each call, so that output and error messages keep their order when both
        // streams end up in the same place.
        std::fflush(stdout);
    }
}

// The counterpart of print for errors: its own capture string and stderr, so that redirected
// standard output stays free of messages.
void ToolIo::printError(const std::string& text) {
    if (capture) {
        err += text;
    } else {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
}

void ToolIo::progress(const std::string& text) {
    // A progress line is rewritten in place, which makes sense only on a live terminal. In
    // captured output or a log file it would leave a trail of half lines.
    if (!terminal || !progressBar || capture) return;
#if defined(_WIN32)
    // The console may not know escape sequences: blanks clear the rest.
    std::string line = text.substr(0, 78);
    // Exactly 78 characters: a longer text is cut so that the line does not wrap at 80 columns,
    // where the carriage return could no longer reach its beginning. The second carriage return
    // leaves the cursor at the start, so the next output writes over this line.
    line.resize(78, ' ');
    std::fprintf(stderr, "\r%s\r", line.c_str());
#else
    // Carriage return, the text, then clear to the end of the line.
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
#endif
    std::fflush(stderr);
}

// ---- Command lines -------------------------------------------------------

bool ParsedArgs::has(const char* name) const {
    // Names are compared whole, dashes included, as parseArgs stored them. "-q" and "--quiet" are
    // two different options here, and a caller that accepts both has to ask for both.
    for (const auto& option : options) {
        if (option.first == name) return true;
    }
    return false;
}

// The fallback is returned only if the option was not given at all. An option given with an empty
// value, as in "-o=", yields the empty string, not the fallback.
std::string ParsedArgs::value(const char* name, const std::string& otherwise) const {
    std::string found = otherwise;
    for (const auto& option : options) {
        if (option.first == name) found = option.second;  // the last one counts
    }
    return found;
}

// Sorts the arguments into options and positionals in one pass. It stops at the first mistake and
// returns what it has so far with error set, so callers must look at error before they use the
// rest. Repeated options are all kept, in order.
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flagOptions) {
    ParsedArgs parsed;
    bool onlyPositional = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // A lone "-" has fewer than two characters and counts as positional. After "--" everything
        // does, which is how a file name that begins with a dash can be passed.
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        // Split at the first equals sign, so the value may hold more of them: "-o=a=b" gives the
        // name "-o" and the value "a=b".
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inlineValue = true;
        }
        bool takesValue = false, known = false;
        for (const std::string& o : valueOptions) takesValue = takesValue || o == name;
        for (const std::string& o : flagOptions) known = known || o == name;
        // An option with a value takes the next argument whatever it looks like: "-o --quiet" sets
        // "-o" to "--quiet" and does not switch on quiet. The index moves past the value, so it is
        // not parsed a second time.
        if (takesValue) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    parsed.error = "option " + name + " needs a value";
                    return parsed;
                }
                value = args[++i];
            }
            parsed.options.push_back({name, value});
        } else if (known && !inlineValue) {
            parsed.options.push_back({name, ""});
        } else {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
    }
    return parsed;
}

// Prints its own error, so a caller has only to return its usage exit code on false. The fallback
// is stored first and passes unchecked, which lets a caller use a value such as 0 to mean that no
// code page was asked for.
bool codePageOption(const ParsedArgs& args, int otherwise, int* codePage, ToolIo& io) {
    *codePage = otherwise;
    if (!args.has("--codepage")) return true;
    std::string text = args.value("--codepage");
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number: strtol stops at the first other character, and anything
    // left there is refused. The empty text needs its own test, because strtol then stops at the
    // terminating zero and looks successful.
    if (text.empty() || *end != '\0' || !codePageSupported(int(number))) {
        std::string list;
        for (int cp : supportedCodePages()) list += (list.empty() ? "" : ", ") + std::to_string(cp);
        io.printError("ffspack: error: unknown code page '" + text + "' (known: " + list + ")\n");
        return false;
    }
    *codePage = int(number);
    return true;
}

// ---- Files ---------------------------------------------------------------

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error, uint64_t limit) {
    // Cleared before anything can fail, so old content is never left behind. After a read error
    // the vector may hold the part read up to then. The error pointer may be null in the file
    // helpers.
    out.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat info;
    // Opening can succeed on things that are not regular files, such as a directory or a pipe on
    // some systems, so the kind is asked of the open handle, not of the path.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        if (error) *error = "'" + path + "' is not a file";
        return false;
    }
    // Compared before reading, so that an oversized file is refused without first filling memory
    // with it.
    if (uint64_t(info.st_size) > limit) {
        std::fclose(file);
        if (error) {
            *error = "'" + path + "' has " + std::to_string(uint64_t(info.st_size)) + " bytes, more than the setup "
                     "program can hold (" + std::to_string(limit) + ")";
        }
        return false;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.insert(out.end(), buffer, buffer + n);
    // A count of zero from fread means either the end or an error; only ferror tells them apart.
    // It must be asked before the file is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        if (error) *error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool writeWholeFile(const std::string& path, const void* data, size_t size, bool executable,
                    std::string* error) {
    // The data goes to a neighbour of the target and is renamed over it at the end. A failure on
    // the way leaves an existing target as it was. The same folder keeps the rename within one
    // file system.
    std::string temporary = path + ".ffspack-tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        if (error) *error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    // With a size of 0 fwrite is skipped, so data may be null then.
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Buffered data may fail to reach the disk only at the flush or the close, so both results
    // count. The calls stand left of the &&, which makes them run even after an earlier failure;
    // the file is closed in every case.
    ok = (std::fflush(file) == 0) && ok;
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::remove(temporary.c_str());
        if (error) *error = "cannot write '" + path + "' (disk full?)";
        return false;
    }
#if defined(_WIN32)
    (void)executable;
    // Without the replace flag the move would fail when the target exists.
    if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::remove(temporary.c_str());
        if (error) *error = "cannot replace '" + path + "'";
        return false;
    }
#else
    // The mode is set while the file still has its temporary name, so the target appears with its
    // execute permission already in place.
    if (executable) chmod(temporary.c_str(), 0755);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        if (error) *error = "cannot replace '" + path + "': " + std::strerror(errno);
        return false;
    }
#endif
    return true;
}

// True for regular files only; a directory of that name gives false.
bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

static bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Works from the top down by recursion: for "a/b/c" it first makes sure of "a/b", which makes sure
// of "a". An empty path and an existing directory end the recursion with success.
bool makeDirectories(const std::string& path, std::string* error) {
    if (path.empty() || isDirectory(path)) return true;
    size_t slash = path.find_last_of("/\\");
    // A slash at position 0 has no parent to create, so "/data" goes straight to the creation
    // below.
    if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash), error)) {
        return false;
    }
#if defined(_WIN32)
    int result = _mkdir(path.c_str());
#else
    int result = mkdir(path.c_str(), 0755);
#endif
    // A failed creation is fine if the directory is there now. This happens with a trailing slash:
    // for "a/b/" the recursion has already made "a/b", so the second attempt finds it existing. It
    // also covers another process that made it in the meantime.
    if (result != 0 && !isDirectory(path)) {
        if (error) *error = "cannot create the directory '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    // An empty directory and "." add nothing, so the name stays as given, without a leading "./".
    if (directory.empty() || directory == ".") return name;
    char last = directory.back();
    if (last == '/' || last == '\\') return directory + name;
    return directory + "/" + name;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    // For "/setup.exe" the directory is "/" itself; cutting before the slash would give an empty
    // string.
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string programDirectory() {
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result that fills the buffer means the path was cut off, so it counts as a failure, as 0
    // does. The empty string tells the caller that the directory is unknown.
    if (n == 0 || n >= sizeof path) return "";
    return directoryOf(std::string(path, n));
#else
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    // readlink writes no terminating zero, so the string is built from the returned length.
    return directoryOf(std::string(path, size_t(n)));
#endif
}

bool stdoutIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

double secondsNow() {
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. Its zero point is arbitrary, so
    // only differences between two results mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Decides on the text alone, without looking at the disk. Both kinds of slash separate parts on
// every platform. A leading slash or a colon anywhere, as in a drive letter, is refused.
bool isSafeRelativeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.find(':') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("/\\", start);
        std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Whole parts are compared: "docs/../x" is refused because its second part is "..", while
        // "a..b/x" passes.
        if (part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Changes separators only and does not check the name; isSafeRelativeName is the separate test for
// that.
std::string pathOfName(const std::string& directory, const std::string& name) {
    std::string relative = name;
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    return joinPath(directory, relative);
}

// ---- The brand field -----------------------------------------------------

std::string unbrandedField() {
    std::string field(kBrandTag, kBrandTagSize);
    field.append(kBrandFieldSize - kBrandTagSize - 1, ' ');
    field += '\0';
    return field;
}

std::vector<size_t> findBrandFields(const std::vector<uint8_t>& image, size_t end) {
    std::vector<size_t> found;
    const std::string field = unbrandedField();
    // The end is clamped to the image, so a caller may pass a larger one. The loop condition then
    // keeps the whole comparison inside, and an empty image gives no match.
    if (end > image.size()) end = image.size();
    for (size_t i = 0; i + kBrandFieldSize <= end; i++) {
        // The test for the bracket is a quick filter that spares most positions the full
        // comparison. It relies on the tag beginning with that character.
        if (image[i] == '[' && std::memcmp(&image[i], field.data(), kBrandFieldSize) == 0) {
            found.push_back(i);
            // Continues right behind the match; the loop adds the last step itself.
            i += kBrandFieldSize - 1;
        }
    }
    return found;
}

// Here, and in stampBrand, error must not be null.
bool checkBrandText(const std::string& text, std::string* error) {
    if (text.empty()) {
        *error = "the brand text is empty";
        return false;
    }
    if (text.size() > kBrandTextMaximum) {
        *error = "the brand text has " + std::to_string(text.size()) + " characters, at most 79 fit";
        return false;
    }
    for (char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // taken for control characters.
        if ((unsigned char)c < 0x20) {
            *error = "the brand text holds a control character";
            return false;
        }
    }
    // A text that starts with the tag could be mistaken for an unstamped field, which is
    // recognised by tag and blanks.
    if (text.compare(0, kBrandTagSize, kBrandTag) == 0) {
        *error = "the brand text must not begin with the brand tag";
        return false;
    }
    return true;
}

// Every check comes before the first write, so the image is unchanged when this returns false. The
// field is overwritten in place: the image keeps its size and all offsets stay valid. Exactly one
// field must match.
bool stampBrand(std::vector<uint8_t>& image, size_t end, const std::string& text, std::string* error) {
    if (!checkBrandText(text, error)) return false;
    std::vector<size_t> fields = findBrandFields(image, end);
    if (fields.empty()) {
        *error = "no unbranded brand field found (the file is no installer of ours, or it is "
                 "branded already)";
        return false;
    }
    if (fields.size() > 1) {
        *error = std::to_string(fields.size()) + " brand fields found; refusing to guess which one";
        return false;
    }
    uint8_t* field = &image[fields[0]];
    // The zeros remove the tag and the blanks and also end the text. A stamped field no longer
    // matches the pattern, so it is not found a second time.
    std::memset(field, 0, kBrandFieldSize);
    std::memcpy(field, text.data(), text.size());
    return true;
}

// Finds an archive appended to a program: the last four bytes of the file hold its offset, low
// byte first, so 00 10 00 00 means 0x1000. The offset counts only if the archive tag stands there.
// A result of 0 has two meanings, no archive or an archive at the very beginning; carriesArchive
// tells them apart.
size_t archiveStartOf(const std::vector<uint8_t>& file) {
    if (file.size() < 4 + 16) return 0;
    if (std::memcmp(file.data(), "FFS!", 4) == 0) return 0;
    size_t n = file.size();
    uint32_t start = uint32_t(file[n - 4]) | uint32_t(file[n - 3]) << 8 | uint32_t(file[n - 2]) << 16 |
                     uint32_t(file[n - 1]) << 24;
    if (start == 0 || start >= n - 4 || start + 4 > n) return 0;
    if (std::memcmp(&file[start], "FFS!", 4) != 0) return 0;
    return start;
}

bool carriesArchive(const std::vector<uint8_t>& file) {
    return archiveStartOf(file) != 0 || (file.size() >= 4 && std::memcmp(file.data(), "FFS!", 4) == 0);
}

// ---- Entries -------------------------------------------------------------

bool parseMethod(const std::string& text, Method* method) {
    if (text == "store") *method = Method::Store;
    else if (text == "type1") *method = Method::Type1;
    else if (text == "type2") *method = Method::Type2;
    else if (text == "best") *method = Method::Best;
    else return false;
    return true;
}

const char* storedTypeName(StoredType type) {
    switch (type) {
        case StoredType::Plain: return "plain";
        case StoredType::Type1: return "type1";
        case StoredType::Type2: return "type2";
    }
    return "?";
}

// Plain data that starts with one of these tags would be taken for a compressed stream when read
// back; packEntry uses this to keep it from being stored as it is.
static bool beginsWithStreamTag(const std::vector<uint8_t>& data) {
    return data.size() >= 4 && (std::memcmp(data.data(), "FFC!", 4) == 0 || std::memcmp(data.data(), "FFC@", 4) == 0);
}

// The reverse of storing: data that neither check accepts as a stream is plain and is copied out,
// which counts as success. Type 1 is asked first. The error pointer must not be null.
bool unpackStored(const std::vector<uint8_t>& stored, std::vector<uint8_t>& out, std::string* error) {
    uint32_t length = uint32_t(stored.size());
    bool type1 = cmp1Check(stored.data(), length) != 0;
    if (!type1 && !cmp2Check(stored.data(), length)) {
        out = stored;
        return true;
    }
    const std::string kind = type1 ? "type-1" : "type-2";
    uint32_t size = 0;
    int known = type1 ? cmp1Size(stored.data(), length, &size) : cmp2Size(stored.data(), length, &size);
    if (!known || size == 0 || size > 0x7FFFFFFF) {
        *error = kind + " stream with a bad size";
        return false;
    }
    // Tested before the buffer is allocated, so the size a header announces cannot by itself cause
    // a huge allocation.
    if (!fitsSetupMemory(length, size)) {
        *error = kind + " stream announces " + std::to_string(size) + " bytes, more than the setup program's "
                 "memory holds";
        return false;
    }
    out.assign(size, 0);
    // The type-2 decoder is set up before it is used; type 1 has no such step.
    if (!type1) cmp2Create();
    int decoded = type1 ? cmp1Decompress(stored.data(), length, out.data(), size)
                        : cmp2Decompress(stored.data(), length, out.data(), size);
    if (!decoded) {
        *error = kind + " stream does not decode";
        return false;
    }
    return true;
}

// Encodes and at once decodes again, accepting the stream only if the result equals the input. The
// setup memory limit in unpackStored therefore applies here too. A stream that is not recognised
// comes back as itself and fails the comparison. On failure the stream is left empty.
static bool encodeChecked(StoredType type, const std::vector<uint8_t>& data, std::vector<uint8_t>& stream,
                          std::string* error) {
    stream = type == StoredType::Type1 ? encodeType1(data.data(), data.size())
                                       : encodeType2(data.data(), data.size());
    std::vector<uint8_t> back;
    std::string why;
    if (stream.empty() || !unpackStored(stream, back, &why) || back != data) {
        *error = std::string("the ") + storedTypeName(type) + " stream does not decode back to the file" +
                 (why.empty() ? "" : " (" + why + ")");
        stream.clear();
        return false;
    }
    return true;
}

bool packEntry(const std::string& name, const std::vector<uint8_t>& data, Method method, PackedEntry& out,
               std::string* error) {
    // Starts from a fresh entry, so nothing from an earlier use, such as a note, carries over.
    out = PackedEntry();
    out.name = name;
    out.inputSize = data.size();
    if (data.empty()) {
        *error = "'" + name + "' is empty; the archive cannot hold an empty entry";
        return false;
    }
    // A plain entry is told apart from a stream by its first bytes only.
    bool plainAllowed = !beginsWithStreamTag(data);
    // Plain storage was asked for but would be misread, so the method becomes type 2 and the note
    // tells the user why.
    if (method == Method::Store && !plainAllowed) {
        method = Method::Type2;
        out.note = "begins like a compressed stream, so it is stored compressed";
    }
    if (method == Method::Store) {
        out.type = StoredType::Plain;
        out.stored = data;
        return true;
    }
    if (method == Method::Type1 || method == Method::Type2) {
        StoredType type = method == Method::Type1 ? StoredType::Type1 : StoredType::Type2;
        if (!encodeChecked(type, data, out.stored, error)) {
            *error = "'" + name + "': " + *error;
            return false;
        }
        out.type = type;
        return true;
    }
    // Best: the smallest candidate that decodes back; plain wins ties, then
    // type 1, so the choice does not depend on anything but the bytes.
    bool have = false;
    if (plainAllowed) {
        out.type = StoredType::Plain;
        out.stored = data;
        have = true;
    }
    for (StoredType type : {StoredType::Type1, StoredType::Type2}) {
        std::vector<uint8_t> stream;
        std::string why;
        // With the best method a failed candidate is just passed over, and its reason is dropped;
        // the entry fails only if nothing is left.
        if (!encodeChecked(type, data, stream, &why)) continue;
        // Strictly smaller, which gives the order of preference: with 1000 plain bytes and 400 for
        // both streams, type 1 replaces plain and type 2 does not replace type 1.
        if (!have || stream.size() < out.stored.size()) {
            out.type = type;
            out.stored = std::move(stream);
            have = true;
        }
    }
    if (!have) {
        *error = "'" + name + "': no stored form decodes back to the file";
        return false;
    }
    return true;
}

// Works in two steps, first the character set and then the line ends. A note on each change is
// gathered in what. The error line is set only when a character does not fit the code page.
bool convertTextEntry(const std::vector<uint8_t>& in, int codePage, std::vector<uint8_t>& out,
                      std::string* what, std::string* error, int* errorLine) {
    std::string text(in.begin(), in.end());
    what->clear();
    bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    bool beyondAscii = false;
    // Pure ASCII needs no conversion. A byte order mark has bytes above 0x7F, so a file with one
    // always goes through the conversion below, which drops the mark.
    for (unsigned char c : text) beyondAscii = beyondAscii || c >= 0x80;
    std::string converted = text;
    if (beyondAscii) {
        std::string body = bom ? text.substr(3) : text;
        std::string probe, bad;
        if (utf8ToCodePage(body, codePage, probe, &bad)) {
            converted = probe;
            *what = "UTF-8 converted to code page " + std::to_string(codePage);
        } else if (bad != "invalid UTF-8") {
            // Valid UTF-8, but a character the code page lacks: name its line.
            int line = 1;
            size_t start = 0;
            for (;;) {
                // The first conversion tells which character failed but not where, so the text is
                // converted again line by line until one fails. Cutting at line feeds cannot split
                // a character, as the later bytes of a UTF-8 sequence are all 0x80 or above.
                size_t end = body.find('\n', start);
                std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
                std::string ignored;
                if (!utf8ToCodePage(part, codePage, ignored, &bad)) break;
                if (end == std::string::npos) break;
                start = end + 1;
                line++;
            }
            *errorLine = line;
            *error = "character " + bad + " cannot be written in code page " + std::to_string(codePage);
            return false;
        }
        // Not UTF-8: taken as bytes of the code page already.
    }
    std::string lines;
    bool changedEnds = false;
    for (size_t i = 0; i < converted.size(); i++) {
        // Only a line feed without a carriage return before it gets one, so mixed text becomes
        // uniform and existing pairs are not doubled: "a\r\nb\n" turns into "a\r\nb\r\n". The look
        // back is at the input, not at the output.
        if (converted[i] == '\n' && (i == 0 || converted[i - 1] != '\r')) {
            lines += '\r';
            changedEnds = true;
        }
        lines += converted[i];
    }
    if (changedEnds) *what += std::string(what->empty() ? "" : ", ") + "line ends made CR LF";
    out.assign(lines.begin(), lines.end());
    return true;
}
