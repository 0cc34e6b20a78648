// The program's entry point; the program itself is installerMain.
#include <windows.h>

#include "installer/winmain.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
    return installerMain(instance, arguments);
}
