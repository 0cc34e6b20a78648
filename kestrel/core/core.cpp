// Core library, portable part: the debug log and its sinks, banners, the
// fatal reports, tracked memory with guard bytes, quick memory, the
// command-line tokenizer and CRC-32. The platform pieces (lock, box,
// console, command line) are in core-win32.cpp / core-posix.cpp.
#include "core/core.h"

#include <atomic>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/byte-order.h"
#include "core/core-platform.h"
#include "str/str.h"

namespace {

// ---- Diagnostics state ---------------------------------------------------

// Zero-initialised as a whole (no member initialisers), so that it costs
// nothing in the program file.
struct DebugState {
    int32_t flags;
    const char* file;  // last recorded location; reports print "Unknown" for none
    int line;
    char path[kDebugPathSize];
    // The log file, open from debugOpenAt to debugClose: a line costs one
    // write of the system, not an open and a close (three round trips to
    // the wine server). Null when it could not be opened: each line then
    // tries to open it again.
    std::FILE* stream;
    // kDebugLineSize characters and the NUL: a text of exactly that length
    // is kept whole, one character more is the "too large" report.
    char buffer[kDebugLineSize + 1];
};
DebugState debug;

ReportBoxFunction reportBox = platformReportBox;
char* commandLineOverride = nullptr;  // a copy of the caller's text

const char kCaption[] = "Internal error...";
const char kTooLarge[] = "Last string too large (%d > %d)\n";

// Writes the text to every enabled sink. The caller holds the lock.
void sinkWrite(const char* text, size_t length) {
    if (debug.flags & DEBUG_CONSOLE) platformConsoleWrite(text, length);
    if (debug.flags & DEBUG_FILE) {
        if (debug.stream == nullptr) debug.stream = std::fopen(debug.path, "at");
        if (debug.stream == nullptr) return;
        // Handed to the system at once: a killed program's log ends with
        // its last line.
        std::fwrite(text, 1, length, debug.stream);
        std::fflush(debug.stream);
    }
}

// A measured length clamped to what the line buffer holds.
int clampToBuffer(int length) {
    if (length < 0) return 0;
    return length > kDebugLineSize ? kDebugLineSize : length;
}

// Called once before a report ends the process (the setup program rolls
// back its installation there).
void (*fatalHook)() = nullptr;

[[noreturn]] void report(const char* prefix, const char* format, va_list args) {
    platformLockTake();
    if (format == nullptr) format = "";
    char* b = debug.buffer;
    const int size = kDebugLineSize + 1;
    int total = std::snprintf(b, size, "\n\n%s", prefix);
    if (total < 0) total = 0;
    int pos = clampToBuffer(total);
    int n = std::vsnprintf(b + pos, size - pos, format, args);
    if (n > 0) total += n;
    pos = clampToBuffer(total);
    n = std::snprintf(b + pos, size - pos, "       (%s/%d)\n",
                      debug.file != nullptr ? debug.file : "Unknown", debug.line);
    if (n > 0) total += n;
    pos = clampToBuffer(total);
    b[pos] = '\0';

    // The box is shown whatever the flags; the sinks get the whole text.
    reportBox(pos >= 2 ? b + 2 : b + pos, kCaption);
    sinkWrite(b, static_cast<size_t>(pos));
    if (total > kDebugLineSize) {
        setLocationPlain("Unknown", 0);
        fatalError(kTooLarge, total, kDebugLineSize);
    }
    // Once for this function's take, once for the caller's setLocation.
    platformLockRelease();
    platformLockRelease();
    if (void (*hook)() = fatalHook) {
        fatalHook = nullptr;  // a report inside the hook ends at once
        hook();
    }
    std::exit(1);
}

}  // namespace

void (*setFatalHook(void (*hook)()))() {
    void (*previous)() = fatalHook;
    fatalHook = hook;
    return previous;
}

