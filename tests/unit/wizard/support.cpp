/*
 * Fixtures that let wizard tests run against real files, real registry keys and a scripted disk.
 * setUpProgram comes first: it opens the log that clearLog, logText and logHas later reach through
 * debugLogPath. The fake disk keeps its free-byte table and the last root asked for in globals
 * under one mutex; FakeDisk::install fills them, and both replacement query functions read them
 * through lookUp. File and registry helpers report no failure to the test, so a failed setup shows
 * up only in later checks.
 */
#include "unit/wizard/support.h"

#include <ole2.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/core.h"
#include "installer/process.h"
#include "installer/wizard.h"
#include "str/str.h"

namespace wizardtest {

// The static flag makes repeat calls return at once, so each test may call this. OLE is
// initialised only on the thread that makes the first call.
void setUpProgram() {
    static bool done = false;
    if (done) return;
    done = true;
    installerProcess.instance = GetModuleHandleA(nullptr);
    OleInitialize(nullptr);
    memoryInit(kMemoryMaximum, 0);
    // The log lies beside the program, where the other wizard test programs
    // lie too and may run at the same time: each writes a log of its own name.
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string name = program;
    // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    name = name.substr(name.find_last_of("\\/") + 1);
    // "pages.exe" becomes "pages", hence "pages.log". The comparison is case-sensitive, and a bare
    // ".exe" is left as it is.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    debugOpen((name + ".log").c_str(), DEBUG_FILE);
}

void clearLog() {
    // Opening with "w" truncates the file; nothing needs to be written.
    std::FILE* f = std::fopen(debugLogPath(), "w");
    if (f != nullptr) std::fclose(f);
}

std::string logText() {
    std::string text;
    std::FILE* f = std::fopen(debugLogPath(), "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    // The log is written in text mode: its lines end in CR LF on disk.
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i];
    }
    return lines;
}

// Matches a substring anywhere in the log, so part of a line is enough.
bool logHas(const std::string& line) { return logText().find(line) != std::string::npos; }

void writeFile(const std::string& name, const std::string& bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void removeFile(const std::string& name) { DeleteFileA(name.c_str()); }

void makeKey(const std::string& path, const std::map<std::string, std::string>& values) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& v : values) {
        // The size includes the terminating NUL, which REG_SZ data must count.
        RegSetValueExA(key, v.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.second.c_str()),
                       DWORD(v.second.size() + 1));
    }
    RegCloseKey(key);
}

void makeKeyWithExpandValue(const std::string& path, const std::string& expandName,
                            const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    const char expand[] = "%SystemRoot%";
    // Stored unexpanded; sizeof counts 12 characters plus the NUL, 13 bytes.
    RegSetValueExA(key, expandName.c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                   sizeof expand);
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD(value.size() + 1));
    RegCloseKey(key);
}

// RegDeleteKeyA refuses a key that has subkeys, so delete children first. Parent keys that makeKey
// created along the path remain.
void removeKey(const std::string& path) { RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str()); }

namespace {

std::mutex diskLock;
std::map<std::string, uint64_t> diskFree;
std::string diskLastRoot;

bool lookUp(LPCSTR root, uint64_t* bytes) {
    std::lock_guard<std::mutex> hold(diskLock);
    // Recorded before the lookup, so failed queries also show in lastRoot. Null gets a text of its
    // own because a std::string cannot be built from it.
    diskLastRoot = root != nullptr ? root : "(null)";
    auto it = diskFree.find(diskLastRoot);
    if (it == diskFree.end()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    *bytes = it->second;
    return true;
}

// For nonzero bytes the three results differ, so a caller reading the wrong one shows a different
// figure.
BOOL WINAPI fakeEx(LPCSTR root, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER totalFree) {
    uint64_t bytes = 0;
    if (!lookUp(root, &bytes)) return FALSE;
    available->QuadPart = bytes;
    total->QuadPart = bytes * 2;
    totalFree->QuadPart = bytes + 1024;
    return TRUE;
}

// A cluster is 8 * 512 = 4096 bytes and the division rounds down: 10000 free bytes give 2
// clusters, reported as 8192.
BOOL WINAPI fakePlain(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                      LPDWORD totalClusters) {
    uint64_t bytes = 0;
    if (!lookUp(root, &bytes)) return FALSE;
    *sectorsPerCluster = 8;
    *bytesPerSector = 512;
    *freeClusters = DWORD(bytes / 4096);
    *totalClusters = DWORD(bytes / 4096 * 2);
    return TRUE;
}

}  // namespace

// Replaces the whole table and forgets the last root before the override is set, so no query
// through it sees an earlier test's state.
void FakeDisk::install(const std::map<std::string, uint64_t>& freeBytes, bool legacyOnly) {
    {
        std::lock_guard<std::mutex> hold(diskLock);
        diskFree = freeBytes;
        diskLastRoot.clear();
    }
    setDiskFreeSpaceOverride(legacyOnly ? nullptr : fakeEx, fakePlain);
}

// The table and last root are kept, so lastRoot still answers afterwards.
void FakeDisk::remove() { clearDiskFreeSpaceOverride(); }

std::string FakeDisk::lastRoot() {
    std::lock_guard<std::mutex> hold(diskLock);
    return diskLastRoot;
}

void fillContext(InstallContext* context) {
    // Must come first, since it wipes the whole structure; fields not set below stay zero.
    std::memset(context, 0, sizeof *context);
    stringCopy(context->productName, "Kestrel Demo");
    stringCopy(context->installPath, "C:\\Program Files\\");
    stringCopy(context->installDir, "maker\\product\\");
    stringCopy(context->pendingCaption, "Where should Kestrel Demo go?");
    context->installSizeKB = 116;
}

std::string figure(int64_t kilobytes) {
    char number[kThousandsSize];
    formatThousands(kilobytes, number);
    return std::string(number) + "k";
}

}  // namespace wizardtest
