// The advapi32 registry functions over the SQLite store.
#include "registry/key_handles.h"
#include "registry/reg_enum_value.h"
#include "registry/store.h"

#include <comrt/cpp/utf.h>

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <functional>

using comrt::registry::Access;
using comrt::registry::KeyId;
using comrt::registry::Store;
using comrt::registry::Transaction;

namespace {

// Follows names below from; id 0 when one is missing.
LSTATUS Walk(Transaction& t, KeyId from, const std::vector<std::string>& names, KeyId& id) {
    id = from;
    for (const std::string& name : names) {
        // A missing name ends the walk with ERROR_SUCCESS, so callers must test id as well as the
        // status. For A\B\C with B missing, id becomes 0 after B and C is not looked up.
        if (id == 0) {
            return ERROR_SUCCESS;
        }
        if (LSTATUS st = t.FindChild(id, name, id)) {
            return st;
        }
    }
    return ERROR_SUCCESS;
}

// A null name turns into the empty string, which is how the registry API names a key's default
// value.
std::string ValueName(LPCWSTR name) {
    return name == nullptr ? std::string() : comrt::Utf16ToUtf8(name);
}

// Gives the form in which names are compared and sorted: "Shell" and "SHELL" both fold to "shell".
// GLib allocates the result, so it is copied out and freed here.
std::string Folded(const std::string& name) {
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string out(folded);
    g_free(folded);
    return out;
}

// The one store a write through the handle goes to.
LSTATUS WriteStore(HKEY hKey, Store& store) {
    const std::vector<Store> stores = comrt::registry::StoresOf(hKey, Access::Write);
    // An empty list is how StoresOf reports a handle it cannot place, so this is the handle check
    // for the writing functions.
    if (stores.empty()) {
        return ERROR_INVALID_HANDLE;
    }
    store = stores.front();
    return ERROR_SUCCESS;
}

// Reads through the handle from each of its stores in turn, until one finds what body looks for
// (the user's keys are looked at before the machine's). A failure stops the search: a refused
// user file must not let the machine's keys stand in for it.
LSTATUS ReadEach(HKEY hKey, const std::function<LSTATUS(Transaction&, Store, bool&)>& body) {
    const std::vector<Store> stores = comrt::registry::StoresOf(hKey, Access::Read);
    if (stores.empty()) {
        return ERROR_INVALID_HANDLE;
    }
    for (const Store store : stores) {
        // The flag starts again at false for each store, and each store is read in its own
        // transaction. A merged read is therefore not one snapshot across both stores.
        bool found = false;
        const LSTATUS st = comrt::registry::RunTransaction(
            store, Access::Read, [&](Transaction& t) { return body(t, store, found); });
        // Body reports a miss as ERROR_SUCCESS with found still false, and only that combination
        // moves on to the next store.
        if (st != ERROR_SUCCESS || found) {
            return st;
        }
    }
    // Running out of stores is not an error here. Callers learn of a miss from the id or flag that
    // their body set.
    return ERROR_SUCCESS;
}

// A key kept in one store, read through the id its handle resolves to; a key that does not
// exist there reads as empty.
LSTATUS ReadSingleStore(HKEY hKey, const std::function<LSTATUS(Transaction&, KeyId)>& read) {
    return ReadEach(hKey, [&](Transaction& t, Store store, bool& here) {
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, store, hKey, false, id)) {
            return s;
        }
        // Set even when the key turns out to be missing, so ReadEach stops after the first store.
        here = true;
        // A missing key returns success without calling read. The caller's own found flag then
        // stays false, which the enumerating functions turn into ERROR_NO_MORE_ITEMS.
        return id == 0 ? static_cast<LSTATUS>(ERROR_SUCCESS) : read(t, id);
    });
}

