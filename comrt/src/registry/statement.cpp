/*
 * Runs one SQL statement through SQLite: the constructor prepares it, the Bind methods fill its
 * parameters, Step advances it, and the column readers fetch from the row that Step stopped on.
 * rc_ links these stages by holding the first failure, which Step then returns without running
 * anything.
 */
#include "registry/statement.h"

#include <sqlite3.h>

namespace comrt::registry {

Statement::Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::Bind(int i, int64_t v) {
    Keep(sqlite3_bind_int64(stmt_, i, v));
}

void Statement::Bind(int i, const std::string& v) {
    // Copied: callers pass temporaries such as a folded name.
    Keep(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
}

void Statement::BindBlob(int i, const std::vector<BYTE>& v) {
    // A zero-length blob still needs a non-null pointer, or SQLite stores NULL.
    static const BYTE none = 0;
    // With SQLITE_STATIC SQLite reads v's bytes in place, so v must stay alive and unchanged until
    // the last Step.
    Keep(sqlite3_bind_blob(stmt_, i, v.empty() ? &none : v.data(), static_cast<int>(v.size()),
                           SQLITE_STATIC));
}

int Statement::Step() {
    if (rc_ != SQLITE_OK) {
        return rc_;
    }
    return sqlite3_step(stmt_);
}

int64_t Statement::Int(int col) const {
    return sqlite3_column_int64(stmt_, col);
}

int Statement::Columns() const {
    return sqlite3_column_count(stmt_);
}

std::string Statement::Text(int col) const {
    // The text is fetched before its byte count, because fetching may convert the value and change
    // its length.
    const auto* p = sqlite3_column_text(stmt_, col);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p),
                                      static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::vector<BYTE> Statement::Blob(int col) const {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(p, p + n);
}

void Statement::Keep(int rc) {
    if (rc_ == SQLITE_OK) {
        rc_ = rc;
    }
}

} // namespace comrt::registry
