// Core library: diagnostics log, fatal reports, the recursive lock, tracked
// memory and quick memory, the command-line tokenizer and CRC-32.
//
// Every function returns 1 for success or yes and 0 for failure or no,
// unless its comment says otherwise. Fatal reports never return: they show
// the error box, write the report to the log sinks and end the process with
// exit code 1.
#pragma once

#include <cstddef>
#include <cstdint>

// Source location as printed by the reports: the file's own name, no
// directories, so that no build path ends up in a report or a log.
#if defined(__FILE_NAME__)
#define KESTREL_FILE __FILE_NAME__
#else
#define KESTREL_FILE __FILE__
#endif

#if defined(__MINGW32__) && defined(__GNUC__)
// mingw-w64's C++ stdio formats as C99 does (%zu, %lld), not as msvcrt.
#define KESTREL_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define KESTREL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KESTREL_PRINTF(f, a)
#endif

// ---- Diagnostics ---------------------------------------------------------

enum : int32_t {
    DEBUG_CONSOLE = 1,  // "-window": console window
    DEBUG_FILE = 2,     // "-debug": log file
    DEBUG_VERBOSE = 4,  // "-debug": library banners and statistics
    DEBUG_APPEND = 8,   // "-append": keep the previous log file
};

constexpr int kDebugLineSize = 4096;      // the shared line buffer
constexpr int kDebugPathSize = 1024;      // capacity of the log path
constexpr const char* kKestrelVersion = "0.31";

// Flags from the argument part of the command line (case-sensitive search).
int32_t debugSwitches(const char* arguments);
// Creates the lock, stores the flags, builds the log path from argument 0 of
// the process's full command line, opens the sinks. Fatal without argument 0.
// Returns debugOpenAt's result.
int debugOpen(const char* logName, int32_t flags);
// The same with the log file's path given whole. 0 when the flags ask for a
// file and it cannot be created (or, with DEBUG_APPEND, opened): its lines
// are then dropped. May be called again to move the log to another file.
int debugOpenAt(const char* path, int32_t flags);
// Closes the lock. Logging stays usable afterwards (lock calls do nothing).
int debugClose();
int debugPrint(const char* format, ...) KESTREL_PRINTF(1, 2);
int debugBanner(const char* title);
int32_t debugFlags();
// The log path built by debugOpen ("" before).
const char* debugLogPath();

// Locking form: takes the lock, records the location, leaves the lock held
// for the check that follows (checkPointer / assertTrue / fatalError).
int setLocation(const char* file, int line);
// Plain form: records only; for code that already holds the lock.
int setLocationPlain(const char* file, int line);
// 1 when p is not null; otherwise "ASSERT:" report "Pointer is NULL...\n".
// Releases the lock once either way.
int checkPointer(const void* p);
int assertTrue(int condition, const char* format, ...) KESTREL_PRINTF(2, 3);
[[noreturn]] void fatalError(const char* format, ...) KESTREL_PRINTF(1, 2);
// A function a report calls once, after its box and log line and before the
// process ends; returns the previous one (null: none).
void (*setFatalHook(void (*hook)()))();

// The recursive diagnostics lock (also guards the memory statistics).
void debugLock();
void debugUnlock();

// The pointer check of every checked operation, with the caller's location.
#define CHECK_POINTER(p) (setLocation(KESTREL_FILE, __LINE__), checkPointer(p))
// A fatal error outside a locked operation.
#define FATAL_ERROR(...) (setLocation(KESTREL_FILE, __LINE__), fatalError(__VA_ARGS__))

// ---- Platform seams (core-win32.cpp / core-posix.cpp) -------------------

// The box every report shows: text without its two leading newlines and
// the caption "Internal error...". Tests replace it to record the text.
using ReportBoxFunction = void (*)(const char* text, const char* caption);
// Returns the previous box; null restores the system's.
ReportBoxFunction setReportBox(ReportBoxFunction box);
// The process's full command line, program name included. Tests may
// override it with a text of their own, which is copied (null restores the
// system's).
const char* processCommandLine();
void setProcessCommandLine(const char* line);

