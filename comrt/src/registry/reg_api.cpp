// The advapi32 registry functions over the SQLite store.
#include "registry/key_handles.h"
#include "registry/reg_enum_value.h"
#include "registry/store.h"

#include <comrt/cpp/utf.h>

#include <cstring>

using comrt::registry::Access;
using comrt::registry::KeyId;
using comrt::registry::Transaction;

namespace {

// Follows names below from; id 0 when one is missing.
LSTATUS Walk(Transaction& t, KeyId from, const std::vector<std::string>& names, KeyId& id) {
    id = from;
    for (const std::string& name : names) {
        if (id == 0) {
            return ERROR_SUCCESS;
        }
        if (LSTATUS st = t.FindChild(id, name, id)) {
            return st;
        }
    }
    return ERROR_SUCCESS;
}

std::string ValueName(LPCWSTR name) {
    return name == nullptr ? std::string() : comrt::Utf16ToUtf8(name);
}

} // namespace

STDAPI_(LSTATUS)
RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (phkResult == nullptr || lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    std::vector<std::string> names;
    if (LSTATUS st = comrt::registry::SplitSubKey(lpSubKey, names)) {
        return st;
    }
    bool created = false;
    KeyId id = 0;
    const LSTATUS st = comrt::registry::RunTransaction(Access::Write, [&](Transaction& t) {
        if (LSTATUS s = comrt::registry::ResolveHandle(t, hKey, true, id)) {
            return s;
        }
        for (const std::string& name : names) {
            KeyId child = 0;
            if (LSTATUS s = t.FindChild(id, name, child)) {
                return s;
            }
            if (child == 0) {
                if (LSTATUS s = t.CreateChild(id, name, child)) {
                    return s;
                }
                created = true;
            }
            id = child;
        }
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (st != ERROR_SUCCESS) {
        return st;
    }
    if (names.empty() && comrt::registry::IsPredefined(hKey)) {
        *phkResult = hKey;
    } else if ((*phkResult = comrt::registry::NewKeyHandle(id)) == nullptr) {
        return ERROR_OUTOFMEMORY;
    }
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

STDAPI_(LSTATUS)
RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    std::vector<std::string> names;
    if (LSTATUS st = comrt::registry::SplitSubKey(lpSubKey, names)) {
        return st;
    }
    KeyId id = 0;
    const LSTATUS st = comrt::registry::RunTransaction(Access::Read, [&](Transaction& t) {
        KeyId root = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, hKey, false, root)) {
            return s;
        }
        return Walk(t, root, names, id);
    });
    if (st != ERROR_SUCCESS) {
        return st;
    }
    if (names.empty() && comrt::registry::IsPredefined(hKey)) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    if (id == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    *phkResult = comrt::registry::NewKeyHandle(id);
    return *phkResult == nullptr ? ERROR_OUTOFMEMORY : ERROR_SUCCESS;
}

STDAPI_(LSTATUS)
RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
               DWORD cbData) {
    if (lpData == nullptr && cbData != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    comrt::registry::StoredValue value;
    value.type = dwType;
    if (cbData != 0) {
        value.data.assign(lpData, lpData + cbData);
    }
    const std::string name = ValueName(lpValueName);
    return comrt::registry::RunTransaction(Access::Write, [&](Transaction& t) {
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, hKey, true, id)) {
            return s;
        }
        return t.SetValue(id, name, value);
    });
}

STDAPI_(LSTATUS)
RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                 LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string name = ValueName(lpValueName);
    comrt::registry::StoredValue value;
    bool found = false;
    const LSTATUS st = comrt::registry::RunTransaction(Access::Read, [&](Transaction& t) {
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, hKey, false, id)) {
            return s;
        }
        return id == 0 ? static_cast<LSTATUS>(ERROR_SUCCESS) : t.GetValue(id, name, value, found);
    });
    if (st != ERROR_SUCCESS) {
        return st;
    }
    if (!found) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (lpType != nullptr) {
        *lpType = value.type;
    }
    const auto size = static_cast<DWORD>(value.data.size());
    if (lpcbData == nullptr) {
        return ERROR_SUCCESS;
    }
    if (lpData != nullptr) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size != 0) {
            std::memcpy(lpData, value.data.data(), size);
        }
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

