// One prepared SQLite statement of the registry store. A failure to prepare or to bind is kept
// and returned by the first Step, so that a caller checks one result.
#pragma once

#include <comrt/ole.h>

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace comrt::registry {

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int i, int64_t v);
    void Bind(int i, const std::string& v);
    void BindBlob(int i, const std::vector<BYTE>& v);
    // SQLITE_ROW, SQLITE_DONE, or a failure code.
    int Step();
    int64_t Int(int col) const;
    int Columns() const;
    std::string Text(int col) const;
    std::vector<BYTE> Blob(int col) const;

private:
    void Keep(int rc);
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

} // namespace comrt::registry
