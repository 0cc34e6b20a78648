// What a Windows test reads back from the machine after the code under test
// ran: a registry value, whether a key is there, a folder's entries. Win32
// only.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

// The string value `name` of root\key (a number, REG_DWORD, in decimal);
// "<no key>" or "<no value>" when there is none.
inline std::string registryString(HKEY root, const std::string& key, const char* name) {
    char data[512] = {};
    DWORD size = sizeof data - 1, type = 0;
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return "<no key>";
    LONG result = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    if (result != ERROR_SUCCESS) return "<no value>";
    if (type == REG_DWORD) {
        DWORD number = 0;
        memcpy(&number, data, sizeof number);
        return std::to_string(number);
    }
    return std::string(data);
}

// The key root\path is there.
inline bool keyExists(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Names of the folder's entries ("." and ".." left out), in the order the
// system lists them; the folder with or without its final backslash.
inline std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const std::string pattern = folder + (!folder.empty() && folder.back() == '\\' ? "*" : "\\*");
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}