// The subkeys (or values) of a merged key from all its stores, in folded-name order; where both
// have a name, the user's comes first and hides the machine's. Listed whole for each index, which
// is fine for the few names at the top of HKEY_CLASSES_ROOT.
LSTATUS MergedNames(HKEY hKey, bool keys, std::vector<std::pair<std::string, std::string>>& names,
                    std::vector<comrt::registry::StoredValue>* values = nullptr) {
    // The folded name is for comparing and sorting, while name keeps the stored spelling that the
    // caller gets to see. The value stays empty when subkeys are listed.
    struct Entry {
        std::string fold;
        std::string name;
        comrt::registry::StoredValue value;
    };
    std::vector<Entry> entries;
    for (const Store store : comrt::registry::StoresOf(hKey, Access::Read)) {
        const LSTATUS st =
            comrt::registry::RunTransaction(store, Access::Read, [&](Transaction& t) {
                KeyId id = 0;
                if (LSTATUS s = comrt::registry::ResolveHandle(t, store, hKey, false, id)) {
                    return s;
                }
                // A store that lacks the key adds nothing to the list, and the other store's names
                // still count.
                if (id == 0) {
                    return static_cast<LSTATUS>(ERROR_SUCCESS);
                }
                std::vector<Entry> found;
                if (keys) {
                    std::vector<comrt::registry::ChildKey> children;
                    if (LSTATUS s = t.Children(id, children)) {
                        return s;
                    }
                    for (const auto& c : children) {
                        found.push_back(Entry{Folded(c.name), c.name, {}});
                    }
                } else {
                    // The number of values is not known beforehand, so the index runs until
                    // ValueAt clears more.
                    for (DWORD i = 0;; ++i) {
                        Entry e;
                        bool more = false;
                        if (LSTATUS s = t.ValueAt(id, i, e.name, e.value, more)) {
                            return s;
                        }
                        if (!more) {
                            break;
                        }
                        e.fold = Folded(e.name);
                        found.push_back(std::move(e));
                    }
                }
                // Stores are visited user first, so a name already in entries wins. With "Foo" in
                // the user's store and "FOO" and "Bar" in the machine's, "FOO" is dropped and the
                // sorted result is "Bar" at index 0 and "Foo" at index 1.
                for (Entry& e : found) {
                    const bool hidden =
                        std::any_of(entries.begin(), entries.end(),
                                    [&](const Entry& x) { return x.fold == e.fold; });
                    if (!hidden) {
                        entries.push_back(std::move(e));
                    }
                }
                return static_cast<LSTATUS>(ERROR_SUCCESS);
            });
        if (st != ERROR_SUCCESS) {
            return st;
        }
    }
    // Callers enumerate by index and the list is rebuilt on every call, so the order must depend
    // on the names alone for index n to mean the same entry while the stores are unchanged.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.fold < b.fold; });
    names.clear();
    for (Entry& e : entries) {
        names.emplace_back(e.fold, e.name);
        // Both vectors are filled in the same pass so that values[i] belongs to names[i]. Unlike
        // names, values is appended to without being cleared, so it must come in empty.
        if (values != nullptr) {
            values->push_back(std::move(e.value));
        }
    }
    return ERROR_SUCCESS;
}

} // namespace

// Opens the path and creates whatever part of it is missing, all in the handle's write store. The
// options, class, access mask and security attributes are accepted but not used.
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
    Store store = Store::User;
    if (LSTATUS st = WriteStore(hKey, store)) {
        return st;
    }
    const LSTATUS st = comrt::registry::RunTransaction(store, Access::Write, [&](Transaction& t) {
        // The creating functions pass true here and go on to use id directly, whereas callers that
        // pass false have to deal with an id of 0.
        if (LSTATUS s = comrt::registry::ResolveHandle(t, store, hKey, true, id)) {
            return s;
        }
        // Lookup and creation go level by level in a single transaction, each child becoming the
        // parent for the next name. With no names, id stays at the handle's own key.
        for (const std::string& name : names) {
            KeyId child = 0;
            if (LSTATUS s = t.FindChild(id, name, child)) {
                return s;
            }
            if (child == 0) {
                if (LSTATUS s = t.CreateChild(id, name, child)) {
                    return s;
                }
                // One new level is enough to report REG_CREATED_NEW_KEY. Creating A\B\C where only
                // A exists adds B and C and sets this twice.
                created = true;
            }
            id = child;
        }
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (st != ERROR_SUCCESS) {
        return st;
    }
    // A predefined handle opened without a subkey is handed back as it is, so no new handle is
    // allocated for it.
    if (names.empty() && comrt::registry::IsPredefined(hKey)) {
        *phkResult = hKey;
    } else if ((*phkResult = comrt::registry::NewKeyHandle(store, id)) == nullptr) {
        return ERROR_OUTOFMEMORY;
    }
    // The disposition is written only after everything else has succeeded; on failure the caller's
    // variable keeps its old content.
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
    Store at = Store::User;
    // The whole path has to exist within one store to count as found. If the user's store has A\B
    // but not A\B\C, id ends at 0 and the search for A\B\C starts afresh in the machine's store.
    const LSTATUS st = ReadEach(hKey, [&](Transaction& t, Store store, bool& found) {
        KeyId root = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, store, hKey, false, root)) {
            return s;
        }
        const LSTATUS s = Walk(t, root, names, id);
        found = id != 0;
        // Remembers the store the search stopped in, because an id means something only together
        // with its store. The new handle is made from this pair.
        at = store;
        return s;
    });
    if (st != ERROR_SUCCESS) {
        return st;
    }
    // This comes before the id test on purpose: a predefined key opens successfully even if
    // nothing has been stored under it yet and id is 0.
    if (names.empty() && comrt::registry::IsPredefined(hKey)) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    // Also reached with an empty path, when the key behind an ordinary handle no longer resolves.
    if (id == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    *phkResult = comrt::registry::NewKeyHandle(at, id);
    return *phkResult == nullptr ? ERROR_OUTOFMEMORY : ERROR_SUCCESS;
}

