/*
 * Reads a registry file straight through SQLite and turns it into text lines that tests can
 * compare. Snapshot walks the key tree in one query, writes each value's data through DataText and
 * sorts the lines, so two snapshots can be compared with ==. Difference then words what differs
 * between two such lists, and IntegrityCheck asks SQLite about the file itself. Snapshot and
 * IntegrityCheck each open a Database of their own and close it on return.
 */
#include "registry_snapshot.h"

#include <comrt/cpp/utf.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace comregtest {

namespace {

// Long enough for a writer's commit, as comrt's own connections wait.
constexpr int kBusyTimeoutMs = 15000;

class Database {
public:
    // Without SQLITE_OPEN_CREATE a file that does not exist fails the expectation instead of being
    // created. Write access is what lets SQLite roll back a hot journal.
    explicit Database(const std::string& path) {
        const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        EXPECT_EQ(rc, SQLITE_OK) << path << ": " << sqlite3_errstr(rc);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Type 1 data of even size is shown as quoted UTF-16 text; other data, odd-sized type 1 included,
// as two hex digits per byte, so the bytes 01 00 ff give "0100ff".
std::string DataText(int type, const unsigned char* data, int size) {
    if (type == 1 && size % 2 == 0) {
        std::u16string text(static_cast<size_t>(size) / 2, u'\0');
        // Copied bytewise because a blob need not be aligned for char16_t.
        std::copy(data, data + size, reinterpret_cast<unsigned char*>(text.data()));
        return "\"" + comrt::Utf16ToUtf8(text) + "\"";
    }
    std::string hex;
    for (int i = 0; i < size; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        hex += byte;
    }
    return hex;
}

} // namespace

std::vector<std::string> Snapshot(const std::string& registryFile) {
    Database db(registryFile);
    // Keys carry a null type; the recursive walk gives every key its full path.
    const char* sql = "WITH RECURSIVE tree(id, path) AS ("
                      "  SELECT id, name FROM keys WHERE parent = 0"
                      "  UNION ALL SELECT k.id, t.path || '\\' || k.name"
                      "  FROM keys k JOIN tree t ON k.parent = t.id)"
                      " SELECT path, NULL, NULL, NULL FROM tree"
                      " UNION ALL SELECT t.path, v.name, v.type, v.data"
                      " FROM vals v JOIN tree t ON v.key = t.id";
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db.get());
    std::vector<std::string> lines;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::string line = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // Key rows select NULL as the type, so a key gives its bare path, while a value adds " |
        // name | type | data".
        if (sqlite3_column_type(stmt, 2) != SQLITE_NULL) {
            const int type = sqlite3_column_int(stmt, 2);
            const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 3));
            line += " | " +
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))) +
                    " | " + std::to_string(type) + " | " +
                    DataText(type, data, sqlite3_column_bytes(stmt, 3));
        }
        lines.push_back(line);
    }
    // The loop also ends on an error, which would leave a partial list; SQLITE_DONE shows that the
    // rows ran out.
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db.get());
    sqlite3_finalize(stmt);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Going through sets drops order and duplicates: {a, b} against {b, c} reports a as missing and c
// as extra, but lists that differ in repeats alone give an empty text.
std::string Difference(const std::vector<std::string>& expected,
                       const std::vector<std::string>& actual) {
    const std::set<std::string> want(expected.begin(), expected.end());
    const std::set<std::string> have(actual.begin(), actual.end());
    std::string text;
    for (const std::string& line : want) {
        if (have.count(line) == 0) {
            text += "  missing: " + line + "\n";
        }
    }
    for (const std::string& line : have) {
        if (want.count(line) == 0) {
            text += "  extra:   " + line + "\n";
        }
    }
    return text;
}

std::string IntegrityCheck(const std::string& registryFile) {
    Database db(registryFile);
    std::string result;
    char* error = nullptr;
    sqlite3_exec(
        db.get(), "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "";
            // Zero tells sqlite3_exec to go on, so the messages of several rows are joined.
            return 0;
        },
        &result, &error);
    if (error != nullptr) {
        result += error;
        sqlite3_free(error);
    }
    return result;
}

} // namespace comregtest
