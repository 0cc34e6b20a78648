// What `ffspack try` compares: pictures of a Wine prefix taken by its
// helper (tools/try.sh) before the installation, after it and after the
// removal, as file lists and as Wine's registry files, and their
// differences.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FileState {
    bool folder = false;
    uint64_t size = 0;
    std::string mtime;  // as the helper wrote it; only compared
};
// Path below drive C ('/' separators) to its state.
using FileSnapshot = std::map<std::string, FileState>;

// One helper line per file: TYPE<TAB>SIZE<TAB>MTIME<TAB>PATH ("d" a folder,
// anything else a file). False when the file cannot be read.
bool readFileSnapshot(const std::string& path, FileSnapshot& out);

struct FileChange {
    std::string path;  // C:\... as Windows writes it
    bool folder = false;
    uint64_t size = 0;
    bool changed = false;  // it was there before with another size or time
};
// The files (and, with folders, the folders) of after that before lacks or
// holds otherwise. A folder's time changes with its content: not compared.
std::vector<FileChange> fileChanges(const FileSnapshot& before, const FileSnapshot& after, bool folders);

// Full key name ("HKEY_LOCAL_MACHINE\Software\...") to its values, each
// name ("" for the default value) to its data as the file writes it.
using RegistrySnapshot = std::map<std::string, std::map<std::string, std::string>>;

// Wine's system.reg (HKEY_LOCAL_MACHINE) and user.reg (HKEY_CURRENT_USER)
// in folder; a missing file adds nothing. False when neither can be read.
bool readRegistrySnapshot(const std::string& folder, RegistrySnapshot& out);
// One registry file's text below root (readRegistrySnapshot's parser).
void parseRegistryText(const std::string& text, const std::string& root, RegistrySnapshot& out);

struct RegistryChange {
    std::string key;
    bool newKey = false;  // the key itself is new
    std::vector<std::pair<std::string, std::string>> values;  // name, data: new or changed
};
// Keys of after that before lacks, with all their values, and the values
// added or changed in keys before had. Keys Wine itself rewrites on every
// run (its own settings, the session's volatile state) are left out.
std::vector<RegistryChange> registryChanges(const RegistrySnapshot& before, const RegistrySnapshot& after);
