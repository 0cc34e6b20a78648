// The script walk: the script copy read command by command as the setup
// program's runner reads it, to learn the product's settings and what its
// installation left on the machine. Portable: paths are made by the caller's
// expand function (expandDestination in the program).
#pragma once

#include <cstddef>
#include <cstdint>

#include "install-record/install-record.h"
#include "script-format/script-format.h"
#include "uninst-image/uninst-image.h"

constexpr size_t kWalkFieldSize = 320;

// One command as the walk hands it on: its row of kCommandFormats, its
// fields cut as the setup program's buffers cut them, and a list field in
// place (FILE LIST, BRAND LIST).
struct ScriptCommand {
    int index;
    const char* listField;
    char fields[kMaximumFieldCount][kWalkFieldSize];
};
using CommandVisitor = int (*)(const ScriptCommand& command, void* data);

// Walks script[0, length) (the byte at length must be 0). Every command's
// fields are read; visit (null: none) sees each one and may stop the walk
// by returning 0. Returns 0 at an unknown keyword (logged as "Unknown
// script command '%s'\n") or when visit stopped it, 1 at the end.
int walkScript(const char* script, int32_t length, CommandVisitor visit, void* data);

// The settings the uninstaller needs, the last of each command winning as
// in the setup program.
struct ProductSettings {
    char companyName[kTextSize];
    char productName[kTextSize];
    char productVersion[kTextSize];
    char registryPath[kTextSize];
    char installDir[kTextSize];  // ends in a backslash when not empty
    char uninstallName[kTextSize];
    char updateUrl[kTextSize];
    bool hasRegister;  // REGISTER runs "-InstReg" after INSTALL
};
int readProductSettings(const char* script, int32_t length, ProductSettings* settings);

// Same signature as expandDestination: the full path of a script file name.
using ExpandFunction = int (*)(const char* installPath, const char* name, char* output, size_t capacity);

struct WalkPlaces {
    const char* installPath;     // the installation's location, ending in a backslash
    const char* programsFolder;  // the Start menu's Programs folder, ending in a backslash
    ExpandFunction expand;
};

// Adds to record what the script's installation leaves: every file of the
// FILE LIST in effect at each INSTALL (size and CRC 0), the program-group
// folders of CREATE GROUP (each level), the shortcut of each ADD ITEM, the
// component of each OLE REGISTER, the "Install Path" value and the REGISTRY
// PATH key of INSTALL, and the uninstall entry of DONE. 0 when the script
// does not parse.
int collectInstallation(const char* script, int32_t length, const WalkPlaces& places, InstallRecord* record);

// The uninstall entry's key under HKEY_LOCAL_MACHINE of a product.
int uninstallKeyPath(const ProductSettings& settings, char* key, size_t capacity);
