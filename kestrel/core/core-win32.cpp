// Windows side of the core's platform seam: an unnamed system mutex as the
// recursive lock, MessageBoxA as the report box, a console of our own, and
// GetCommandLineA.
#include <windows.h>

#include "core/core-platform.h"

namespace {
HANDLE lockHandle = nullptr;  // null: not created yet, or closed
HANDLE consoleHandle = INVALID_HANDLE_VALUE;
}  // namespace

void platformLockCreate() {
    if (lockHandle != nullptr) CloseHandle(lockHandle);
    // Not owned at creation; a Win32 mutex is recursive for its owner.
    lockHandle = CreateMutexA(nullptr, FALSE, nullptr);
}

void platformLockClose() {
    if (lockHandle == nullptr) return;
    HANDLE h = lockHandle;
    lockHandle = nullptr;
    CloseHandle(h);
}

void platformLockTake() {
    if (lockHandle != nullptr) WaitForSingleObject(lockHandle, INFINITE);
}

void platformLockRelease() {
    // ReleaseMutex fails harmlessly when this thread does not own it.
    if (lockHandle != nullptr) ReleaseMutex(lockHandle);
}

void platformReportBox(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_ICONERROR);
}

void platformConsoleOpen(const char* title) {
    AllocConsole();  // fails when the process has one already: use that one
    consoleHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    SetConsoleTitleA(title);
}

void platformConsoleWrite(const char* text, size_t length) {
    if (consoleHandle == INVALID_HANDLE_VALUE || consoleHandle == nullptr) return;
    DWORD written = 0;
    WriteFile(consoleHandle, text, static_cast<DWORD>(length), &written, nullptr);
}

const char* platformCommandLine() {
    const char* line = GetCommandLineA();
    return line != nullptr ? line : "";
}
