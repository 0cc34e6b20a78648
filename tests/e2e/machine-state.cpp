// Prints the machine's state as the whole-program tests compare it
// (e2e::machineState) for the kill campaign (kill-campaign.sh): one line
// per file, folder, key and value, "what<TAB>content" in order, the content
// of a value as a hash. Arguments: the uninstall key below
// HKEY_LOCAL_MACHINE, the product's key below HKEY_CURRENT_USER, then
// folders to leave out.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e/support.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: machine-state MACHINE_KEY USER_KEY [SKIPPED_FOLDER...]\n");
        return 2;
    }
    std::vector<std::string> skipped(argv + 3, argv + argc);
    for (const auto& [what, content] : e2e::machineState(argv[1], argv[2], skipped))
        std::printf("%s\t%zx\n", what.c_str(), std::hash<std::string>()(content));
    return 0;
}
