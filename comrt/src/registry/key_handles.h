// HKEY values: the three predefined roots, and heap handles to keys by their store id. A key
// handle outlives its key: using it after the key was deleted, or after the registry transaction
// that made the key rolled back, gives ERROR_KEY_DELETED.
#pragma once

#include "registry/store.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct comrt_hkey {
    comrt::registry::Store store;
    comrt::registry::KeyId id;
    // Set when the key was made inside a registry transaction that then rolled back.
    std::shared_ptr<const std::atomic<bool>> revoked;
};

namespace comrt::registry {

HKEY NewKeyHandle(Store store, KeyId id);
// False for a value that is neither a predefined root nor a live handle.
bool CloseKeyHandle(HKEY key);
bool IsPredefined(HKEY key);

// The stores a call on the handle looks in, in order. HKEY_CLASSES_ROOT merges the user's
// Software\Classes over the machine's for reading, and writes to ClassesStore()'s; a handle
// opened below it stays in the store its key was found in. Empty for an invalid handle.
std::vector<Store> StoresOf(HKEY key, Access access);

// The key a handle names in the store. HKEY_CLASSES_ROOT is the store's Software\Classes; with
// create it is made when missing, else a missing one gives id 0 and ERROR_SUCCESS.
LSTATUS ResolveHandle(Transaction& t, Store store, HKEY key, bool create, KeyId& id);

// Splits a UTF-16 subkey path at backslashes into UTF-8 names. Null or empty gives no names.
LSTATUS SplitSubKey(LPCWSTR subKey, std::vector<std::string>& names);

} // namespace comrt::registry
