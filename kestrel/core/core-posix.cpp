// POSIX side of the core's platform seam: a recursive pthread mutex as the
// lock, stderr as the report box, stdout as the console, and the command
// line rebuilt from /proc/self/cmdline.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core-platform.h"

namespace {
pthread_mutex_t lockMutex;
pthread_once_t lockOnce = PTHREAD_ONCE_INIT;
// Read by every thread that takes the lock and written when it is opened or
// closed on another: atomic, so that a reopening races with no take.
std::atomic<bool> lockOpen{false};
// Takes of this thread not yet released. The Win32 mutex forgets its owner
// when it is closed; this count lets the close do the same here.
thread_local int lockDepth = 0;

void lockInitialise() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lockMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

bool consoleOpen = false;
char* commandLine = nullptr;
}  // namespace

void platformLockCreate() {
    pthread_once(&lockOnce, lockInitialise);
    lockOpen = true;
}

void platformLockClose() {
    lockOpen = false;
    while (lockDepth > 0) {
        --lockDepth;
        pthread_mutex_unlock(&lockMutex);
    }
}

void platformLockTake() {
    if (!lockOpen) return;
    pthread_mutex_lock(&lockMutex);
    ++lockDepth;
}

void platformLockRelease() {
    if (lockDepth == 0) return;
    --lockDepth;
    pthread_mutex_unlock(&lockMutex);
}

void platformReportBox(const char* text, const char* caption) {
    std::fprintf(stderr, "%s\n%s", caption, text);
    std::fflush(stderr);
}

void platformConsoleOpen(const char* title) { consoleOpen = true; }

void platformConsoleWrite(const char* text, size_t length) {
    if (!consoleOpen) return;
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

// The arguments joined with blanks; an argument that is empty or holds a
// blank or a tab is put in double quotes, as a Windows command line would.
const char* platformCommandLine() {
    if (commandLine != nullptr) return commandLine;
    std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
    char* raw = nullptr;
    size_t length = 0, capacity = 0;
    if (f != nullptr) {
        for (;;) {
            if (length == capacity) {
                size_t grown = capacity != 0 ? capacity * 2 : 4096;
                char* p = static_cast<char*>(std::realloc(raw, grown));
                if (p == nullptr) break;
                raw = p;
                capacity = grown;
            }
            size_t got = std::fread(raw + length, 1, capacity - length, f);
            if (got == 0) break;
            length += got;
        }
        std::fclose(f);
    }
    // Each argument may gain two quotes and one blank.
    size_t arguments = 0;
    for (size_t i = 0; i < length; ++i) arguments += raw[i] == '\0';
    if (length > 0 && raw[length - 1] != '\0') ++arguments;
    char* line = static_cast<char*>(std::malloc(length + 3 * arguments + 1));
    if (line == nullptr) {
        std::free(raw);
        return "";
    }
    size_t out = 0, i = 0;
    while (i < length) {
        size_t end = i;
        while (end < length && raw[end] != '\0') ++end;
        bool quote = end == i || std::memchr(raw + i, ' ', end - i) != nullptr ||
                     std::memchr(raw + i, '\t', end - i) != nullptr;
        if (out > 0) line[out++] = ' ';
        if (quote) line[out++] = '"';
        std::memcpy(line + out, raw + i, end - i);
        out += end - i;
        if (quote) line[out++] = '"';
        i = end + 1;
    }
    line[out] = '\0';
    std::free(raw);
    commandLine = line;
    return commandLine;
}
