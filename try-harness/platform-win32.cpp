// The Windows build of ffspack runs no installer: ffspack try needs Wine,
// on Linux.
#include "try-harness/platform.h"

namespace {
constexpr const char* kNoWine = "ffspack try runs installers under Wine, on Linux";
}

int runProgram(const ProgramRun&, std::string*, std::string* error) {
    if (error) *error = kNoWine;
    return -1;
}

bool VirtualDisplay::start(std::string* error) {
    *error = kNoWine;
    return false;
}

void VirtualDisplay::stop() {}

std::string makeTemporaryFolder(const std::string&, std::string* error) {
    *error = kNoWine;
    return "";
}

void catchInterruptions() {}

bool interrupted() { return false; }