// ---- Tracked memory ------------------------------------------------------

constexpr int32_t kMemoryMaximum = 0xFFFFFFF;  // the "Maximum" limit

int memoryInit(int32_t limit, int32_t quickSize);
// Zero-filled user area with 0xCC guards; never null (failures are fatal).
void* memoryAlloc(int32_t size, const char* file, int line);
// holder is the address of the caller's pointer; it is set to null.
int memoryFreeRaw(void** holder, int32_t size, const char* file, int line);
int memoryRemove();

template <class T>
inline int memoryFree(T** holder, int32_t size, const char* file, int line) {
    void* p = *holder;
    int r = memoryFreeRaw(&p, size, file, line);
    *holder = static_cast<T*>(p);
    return r;
}

#define MEMORY_ALLOC(size) memoryAlloc((size), KESTREL_FILE, __LINE__)
#define MEMORY_FREE(holder, size) memoryFree((holder), (size), KESTREL_FILE, __LINE__)

// A tracked block owned by its scope: freed when the scope ends, on every
// path out of it (the allocator's records name the place it was made).
// TRACKED_BLOCK(T, size) makes one of size bytes; TRACKED_BLOCK_OF(T,
// bytes, size) takes over one of size bytes made elsewhere (never null:
// freeing none is a fatal report, as MEMORY_FREE's is).
template <class T>
class TrackedBlock {
public:
    TrackedBlock(int32_t size, const char* file, int line)
        : bytes_(static_cast<T*>(memoryAlloc(size, file, line))), size_(size), file_(file), line_(line) {}
    TrackedBlock(T* bytes, int32_t size, const char* file, int line)
        : bytes_(bytes), size_(size), file_(file), line_(line) {}
    ~TrackedBlock() { memoryFree(&bytes_, size_, file_, line_); }
    TrackedBlock(const TrackedBlock&) = delete;
    TrackedBlock& operator=(const TrackedBlock&) = delete;
    T* get() const { return bytes_; }
    int32_t size() const { return size_; }

private:
    T* bytes_;
    int32_t size_;
    const char* file_;
    int line_;
};
#define TRACKED_BLOCK(type, size) TrackedBlock<type>((size), KESTREL_FILE, __LINE__)
#define TRACKED_BLOCK_OF(type, bytes, size) TrackedBlock<type>((bytes), (size), KESTREL_FILE, __LINE__)

struct MemoryStatistics {
    int32_t allocationCount;
    int32_t bytesInUse;
    int32_t limit;
    int32_t peakCount;
    int32_t peakBytes;
};
MemoryStatistics memoryStatistics();

int quickMemoryInit(int32_t size);
int quickMemoryReset();
int quickMemoryRemove();

// ---- Command line and CRC-32 --------------------------------------------

// Position of the first byte of argument `index` (from 0), or null.
const char* argumentFind(const char* line, int index);
// Copies argument `index` without its quotes into destination (capacity
// bytes including the NUL). Returns 0 with an empty destination when there
// is no such argument. An argument that does not fit is cut at
// capacity - 1 bytes and 0 is returned: nothing is written beyond the buffer.
int argumentGet(const char* line, int index, char* destination, size_t capacity);
template <size_t N>
inline int argumentGet(const char* line, int index, char (&destination)[N]) {
    return argumentGet(line, index, destination, N);
}

// ---- Switches of the shipped programs -------------------------------------
// Every argument must be a switch the program knows, in its right form;
// the first that is not is named in `refused` and the program ends before
// it changes anything. The program's own switches are whole arguments
// (quotes removed), begin with '-' or '/', and ignore letter case: /S, /s,
// -silent, /SILENT. The log switches keep their own rule for turning the
// log on (debugSwitches: found anywhere, small letters only); as arguments
// they are known only as "-debug", "-window" and "-append". Each program
// reads its command line with its own table of switches.