namespace {

[[noreturn]] void reportF(const char* prefix, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(prefix, format, args);
}

// ---- Tracked memory state ------------------------------------------------

MemoryStatistics memory = {0, 0, kMemoryMaximum, 0, 0};

// In front of the leading guard, hidden from the caller and from the
// statistics: the block's rounded user size and its complement, so that a
// release with another size is caught without reading beyond the block.
// 12 bytes keep the user area at 16 bytes from the system block, as
// aligned as the heap's own blocks are.
struct BlockHeader {
    int32_t rounded;
    int32_t check;
    int32_t requested;
};
constexpr size_t kHeaderSize = 12;
static_assert(sizeof(BlockHeader) == kHeaderSize, "block header layout");
constexpr size_t kGuardSize = 4;
constexpr unsigned char kGuardByte = 0xCC;

int64_t roundedUserSize(int32_t size) { return (static_cast<int64_t>(size) + 3) & ~int64_t{3}; }

bool guardIntact(const unsigned char* p) {
    for (size_t i = 0; i < kGuardSize; ++i)
        if (p[i] != kGuardByte) return false;
    return true;
}

struct QuickMemory {
    unsigned char* start = nullptr;
    int32_t size = 0;
    unsigned char* cursor = nullptr;
    unsigned char* end = nullptr;
    unsigned char* highWater = nullptr;
    int32_t largestFrame = 0;
};
QuickMemory quick;

bool verbose() { return (debug.flags & DEBUG_VERBOSE) != 0; }

}  // namespace

// ---- Platform seams ------------------------------------------------------

ReportBoxFunction setReportBox(ReportBoxFunction box) {
    ReportBoxFunction previous = reportBox;
    reportBox = box != nullptr ? box : platformReportBox;
    return previous;
}

const char* processCommandLine() {
    return commandLineOverride != nullptr ? commandLineOverride : platformCommandLine();
}

void setProcessCommandLine(const char* line) {
    std::free(commandLineOverride);
    commandLineOverride = nullptr;
    if (line == nullptr) return;
    const size_t n = std::strlen(line) + 1;
    commandLineOverride = static_cast<char*>(std::malloc(n));
    if (commandLineOverride != nullptr) std::memcpy(commandLineOverride, line, n);
}

// ---- Diagnostics ---------------------------------------------------------

int32_t debugSwitches(const char* arguments) {
    if (arguments == nullptr) return 0;
    int32_t flags = 0;
    if (std::strstr(arguments, "-debug") != nullptr) flags = DEBUG_FILE | DEBUG_VERBOSE;
    if (std::strstr(arguments, "-window") != nullptr) flags |= DEBUG_CONSOLE;
    if (std::strstr(arguments, "-append") != nullptr) flags |= DEBUG_APPEND;
    return flags;
}

int debugOpen(const char* logName, int32_t flags) {
    platformLockCreate();
    CHECK_POINTER(logName);

    const char* line = processCommandLine();
    if (line == nullptr) line = "";
    const char* first = argumentFind(line, 0);
    if (first == nullptr || *first == '\0') {
        debug.flags = flags;
        debug.path[0] = '\0';
        FATAL_ERROR("No starting path was specified on commandline!\n");
    }
    char path[kDebugPathSize];
    // An argument 0 longer than the path's capacity is cut to fit.
    argumentGet(line, 0, path, sizeof path);

    int i = stringLength(path) - 1;
    while (i >= 0 && path[i] != '\\' && path[i] != '/') --i;
    if (i > 0)
        path[i + 1] = '\0';
    else
        path[0] = '\0';
    // A log name that does not fit behind the directory is cut as well.
    stringAppend(path, sizeof path, stringLength(logName) > 1 ? logName : "debug.log");
    return debugOpenAt(path, flags);
}

int debugOpenAt(const char* path, int32_t flags) {
    platformLockCreate();
    CHECK_POINTER(path);
    debug.flags = flags;
    if (debug.stream != nullptr) std::fclose(debug.stream);
    debug.stream = nullptr;
    // A path that does not fit would name another file: no file then.
    const bool fits = stringCopy(debug.path, sizeof debug.path, path) != 0;
    if (!fits) debug.path[0] = '\0';
    int usable = 1;
    if (flags != 0) {
        if (flags & DEBUG_CONSOLE) platformConsoleOpen(debug.path);
        if (flags & DEBUG_FILE) {
            // Emptied first unless appending; then kept open for appending,
            // as every line was written before (another program may log to
            // the same file).
            std::FILE* emptied = fits && debug.path[0] && !(flags & DEBUG_APPEND) ? std::fopen(debug.path, "wt") : nullptr;
            if (emptied != nullptr) std::fclose(emptied);
            debug.stream = fits && debug.path[0] && (emptied != nullptr || (flags & DEBUG_APPEND))
                               ? std::fopen(debug.path, "at")
                               : nullptr;
            usable = debug.stream != nullptr;
        }
        if (flags & DEBUG_VERBOSE) debugPrint("Kestrel v%s\n", kKestrelVersion);
    }
    return usable;
}

