// The report of a run of ffspack try: the helper's work folder read back,
// compared, and written as text or JSON.
#include "try-harness/report.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A value's data as the registry file writes it, strings unquoted.
std::string registryData(const std::string& data) {
    if (data.size() < 2 || data.front() != '"' || data.back() != '"') return data;
    std::string out;
    for (size_t i = 1; i + 1 < data.size(); i++) {
        if (data[i] == '\\' && i + 2 < data.size()) i++;
        out += data[i];
    }
    return out;
}

std::string valueName(const std::string& name) { return name.empty() ? "(default)" : name; }

void printFiles(const std::vector<FileChange>& files, std::string& out) {
    for (const FileChange& f : files) {
        char size[32];
        std::snprintf(size, sizeof size, "%10llu", (unsigned long long)f.size);
        out += "  " + std::string(f.folder ? "    folder" : size) + "  " + f.path + (f.changed ? "   (changed)" : "") + "\n";
    }
}

void printRegistry(const std::vector<RegistryChange>& keys, std::string& out) {
    for (const RegistryChange& k : keys) {
        out += "  " + k.key + (k.newKey ? "   (new key)" : "") + "\n";
        for (const auto& [name, data] : k.values) out += "    " + valueName(name) + " = " + registryData(data) + "\n";
    }
}

// Where the helper reads the results: key=value lines.
void readResult(const std::string& path, TryReport& report) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "install_rc") report.installExit = std::atoi(value.c_str());
        else if (key == "uninstall_rc") report.uninstallExit = std::atoi(value.c_str());
        else if (key == "uninstall_command") report.uninstallCommand = value;
        else if (key == "note") report.notes.push_back(value);
    }
}

// One picture of the prefix: its file list and both registry files. What
// of it is missing is named in report.missing; false then.
bool readSnapshot(const std::string& work, const std::string& name, FileSnapshot& files,
                  RegistrySnapshot& registry, TryReport& report) {
    const size_t missingBefore = report.missing.size();
    if (!readFileSnapshot(work + "/files-" + name, files)) report.missing.push_back("files-" + name);
    for (const char* file : {"system.reg", "user.reg"}) {
        if (!exists(work + "/reg-" + name + "/" + file)) report.missing.push_back("reg-" + name + "/" + file);
    }
    if (report.missing.size() == missingBefore && !readRegistrySnapshot(work + "/reg-" + name, registry))
        report.missing.push_back("reg-" + name);
    return report.missing.size() == missingBefore;
}

// What each .lnk file the installation wrote says, read from its copy.
void readShortcuts(const std::string& work, TryReport& report) {
    for (const FileChange& f : report.written) {
        if (f.path.size() < 4 || f.path.compare(f.path.size() - 4, 4, ".lnk") != 0) continue;
        std::string relative = "links/" + f.path.substr(3);
        for (char& c : relative) c = c == '\\' ? '/' : c;
        const std::string copy = work + "/" + relative;
        Shortcut link;
        std::string error;
        if (!exists(copy)) {
            report.missing.push_back(relative);
            link.target = "(no copy)";
        } else if (!readShortcut(copy, link, &error)) {
            link.target = "(unreadable: " + error + ")";
        }
        report.shortcuts.push_back({f.path, link});
    }
}

}  // namespace

bool tryClean(const TryReport& r) {
    return r.problems.empty() && r.missing.empty() && r.installExit == 0 && r.uninstallExit == 0 &&
           r.leftFiles.empty() && r.leftRegistry.empty();
}

bool readTryWork(const std::string& work, TryReport& report) {
    if (!exists(work + "/result")) return false;
    readResult(work + "/result", report);
    FileSnapshot before, installed, after;
    RegistrySnapshot regBefore, regInstalled, regAfter;
    const bool haveBefore = readSnapshot(work, "before", before, regBefore, report);
    if (readSnapshot(work, "installed", installed, regInstalled, report) && haveBefore) {
        report.written = fileChanges(before, installed, false);
        report.registry = registryChanges(regBefore, regInstalled);
        readShortcuts(work, report);
    }
    // The picture after the removal is only taken when a removal ran.
    if (report.uninstallExit >= 0 && readSnapshot(work, "after", after, regAfter, report) && haveBefore) {
        report.leftFiles = fileChanges(before, after, true);
        report.leftRegistry = registryChanges(regBefore, regAfter);
    }
    return true;
}

