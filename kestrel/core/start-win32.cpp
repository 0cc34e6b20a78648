// The entry point of the shipped Windows programs (install.exe, uninst.exe),
// in place of the compiler runtime's start-up, which brings about a fifth of
// a program: argument vectors, thread-local callbacks, the runtime
// relocator, a signal-translating exception filter and their unwind tables.
// These programs need none of it: they read the command line themselves,
// define nothing thread-local, import no data from a DLL (they link with
// --disable-auto-import, which refuses any such import) and install no
// signal handler. The system C library initialises itself when it loads.
//
// What the runtime's start-up does that they rely on is done here, in its
// order: the C library told that this is a GUI program (its own fatal errors
// then show in a box), the x87 unit reset to its full 64-bit precision (the
// runtime's default, which the painting's arithmetic was written against),
// the static constructors run, WinMain called with the arguments after the
// program's name and the start-up window state, and its result passed to
// exit, which runs the C library's exit handlers (the static destructors
// among them) and ends the process with that code.
//
// Linked only into the shipped programs (kestrel_ship), with -nostartfiles
// and this function as the entry point; test programs keep the runtime's.
#include <windows.h>

#include <cstddef>
#include <cstdlib>

extern "C" {
// The linker's lists (its default script): a -1, the entries, a 0.
extern void (*__CTOR_LIST__[])();
extern void (*__DTOR_LIST__[])();
extern IMAGE_DOS_HEADER __ImageBase;  // the program's own image: its instance handle
_CRTIMP void __cdecl __set_app_type(int type);
}

namespace {
constexpr int kGuiApp = 2;

// Every DLL search of the process from here on looks in the system folder
// alone (a setup program runs from a downloads folder, where anyone may
// leave a DLL): SetDefaultDllDirectories where the system has it, otherwise
// SetDllDirectory("") takes at least the current folder out of the search.
// The DLLs the program imports are mapped before this runs: they are the
// system's known DLLs only (winhelpr/system-dlls.h).
void restrictDllSearch() {
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    auto setDirectories = reinterpret_cast<SetDirectories>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
    if (!setDirectories || !setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryA("");
}

int __cdecl runDestructors() {
    for (size_t i = 1; __DTOR_LIST__[i] != nullptr; ++i) __DTOR_LIST__[i]();
    return 0;
}

// The constructors run from the last entry to the first, as the runtime
// runs them; the destructors at exit, first to last, through the C
// library's exit list (_onexit: the runtime's atexit is its own).
void runConstructors() {
    size_t count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr) ++count;
    for (; count > 0; --count) __CTOR_LIST__[count]();
    _onexit(runDestructors);
}

// The command line after the program's name and the blanks that follow it,
// as WinMain receives it: the name ends at the first character up to a
// blank outside double quotes (the comparison is of plain, signed chars, as
// the runtime makes it).
char* argumentsAfterName(char* line) {
    bool quoted = false;
    while (*line > ' ' || (*line != '\0' && quoted)) {
        if (*line == '"') quoted = !quoted;
        ++line;
    }
    while (*line != '\0' && *line <= ' ') ++line;
    return line;
}
}  // namespace

// The stack is aligned to 16 bytes here, as the runtime's start-up aligns
// it, whatever alignment the system hands over.
extern "C" __attribute__((noreturn, force_align_arg_pointer, used)) void kestrelStart() {
    restrictDllSearch();
    __set_app_type(kGuiApp);
    __asm__ volatile("fninit");
    runConstructors();
    STARTUPINFOA startup;
    startup.dwFlags = 0;
    GetStartupInfoA(&startup);
    const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    char* line = GetCommandLineA();
    std::exit(WinMain(reinterpret_cast<HINSTANCE>(&__ImageBase), nullptr, line != nullptr ? argumentsAfterName(line) : line,
                      show));
}
