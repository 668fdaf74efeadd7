// A module whose registration stops halfway on purpose: DllRegisterServer writes the keys of its
// class and then fails, DllUnregisterServer removes them and then fails, each with error info.
#include "half_registering_server.h"

#include <comrt/cpp/error.h>

#include <string>

namespace {

LSTATUS SetString(const std::u16string& subKey, const std::u16string& value) {
    HKEY key = nullptr;
    LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, 0, KEY_WRITE,
                                 nullptr, &key, nullptr);
    if (st != ERROR_SUCCESS) {
        return st;
    }
    st = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return st;
}

} // namespace

STDAPI DllGetClassObject(REFCLSID, REFIID, LPVOID* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    return S_OK;
}

STDAPI DllRegisterServer() {
    for (const HalfRegisteredValue& v : kHalfRegisteredValues) {
        if (SetString(v.key, v.value) != ERROR_SUCCESS) {
            return SELFREG_E_CLASS;
        }
    }
    return comrt::RaiseError(SELFREG_E_CLASS, u"half registering server", kHalfwayText);
}

STDAPI DllUnregisterServer() {
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, kHalfClassKey) != ERROR_SUCCESS) {
        return SELFREG_E_CLASS;
    }
    return comrt::RaiseError(SELFREG_E_CLASS, u"half registering server", kHalfwayText);
}