std::string tryReportText(const TryReport& r) {
    std::string out = "ffspack try: " + r.installer + (r.rules.empty() ? " (silent)" : " (answered by " + r.rules + ")") + "\n";
    if (!r.problems.empty()) {
        out += "the installer is damaged; it was not run:\n";
        for (const std::string& p : r.problems) out += "  " + p + "\n";
        return out + "result: FAILED (a damaged installer)\n";
    }
    out += "installation: " + (r.installExit < 0 ? std::string("did not run") : "exit code " + std::to_string(r.installExit)) + "\n";
    out += "files written (" + std::to_string(r.written.size()) + "), size in bytes:\n";
    printFiles(r.written, out);
    out += "registry keys and values added (" + std::to_string(r.registry.size()) + " keys):\n";
    printRegistry(r.registry, out);
    out += "shortcuts (" + std::to_string(r.shortcuts.size()) + "):\n";
    for (const auto& [path, link] : r.shortcuts) {
        out += "  " + path + "\n    -> " + link.target + "\n";
        if (!link.arguments.empty()) out += "    arguments: " + link.arguments + "\n";
        if (!link.workingDirectory.empty()) out += "    working directory: " + link.workingDirectory + "\n";
        if (!link.description.empty()) out += "    description: " + link.description + "\n";
        if (!link.iconLocation.empty()) out += "    icon: " + link.iconLocation + "\n";
    }
    if (r.uninstallExit < 0) {
        out += "removal: did not run\n";
    } else {
        out += "removal: " + r.uninstallCommand + ": exit code " + std::to_string(r.uninstallExit) + "\n";
        if (r.leftFiles.empty() && r.leftRegistry.empty()) {
            out += "left after the removal: nothing; the prefix is as before the installation\n";
        } else {
            out += "left after the removal:\n";
            printFiles(r.leftFiles, out);
            printRegistry(r.leftRegistry, out);
        }
    }
    for (const std::string& note : r.notes) out += "note: " + note + "\n";
    if (!r.missing.empty()) {
        out += "evidence missing (its comparisons were not made):\n";
        for (const std::string& m : r.missing) out += "  " + m + "\n";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", r.seconds);
    return out + "result: " + (tryClean(r) ? "installed and removed cleanly" : "FAILED") + " (" + seconds + ")\n";
}

std::string tryReportJson(const TryReport& r) {
    // Every text is UTF-8 by now (paths, the registry file's text, the
    // shortcuts' strings); a byte that is not is replaced, never passed on.
    using Json = nlohmann::ordered_json;
    auto files = [](const std::vector<FileChange>& list) {
        Json out = Json::array();
        for (const FileChange& f : list)
            out.push_back({{"path", f.path}, {"folder", f.folder}, {"size", f.size}, {"changed", f.changed}});
        return out;
    };
    auto registry = [](const std::vector<RegistryChange>& keys) {
        Json out = Json::array();
        for (const RegistryChange& k : keys) {
            Json values = Json::object();
            for (const auto& [name, data] : k.values) values[name] = registryData(data);
            out.push_back({{"key", k.key}, {"new", k.newKey}, {"values", values}});
        }
        return out;
    };
    auto exitCode = [](int code) { return code < 0 ? Json(nullptr) : Json(code); };
    Json shortcuts = Json::array();
    for (const auto& [path, s] : r.shortcuts)
        shortcuts.push_back({{"path", path},
                             {"target", s.target},
                             {"arguments", s.arguments},
                             {"working_directory", s.workingDirectory},
                             {"description", s.description},
                             {"icon", s.iconLocation}});
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
    const Json report = {
        {"installer", r.installer},
        {"mode", r.rules.empty() ? "silent" : "rules"},
        {"ok", tryClean(r)},
        {"damaged", r.problems},
        {"missing", r.missing},
        {"install",
         {{"exit_code", exitCode(r.installExit)},
          {"files", files(r.written)},
          {"registry", registry(r.registry)},
          {"shortcuts", shortcuts}}},
        {"uninstall",
         {{"command", r.uninstallCommand},
          {"exit_code", exitCode(r.uninstallExit)},
          {"left_files", files(r.leftFiles)},
          {"left_registry", registry(r.leftRegistry)}}},
        {"notes", r.notes},
        {"seconds", std::strtod(seconds, nullptr)},
    };
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
