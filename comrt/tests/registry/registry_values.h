// Writing a value as the registry tests and their test server both need it.
#pragma once

#include <comrt/api.h>

#include <string>

namespace regtest {

inline LSTATUS SetString(HKEY root, const std::u16string& subKey, const char16_t* name,
                         const std::u16string& value) {
    HKEY key = nullptr;
    LSTATUS st =
        RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (st != ERROR_SUCCESS) {
        return st;
    }
    st = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return st;
}

} // namespace regtest