STDAPI_(LSTATUS)
RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
               DWORD cbData) {
    // Null data is accepted with a count of 0 and sets an empty value.
    if (lpData == nullptr && cbData != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    comrt::registry::StoredValue value;
    // The type is recorded without being checked against the data. A string passed without its
    // terminator goes to the store without one, so readers cannot count on finding it.
    value.type = dwType;
    if (cbData != 0) {
        value.data.assign(lpData, lpData + cbData);
    }
    const std::string name = ValueName(lpValueName);
    Store store = Store::User;
    if (LSTATUS st = WriteStore(hKey, store)) {
        return st;
    }
    return comrt::registry::RunTransaction(store, Access::Write, [&](Transaction& t) {
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, store, hKey, true, id)) {
            return s;
        }
        return t.SetValue(id, name, value);
    });
}

// Type and size can be asked for without data. For a 10-byte value, a null lpData gives success
// with *lpcbData = 10, while a 4-byte buffer gives ERROR_MORE_DATA, also with 10, and nothing is
// copied. The type is filled in either way.
STDAPI_(LSTATUS)
RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                 LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string name = ValueName(lpValueName);
    comrt::registry::StoredValue value;
    bool found = false;
    const LSTATUS st = ReadEach(hKey, [&](Transaction& t, Store store, bool& here) {
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, store, hKey, false, id)) {
            return s;
        }
        // The fallback works per value, not per key: if the user's key exists but lacks this
        // value, found stays false and the machine's key is asked next.
        const LSTATUS s =
            id == 0 ? static_cast<LSTATUS>(ERROR_SUCCESS) : t.GetValue(id, name, value, found);
        here = found;
        return s;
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
        // The needed size is stored before returning, so the caller can allocate that much and
        // call again.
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

// Only the write store is changed. For a merged key, a value of the same name in the other store
// is left alone and can show up in later queries.
STDAPI_(LSTATUS) RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    const std::string name = ValueName(lpValueName);
    bool found = false;
    Store store = Store::User;
    if (LSTATUS st = WriteStore(hKey, store)) {
        return st;
    }
    const LSTATUS st = comrt::registry::RunTransaction(store, Access::Write, [&](Transaction& t) {
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, store, hKey, false, id)) {
            return s;
        }
        // A missing key leaves found false, so it is reported the same way as a missing value.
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
    // Without a subkey the target would be the predefined key itself, which must not be removed.
    // An ordinary handle with an empty path passes this test, and its own key is the one deleted.
    if (names.empty() && comrt::registry::IsPredefined(hKey)) {
        return ERROR_ACCESS_DENIED;
    }
    Store store = Store::User;
    if (LSTATUS st = WriteStore(hKey, store)) {
        return st;
    }
    return comrt::registry::RunTransaction(store, Access::Write, [&](Transaction& t) {
        KeyId root = 0;
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, store, hKey, false, root)) {
            return s;
        }
        if (LSTATUS s = Walk(t, root, names, id)) {
            return s;
        }
        if (id == 0) {
            return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        }
        // The check and the deletion share one transaction, so the answer from HasChildren still
        // holds when DeleteTree runs.
        bool children = false;
        if (LSTATUS s = t.HasChildren(id, children)) {
            return s;
        }
        // Windows refuses to delete a key that still has subkeys.
        return children ? static_cast<LSTATUS>(ERROR_ACCESS_DENIED) : t.DeleteTree(id);
    });
}

