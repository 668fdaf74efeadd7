/*
 * Issues and checks registry key handles, and translates them into stores and key ids.
 * NewKeyHandle records each heap handle in a mutex-guarded set, and CloseKeyHandle takes it out
 * before freeing it. A registry call can use StoresOf to learn which stores to visit, then
 * ResolveHandle within a transaction to get the key id in one of them. SplitSubKey supplies the
 * names to walk below that key.
 */
#include "registry/key_handles.h"

#include <comrt/cpp/utf.h>

#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>

namespace comrt::registry {

namespace {

// Longest key name Windows accepts, in UTF-16 units.
constexpr size_t kMaxKeyName = 255;

std::mutex handlesMutex;
// Membership decides whether a handle value may be dereferenced, so a handle must be inserted
// before it is handed out and erased before it is deleted.
std::unordered_set<HKEY> liveHandles;

bool IsLive(HKEY key) {
    std::lock_guard<std::mutex> lock(handlesMutex);
    return liveHandles.count(key) != 0;
}

} // namespace

HKEY NewKeyHandle(Store store, KeyId id) {
    HKEY key = new (std::nothrow) comrt_hkey{store, id, RevokedOnRollback(store, id)};
    if (key != nullptr) {
        std::lock_guard<std::mutex> lock(handlesMutex);
        liveHandles.insert(key);
    }
    return key;
}

bool IsPredefined(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

bool CloseKeyHandle(HKEY key) {
    // The predefined roots are constants and not heap objects, so closing one succeeds and frees
    // nothing.
    if (IsPredefined(key)) {
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        // Erasing under the lock lets one of two competing closes win; the other finds nothing and
        // returns false instead of deleting twice.
        if (liveHandles.erase(key) == 0) {
            return false;
        }
    }
    delete key;
    return true;
}

std::vector<Store> StoresOf(HKEY key, Access access) {
    if (key == HKEY_LOCAL_MACHINE) {
        return {Store::Machine};
    }
    if (key == HKEY_CURRENT_USER) {
        return {Store::User};
    }
    if (key == HKEY_CLASSES_ROOT) {
        if (access == Access::Write) {
            return {ClassesStore()};
        }
        return {Store::User, Store::Machine};
    }
    if (key == nullptr || !IsLive(key)) {
        return {};
    }
    return {key->store};
}

LSTATUS ResolveHandle(Transaction& t, Store store, HKEY key, bool create, KeyId& id) {
    // Id 0 stands for no key, and it remains the result on the failure paths below.
    id = 0;
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
        // A root handle fits just one store: HKEY_CURRENT_USER together with Store::Machine is
        // refused.
        if (RootOf(store) != (key == HKEY_LOCAL_MACHINE ? kMachineRoot : kUserRoot)) {
            return ERROR_INVALID_HANDLE;
        }
        id = RootOf(store);
        return ERROR_SUCCESS;
    }
    if (key == HKEY_CLASSES_ROOT) {
        KeyId at = RootOf(store);
        // Walks one level at a time from the store's root, so with create only the missing levels
        // are made.
        for (const char* name : {"Software", "Classes"}) {
            KeyId next = 0;
            if (LSTATUS st = t.FindChild(at, name, next)) {
                return st;
            }
            if (next == 0) {
                if (!create) {
                    return ERROR_SUCCESS;
                }
                if (LSTATUS st = t.CreateChild(at, name, next)) {
                    return st;
                }
            }
            at = next;
        }
        id = at;
        return ERROR_SUCCESS;
    }
    // The value is looked up by address before its fields are read, so one that was closed or
    // never issued is rejected here.
    if (key == nullptr || !IsLive(key) || key->store != store) {
        return ERROR_INVALID_HANDLE;
    }
    // The id of a key that a rollback undid may since name another key.
    if (key->revoked != nullptr && key->revoked->load()) {
        return ERROR_KEY_DELETED;
    }
    // Another handle or process may have deleted the key since this handle was opened, so its
    // existence is checked in the current transaction.
    bool exists = false;
    if (LSTATUS st = t.KeyExists(key->id, exists)) {
        return st;
    }
    if (!exists) {
        return ERROR_KEY_DELETED;
    }
    id = key->id;
    return ERROR_SUCCESS;
}

LSTATUS SplitSubKey(LPCWSTR subKey, std::vector<std::string>& names) {
    names.clear();
    if (subKey == nullptr) {
        return ERROR_SUCCESS;
    }
    std::u16string_view path(subKey);
    if (!path.empty() && path.front() == u'\\') {
        return ERROR_BAD_PATHNAME;
    }
    // A trailing backslash names the same key, as on Windows.
    if (!path.empty() && path.back() == u'\\') {
        path.remove_suffix(1);
    }
    while (!path.empty()) {
        const size_t end = path.find(u'\\');
        const std::u16string_view name = path.substr(0, end);
        // Two backslashes between names leave an empty name: A\\B is refused, while A\B gives A
        // and B.
        if (name.empty()) {
            return ERROR_BAD_PATHNAME;
        }
        // The limit applies to UTF-16 units, before the conversion to UTF-8 changes the length.
        if (name.size() > kMaxKeyName) {
            return ERROR_INVALID_PARAMETER;
        }
        names.push_back(Utf16ToUtf8(name));
        path = end == std::u16string_view::npos ? std::u16string_view() : path.substr(end + 1);
    }
    return ERROR_SUCCESS;
}

} // namespace comrt::registry
