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
    comrt::registry::KeyId id;
    // Set when the key was made inside a registry transaction that then rolled back.
    std::shared_ptr<const std::atomic<bool>> revoked;
};

namespace comrt::registry {

HKEY NewKeyHandle(KeyId id);
// False for a value that is neither a predefined root nor a live handle.
bool CloseKeyHandle(HKEY key);
bool IsPredefined(HKEY key);

// The key a handle names. HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes; with create
// it is made when missing, else a missing one gives id 0 and ERROR_SUCCESS.
LSTATUS ResolveHandle(Transaction& t, HKEY key, bool create, KeyId& id);

// Splits a UTF-16 subkey path at backslashes into UTF-8 names. Null or empty gives no names.
LSTATUS SplitSubKey(LPCWSTR subKey, std::vector<std::string>& names);

} // namespace comrt::registry
