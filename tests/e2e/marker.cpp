// A marker library: loaded into a process, it leaves a file in C:\markers\
// named after itself and the process ("shcore.dll in uninst.exe.txt"), and
// does nothing else. Copied under the name of a system DLL, or named by a
// hostile record, it shows whether a program loaded it. It imports from
// kernel32 alone and has no C runtime (its entry point is DllMain), so
// that it loads under any name.
#include <windows.h>

namespace {
const char* baseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\') name = p + 1;
    return name;
}
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char own[MAX_PATH] = {}, program[MAX_PATH] = {}, path[3 * MAX_PATH];
    GetModuleFileNameA(self, own, MAX_PATH);
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    CreateDirectoryA("C:\\markers", nullptr);
    lstrcpyA(path, "C:\\markers\\");
    lstrcatA(path, baseName(own));
    lstrcatA(path, " in ");
    lstrcatA(path, baseName(program));
    lstrcatA(path, ".txt");
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, own, static_cast<DWORD>(lstrlenA(own)), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}

// As a component of a product: both entries do nothing.
extern "C" HRESULT WINAPI DllRegisterServer() { return S_OK; }
extern "C" HRESULT WINAPI DllUnregisterServer() { return S_OK; }
