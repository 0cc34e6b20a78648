// The system DLLs the shipped programs do not import. The programs import
// only DLLs the system itself maps from its own folder whatever lies beside
// them (kernel32, user32, gdi32, advapi32, msvcrt: the KnownDLLs); a DLL a
// static import names, or one such a DLL imports in turn, is otherwise
// looked for in the program's folder first, and a setup program runs from
// a downloads folder where anyone may leave a DLL. Every other DLL (shell32,
// ole32, comctl32, and what they import) is loaded at run time from the
// system folder alone, after the search has been restricted to it.
#pragma once

#include <windows.h>

enum SystemDll { DLL_SHELL32, DLL_OLE32, DLL_COMCTL32, kSystemDllCount };

// The shipped programs' entry point has restricted every later DLL search
// of the process to the system folder before this (kestrelStart).

// The function of the system DLL, which is loaded on first use from the
// system folder alone (LoadLibraryExA with LOAD_LIBRARY_SEARCH_SYSTEM32,
// or by its full path in the system folder where that flag is unknown) and
// stays loaded. A DLL or function the system lacks is a fatal error.
void* systemFunction(SystemDll dll, const char* name);

// SYSTEM_FUNCTION(DLL_OLE32, CoInitialize)(nullptr): the function, typed as
// the system's header declares it.
#define SYSTEM_FUNCTION(dll, name) (reinterpret_cast<decltype(&name)>(systemFunction(dll, #name)))
