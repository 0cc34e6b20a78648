// The packaging tool's platform seams: what the POSIX and Windows builds
// do differently (ffspack-platform-posix.cpp / ffspack-platform-win32.cpp).
#pragma once

#include <cstdio>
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

// Creates the temporary file afresh for writing: a stale one of a killed
// run (whatever it is: a file, a link, a FIFO) is removed first and never
// written through. Null with the reason in error.
std::FILE* createTemporary(const std::string& temporary, std::string* error);
// The temporary file being written, removed if the program is interrupted
// (SIGINT, SIGTERM, a console's Ctrl+C) before it is renamed; "" when none.
void setPendingTemporary(const std::string& temporary);
// Installs the handler that removes the pending temporary file.
void removeTemporaryOnInterrupt();
// A file for the bytes of a stream being made, read back and dropped:
// opened for reading and writing, gone when closed or when the program
// ends however it ends (in `directory` where the system allows, so that it
// lies on the output's disk). Null with the reason in error.
std::FILE* createScratchFile(const std::string& directory, std::string* error);
// Moves an open file's position to a 64-bit offset.
bool seekFile(std::FILE* file, uint64_t at);
// Whether two paths name one file (device and inode, or volume and file
// index), links followed; false when either does not exist.
bool sameFile(const std::string& a, const std::string& b);
