// Registry access over advapi32. See registry.h.
#include "registry/registry.h"

#include "core/core.h"
#include "str/str.h"

// A code outside the enum ends in the same key as RegRootCurrentUser, so a wrong code is not
// reported: the caller works below HKEY_CURRENT_USER.
HKEY regRootKey(int32_t root) {
    switch (root) {
    case RegRootCurrentUser: return HKEY_CURRENT_USER;
    case RegRootDynData: return HKEY_DYN_DATA;
    case RegRootPerformanceData: return HKEY_PERFORMANCE_DATA;
    case RegRootLocalMachine: return HKEY_LOCAL_MACHINE;
    case RegRootClassesRoot: return HKEY_CLASSES_ROOT;
    case RegRootCurrentConfig: return HKEY_CURRENT_CONFIG;
    default: return HKEY_CURRENT_USER;
    }
}

int regOpenKey(HKEY* handle, int32_t root, const char* subKey) {
    CHECK_POINTER(handle);
    CHECK_POINTER(subKey);
    *handle = nullptr;
    HKEY key = nullptr;
    // The key is opened into a local first, so that *handle stays null on every failing path and
    // regCloseKey or a RegKey can take it as it is.
    LONG result = RegOpenKeyExA(regRootKey(root), subKey, 0, KEY_ALL_ACCESS, &key);
    if (result != ERROR_SUCCESS) {
        debugPrint("Registry Open failed on '%s'(0x%.8X)\n", subKey, static_cast<unsigned>(result));
        return 0;
    }
    *handle = key;
    return 1;
}

int regCreateKey(HKEY* handle, int32_t root, const char* subKey) {
    CHECK_POINTER(handle);
    CHECK_POINTER(subKey);
    *handle = nullptr;
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG result = RegCreateKeyExA(regRootKey(root), subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (result != ERROR_SUCCESS) return 0;
    *handle = key;
    return 1;
}

int regCloseKey(HKEY* handle) {
    CHECK_POINTER(handle);
    if (*handle) RegCloseKey(*handle);
    *handle = nullptr;
    return 1;
}

// 0 covers a key that refuses the full access regOpenKey asks for as well as a missing one.
int regKeyExists(int32_t root, const char* subKey) {
    HKEY key = nullptr;
    if (!regOpenKey(&key, root, subKey)) return 0;
    regCloseKey(&key);
    return 1;
}

int regSetString(HKEY handle, const char* name, const char* text) {
    CHECK_POINTER(name);
    CHECK_POINTER(text);
    // The size counts the terminating zero, as REG_SZ data should: "abc" is written with size 4.
    DWORD size = static_cast<DWORD>(stringLength(text)) + 1;
    LONG result = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
    return result == ERROR_SUCCESS;
}

static int32_t kindOfType(DWORD type) {
    switch (type) {
    case REG_BINARY: return RegKindBinary;
    case REG_SZ: return RegKindString;
    case REG_DWORD: return RegKindDword;
    case REG_DWORD_BIG_ENDIAN: return RegKindDwordBigEndian;
    default:
        debugPrint("Unsupported type 0x%.8X (%d)\n", static_cast<unsigned>(type), static_cast<int>(type));
        return RegKindBinary;
    }
}

int regEnumValue(HKEY handle, uint32_t index, char* name, uint32_t nameCapacity,
                 void* data, uint32_t dataCapacity, uint32_t* dataLength, int32_t* kind) {
    CHECK_POINTER(name);
    CHECK_POINTER(data);
    CHECK_POINTER(dataLength);
    CHECK_POINTER(kind);
    // Both lengths go in as the buffer sizes and come back as the bytes used. They are locals, so
    // *dataLength and *kind keep their earlier values when the call fails.
    DWORD nameLength = nameCapacity;
    DWORD length = dataCapacity;
    DWORD type = 0;
    LONG result = RegEnumValueA(handle, index, name, &nameLength, nullptr, &type,
                                static_cast<BYTE*>(data), &length);
    // The end of the values and a name or data too large for its buffer give the same 0, so a
    // caller that walks the values cannot tell them apart.
    if (result != ERROR_SUCCESS) return 0;
    *dataLength = length;
    *kind = kindOfType(type);
    return 1;
}

int regFindString(HKEY handle, const char* name, char* output, size_t capacity) {
    CHECK_POINTER(name);
    CHECK_POINTER(output);
    char valueName[kRegStringSize];
    // One byte more than the enumeration may fill, so that data stored
    // without a terminating zero still ends in one here.
    char data[kRegStringSize + 1];
    for (uint32_t index = 0;; ++index) {
        uint32_t length = 0;
        int32_t kind = 0;
        if (!regEnumValue(handle, index, valueName, sizeof valueName, data, kRegStringSize, &length, &kind))
            return 0;
        // The registry itself ignores case in value names; this comparison does not, so a name
        // spelled in another case is passed over.
        if (!stringEqual(valueName, name)) continue;
        if (length > kRegStringSize) length = kRegStringSize;
        // The kind is not looked at: data of any type is read as text up to its first zero byte.
        data[length] = 0;
        // With a capacity of 64, a text of 63 characters fits (63 + 1 = 64) and one of 64 is
        // refused before output is touched. A capacity of 500 counts as 160.
        size_t limit = capacity < kRegStringSize ? capacity : kRegStringSize;
        if (static_cast<size_t>(stringLength(data)) + 1 > limit) return 0;
        return stringCopy(output, limit, data);
    }
}
