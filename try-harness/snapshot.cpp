// Pictures of a Wine prefix and their differences.
#include "try-harness/snapshot.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

std::string windowsPath(const std::string& relative) {
    std::string path = "C:\\" + relative;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// A key name of the file: escapes undone ("\\" is one backslash in a name).
std::string unescapeKey(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') i++;
        out += text[i];
    }
    return out;
}

// A value name: "name" with \" and \\ escapes, or @ for the default value.
// Sets *rest to what follows the '='. False for a line of another form.
bool valueName(const std::string& line, std::string* name, std::string* rest) {
    if (line.size() > 1 && line[0] == '@' && line[1] == '=') {
        name->clear();
        *rest = line.substr(2);
        return true;
    }
    if (line.empty() || line[0] != '"') return false;
    std::string out;
    for (size_t i = 1; i < line.size(); i++) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            out += line[++i];
        } else if (line[i] == '"') {
            if (i + 1 >= line.size() || line[i + 1] != '=') return false;
            *name = out;
            *rest = line.substr(i + 2);
            return true;
        } else {
            out += line[i];
        }
    }
    return false;
}

// Wine's own keys that change with every run, whatever the program did.
bool volatileKey(const std::string& key) {
    static const char* const kPrefixes[] = {
        "HKEY_CURRENT_USER\\Volatile Environment",
        "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager\\Environment",
        "HKEY_LOCAL_MACHINE\\Software\\Wine\\",
        "HKEY_CURRENT_USER\\Software\\Wine\\",
        "HKEY_LOCAL_MACHINE\\Hardware\\",
        "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\",
        "HKEY_LOCAL_MACHINE\\System\\MountedDevices",
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\",
    };
    for (const char* prefix : kPrefixes) {
        if (key.compare(0, std::string(prefix).size(), prefix) == 0) return true;
    }
    return false;
}

// A removal at the next start (MoveFileEx) of files in temporary folders
// only: the uninstaller's copy of itself asks for that by design.
bool onlyTemporaryRemovals(const std::string& key, const std::string& name, const std::string& data) {
    if (name != "PendingFileRenameOperations" ||
        key != "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager") {
        return false;
    }
    std::string lower;
    for (char c : data) lower += char(std::tolower(static_cast<unsigned char>(c)));
    size_t start = lower.find('"'), end = lower.rfind('"');
    if (start == std::string::npos || end <= start) return false;
    std::string list = lower.substr(start + 1, end - start - 1);
    size_t at = 0;
    while (at < list.size()) {
        size_t next = list.find("\\0", at);
        if (next == std::string::npos) next = list.size();
        std::string path = list.substr(at, next - at);
        if (!path.empty() && path.find("\\\\temp\\\\") == std::string::npos) return false;
        at = next + 2;
    }
    return true;
}

}  // namespace

bool readFileSnapshot(const std::string& path, FileSnapshot& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1),
               c = b == std::string::npos ? b : line.find('\t', b + 1);
        if (c == std::string::npos) continue;
        FileState state;
        state.folder = line.compare(0, a, "d") == 0;
        state.size = std::strtoull(line.c_str() + a + 1, nullptr, 10);
        state.mtime = line.substr(b + 1, c - b - 1);
        out[line.substr(c + 1)] = state;
    }
    return true;
}

std::vector<FileChange> fileChanges(const FileSnapshot& before, const FileSnapshot& after, bool folders) {
    std::vector<FileChange> changes;
    for (const auto& [path, state] : after) {
        if (state.folder && !folders) continue;
        auto old = before.find(path);
        bool changed = false;
        if (old != before.end()) {
            if (state.folder || (old->second.size == state.size && old->second.mtime == state.mtime)) continue;
            changed = true;
        }
        changes.push_back({windowsPath(path), state.folder, state.folder ? 0 : state.size, changed});
    }
    return changes;
}

void parseRegistryText(const std::string& text, const std::string& root, RegistrySnapshot& out) {
    std::istringstream in(text);
    std::string line, key;
    bool inKey = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A value continued on the next lines ends its line in a backslash.
        while (!line.empty() && line.back() == '\\' && inKey) {
            std::string next;
            if (!std::getline(in, next)) break;
            if (!next.empty() && next.back() == '\r') next.pop_back();
            size_t start = next.find_first_not_of(' ');
            line.pop_back();
            line += start == std::string::npos ? "" : next.substr(start);
        }
        if (!line.empty() && line[0] == '[') {
            size_t end = line.rfind(']');
            inKey = end != std::string::npos;
            if (!inKey) continue;
            key = root + "\\" + unescapeKey(line.substr(1, end - 1));
            out[key];
            continue;
        }
        std::string name, data;
        if (inKey && valueName(line, &name, &data)) out[key][name] = data;
    }
}

bool readRegistrySnapshot(const std::string& folder, RegistrySnapshot& out) {
    std::string text;
    bool any = false;
    if (readText(folder + "/system.reg", text)) {
        parseRegistryText(text, "HKEY_LOCAL_MACHINE", out);
        any = true;
    }
    if (readText(folder + "/user.reg", text)) {
        parseRegistryText(text, "HKEY_CURRENT_USER", out);
        any = true;
    }
    return any;
}

std::vector<RegistryChange> registryChanges(const RegistrySnapshot& before, const RegistrySnapshot& after) {
    std::vector<RegistryChange> changes;
    for (const auto& [key, values] : after) {
        if (volatileKey(key)) continue;
        auto old = before.find(key);
        RegistryChange change;
        change.key = key;
        change.newKey = old == before.end();
        for (const auto& [name, data] : values) {
            if (!change.newKey) {
                auto was = old->second.find(name);
                if (was != old->second.end() && was->second == data) continue;
            }
            if (onlyTemporaryRemovals(key, name, data)) continue;
            change.values.push_back({name, data});
        }
        if (change.newKey || !change.values.empty()) changes.push_back(change);
    }
    return changes;
}
