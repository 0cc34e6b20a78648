// The registry root codes: how the installer, the uninstaller and the
// installation record name a root key. Portable (no Windows header), so
// that the record and the uninstaller's portable walk use the same codes as
// the registry layer (registry.h), which maps them to the predefined keys.
#pragma once

#include <cstdint>

// Root key codes; any other code selects HKEY_CURRENT_USER.
enum RegRoot : int32_t {
    RegRootCurrentUser = 1,      // HKEY_CURRENT_USER
    RegRootDynData = 2,          // HKEY_DYN_DATA
    RegRootPerformanceData = 3,  // HKEY_PERFORMANCE_DATA
    RegRootLocalMachine = 4,     // HKEY_LOCAL_MACHINE
    RegRootClassesRoot = 5,      // HKEY_CLASSES_ROOT
    RegRootCurrentConfig = 6,    // HKEY_CURRENT_CONFIG
};