int debugClose() {
    if (debug.stream != nullptr) std::fclose(debug.stream);
    debug.stream = nullptr;
    platformLockClose();
    return 1;
}

int32_t debugFlags() { return debug.flags; }

const char* debugLogPath() { return debug.path; }

void debugLock() { platformLockTake(); }

void debugUnlock() { platformLockRelease(); }

int debugPrint(const char* format, ...) {
    if (debug.flags == 0 || format == nullptr) return 1;
    platformLockTake();
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(debug.buffer, sizeof debug.buffer, format, args);
    va_end(args);
    sinkWrite(debug.buffer, static_cast<size_t>(clampToBuffer(length)));
    if (length > kDebugLineSize) {
        setLocationPlain("Unknown", 0);
        fatalError(kTooLarge, length, kDebugLineSize);
    }
    platformLockRelease();
    return 1;
}

int debugBanner(const char* title) {
    if (debug.flags == 0) return 1;
    platformLockTake();
    // 80 characters and the "\n", plus the NUL.
    char text[82];
    int n;
    if (title == nullptr) {
        n = 0;
    } else {
        n = clampToBuffer(std::snprintf(text, 81, "\n====[%s]", title));
        if (n > 80) n = 80;
    }
    const int width = title == nullptr ? 79 : 80;
    if (title == nullptr) {
        std::memset(text, '=', 4);
        n = 4;
    }
    while (n < width) text[n++] = '=';
    text[n++] = '\n';
    text[n] = '\0';
    sinkWrite(text, static_cast<size_t>(n));
    platformLockRelease();
    return 1;
}

int setLocation(const char* file, int line) {
    platformLockTake();
    debug.file = file;
    debug.line = line;
    return 1;
}

int setLocationPlain(const char* file, int line) {
    debug.file = file;
    debug.line = line;
    return 1;
}

int checkPointer(const void* p) {
    if (p == nullptr) reportF("ASSERT:", "Pointer is NULL...\n");
    platformLockRelease();
    return 1;
}

int assertTrue(int condition, const char* format, ...) {
    if (!condition) {
        va_list args;
        va_start(args, format);
        report("ASSERT:", format, args);
    }
    platformLockRelease();
    return 1;
}

void fatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report("ABORT: ", format, args);
}

// ---- Tracked memory ------------------------------------------------------

namespace {
void releaseArenaQuietly() {
    if (quick.start == nullptr) return;
    void* p = quick.start;
    memoryFreeRaw(&p, quick.size, KESTREL_FILE, __LINE__);
    quick = QuickMemory{};
}
}  // namespace

int memoryInit(int32_t limit, int32_t quickSize) {
    if (verbose()) debugBanner("Memory Init");
    platformLockTake();
    releaseArenaQuietly();  // a second memoryInit must not lose the old arena
    memory.allocationCount = 0;
    memory.bytesInUse = 0;
    memory.peakCount = 0;
    memory.peakBytes = 0;
    memory.limit = limit;
    platformLockRelease();
    quickMemoryInit(quickSize);
    if (verbose()) {
        if (limit == kMemoryMaximum)
            debugPrint("Memory Initialized (Maximum)\n");
        else
            debugPrint("Memory Initialized (limit %dk)\n", limit / 1024);
        debugBanner(nullptr);
    }
    return 1;
}

// Takes the lock and checks a size asked for: the user size rounded (a
// size of 0 or less is a fatal report at the caller's place).
int64_t lockedRoundedSize(int32_t size, const char* file, int line) {
    platformLockTake();
    if (size <= 0) {
        setLocationPlain(file, line);
        fatalError("Invalid Memory Size (%d)\n", size);
    }
    return roundedUserSize(size);
}

