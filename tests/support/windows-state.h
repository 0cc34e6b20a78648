// What a Windows test reads back from the machine after the code under test
// ran: a registry value and a folder's entries. Win32 only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The string value `name` of root\key; "<no key>" or "<no value>" when
// there is none.
inline std::string registryString(HKEY root, const std::string& key, const char* name) {
    char data[512] = {};
    DWORD size = sizeof data - 1;
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return "<no key>";
    LONG result = RegQueryValueExA(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS ? std::string(data) : "<no value>";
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
