// A component for the transaction's cases: DllRegisterServer writes the
// value HKEY_CURRENT_USER\Software\Acme\Components "<its own path>",
// DllUnregisterServer removes it again (and the key once it is empty), so
// that the machine's state shows whether it is registered. Like the marker
// library it has no C runtime (its entry point is DllMain).
#include <windows.h>

namespace {
constexpr const char* kKey = "Software\\Acme\\Components";
HINSTANCE self = nullptr;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) self = instance;
    return TRUE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    char own[MAX_PATH] = {};
    GetModuleFileNameA(self, own, MAX_PATH);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    const LONG set = RegSetValueExA(key, own, 0, REG_SZ, reinterpret_cast<const BYTE*>("registered"), 11);
    RegCloseKey(key);
    return set == ERROR_SUCCESS ? S_OK : E_FAIL;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    char own[MAX_PATH] = {};
    GetModuleFileNameA(self, own, MAX_PATH);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return S_OK;
    RegDeleteValueA(key, own);
    RegCloseKey(key);
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);  // only when it holds nothing more
    return S_OK;
}