STDAPI_(LSTATUS) RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    const std::string name = ValueName(lpValueName);
    bool found = false;
    const LSTATUS st = comrt::registry::RunTransaction(Access::Write, [&](Transaction& t) {
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, hKey, false, id)) {
            return s;
        }
        return id == 0 ? static_cast<LSTATUS>(ERROR_SUCCESS) : t.DeleteValue(id, name, found);
    });
    if (st != ERROR_SUCCESS) {
        return st;
    }
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

STDAPI_(LSTATUS) RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<std::string> names;
    if (LSTATUS st = comrt::registry::SplitSubKey(lpSubKey, names)) {
        return st;
    }
    if (names.empty() && comrt::registry::IsPredefined(hKey)) {
        return ERROR_ACCESS_DENIED;
    }
    return comrt::registry::RunTransaction(Access::Write, [&](Transaction& t) {
        KeyId root = 0;
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, hKey, false, root)) {
            return s;
        }
        if (LSTATUS s = Walk(t, root, names, id)) {
            return s;
        }
        if (id == 0) {
            return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        }
        bool children = false;
        if (LSTATUS s = t.HasChildren(id, children)) {
            return s;
        }
        // Windows refuses to delete a key that still has subkeys.
        return children ? static_cast<LSTATUS>(ERROR_ACCESS_DENIED) : t.DeleteTree(id);
    });
}

STDAPI_(LSTATUS) RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    std::vector<std::string> names;
    if (LSTATUS st = comrt::registry::SplitSubKey(lpSubKey, names)) {
        return st;
    }
    return comrt::registry::RunTransaction(Access::Write, [&](Transaction& t) {
        KeyId root = 0;
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, hKey, false, root)) {
            return s;
        }
        if (LSTATUS s = Walk(t, root, names, id)) {
            return s;
        }
        if (id == 0) {
            return names.empty() ? static_cast<LSTATUS>(ERROR_SUCCESS)
                                 : static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        }
        // Without a subkey the key itself stays and loses its values and subkeys.
        return names.empty() ? t.ClearKey(id) : t.DeleteTree(id);
    });
}

STDAPI_(LSTATUS)
RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
              LPWSTR lpClass, LPDWORD lpcchClass, struct _FILETIME* lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    comrt::registry::ChildKey child;
    bool found = false;
    const LSTATUS st = comrt::registry::RunTransaction(Access::Read, [&](Transaction& t) {
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, hKey, false, id)) {
            return s;
        }
        return id == 0 ? static_cast<LSTATUS>(ERROR_SUCCESS) : t.ChildAt(id, dwIndex, child, found);
    });
    if (st != ERROR_SUCCESS) {
        return st;
    }
    if (!found) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::u16string name = comrt::Utf8ToUtf16(child.name);
    if (name.size() + 1 > *lpcchName) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpName, name.data(), name.size() * sizeof(WCHAR));
    lpName[name.size()] = u'\0';
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = u'\0';
    }
    if (lpcchClass != nullptr) {
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime != nullptr) {
        // No write times are kept; FILETIME is two DWORDs.
        std::memset(static_cast<void*>(lpftLastWriteTime), 0, 2 * sizeof(DWORD));
    }
    return ERROR_SUCCESS;
}

STDAPI_(LSTATUS) RegCloseKey(HKEY hKey) {
    return comrt::registry::CloseKeyHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

STDAPI_(LSTATUS)
RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
              LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string name;
    comrt::registry::StoredValue value;
    bool found = false;
    const LSTATUS st = comrt::registry::RunTransaction(Access::Read, [&](Transaction& t) {
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, hKey, false, id)) {
            return s;
        }
        return id == 0 ? static_cast<LSTATUS>(ERROR_SUCCESS)
                       : t.ValueAt(id, dwIndex, name, value, found);
    });
    if (st != ERROR_SUCCESS) {
        return st;
    }
    if (!found) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::u16string wide = comrt::Utf8ToUtf16(name);
    const auto size = static_cast<DWORD>(value.data.size());
    if (wide.size() + 1 > *lpcchValueName) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpValueName, wide.data(), wide.size() * sizeof(WCHAR));
    lpValueName[wide.size()] = u'\0';
    *lpcchValueName = static_cast<DWORD>(wide.size());
    if (lpType != nullptr) {
        *lpType = value.type;
    }
    if (lpcbData != nullptr) {
        const bool fits = lpData == nullptr || *lpcbData >= size;
        if (lpData != nullptr && fits && size != 0) {
            std::memcpy(lpData, value.data.data(), size);
        }
        *lpcbData = size;
        if (!fits) {
            return ERROR_MORE_DATA;
        }
    }
    return ERROR_SUCCESS;
}
