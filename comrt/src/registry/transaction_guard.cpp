/*
 * Issues the SQL that opens and ends a transaction or savepoint, with a non-null db_ marking one
 * that still has to be ended. Begin sets db_ and Commit clears it only on success, while Rollback
 * clears it before it runs anything. The destructor therefore acts only on what is still held, and
 * a move passes that duty on.
 */
#include "registry/transaction_guard.h"

#include <sqlite3.h>

#include <utility>

namespace comrt::registry {

namespace {

int Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

} // namespace

TransactionGuard::~TransactionGuard() {
    Rollback();
}

TransactionGuard::TransactionGuard(TransactionGuard&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), mode_(other.mode_) {}

TransactionGuard& TransactionGuard::operator=(TransactionGuard&& other) noexcept {
    if (this != &other) {
        // What this guard held is undone before it takes over the other's; the self check keeps a
        // self-move from rolling back its own work.
        Rollback();
        db_ = std::exchange(other.db_, nullptr);
        mode_ = other.mode_;
    }
    return *this;
}

int TransactionGuard::Begin(sqlite3* db, Mode mode) {
    Rollback();
    const char* sql = mode == Mode::Savepoint   ? "SAVEPOINT comrt_call"
                      : mode == Mode::Immediate ? "BEGIN IMMEDIATE"
                                                : "BEGIN";
    const int rc = Exec(db, sql);
    if (rc == SQLITE_OK) {
        db_ = db;
        mode_ = mode;
    }
    return rc;
}

int TransactionGuard::Commit() {
    if (db_ == nullptr) {
        return SQLITE_MISUSE;
    }
    const int rc = Exec(db_, mode_ == Mode::Savepoint ? "RELEASE comrt_call" : "COMMIT");
    if (rc == SQLITE_OK) {
        db_ = nullptr;
    }
    return rc;
}

int TransactionGuard::Rollback() {
    sqlite3* db = std::exchange(db_, nullptr);
    if (db == nullptr || sqlite3_get_autocommit(db) != 0) {
        return SQLITE_OK;
    }
    if (mode_ != Mode::Savepoint) {
        return Exec(db, "ROLLBACK");
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so a RELEASE has to follow.
    const int rc = Exec(db, "ROLLBACK TO comrt_call");
    return rc != SQLITE_OK ? rc : Exec(db, "RELEASE comrt_call");
}

} // namespace comrt::registry