// What a switch of a program's table sets in CommandSwitches.
enum SwitchMeaning : int32_t {
    SWITCH_SILENT,     // the name alone: silent
    SWITCH_REGISTER,   // the name alone: registering
    SWITCH_DIRECTORY,  // name=PATH: directoryGiven and directory (the first one given)
    SWITCH_LOG,        // name=PATH: logGiven and logPath
};

struct KnownSwitch {
    const char* name;  // without its '-' or '/'; letter case is ignored
    SwitchMeaning meaning;
};

// The setup program's switches and the uninstaller's (doc/switches.md).
inline constexpr KnownSwitch kSetupSwitches[] = {
    {"s", SWITCH_SILENT}, {"silent", SWITCH_SILENT}, {"dir", SWITCH_DIRECTORY}, {"d", SWITCH_DIRECTORY},
    {"log", SWITCH_LOG}};
inline constexpr KnownSwitch kUninstallerSwitches[] = {
    {"s", SWITCH_SILENT}, {"silent", SWITCH_SILENT}, {"log", SWITCH_LOG}, {"InstReg", SWITCH_REGISTER}};

constexpr int kSwitchValueSize = 321;  // a -dir= or -log= value, NUL included
constexpr int kSwitchNameSize = 64;    // a refused argument as shown, cut with "..."

// Exit code of both programs when the command line is refused: an unknown
// or malformed switch, or a -log= file that cannot be written.
constexpr int kExitSwitchRefused = 6;

struct CommandSwitches {
    bool silent;          // S or SILENT
    bool registering;     // uninstaller: InstReg
    bool directoryGiven;  // setup: dir=PATH or D=PATH (the first one given)
    char directory[kSwitchValueSize];  // its value, '/' turned into '\'; empty when empty or too long
    bool logGiven;        // log=PATH
    char logPath[kSwitchValueSize];    // its value, '/' turned into '\'
    char refused[kSwitchNameSize];     // the first argument refused; empty when none
};

// Reads every argument of the argument text against the program's table
// (count switches). 1 when all are known; 0 with the first other one in
// refused (the later ones are still read). A log= without a usable value is
// refused; a dir= without one is given with an empty directory.
int readSwitches(const char* arguments, const KnownSwitch* table, int32_t count, CommandSwitches* switches);
template <size_t N>
inline int readSwitches(const char* arguments, const KnownSwitch (&table)[N], CommandSwitches* switches) {
    return readSwitches(arguments, table, static_cast<int32_t>(N), switches);
}
// The flags a run's log opens with: those the log switches ask for
// (debugSwitches of the text), and a file with every line when -log= or
// -silent was given.
inline int32_t switchLogFlags(int32_t asked, const CommandSwitches& switches) {
    return asked | (switches.logGiven || switches.silent ? DEBUG_FILE | DEBUG_VERBOSE : 0);
}
// The box text of a command line that cannot be followed: the -log= file
// that cannot be written (logUsable 0), else the first refused switch,
// each followed by `nothingDone` ("Nothing was installed."). 0, text
// untouched, when the command line can be followed.
int switchRefusalText(const CommandSwitches& switches, int logUsable, const char* nothingDone, char* text,
                      size_t capacity);
// 1 when the path is full: a drive letter, ':' and '\', or "\\server...".
int fullPath(const char* path);

// Standard CRC-32 (reflected 0xEDB88320, init and final inversion), the
// same numbers as zlib's crc32. crc32Continue extends the CRC of earlier
// bytes (0 for none): crc32Continue(crc32(a), b) is the CRC of a then b.
uint32_t crc32(const void* bytes, size_t length);
uint32_t crc32Continue(uint32_t previous, const void* bytes, size_t length);