// Differs from RegDeleteKeyW in that subkeys do not block the deletion, and in that an empty path
// is allowed on a predefined key, which is then emptied.
STDAPI_(LSTATUS) RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    std::vector<std::string> names;
    if (LSTATUS st = comrt::registry::SplitSubKey(lpSubKey, names)) {
        return st;
    }
    Store store = Store::User;
    if (LSTATUS st = WriteStore(hKey, store)) {
        return st;
    }
    return comrt::registry::RunTransaction(store, Access::Write, [&](Transaction& t) {
        KeyId root = 0;
        KeyId id = 0;
        if (LSTATUS s = comrt::registry::ResolveHandle(t, store, hKey, false, root)) {
            return s;
        }
        if (LSTATUS s = Walk(t, root, names, id)) {
            return s;
        }
        // Emptying a key that does not exist has nothing to do and succeeds, but a named subkey
        // that is missing is an error.
        if (id == 0) {
            return names.empty() ? static_cast<LSTATUS>(ERROR_SUCCESS)
                                 : static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        }
        // Without a subkey the key itself stays and loses its values and subkeys.
        return names.empty() ? t.ClearKey(id) : t.DeleteTree(id);
    });
}

// Sizes are in characters. The terminator counts on input but not on output: "Shell" needs
// *lpcchName of at least 6 and sets it to 5. Adding or deleting subkeys between calls can shift
// the indexes.
STDAPI_(LSTATUS)
RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
              LPWSTR lpClass, LPDWORD lpcchClass, struct _FILETIME* lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    comrt::registry::ChildKey child;
    bool found = false;
    LSTATUS st = ERROR_SUCCESS;
    // Only a key backed by several stores needs the merged list. A handle with no stores takes the
    // other branch, where ReadEach turns it into ERROR_INVALID_HANDLE.
    if (comrt::registry::StoresOf(hKey, Access::Read).size() > 1) {
        std::vector<std::pair<std::string, std::string>> merged;
        st = MergedNames(hKey, true, merged);
        if (st == ERROR_SUCCESS && dwIndex < merged.size()) {
            child.name = merged[dwIndex].second;
            found = true;
        }
    } else {
        st = ReadSingleStore(
            hKey, [&](Transaction& t, KeyId id) { return t.ChildAt(id, dwIndex, child, found); });
    }
    if (st != ERROR_SUCCESS) {
        return st;
    }
    if (!found) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::u16string name = comrt::Utf8ToUtf16(child.name);
    // A short buffer leaves *lpcchName as it was, so the caller has to pick a larger size itself.
    if (name.size() + 1 > *lpcchName) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpName, name.data(), name.size() * sizeof(WCHAR));
    lpName[name.size()] = u'\0';
    *lpcchName = static_cast<DWORD>(name.size());
    // No class names are kept, so the class comes back as an empty string of length 0.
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
    LSTATUS st = ERROR_SUCCESS;
    if (comrt::registry::StoresOf(hKey, Access::Read).size() > 1) {
        std::vector<std::pair<std::string, std::string>> merged;
        std::vector<comrt::registry::StoredValue> values;
        st = MergedNames(hKey, false, merged, &values);
        if (st == ERROR_SUCCESS && dwIndex < merged.size()) {
            name = merged[dwIndex].second;
            // The two lists from MergedNames run in parallel, so one index picks the name and its
            // value.
            value = values[dwIndex];
            found = true;
        }
    } else {
        st = ReadSingleStore(hKey, [&](Transaction& t, KeyId id) {
            return t.ValueAt(id, dwIndex, name, value, found);
        });
    }
    if (st != ERROR_SUCCESS) {
        return st;
    }
    if (!found) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::u16string wide = comrt::Utf8ToUtf16(name);
    const auto size = static_cast<DWORD>(value.data.size());
    // The name is checked before any output is written, so when it does not fit the type, data and
    // size are left untouched as well.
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
        // Data that does not fit is reported late: name, type and needed size are already set.
        // With 8 bytes of data and a 4-byte buffer, *lpcbData becomes 8, nothing is copied and
        // ERROR_MORE_DATA is returned.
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
