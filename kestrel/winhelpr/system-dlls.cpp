// System DLLs loaded at run time from the system folder.
#include "winhelpr/system-dlls.h"

#include "core/core.h"
#include "str/str.h"

namespace {

constexpr const char* kDllNames[kSystemDllCount] = {"shell32.dll", "ole32.dll", "comctl32.dll"};
// A process record: each DLL is loaded once, at its first use, and stays
// for the process's life (the system unloads it at the exit).
HMODULE loaded[kSystemDllCount];

HMODULE loadFromSystemFolder(const char* name) {
    HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    // A system that does not know the flag: the full path, whose own folder
    // is then searched first for what the DLL imports.
    char path[MAX_PATH + 16];
    const UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || !stringAppend(path, "\\") || !stringAppend(path, name)) return nullptr;
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

void* systemFunction(SystemDll dll, const char* name) {
    if (!loaded[dll]) loaded[dll] = loadFromSystemFolder(kDllNames[dll]);
    void* function = loaded[dll] ? reinterpret_cast<void*>(GetProcAddress(loaded[dll], name)) : nullptr;
    if (!function) FATAL_ERROR("The system's %s lacks %s (0x%.8lX)\n", kDllNames[dll], name,
                               static_cast<unsigned long>(GetLastError()));
    return function;
}
