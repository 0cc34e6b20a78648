// The report of a run of ffspack try: the prefix's pictures compared, and
// written as text or JSON.
#include "try-harness/report.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace {

// A key's default value has an empty name (parseRegistryText stores it so), and the text report
// shows this word in its place.
std::string valueName(const std::string& name) { return name.empty() ? "(default)" : name; }

void printFiles(const std::vector<FileChange>& files, std::string& out) {
    for (const FileChange& f : files) {
        // The longest 64-bit number has 20 digits and fits. Sizes are padded to ten columns, the
        // width of the word "folder" with its four spaces below, so the paths line up: 512 is
        // printed after seven spaces.
        char size[32];
        std::snprintf(size, sizeof size, "%10llu", (unsigned long long)f.size);
        out += "  " + std::string(f.folder ? "    folder" : size) + "  " + f.path + (f.changed ? "   (changed)" : "") + "\n";
    }
}

void printRegistry(const std::vector<RegistryChange>& keys, std::string& out) {
    for (const RegistryChange& k : keys) {
        out += "  " + k.key + (k.newKey ? "   (new key)" : "") + "\n";
        // Values are held in the raw form of the registry file, so that they compare exactly;
        // registryString makes them readable on the way out, here and in tryReportJson.
        for (const auto& [name, data] : k.values) out += "    " + valueName(name) + " = " + registryString(data) + "\n";
    }
}

// What each .lnk file the installation wrote says. One that could not be
// read at all is missing evidence.
void addShortcuts(const PrefixSnapshot& installed, TryReport& report) {
    // This walks report.written, so compareSnapshots has to fill that list first.
    for (const FileChange& f : report.written) {
        // The length test comes first: for a path under four characters size() - 4 would wrap
        // round and compare would throw.
        if (f.path.size() < 4 || f.path.compare(f.path.size() - 4, 4, ".lnk") != 0) continue;
        // The snapshot keys its shortcuts by the path below drive_c with forward slashes, so
        // windowsPath is undone here: "C:\Menu\App.lnk" loses its first three characters and
        // becomes "Menu/App.lnk".
        std::string relative = f.path.substr(3);
        for (char& c : relative) c = c == '\\' ? '/' : c;
        Shortcut link;
        const auto read = installed.shortcuts.find(relative);
        const auto unreadable = installed.unreadableShortcuts.find(relative);
        // Three outcomes: the link was parsed and is copied; its bytes were read but are no
        // shortcut; or nothing is known of it, because it could not be opened or the snapshot has
        // no entry for it.
        if (read != installed.shortcuts.end()) {
            link = read->second;
        } else if (unreadable != installed.unreadableShortcuts.end() && unreadable->second == kNotAShortcut) {
            // What was written is known here, it just is no shortcut. That is a finding about the
            // installer and not a gap in the evidence, so it does not go into missing and does not
            // by itself fail tryClean.
            link.target = "(unreadable: " + unreadable->second + ")";
        } else {
            // An entry in missing makes tryClean false, even when both exit codes are 0 and
            // nothing was left.
            report.missing.push_back(installed.name + ": " + f.path);
            link.target = "(not read)";
        }
        report.shortcuts.push_back({f.path, link});
    }
}

}  // namespace

bool tryClean(const TryReport& r) {
    // Both exit codes start at -1, so a step that did not run fails here just as a non-zero code
    // does. missing has to be tested too, because the left lists are also empty when their
    // comparison was not made.
    return r.problems.empty() && r.missing.empty() && r.installExit == 0 && r.uninstallExit == 0 &&
           r.leftFiles.empty() && r.leftRegistry.empty();
}

void compareSnapshots(const PrefixSnapshot& before, const PrefixSnapshot& installed, const PrefixSnapshot* after,
                      TryReport& report) {
    // The gaps of all the pictures are collected before the first return, so each is named even
    // when no comparison follows. The last pointer is null when no removal ran.
    for (const PrefixSnapshot* picture : {&before, &installed, after}) {
        if (picture) report.missing.insert(report.missing.end(), picture->missing.begin(), picture->missing.end());
    }
    // Against an incomplete first picture, files and keys that were there all along would look
    // new, so nothing is compared.
    if (!before.missing.empty()) return;
    if (installed.missing.empty()) {
        // Folders are left out of what was written (false) but counted in what was left (true
        // below), so an empty folder that stays behind fails the run.
        report.written = fileChanges(before.files, installed.files, false);
        report.registry = registryChanges(before.registry, installed.registry);
        addShortcuts(installed, report);
    }
    // The last picture is compared with the first one, not with the installed one, so the removal
    // can still be judged when the installed picture has gaps.
    if (after && after->missing.empty()) {
        report.leftFiles = fileChanges(before.files, after->files, true);
        report.leftRegistry = registryChanges(before.registry, after->registry);
    }
}

std::string tryReportText(const TryReport& r) {
    std::string out = "ffspack try: " + r.installer + (r.rules.empty() ? " (silent)" : " (answered by " + r.rules + ")") + "\n";
    // A damaged installer ends the report here; the sections below would only show the fields'
    // starting values.
    if (!r.problems.empty()) {
        out += "the installer is damaged; it was not run:\n";
        for (const std::string& p : r.problems) out += "  " + p + "\n";
        return out + "result: FAILED (a damaged installer)\n";
    }
    // A negative code means there was no exit code to show, so it is put in words; tryReportJson
    // writes null for it.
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
        // Starting from array() makes an empty list come out as [] and not as null; object() does
        // the same for the values below.
        Json out = Json::array();
        for (const FileChange& f : list)
            out.push_back({{"path", f.path}, {"folder", f.folder}, {"size", f.size}, {"changed", f.changed}});
        return out;
    };
    auto registry = [](const std::vector<RegistryChange>& keys) {
        Json out = Json::array();
        for (const RegistryChange& k : keys) {
            Json values = Json::object();
            // The default value keeps its empty name as the member name here; "(default)" is for
            // the text report only.
            for (const auto& [name, data] : k.values) values[name] = registryString(data);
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
    // The time is rounded by way of text, so that the JSON shows one decimal and not a long
    // fraction: 12.3456 becomes "12.3", which strtod reads back as 12.3.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
    // The sections are the same for every run, a damaged installer's included, so a reader of the
    // JSON need not test for them. ordered_json keeps them in the order written here.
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
    // With the library's default handler, dump throws on a byte that is not valid UTF-8, and the
    // whole report would be lost for one odd name.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
