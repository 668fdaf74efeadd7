// One SQLite transaction of the registry store, or one savepoint inside it: rolled back unless
// committed, on every way out of the scope that owns it.
#pragma once

struct sqlite3;

namespace comrt::registry {

class TransactionGuard {
public:
    enum class Mode {
        Deferred,
        // Takes the write lock at once, so that a writer waits for other writers at its start
        // rather than failing at its first write.
        Immediate,
        // Nested in the transaction already open on the connection.
        Savepoint
    };

    TransactionGuard() = default;
    ~TransactionGuard();
    TransactionGuard(TransactionGuard&& other) noexcept;
    TransactionGuard& operator=(TransactionGuard&& other) noexcept;
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    // SQLITE_OK once begun; on a failure the guard holds nothing.
    int Begin(sqlite3* db, Mode mode);
    // SQLITE_OK once committed (a savepoint: released). On a failure it stays open, so that the
    // caller can read the connection's message before rolling back.
    int Commit();
    // Rolls back what is open and lets it go, even when that fails. A transaction SQLite ended
    // itself after a failure takes its savepoints with it and needs nothing more.
    int Rollback();
    // Lets go without a word to SQLite: the connection belongs to the parent of a fork, or
    // closing it is about to roll back.
    void Abandon() noexcept { db_ = nullptr; }

private:
    sqlite3* db_ = nullptr;
    Mode mode_ = Mode::Deferred;
};

} // namespace comrt::registry
