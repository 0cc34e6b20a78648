// Where ffspack finds the files it ships with.
#include "packer/ffspack-locate.h"

#include <cstdlib>
#include <filesystem>

#include "packer/ffspack-files.h"

// Finds the tool's own files beside the program or in the share folder, and other programs through
// PATH. The lookup and the message text both take their folders from toolSearchFolders, so a
// message names the places searched, in the same order. With no tool directory the list is empty:
// nothing is found, and the text says why.
std::vector<std::string> toolSearchFolders(const ToolIo& io) {
    if (io.toolDirectory.empty()) return {};
    // Relative to the program, so that an installed tree can be moved.
    const std::string share = (std::filesystem::path(io.toolDirectory) / ".." / "share" / "kestrel").lexically_normal().string();
    return {io.toolDirectory, share};
}

std::string locateToolFile(const ToolIo& io, const std::string& name) {
    for (const std::string& folder : toolSearchFolders(io)) {
        std::string path = joinPath(folder, name);
        if (fileExists(path)) return path;
    }
    return "";
}

std::string toolSearchText(const ToolIo& io, const std::string& name) {
    std::vector<std::string> folders = toolSearchFolders(io);
    if (folders.empty()) return " (ffspack does not know its own folder to look for " + name + ")";
    std::string text = " (looked for " + name + " in ";
    for (size_t i = 0; i < folders.size(); i++) {
        // Two folders read "A and B", three read "A, B and C".
        text += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + folders[i];
    }
    return text + ")";
}

bool programOnPath(const std::string& program) {
    const char* variable = std::getenv("PATH");
    const std::string list = variable ? variable : "";
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(separator, start);
        // The last folder has no separator after it; with end at the length, start moves one past
        // it and the loop stops.
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        if (!folder.empty() && fileExists(joinPath(folder, program))) return true;
        start = end + 1;
    }
    return false;
}
