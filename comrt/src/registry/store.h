// The registry's SQLite stores: the user's file (HKEY_CURRENT_USER) and the machine's file
// (HKEY_LOCAL_MACHINE), each with one connection per process, opened on first use and reopened
// when the file named by the environment changes. A read of a file that does not exist sees an
// empty registry and creates nothing; the first write creates it. Every call runs in its own short
// transaction, so no lock is held between calls and several processes can write at once; the
// exception is a thread with an open registry transaction, whose calls all join that one
// transaction on a connection of its own.
#pragma once

#include <comrt/ole.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace comrt::registry {

using KeyId = int64_t;
inline constexpr KeyId kMachineRoot = 1;
inline constexpr KeyId kUserRoot = 2;

enum class Store { User, Machine };

// The user's file: $COMRT_REGISTRY, else $XDG_DATA_HOME/comrt/registry.sqlite, else
// ~/.local/share/comrt/registry.sqlite. The machine's: $COMRT_SYSTEM_REGISTRY, else
// /var/lib/comrt/registry.sqlite.
std::string RegistryFilePath(Store store);

// The store that writes through HKEY_CLASSES_ROOT go to (the user's unless set), process-wide.
Store ClassesStore();
void SetClassesStore(Store store);

inline KeyId RootOf(Store store) {
    return store == Store::User ? kUserRoot : kMachineRoot;
}

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct ChildKey {
    KeyId id = 0;
    std::string name;
};

class Statement;

// Where the last enumeration by index stopped on a connection, so that walking index 0, 1, 2...
// continues from the last name through the index instead of skipping ever more rows. SQLite's
// data_version tells whether another connection committed since; the connection's own writes and
// reopening it clear the cursor.
struct EnumCursor {
    bool valid = false;
    bool keys = true;
    KeyId parent = 0;
    DWORD index = 0;
    std::string fold;
    int64_t dataVersion = -1;
};

// The operations available inside one transaction. Names are UTF-8; lookups fold case.
class Transaction {
public:
    Transaction(sqlite3* db, EnumCursor& cursor) : db_(db), cursor_(cursor) {}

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
    LSTATUS AnyRow(const char* query, KeyId key, bool& any);
    // Row number index of keys (or values) below parent, in folded-name order.
    LSTATUS Enumerate(bool keys, KeyId parent, DWORD index, const char* fromStart,
                      const char* fromCursor, const std::function<void(const Statement&)>& take,
                      bool& found);
    sqlite3* db_;
    EnumCursor& cursor_;
};

enum class Access { Read, Write };

// Runs body inside one transaction on the process's connection (serialised within the process).
// The transaction commits when body returns ERROR_SUCCESS, else rolls back. Failures of the store
// itself (damaged or foreign file, bad permissions, I/O) return ERROR_BADDB, ERROR_ACCESS_DENIED,
// ERROR_CANTOPEN or ERROR_CANTWRITE and leave a description in the thread's error info.
// On a thread with an open registry transaction on that store, body runs inside it instead (as a
// savepoint, so that a call that fails still leaves nothing of itself).
LSTATUS RunTransaction(Store store, Access access,
                       const std::function<LSTATUS(Transaction&)>& body);

// The calling thread's registry transaction, on the store's file: opens it on a new connection and
// takes the write lock at once, so that other writers wait for it rather than interleave.
// ERROR_INVALID_STATE when one is open already.
LSTATUS BeginThreadTransaction(Store store);
// Commits or rolls back the thread's transaction and closes its connection. A commit of a
// transaction that SQLite had to roll back, or whose file changed under it, fails and keeps
// nothing. ERROR_INVALID_STATE when none is open.
LSTATUS EndThreadTransaction(bool commit);

// A key made inside the thread's open transaction loses its id when the transaction rolls back,
// and the id may then be given to another key; a handle to it carries this flag, set on rollback.
// Null for a key that existed before the transaction.
std::shared_ptr<const std::atomic<bool>> RevokedOnRollback(Store store, KeyId id);

} // namespace comrt::registry
