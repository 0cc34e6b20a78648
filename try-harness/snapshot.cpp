// Pictures of a Wine prefix and their differences.
#include "try-harness/snapshot.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so line ends stay as they are and parseRegistryText deals
// with a carriage return itself. An empty file counts as read, with empty text: the failed
// insertion marks the string stream, not the file.
bool readText(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return bool(in) || in.eof();
}

std::string lower(std::string text) {
    // The cast matters: tolower is undefined for a negative char, which a byte of a UTF-8 name can
    // be.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size test keeps the subtraction from wrapping round when text is the shorter one.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The text of a key name or a string as Wine writes it, its escapes undone:
// a backslash before any other character stands for that character; \a \b
// \t \n \v \f \r \e are the control characters; \x and up to four hex
// digits a UTF-16 unit (every character beyond ASCII is written so); \ and
// up to three octal digits a small one.
std::string unescape(const std::string& text) {
    // The two strings are read side by side, the letter at one index standing for the code at the
    // same index, so they must keep the same order and length.
    static const std::string kLetters = "abtnvfre", kCodes = "\a\b\t\n\v\f\r\x1b";
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        uint32_t value = 0;
        size_t digits = 0;
        if (c == 'x') {
            // Stops at the first character that is no hex digit or after four of them: "\xe9s"
            // gives the unit 0xE9, added as two UTF-8 bytes, and then a plain s.
            while (digits < 4 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                const char h = char(std::tolower(static_cast<unsigned char>(text[++i])));
                value = value * 16 + uint32_t(h <= '9' ? h - '0' : h - 'a' + 10);
                digits++;
            }
            // With no digit after it, the x is treated like any other escaped character and stands
            // for itself.
            if (digits == 0) out += 'x';
            else appendUtf8(value, out);
        } else if (c >= '0' && c <= '7') {
            value = uint32_t(c - '0');
            // The first digit is already in value, so at most two more are taken: "\101" gives 1,
            // then 8, then 65, the letter A.
            while (++digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7')
                value = value * 8 + uint32_t(text[++i] - '0');
            appendUtf8(value, out);
        } else if (kLetters.find(c) != std::string::npos) {
            out += kCodes[kLetters.find(c)];
        } else {
            out += c;
        }
    }
    return out;
}

// A value line: "name"=data (escapes in the name) or @=data for the default
// value. False for a line of another form.
bool valueLine(const std::string& line, std::string* name, std::string* data) {
    if (line.size() > 1 && line[0] == '@' && line[1] == '=') {
        name->clear();
        *data = line.substr(2);
        return true;
    }
    if (line.empty() || line[0] != '"') return false;
    for (size_t i = 1; i < line.size(); i++) {
        // The character after a backslash is skipped, so an escaped quote does not end the name:
        // in "a\"b"=... the name runs to the third quote.
        if (line[i] == '\\') {
            i++;
        } else if (line[i] == '"') {
            if (i + 1 >= line.size() || line[i + 1] != '=') return false;
            *name = unescape(line.substr(1, i - 1));
            *data = line.substr(i + 2);
            return true;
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
    // These are plain, case-sensitive prefix tests. An entry that ends in a backslash matches the
    // keys below it but not the key itself; one without also matches the key and any longer name
    // that begins the same way.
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
    // data is still in the file's escaped form, so a separator is two backslashes and the zero
    // between two strings is a backslash and the digit 0. Lower case makes Temp and TEMP match
    // alike.
    const std::string text = lower(data);
    size_t start = text.find('"'), end = text.rfind('"');
    // Without two separate quotes there is no list to judge, and the value is reported like any
    // other.
    if (start == std::string::npos || end <= start) return false;
    std::string list = text.substr(start + 1, end - start - 1);
    size_t at = 0;
    while (at < list.size()) {
        size_t next = list.find("\\0", at);
        if (next == std::string::npos) next = list.size();
        std::string path = list.substr(at, next - at);
        // Windows stores a removal as the path followed by an empty string, so empty pieces are
        // passed over. One path outside a temp folder is enough to have the whole value reported.
        if (!path.empty() && path.find("\\\\temp\\\\") == std::string::npos) return false;
        at = next + 2;
    }
    return true;
}

// One entry of the walk into the snapshot; a .lnk file read when asked.
void addEntry(const fs::directory_entry& entry, const std::string& path, bool shortcuts, PrefixSnapshot& out) {
    std::error_code ec;
    // symlink_status looks at the link itself; status would describe what it points to, perhaps a
    // folder outside the prefix.
    const fs::file_status status = entry.symlink_status(ec);
    FileState state;
    if (fs::is_symlink(status)) {
        // A link is measured by the length of its target's text, and no time is recorded for it.
        state.size = fs::read_symlink(entry.path(), ec).string().size();
    } else {
        state.folder = fs::is_directory(status);
        if (fs::is_regular_file(status)) state.size = entry.file_size(ec);
        state.modified = int64_t(entry.last_write_time(ec).time_since_epoch().count());
    }
    out.files[path] = state;
    if (!shortcuts || !fs::is_regular_file(status) || !endsWith(lower(path), ".lnk")) return;
    Shortcut link;
    std::string error;
    // Kept under the same relative path as in files, which addShortcuts in the report looks up; a
    // failure is kept with its reason, since the report treats the reasons differently.
    if (readShortcut(entry.path().string(), link, &error)) out.shortcuts[path] = link;
    else out.unreadableShortcuts[path] = error;
}

// The files of drive_c; false (and named in missing) when it cannot be
// walked whole.
void walkDrive(const fs::path& drive, bool shortcuts, PrefixSnapshot& out) {
    std::error_code ec;
    if (!fs::is_directory(drive, ec)) {
        out.missing.push_back(out.name + ": drive C (" + drive.string() + " is no folder)");
        return;
    }
    // With these options the walk does not enter linked folders, and a folder that may not be read
    // is an error, not a silent gap.
    fs::recursive_directory_iterator it(drive, fs::directory_options::none, ec), end;
    while (!ec && it != end) {
        const fs::directory_entry& entry = *it;
        const bool folder = entry.is_directory(ec) && !entry.is_symlink(ec);
        // A folder named temp, at any depth and in any case, is neither recorded nor entered, so
        // what programs leave there does not count as written or left.
        if (folder && lower(entry.path().filename().string()) == "temp") {
            it.disable_recursion_pending();
        } else {
            addEntry(entry, entry.path().lexically_relative(drive).generic_string(), shortcuts, out);
        }
        // increment sets ec anew, so an error from the tests above does not end the loop; only a
        // failed step of the walk does.
        it.increment(ec);
    }
    // Entries gathered before the error stay in files, but the note in missing keeps
    // compareSnapshots from using them.
    if (ec) out.missing.push_back(out.name + ": drive C (" + ec.message() + ")");
}

}  // namespace

PrefixSnapshot takeSnapshot(const std::string& prefix, const std::string& name, bool shortcuts) {
    PrefixSnapshot out;
    out.name = name;
    walkDrive(fs::path(prefix) / "drive_c", shortcuts, out);
    // Both files go into one registry map; the root put before each key keeps the machine's keys
    // apart from the user's.
    for (const auto& [file, root] : {std::pair<const char*, const char*>{"system.reg", "HKEY_LOCAL_MACHINE"},
                                     {"user.reg", "HKEY_CURRENT_USER"}}) {
        std::string text;
        if (readText(fs::path(prefix) / file, text)) parseRegistryText(text, root, out.registry);
        else out.missing.push_back(name + ": " + file);
    }
    return out;
}

std::string windowsPath(const std::string& relative) {
    // "Program Files/App/a.exe" becomes "C:\Program Files\App\a.exe". addShortcuts relies on the
    // prefix being exactly three characters.
    std::string path = "C:\\" + relative;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::vector<FileChange> fileChanges(const FileSnapshot& before, const FileSnapshot& after, bool folders) {
    std::vector<FileChange> changes;
    // Only the later picture is walked, so a file that has gone since the first one is not
    // reported.
    for (const auto& [path, state] : after) {
        if (state.folder && !folders) continue;
        auto old = before.find(path);
        bool changed = false;
        if (old != before.end()) {
            // A folder that was there before is passed over, as its time changes whenever
            // something is added to it. A file counts as changed when its size or its time
            // differs; its contents are not compared.
            if (state.folder || (old->second.size == state.size && old->second.modified == state.modified)) continue;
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
            // At the end of the text there is nothing to join, and the line keeps its backslash.
            if (!std::getline(in, next)) break;
            if (!next.empty() && next.back() == '\r') next.pop_back();
            size_t start = next.find_first_not_of(' ');
            line.pop_back();
            line += start == std::string::npos ? "" : next.substr(start);
        }
        if (!line.empty() && line[0] == '[') {
            // The last bracket is taken, since a key's name may itself hold one; what Wine writes
            // after it, a time, is dropped.
            size_t end = line.rfind(']');
            inKey = end != std::string::npos;
            // After a header without its end, values are ignored until the next good header, so
            // they do not land under the previous key.
            if (!inKey) continue;
            key = root + "\\" + unescape(line.substr(1, end - 1));
            // Naming the key creates its entry, so a key without values is in the snapshot too and
            // can be reported as new.
            out[key];
            continue;
        }
        std::string name, data;
        // The name is stored unescaped but the data raw. Other lines, such as the file's heading
        // and Wine's #time lines, are dropped here.
        if (inKey && valueLine(line, &name, &data)) out[key][name] = data;
    }
}

std::string registryString(const std::string& data) {
    // str(2):"..." and str(7):"..." are strings of other types.
    size_t quote = 0;
    // For str(2):"ab" the colon is at 6, so the opening quote is expected at 7. Without a colon
    // quote stays 0 and the test below returns the data as it is.
    if (data.compare(0, 4, "str(") == 0) quote = data.find(':') == std::string::npos ? 0 : data.find(':') + 1;
    // Data of other types, such as dword:00000001, comes back unchanged. The size test makes sure
    // that the opening and the closing quote are two characters.
    if (data.size() < quote + 2 || data[quote] != '"' || data.back() != '"') return data;
    return unescape(data.substr(quote + 1, data.size() - quote - 2));
}

std::vector<RegistryChange> registryChanges(const RegistrySnapshot& before, const RegistrySnapshot& after) {
    std::vector<RegistryChange> changes;
    // As in fileChanges, only additions and changes are found; a key or value that was removed is
    // not reported.
    for (const auto& [key, values] : after) {
        if (volatileKey(key)) continue;
        auto old = before.find(key);
        RegistryChange change;
        change.key = key;
        change.newKey = old == before.end();
        for (const auto& [name, data] : values) {
            // old may be followed only for a key that was there before; for a new one it is the
            // end iterator.
            if (!change.newKey) {
                auto was = old->second.find(name);
                if (was != old->second.end() && was->second == data) continue;
            }
            if (onlyTemporaryRemovals(key, name, data)) continue;
            change.values.push_back({name, data});
        }
        // A new key is reported even when it has no values or they were all passed over; a known
        // key only when a value is new or different.
        if (change.newKey || !change.values.empty()) changes.push_back(change);
    }
    return changes;
}
