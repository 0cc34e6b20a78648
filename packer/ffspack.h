// The packaging tool's subcommands, one function each, and its exit codes.
// ffspack.cpp is only the entry point; ffspack-main.cpp dispatches by name.
#pragma once

#include <string>
#include <vector>

#include "packer/ffspack-args.h"
#include "packer/ffspack-io.h"

enum : int {
    kExitOk = 0,     // done
    kExitInput = 1,  // an error in the input (script, files, installer)
    kExitUsage = 2,  // a wrong command line
};

int ffspackMain(const std::vector<std::string>& args, ToolIo& io);

int commandCompile(const ParsedArgs& args, ToolIo& io);
int commandDecompile(const ParsedArgs& args, ToolIo& io);
int commandBuild(const ParsedArgs& args, ToolIo& io);
int commandBrand(const ParsedArgs& args, ToolIo& io);
int commandList(const ParsedArgs& args, ToolIo& io);
int commandExtract(const ParsedArgs& args, ToolIo& io);
int commandVerify(const ParsedArgs& args, ToolIo& io);
int commandCompress(const ParsedArgs& args, ToolIo& io);
int commandDecompress(const ParsedArgs& args, ToolIo& io);

// A wrong command line of a subcommand: "ffspack NAME: PROBLEM" (the
// parser's error, else expected) and the usage lines of its help. Returns
// kExitUsage.
int usageError(const char* name, const ParsedArgs& args, const char* expected, ToolIo& io);
