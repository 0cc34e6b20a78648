// A program the installer's tests start through EXECUTE and REGISTER. It
// writes its own file name and its arguments (the command line behind its
// first token), one per line, to the file named by KESTREL_PROBE_OUT.
// KESTREL_PROBE_SLEEP (milliseconds) delays the writing; with
// KESTREL_PROBE_EVENT it first waits up to 10 s for that named event and
// adds "released" or "timeout" as a third line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char out[MAX_PATH], value[MAX_PATH];
    if (!GetEnvironmentVariableA("KESTREL_PROBE_OUT", out, sizeof out)) return 2;
    std::string third;
    if (GetEnvironmentVariableA("KESTREL_PROBE_EVENT", value, sizeof value)) {
        HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, value);
        third = event && WaitForSingleObject(event, 10000) == WAIT_OBJECT_0 ? "released" : "timeout";
        if (event) CloseHandle(event);
    }
    if (GetEnvironmentVariableA("KESTREL_PROBE_SLEEP", value, sizeof value)) Sleep(std::atoi(value));
    char module[MAX_PATH];
    GetModuleFileNameA(nullptr, module, sizeof module);
    const char* line = GetCommandLineA();
    // Behind the first token: quoted or up to the first blank.
    if (*line == '"') {
        ++line;
        while (*line && *line != '"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != ' ') ++line;
    }
    while (*line == ' ') ++line;
    // Written under another name and moved, so that a reader never sees half.
    std::string partial = std::string(out) + ".part";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) return 3;
    std::fprintf(file, "%s\n%s\n%s", module, line, third.c_str());
    std::fclose(file);
    MoveFileExA(partial.c_str(), out, MOVEFILE_REPLACE_EXISTING);
    return 0;
}
