// Registry access: root keys chosen by a small number, keys opened or
// created with all access, zero-terminated string values, and a value looked
// up by its exact name by walking the key's values.
//
// Every operation returns 1 for success and 0 for failure. A key handle
// variable that is closed or not yet opened holds 0 (null). Pointer
// arguments are checked (a null one is a fatal "Pointer is NULL...\n").
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "registry/registry-root.h"  // the root codes

// Value kinds reported by regEnumValue.
enum RegValueKind : int32_t {
    RegKindBinary = 1,          // REG_BINARY, and every unsupported type (logged)
    RegKindString = 2,          // REG_SZ
    RegKindDword = 3,           // REG_DWORD
    RegKindDwordBigEndian = 4,  // REG_DWORD_BIG_ENDIAN
};

// Size of the name and data buffers regFindString walks the values with,
// and so the longest value (terminating zero included) it can return.
constexpr size_t kRegStringSize = 160;

// The predefined key of a root code.
HKEY regRootKey(int32_t root);

// Sets *handle to 0, then opens the existing key with KEY_ALL_ACCESS. On
// failure logs "Registry Open failed on '%s'(0x%.8X)\n" (sub-key, error code).
int regOpenKey(HKEY* handle, int32_t root, const char* subKey);
// Sets *handle to 0, then opens or creates the key (non-volatile, all
// access). Fails without a message.
int regCreateKey(HKEY* handle, int32_t root, const char* subKey);
// Closes the key (when open) and sets *handle to 0. Always 1.
int regCloseKey(HKEY* handle);
// An open key owned by its scope: closed when the scope ends. out() is the
// handle variable to open or create it into (regOpenKey, regCreateKey).
class RegKey {
public:
    RegKey() = default;
    ~RegKey() {
        if (handle_) RegCloseKey(handle_);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY* out() { return &handle_; }
    HKEY get() const { return handle_; }
    // Opens the existing key below parent with only the access asked for,
    // into a RegKey that holds none yet. Fails without a message.
    bool open(HKEY parent, const char* subKey, REGSAM access) {
        if (handle_) RegCloseKey(handle_);
        handle_ = nullptr;
        HKEY key = nullptr;
        if (RegOpenKeyExA(parent, subKey, 0, access, &key) != ERROR_SUCCESS) return false;
        handle_ = key;
        return true;
    }

private:
    HKEY handle_ = nullptr;
};
// 1 when the key can be opened; it is closed again at once. A missing key
// leaves the open failure line in the log.
int regKeyExists(int32_t root, const char* subKey);
// Writes text as a REG_SZ value, its terminating zero included.
int regSetString(HKEY handle, const char* name, const char* text);

// Reads the index-th value: its name into name (nameCapacity bytes, NUL
// included), its data into data (dataCapacity bytes), the bytes returned
// into *dataLength and the kind into *kind. Fails at the end of the values
// and when the name or the data does not fit. An unsupported type is logged
// as "Unsupported type 0x%.8X (%d)\n" and reported as RegKindBinary.
int regEnumValue(HKEY handle, uint32_t index, char* name, uint32_t nameCapacity,
                 void* data, uint32_t dataCapacity, uint32_t* dataLength, int32_t* kind);

// Walks the values with kRegStringSize-byte name and data buffers until one
// is named exactly (case-sensitive) like name, and copies its data as a
// zero-terminated string into output (capacity bytes; at most
// kRegStringSize are used). Fails, leaving output unchanged, when the walk
// ends first (the value is absent, or a value before it, or it, is larger
// than the buffers) and when its text with the terminating zero does not
// fit: a value is never cut.
int regFindString(HKEY handle, const char* name, char* output, size_t capacity);
template <size_t N>
inline int regFindString(HKEY handle, const char* name, char (&output)[N]) {
    return regFindString(handle, name, output, N);
}
