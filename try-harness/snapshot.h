// What `ffspack try` compares: pictures of a Wine prefix, taken by ffspack
// itself between the Wine steps (before the installation, after it and
// after the removal): the files of drive C, Wine's registry files and the
// shortcuts; and their differences.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "try-harness/shortcut.h"

struct FileState {
    bool folder = false;
    uint64_t size = 0;         // a link: the length of its target
    int64_t modified = 0;      // the file's time, in the clock's own units; only compared
};
// Path below drive C ('/' separators) to its state.
using FileSnapshot = std::map<std::string, FileState>;

// Full key name ("HKEY_LOCAL_MACHINE\Software\...") to its values, each
// name ("" for the default value) to its data as the file writes it.
using RegistrySnapshot = std::map<std::string, std::map<std::string, std::string>>;

// One picture of a prefix. What could not be read is named in missing
// ("installed: system.reg"): the comparisons it was for cannot be made.
struct PrefixSnapshot {
    std::string name;  // "before", "installed", "after"
    FileSnapshot files;
    RegistrySnapshot registry;
    // With shortcuts asked for: each .lnk file (path below drive C) read.
    std::map<std::string, Shortcut> shortcuts;
    // .lnk files that are there but are no shortcut: the reason.
    std::map<std::string, std::string> unreadableShortcuts;
    std::vector<std::string> missing;
};

// The picture of the prefix in folder now: every file, folder and link of
// drive_c (folders named "temp", in any case, left out with what they hold:
// Wine and the programs write there on every run), the registry from
// system.reg (HKEY_LOCAL_MACHINE) and user.reg (HKEY_CURRENT_USER) and, with
// shortcuts, what every .lnk file of drive C says. Folders are walked
// without following links.
PrefixSnapshot takeSnapshot(const std::string& prefix, const std::string& name, bool shortcuts);

struct FileChange {
    std::string path;  // C:\... as Windows writes it
    bool folder = false;
    uint64_t size = 0;
    bool changed = false;  // it was there before with another size or time
};
// The files (and, with folders, the folders) of after that before lacks or
// holds otherwise. A folder's time changes with its content: not compared.
std::vector<FileChange> fileChanges(const FileSnapshot& before, const FileSnapshot& after, bool folders);
// C:\ and the path below drive C with backslashes.
std::string windowsPath(const std::string& relative);

// One registry file's text below root (the snapshot's parser).
void parseRegistryText(const std::string& text, const std::string& root, RegistrySnapshot& out);
// A value's data as the registry file writes it, a string ("...") unquoted
// with its escapes undone (a character beyond ASCII, \xNNNN, as UTF-8);
// other data (dword:, hex:) as it stands.
std::string registryString(const std::string& data);

struct RegistryChange {
    std::string key;
    bool newKey = false;  // the key itself is new
    std::vector<std::pair<std::string, std::string>> values;  // name, data: new or changed
};
// Keys of after that before lacks, with all their values, and the values
// added or changed in keys before had. Keys Wine itself rewrites on every
// run (its own settings, the session's volatile state) are left out.
std::vector<RegistryChange> registryChanges(const RegistrySnapshot& before, const RegistrySnapshot& after);