void* memoryAlloc(int32_t size, const char* file, int line) {
    const int64_t rounded = lockedRoundedSize(size, file, line);
    const int64_t total = rounded + 2 * kGuardSize;
    if (memory.bytesInUse + total > memory.limit) {
        setLocationPlain(file, line);
        fatalError("Memory exceeds limit ((%d + %d) / %d)\n", memory.bytesInUse,
                   static_cast<int32_t>(total), memory.limit);
    }
    unsigned char* base = static_cast<unsigned char*>(std::malloc(kHeaderSize + static_cast<size_t>(total)));
    if (base == nullptr) {
        setLocationPlain(file, line);
        fatalError("No Memory available (%d / %d)\n", size, static_cast<int32_t>(total));
    }
    memory.allocationCount += 1;
    memory.bytesInUse += static_cast<int32_t>(total);
    if (memory.allocationCount > memory.peakCount) memory.peakCount = memory.allocationCount;
    if (memory.bytesInUse > memory.peakBytes) memory.peakBytes = memory.bytesInUse;

    BlockHeader header = {static_cast<int32_t>(rounded), ~static_cast<int32_t>(rounded), size};
    std::memcpy(base, &header, kHeaderSize);
    unsigned char* user = base + kHeaderSize + kGuardSize;
    std::memset(user - kGuardSize, kGuardByte, kGuardSize);
    std::memset(user, 0, static_cast<size_t>(rounded));
    std::memset(user + rounded, kGuardByte, kGuardSize);
    platformLockRelease();
    return user;
}

int memoryFreeRaw(void** holder, int32_t size, const char* file, int line) {
    const int64_t rounded = lockedRoundedSize(size, file, line);
    const int64_t total = rounded + 2 * kGuardSize;
    if (holder == nullptr || *holder == nullptr) {
        setLocationPlain(file, line);
        fatalError("No Memory address to free (%d / %d)\n", size, static_cast<int32_t>(total));
    }
    unsigned char* user = static_cast<unsigned char*>(*holder);
    unsigned char* base = user - kGuardSize - kHeaderSize;
    BlockHeader header;
    std::memcpy(&header, base, kHeaderSize);
    if (!guardIntact(user - kGuardSize) || header.check != ~header.rounded || header.rounded < 4) {
        setLocationPlain(file, line);
        fatalError("Memory corrupt before (%d)\n", size);
    }
    // Another rounded size than the block's (smaller or larger) is reported
    // like an overwritten trailing guard; only the block's own guard is read.
    if (rounded != header.rounded || !guardIntact(user + header.rounded)) {
        setLocationPlain(file, line);
        fatalError("Memory corrupt after (%d)\n", size);
    }
    memory.bytesInUse -= static_cast<int32_t>(total);
    memory.allocationCount -= 1;
    std::free(base);
    *holder = nullptr;
    platformLockRelease();
    return 1;
}

int memoryRemove() {
    if (verbose()) debugBanner("Memory Remove");
    quickMemoryRemove();
    platformLockTake();
    const MemoryStatistics s = memory;
    platformLockRelease();
    if (verbose()) debugPrint("Maximum Memory in use (%d / %dk)\n", s.peakCount, s.peakBytes / 1024);
    if (s.bytesInUse != 0) {
        if (s.bytesInUse >= 1024)
            debugPrint("Not all memory was free'd (%d / %dk)\n", s.allocationCount, s.bytesInUse / 1024);
        else
            debugPrint("Not all memory was free'd (%d / %db)\n", s.allocationCount, s.bytesInUse);
    }
    if (verbose()) debugBanner(nullptr);
    return 1;
}

MemoryStatistics memoryStatistics() {
    platformLockTake();
    MemoryStatistics s = memory;
    platformLockRelease();
    return s;
}

// ---- Quick memory --------------------------------------------------------

int quickMemoryInit(int32_t size) {
    if (size == kMemoryMaximum) FATAL_ERROR("Quickmemory size is invalid!\n");
    platformLockTake();
    releaseArenaQuietly();
    quick.size = size;
    quick.start = size == 0 ? nullptr : static_cast<unsigned char*>(memoryAlloc(size, KESTREL_FILE, __LINE__));
    quick.cursor = quick.highWater = quick.start;
    quick.largestFrame = 0;
    platformLockRelease();
    quickMemoryReset();
    if (verbose()) {
        if (size == 0)
            debugPrint("Quickmemory Initialized (Disabled)\n");
        else
            debugPrint("Quickmemory Initialized (%dk)\n", size / 1024);
    }
    return 1;
}

int quickMemoryReset() {
    platformLockTake();
    const int32_t frame = static_cast<int32_t>(quick.cursor - quick.start);
    if (frame > quick.largestFrame) quick.largestFrame = frame;
    quick.cursor = quick.start;
    quick.end = quick.start != nullptr ? quick.start + quick.size : nullptr;
    platformLockRelease();
    return 1;
}

