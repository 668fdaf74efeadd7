// The registry's SQLite store: one connection per process, opened on first use and reopened when
// the file named by the environment changes. Every call runs in its own short transaction, so no
// lock is held between calls and several processes can write at once.
#pragma once

#include <comrt/ole.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;

namespace comrt::registry {

using KeyId = int64_t;
inline constexpr KeyId kMachineRoot = 1;
inline constexpr KeyId kUserRoot = 2;

// The place of the registry file: $COMRT_REGISTRY, else $XDG_DATA_HOME/comrt/registry.sqlite,
// else ~/.local/share/comrt/registry.sqlite.
std::string RegistryFilePath();

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct ChildKey {
    KeyId id = 0;
    std::string name;
};

class Statement;

// The operations available inside one transaction. Names are UTF-8; lookups fold case.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {}

    LSTATUS FindChild(KeyId parent, const std::string& name, KeyId& child);
    LSTATUS CreateChild(KeyId parent, const std::string& name, KeyId& child);
    LSTATUS KeyExists(KeyId key, bool& exists);
    LSTATUS HasChildren(KeyId key, bool& any);
    LSTATUS ChildAt(KeyId parent, DWORD index, ChildKey& child, bool& found);
    LSTATUS Children(KeyId parent, std::vector<ChildKey>& children);
    // Removes the key, its values and everything below it.
    LSTATUS DeleteTree(KeyId key);
    // Removes what is below the key and its values, keeping the key.
    LSTATUS ClearKey(KeyId key);
    LSTATUS SetValue(KeyId key, const std::string& name, const StoredValue& value);
    LSTATUS GetValue(KeyId key, const std::string& name, StoredValue& value, bool& found);
    LSTATUS DeleteValue(KeyId key, const std::string& name, bool& found);
    LSTATUS ValueAt(KeyId key, DWORD index, std::string& name, StoredValue& value, bool& found);

private:
    LSTATUS Fail(int rc);
    // Row number index of keys (or values) below parent, in folded-name order.
    LSTATUS Enumerate(bool keys, KeyId parent, DWORD index, const char* fromStart,
                      const char* fromCursor, const std::function<void(const Statement&)>& take,
                      bool& found);
    sqlite3* db_;
};

enum class Access { Read, Write };

// Runs body inside one transaction on the process's connection (serialised within the process).
// The transaction commits when body returns ERROR_SUCCESS, else rolls back. Failures of the store
// itself (damaged or foreign file, bad permissions, I/O) return ERROR_BADDB, ERROR_ACCESS_DENIED,
// ERROR_CANTOPEN or ERROR_CANTWRITE and leave a description in the thread's error info.
LSTATUS RunTransaction(Access access, const std::function<LSTATUS(Transaction&)>& body);

} // namespace comrt::registry
