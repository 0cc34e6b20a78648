// A component library for the OLE command's tests. Its DllRegisterServer
// sets HKCU\Software\KestrelTest\Component "Registered", DllUnregisterServer
// removes it. Built three ways: as it is, with KESTREL_COMPONENT_FAILS (both
// entries report E_FAIL and change nothing) and with
// KESTREL_COMPONENT_NO_ENTRIES (no entries at all).
#include <windows.h>

namespace {
const char kKey[] = "Software\\KestrelTest\\Component";
}

#ifndef KESTREL_COMPONENT_NO_ENTRIES
extern "C" HRESULT WINAPI DllRegisterServer() {
#ifdef KESTREL_COMPONENT_FAILS
    return E_FAIL;
#else
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, kKey, &key) != ERROR_SUCCESS) return E_FAIL;
    RegSetValueExA(key, "Registered", 0, REG_SZ, reinterpret_cast<const BYTE*>("yes"), 4);
    RegCloseKey(key);
    return S_OK;
#endif
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
#ifdef KESTREL_COMPONENT_FAILS
    return E_FAIL;
#else
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, kKey, &key) != ERROR_SUCCESS) return S_OK;
    RegDeleteValueA(key, "Registered");
    RegCloseKey(key);
    return S_OK;
#endif
}
#endif

extern "C" int componentPresent() { return 1; }
