// Where ffspack finds the files it ships with (the stubs, the UI driver,
// the try prefix script): beside its own program in a build tree, or in the share
// folder of an installation, both relative to the program's directory.
#pragma once

#include <string>
#include <vector>

#include "packer/ffspack-io.h"

// The folders searched, in order: the tool directory itself, then
// ../share/kestrel from it. Empty when the tool directory is unknown.
std::vector<std::string> toolSearchFolders(const ToolIo& io);
// The first of those folders holding name, else "".
std::string locateToolFile(const ToolIo& io, const std::string& name);
// " (looked in A and B)", for a message saying a file was not found.
std::string toolSearchText(const ToolIo& io, const std::string& name);
// A program of that name in a folder of PATH.
bool programOnPath(const std::string& program);
