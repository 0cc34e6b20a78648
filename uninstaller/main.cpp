// The uninstaller's entry point; the program itself is uninstallerMain.
#include <windows.h>

#include <cstdarg>
#include <cstddef>

#include "brand/brand.h"
#include "uninstaller/uninstaller.h"

// The uninstaller's own brand field, laid out as the setup program's: the
// setup program stamps its brand here when it writes the image. Not const,
// so that no read of it is folded into the unbranded initializer.
extern "C" {
__attribute__((used)) char brandField[kBrandFieldSize] = KESTREL_UNBRANDED_FIELD;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
    return uninstallerMain(instance, arguments);
}

// As in the setup program: the system C library formats texts and
// integers, instead of the compiler runtime's printf with its floating
// point (the program is linked with --wrap=__mingw_vsnprintf).
extern "C" int __cdecl __ms_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
extern "C" int __cdecl __wrap___mingw_vsnprintf(char* buffer, size_t size, const char* format,
                                                va_list args) {
    return __ms_vsnprintf(buffer, size, format, args);
}
