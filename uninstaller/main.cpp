// The uninstaller's entry point; the program itself is uninstallerMain.
#include <windows.h>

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
