// Shared by the wizard's live tests: the program's resources and instance,
// COM for the folder browser, the debug log read back, text files for the
// pages, registry keys under HKEY_CURRENT_USER, and a fake disk for the
// free-space figures.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "installer/script.h"

namespace wizardtest {

// Once per program: installerProcess.instance, COM on this thread, the log file.
void setUpProgram();
// Empties the log; logText() is what was written since.
void clearLog();
std::string logText();
bool logHas(const std::string& line);

// Writes a file in the current directory (the archive's stand-in: with no
// archive open, the reader reads files by name).
void writeFile(const std::string& name, const std::string& bytes);
void removeFile(const std::string& name);

// A key under HKEY_CURRENT_USER with string values, deleted again by
// removeKey.
void makeKey(const std::string& path, const std::map<std::string, std::string>& values);
void makeKeyWithExpandValue(const std::string& path, const std::string& expandName,
                            const std::string& name, const std::string& value);
void removeKey(const std::string& path);

// The fake disk: free bytes by drive root ("C:\"); other roots cannot be
// queried. install() sets it as the system's GetDiskFreeSpaceExA (or, with
// legacyOnly, hides that and answers GetDiskFreeSpaceA with 512-byte
// sectors, 8 per cluster); remove() restores the system's. The roots asked
// for are recorded.
struct FakeDisk {
    static void install(const std::map<std::string, uint64_t>& freeBytes, bool legacyOnly = false);
    static void remove();
    static std::string lastRoot();
};

// A zero-filled context with the wizard's usual settings.
void fillContext(InstallContext* context);

// Text of the number as the figures show it ("1,234k").
std::string figure(int64_t kilobytes);

}  // namespace wizardtest
