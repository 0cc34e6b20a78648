// ffspack: the packaging tool's entry point.
#include <string>
#include <vector>

#include "packer/ffspack-files.h"
#include "packer/ffspack-platform.h"
#include "packer/ffspack.h"

// Sets up interrupt handling first, then the console and directory facts in ToolIo, and returns
// what ffspackMain makes of the arguments after the program name.
int main(int argc, char** argv) {
    removeTemporaryOnInterrupt();
    ToolIo io;
    io.terminal = stdoutIsTerminal();
    io.progressBar = stderrIsTerminal();
    io.toolDirectory = programDirectory();
    std::vector<std::string> args(argv + 1, argv + argc);
    return ffspackMain(args, io);
}
