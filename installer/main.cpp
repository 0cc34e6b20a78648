// The program's entry point; the program itself is installerMain.
#include <windows.h>

#include <cstdarg>
#include <cstddef>

#include "installer/winmain.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
    return installerMain(instance, arguments);
}

// The C++ runtime routes vsnprintf to the compiler runtime's own printf,
// which with its floating-point support is about a third of this program.
// The program formats only texts and integers, which the system's C
// library formats the same way: install.exe is linked with
// --wrap=__mingw_vsnprintf so that its calls land here. __ms_vsnprintf
// keeps the C99 promise (always terminated, full length returned).
extern "C" int __cdecl __ms_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
extern "C" int __cdecl __wrap___mingw_vsnprintf(char* buffer, size_t size, const char* format,
                                                va_list args) {
    return __ms_vsnprintf(buffer, size, format, args);
}