int quickMemoryRemove() {
    platformLockTake();
    quick.cursor = quick.start;
    if (verbose() && quick.start != nullptr) {
        debugPrint("Quick Memory size was set to (%dk)\n", quick.size / 1024);
        debugPrint("Maximum Quick Memory in use (%dk)  Largest Frame (%dk)\n",
                   static_cast<int32_t>(quick.highWater - quick.start) / 1024, quick.largestFrame / 1024);
    }
    if (quick.size > 0) releaseArenaQuietly();
    quick.size = 0;
    platformLockRelease();
    return 1;
}

// ---- Command line --------------------------------------------------------

namespace {
inline bool isSeparator(unsigned char c) { return c >= 0x01 && c <= 0x20; }
}  // namespace

const char* argumentFind(const char* line, int index) {
    CHECK_POINTER(line);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    while (isSeparator(*p)) ++p;
    int count = 0;
    bool quoted = false;
    while (*p != '\0') {
        if (*p == '"') quoted = !quoted;
        if (quoted || *p > 0x20) {
            if (count == index) break;
            ++p;
        } else {
            while (isSeparator(*p)) ++p;
            if (*p == '\0') break;
            ++count;
        }
    }
    return count == index ? reinterpret_cast<const char*>(p) : nullptr;
}

namespace {

// Copies the argument that starts at p without its quotes, dropping its
// first `skip` characters, into destination: up to a blank outside quotes,
// a closing quote, or a control byte. 0 when it does not fit (cut at
// capacity - 1 bytes).
int copyArgument(const unsigned char* p, size_t skip, char* destination, size_t capacity) {
    bool quoted = false;
    size_t n = 0;
    int fits = 1;
    for (; *p >= 0x20; ++p) {  // also stops at the NUL
        if (*p == '"') {
            quoted = !quoted;
            if (!quoted) break;
            continue;
        }
        if (*p == ' ' && !quoted) break;
        if (skip > 0) {
            --skip;
            continue;
        }
        if (n + 1 >= capacity) {
            fits = 0;
            break;
        }
        destination[n++] = static_cast<char>(*p);
    }
    destination[n] = '\0';
    return fits;
}

}  // namespace

int argumentGet(const char* line, int index, char* destination, size_t capacity) {
    CHECK_POINTER(line);
    CHECK_POINTER(destination);
    if (capacity == 0) return 0;
    destination[0] = '\0';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(argumentFind(line, index));
    if (p == nullptr || *p == '\0') return 0;
    return copyArgument(p, 0, destination, capacity);
}

namespace {

// The switch's name after its '-' or '/', ASCII case ignored: 1 when the
// argument is the name alone, 2 when it is the name and '=' with the value
// at *value, 0 otherwise.
int switchNamed(const char* argument, const char* name, const char** value) {
    if (argument[0] != '-' && argument[0] != '/') return 0;
    const size_t length = std::strlen(name);
    if (!stringEqualNoCaseN(argument + 1, name, static_cast<int32_t>(length))) return 0;
    const char* end = argument + 1 + length;
    if (*end == '\0') return 1;
    if (*end != '=') return 0;
    *value = end + 1;
    return 2;
}

// Copies a switch's value with every '/' turned into '\\'. 0 when it is
// empty or did not fit (the argument was cut): a cut path names another file.
int takeSwitchValue(const char* value, bool argumentFits, char (&destination)[kSwitchValueSize]) {
    if (!argumentFits || value[0] == '\0' || !stringCopy(destination, value)) {
        destination[0] = '\0';
        return 0;
    }
    for (char* p = destination; *p; ++p)
        if (*p == '/') *p = '\\';
    return 1;
}

// Takes the argument as the table's switch `known`, in the form its meaning
// asks for (the name alone, or name=value): -1 when it is not that switch,
// else whether it is known (a log= without a usable value is not).
int takeSwitch(const KnownSwitch& known, const char* argument, bool fits, CommandSwitches* switches) {
    const char* value = nullptr;
    const bool valued = known.meaning == SWITCH_DIRECTORY || known.meaning == SWITCH_LOG;
    if (switchNamed(argument, known.name, &value) != (valued ? 2 : 1)) return -1;
    switch (known.meaning) {
    case SWITCH_SILENT: switches->silent = true; return 1;
    case SWITCH_REGISTER: switches->registering = true; return 1;
    case SWITCH_DIRECTORY:
        // The first one counts; an unusable value is the caller's to refuse.
        if (!switches->directoryGiven) {
            switches->directoryGiven = true;
            takeSwitchValue(value, fits, switches->directory);
        }
        return 1;
    case SWITCH_LOG: {
        const int usable = takeSwitchValue(value, fits, switches->logPath);
        switches->logGiven = switches->logGiven || usable;
        return usable;
    }
    }
    return -1;
}

}  // namespace

