// The packaging tool's pieces, shared by its subcommands and its tests:
// output with an optional capture, files, the brand field, entry packing,
// and one function per subcommand. ffspack.cpp is only the entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packer/script.h"

enum : int {
    kExitOk = 0,     // done
    kExitInput = 1,  // an error in the input (script, files, installer)
    kExitUsage = 2,  // a wrong command line
};

// Where the tool's messages go. Tests capture them; the program prints them
// at once (stdout for results, stderr for messages and the progress bar).
struct ToolIo {
    bool capture = false;
    std::string out, err;
    bool terminal = false;       // stdout is a terminal: progress bar and summary
    bool progressBar = false;    // stderr is a terminal too: the bar may be drawn
    std::string toolDirectory;   // the default stub and uninstaller live here

    void print(const std::string& text);
    void printError(const std::string& text);
    // The progress line on stderr (terminal only); an empty text clears it.
    void progress(const std::string& text);
};

int ffspackMain(const std::vector<std::string>& args, ToolIo& io);

int commandCompile(const std::vector<std::string>& args, ToolIo& io);
int commandDecompile(const std::vector<std::string>& args, ToolIo& io);
int commandBuild(const std::vector<std::string>& args, ToolIo& io);
int commandBrand(const std::vector<std::string>& args, ToolIo& io);
int commandList(const std::vector<std::string>& args, ToolIo& io);
int commandExtract(const std::vector<std::string>& args, ToolIo& io);
int commandVerify(const std::vector<std::string>& args, ToolIo& io);
int commandCompress(const std::vector<std::string>& args, ToolIo& io);
int commandDecompress(const std::vector<std::string>& args, ToolIo& io);

// ---- Command lines -------------------------------------------------------

struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for flags)
    std::string error;  // a usage error, empty when the line was fine

    bool has(const char* name) const;
    std::string value(const char* name, const std::string& otherwise = "") const;
};

// valueOptions take a value ("-o FILE" or "-o=FILE"); flagOptions none.
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flagOptions);

// A wrong command line of a subcommand: "ffspack NAME: PROBLEM" (the
// parser's error, else expected) and the usage lines of its help. Returns
// kExitUsage.
int usageError(const char* name, const ParsedArgs& args, const char* expected, ToolIo& io);
// --codepage N, otherwise the given value. False, with the message printed,
// for a code page the converter does not know.
bool codePageOption(const ParsedArgs& args, int otherwise, int* codePage, ToolIo& io);

// ---- Archive names ---------------------------------------------------------

constexpr const char* kScriptEntry = "install.dat";
constexpr const char* kUninstallerEntry = "uninst.exe";

// ---- Files ---------------------------------------------------------------

// Refuses, before reading, a file of more than limit bytes.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error,
                   uint64_t limit = UINT64_MAX);
// Writes through a temporary file next to path and renames it over path,
// so a failed write leaves whatever was there.
bool writeWholeFile(const std::string& path, const void* data, size_t size, bool executable,
                    std::string* error);
bool fileExists(const std::string& path);
bool makeDirectories(const std::string& path, std::string* error);
std::string joinPath(const std::string& directory, const std::string& name);
std::string directoryOf(const std::string& path);  // "." when there is none
// The directory of the running program ("" when unknown).
std::string programDirectory();
bool stdoutIsTerminal();
bool stderrIsTerminal();
double secondsNow();

// An archive name that stays inside a directory: relative, no drive, no
// ".." part. Both separators count.
bool isSafeRelativeName(const std::string& name);
// The archive name as a path below a directory (backslashes to '/').
std::string pathOfName(const std::string& directory, const std::string& name);

// ---- The brand field -----------------------------------------------------

constexpr char kBrandTag[] = "[BRND42]";  // 8 bytes, no terminator
constexpr size_t kBrandTagSize = 8;
constexpr size_t kBrandFieldSize = 80;    // tag, 71 spaces, a zero byte
constexpr size_t kBrandTextMaximum = 79;

std::string unbrandedField();
// Offsets of every unbranded brand field in image[0, end).
std::vector<size_t> findBrandFields(const std::vector<uint8_t>& image, size_t end);
// Checks an ANSI brand text (empty, too long, control bytes, the tag).
bool checkBrandText(const std::string& text, std::string* error);
// Stamps the one unbranded field of image[0, end): the text, a zero byte,
// zeros to the field's end. Fails without a change when there is none or
// more than one.
bool stampBrand(std::vector<uint8_t>& image, size_t end, const std::string& text,
                std::string* error);
// Where the appended archive starts, or 0 when the file carries none (an
// archive at position 0 gives 0 too: it has no stub).
size_t archiveStartOf(const std::vector<uint8_t>& file);
// Whether the file is an archive or carries one appended.
bool carriesArchive(const std::vector<uint8_t>& file);

// ---- Entries -------------------------------------------------------------

// The setup program's tracked memory holds at most 0xFFFFFFF bytes, and it
// keeps an entry's stored bytes and its content at once. Sizes an archive
// announces are held to it before any buffer is made for them.
constexpr uint64_t kSetupMemoryLimit = 0xFFFFFFF;
inline bool fitsSetupMemory(uint64_t stored, uint64_t size) { return stored + size <= kSetupMemoryLimit; }

// An entry of the open archive (ffsOpen), decoded. False with the reason in
// error when it is missing, announces more than the setup program's memory
// holds, or does not decode to the size it announces.
bool readArchiveEntry(uint32_t crc, const std::string& name, std::vector<uint8_t>& out, std::string* error);
uint32_t archiveCrcOf(const std::string& name);  // as the open archive hashes it

enum class Method { Store, Type1, Type2, Best };
enum class StoredType { Plain, Type1, Type2 };

bool parseMethod(const std::string& text, Method* method);
const char* storedTypeName(StoredType type);

struct PackedEntry {
    std::string name;
    StoredType type = StoredType::Plain;
    size_t inputSize = 0;
    std::vector<uint8_t> stored;
    std::string note;  // e.g. why a stored entry had to be compressed
};

// Compresses one entry with the method; every stream is decoded back and
// compared before it is used. Fails on an empty entry or a stream that does
// not decode back (for Type1 / Type2; Best then drops that candidate).
bool packEntry(const std::string& name, const std::vector<uint8_t>& data, Method method,
               PackedEntry& out, std::string* error);
// Decodes a stored entry to its content (plain entries are copied).
bool unpackStored(const std::vector<uint8_t>& stored, std::vector<uint8_t>& out,
                  std::string* error);

// Text entries (MESSAGE, AGREEMENT): UTF-8 with characters beyond ASCII is
// converted to the code page, a leading byte-order mark dropped, and lone
// LF line ends become CR LF (the dialog's edit control needs both). Returns
// false with a message naming the line of a character the code page lacks.
bool convertTextEntry(const std::vector<uint8_t>& in, int codePage, std::vector<uint8_t>& out,
                      std::string* what, std::string* error, int* errorLine);
