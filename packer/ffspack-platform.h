// The packaging tool's platform seams: what the POSIX and Windows builds
// do differently (ffspack-platform-posix.cpp / ffspack-platform-win32.cpp).
#pragma once

#include <string>

// The running program's own file ("" when unknown).
std::string programPath();
bool stdoutIsTerminal();
bool stderrIsTerminal();
// Draws `text` as the one progress line on stderr, over what was there
// (an empty text clears it).
void drawProgressLine(const std::string& text);
// Moves the finished temporary file over path (made executable first where
// that is a file's property). False with the reason in error; the
// temporary is removed then.
bool replaceFile(const std::string& temporary, const std::string& path, bool executable, std::string* error);