int readSwitches(const char* arguments, const KnownSwitch* table, int32_t count, CommandSwitches* switches) {
    CHECK_POINTER(arguments);
    CHECK_POINTER(table);
    CHECK_POINTER(switches);
    *switches = CommandSwitches{};
    // The longest value and its switch's name, and one byte to see a cut.
    char argument[kSwitchValueSize + 8];
    for (int i = 0; argumentFind(arguments, i) != nullptr && *argumentFind(arguments, i) != '\0'; ++i) {
        const bool fits = argumentGet(arguments, i, argument) != 0;
        int known = -1;
        for (int32_t k = 0; known < 0 && k < count; ++k) known = takeSwitch(table[k], argument, fits, switches);
        // The log switches: only as written, in small letters. A longer
        // word holding one still turns the log on (debugSwitches), and is
        // refused here like any other unknown switch.
        if (known < 0)
            known = stringEqual(argument, "-debug") || stringEqual(argument, "-window") ||
                    stringEqual(argument, "-append");
        if (!known && switches->refused[0] == '\0') {
            stringCopy(switches->refused, sizeof switches->refused, argument);
            if (!fits || stringLength(argument) >= kSwitchNameSize) {
                switches->refused[kSwitchNameSize - 4] = '\0';
                stringAppend(switches->refused, "...");
            }
        }
    }
    return switches->refused[0] == '\0' ? 1 : 0;
}

int switchRefusalText(const CommandSwitches& switches, int logUsable, const char* nothingDone, char* text,
                      size_t capacity) {
    if (!logUsable)
        stringFormat(text, capacity, "The log file '%s' cannot be written. %s", switches.logPath, nothingDone);
    else if (switches.refused[0])
        stringFormat(text, capacity, "Unknown or malformed switch '%s'. %s", switches.refused, nothingDone);
    else
        return 0;
    return 1;
}

int fullPath(const char* path) {
    CHECK_POINTER(path);
    const unsigned char letter = static_cast<unsigned char>(path[0] | 0x20);
    if (letter >= 'a' && letter <= 'z' && path[1] == ':' && path[2] == '\\') return 1;
    return path[0] == '\\' && path[1] == '\\' && path[2] != '\0' && path[2] != '\\';
}

// ---- CRC-32 --------------------------------------------------------------

namespace {
// Slice-by-8: table k gives the CRC of a byte followed by k zero bytes, so
// eight input bytes fold into the register with eight independent lookups
// per step instead of eight dependent ones. Table 0 is the classic one.
// The tables are filled at the first use, not stored in the programs:
// they would add 8 KB to each shipped file, and take microseconds to make.
uint32_t crc32Table[8][256];

void fillCrc32Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc32Table[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t) crc32Table[t][i] = (crc32Table[t - 1][i] >> 8) ^ crc32Table[0][crc32Table[t - 1][i] & 0xFF];
}

// Filled once, also when several threads ask at once: the first fills,
// the others wait the few microseconds that takes. (A guarded local
// static would pull the runtime's thread support into the programs.)
std::atomic<int> crc32TablesState{0};  // 0 empty, 1 being filled, 2 ready

const uint32_t (&crc32Tables())[8][256] {
    if (crc32TablesState.load(std::memory_order_acquire) != 2) {
        int empty = 0;
        if (crc32TablesState.compare_exchange_strong(empty, 1, std::memory_order_acq_rel)) {
            fillCrc32Tables();
            crc32TablesState.store(2, std::memory_order_release);
        } else {
            while (crc32TablesState.load(std::memory_order_acquire) != 2) {
            }
        }
    }
    return crc32Table;
}

}  // namespace

uint32_t crc32Continue(uint32_t previous, const void* bytes, size_t length) {
    if (length == 0) return previous;
    CHECK_POINTER(bytes);
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    const auto& t = crc32Tables();
    uint32_t crc = ~previous;
    for (; length >= 8; p += 8, length -= 8) {
        const uint32_t low = readLe32(p) ^ crc;
        const uint32_t high = readLe32(p + 4);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; length > 0; ++p, --length) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t crc32(const void* bytes, size_t length) { return crc32Continue(0, bytes, length); }
