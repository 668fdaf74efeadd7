#include "registry/store.h"

#include <comrt/cpp/error.h>
#include <comrt/cpp/utf.h>

#include <glib.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace comrt::registry {

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    void Bind(int i, int64_t v) { Keep(sqlite3_bind_int64(stmt_, i, v)); }
    void Bind(int i, const std::string& v) {
        // Copied: callers pass temporaries such as a folded name.
        Keep(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    void BindBlob(int i, const std::vector<BYTE>& v) {
        // A zero-length blob still needs a non-null pointer, or SQLite stores NULL.
        static const BYTE none = 0;
        Keep(sqlite3_bind_blob(stmt_, i, v.empty() ? &none : v.data(), static_cast<int>(v.size()),
                               SQLITE_STATIC));
    }
    // SQLITE_ROW, SQLITE_DONE, or a failure code.
    int Step() {
        if (rc_ != SQLITE_OK) {
            return rc_;
        }
        return sqlite3_step(stmt_);
    }
    int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    int Columns() const { return sqlite3_column_count(stmt_); }
    std::string Text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(p),
                                          static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
    }
    std::vector<BYTE> Blob(int col) const {
        const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        return p == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(p, p + n);
    }

private:
    void Keep(int rc) {
        if (rc_ == SQLITE_OK) {
            rc_ = rc;
        }
    }
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

namespace {

// "ComR": marks the file as a comrt registry, so that another program's SQLite file is refused
// rather than written into.
constexpr int kApplicationId = 0x436F6D52;
constexpr int kBusyTimeoutMs = 15000;

constexpr const char* kSchema =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold TEXT NOT NULL, UNIQUE(parent, fold));"
    "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name, fold) VALUES"
    " (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user');"
    "PRAGMA application_id = 1131375954;"
    "PRAGMA user_version = 1;";

thread_local std::string storeProblem;

LSTATUS Problem(LSTATUS status, std::string text) {
    storeProblem = std::move(text);
    return status;
}

std::string Fold(const std::string& name) {
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string out(folded);
    g_free(folded);
    return out;
}

LSTATUS StatusOfSqlite(int rc) {
    switch (rc & 0xff) {
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_READONLY:
        return ERROR_CANTWRITE;
    default:
        return ERROR_BADDB;
    }
}

struct Connection {
    sqlite3* db = nullptr;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    // The change time after the last call: a file replaced by another at the same inode
    // number is noticed by it.
    timespec changed{};
    pid_t pid = 0;
};

std::mutex connectionMutex;
Connection connection;
// Bumped on every open and every committed write of this process; with SQLite's data_version
// (which moves when other processes commit) it tells whether an enumeration cursor still holds.
uint64_t openGeneration = 0;
uint64_t writeGeneration = 0;

// Where the last enumeration by index stopped, so that walking index 0, 1, 2... continues from
// the last name through the index instead of skipping ever more rows.
struct EnumCursor {
    bool keys = true;
    KeyId parent = 0;
    DWORD index = 0;
    std::string fold;
    uint64_t openGeneration = 0;
    uint64_t writeGeneration = 0;
    int64_t dataVersion = -1;
};
EnumCursor enumCursor;

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void NoteFileState() {
    struct stat st {};
    if (connection.db != nullptr && stat(connection.path.c_str(), &st) == 0) {
        connection.changed = st.st_ctim;
    }
}

void CloseConnection() {
    // A connection inherited through fork belongs to the parent; closing it here could disturb
    // the parent's file locks, so the child only forgets it.
    if (connection.db != nullptr && connection.pid == getpid()) {
        sqlite3_close(connection.db);
    }
    connection = Connection{};
}

LSTATUS CheckOwnerOnly(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return Problem(ERROR_CANTOPEN, "registry file " + path + " is not a regular file");
    }
    if (st.st_uid != geteuid()) {
        return Problem(ERROR_ACCESS_DENIED,
                       "registry file " + path + " belongs to another user; refusing to use it");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Problem(ERROR_ACCESS_DENIED, "registry file " + path +
                                                " is writable by group or others; refusing to "
                                                "use it (chmod 600 to repair)");
    }
    return ERROR_SUCCESS;
}

// Creates the file owner-only when it does not exist yet; the default folder is made too.
LSTATUS CreateIfMissing(const std::string& path, bool defaultPlace) {
    if (defaultPlace) {
        gchar* dir = g_path_get_dirname(path.c_str());
        const int made = g_mkdir_with_parents(dir, 0700);
        const int err = errno;
        std::string dirName(dir);
        g_free(dir);
        if (made != 0) {
            return Problem(ERROR_CANTOPEN,
                           "cannot create registry folder " + dirName + ": " + std::strerror(err));
        }
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int err = errno;
    if (fd >= 0) {
        close(fd);
        return ERROR_SUCCESS;
    }
    if (err == EEXIST) {
        return ERROR_SUCCESS;
    }
    return Problem(err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN,
                   "cannot create registry file " + path + ": " + std::strerror(err));
}

// SQLite's text for the code, with the connection's more specific message when it has one.
std::string SqliteText(sqlite3* db, int rc) {
    std::string text = sqlite3_errstr(rc);
    if (db != nullptr && text != sqlite3_errmsg(db)) {
        text += std::string(" (") + sqlite3_errmsg(db) + ")";
    }
    return text;
}

LSTATUS SqliteProblem(sqlite3* db, int rc, const std::string& path) {
    return Problem(StatusOfSqlite(rc), "registry file " + path + ": " + SqliteText(db, rc));
}

LSTATUS ReadPragma(sqlite3* db, const char* sql, int64_t& value, const std::string& path) {
    Statement s(db, sql);
    const int rc = s.Step();
    if (rc != SQLITE_ROW) {
        return SqliteProblem(db, rc, path);
    }
    value = s.Int(0);
    return ERROR_SUCCESS;
}

// Accepts a comrt registry, initialises an empty file, and refuses anything else.
LSTATUS PrepareSchema(sqlite3* db, const std::string& path) {
    int64_t appId = 0;
    if (LSTATUS st = ReadPragma(db, "PRAGMA application_id", appId, path)) {
        return st;
    }
    if (appId == kApplicationId) {
        int64_t version = 0;
        if (LSTATUS st = ReadPragma(db, "PRAGMA user_version", version, path)) {
            return st;
        }
        return version == 1 ? ERROR_SUCCESS
                            : Problem(ERROR_BADDB,
                                      "registry file " + path + " has an unknown format version");
    }
    if (appId != 0) {
        return Problem(ERROR_BADDB, "file " + path + " is not a comrt registry");
    }
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return SqliteProblem(db, rc, path);
    }
    int64_t objects = 0;
    // Another process may have initialised it while this one waited for the lock.
    LSTATUS st = ReadPragma(db, "PRAGMA application_id", appId, path);
    if (st == ERROR_SUCCESS && appId == 0) {
        st = ReadPragma(db, "SELECT count(*) FROM sqlite_master", objects, path);
        if (st == ERROR_SUCCESS && objects != 0) {
            st = Problem(ERROR_BADDB, "file " + path + " is not a comrt registry");
        }
        if (st == ERROR_SUCCESS) {
            rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                st = SqliteProblem(db, rc, path);
            }
        }
    } else if (st == ERROR_SUCCESS && appId != kApplicationId) {
        st = Problem(ERROR_BADDB, "file " + path + " is not a comrt registry");
    }
    if (st != ERROR_SUCCESS) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return st;
    }
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return SqliteProblem(db, rc, path);
    }
    return ERROR_SUCCESS;
}

// Called with connectionMutex held. Checks the file on every call, so that a file replaced or
// loosened in permissions since the last call is noticed.
LSTATUS EnsureOpen() {
    const char* override = std::getenv("COMRT_REGISTRY");
    const bool defaultPlace = override == nullptr || *override == '\0';
    const std::string path = RegistryFilePath();
    if (path.empty()) {
        return Problem(ERROR_CANTOPEN,
                       "no place for the registry: set COMRT_REGISTRY, XDG_DATA_HOME or HOME");
    }
    struct stat st {};
    int rc = lstat(path.c_str(), &st);
    int err = errno;
    if (rc != 0 && err == ENOENT) {
        if (LSTATUS created = CreateIfMissing(path, defaultPlace)) {
            return created;
        }
        rc = lstat(path.c_str(), &st);
        err = errno;
    }
    if (rc != 0) {
        CloseConnection();
        return Problem(err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN,
                       "cannot read registry file " + path + ": " + std::strerror(err));
    }
    if (LSTATUS refused = CheckOwnerOnly(path, st)) {
        CloseConnection();
        return refused;
    }
    if (connection.db != nullptr && connection.pid == getpid() && connection.path == path &&
        connection.dev == st.st_dev && connection.ino == st.st_ino &&
        SameTime(connection.changed, st.st_ctim)) {
        return ERROR_SUCCESS;
    }
    CloseConnection();
    sqlite3* db = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        LSTATUS status = SqliteProblem(db, rc, path);
        sqlite3_close(db);
        return status;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (LSTATUS status = PrepareSchema(db, path)) {
        sqlite3_close(db);
        return status;
    }
    connection = Connection{db, path, st.st_dev, st.st_ino, st.st_ctim, getpid()};
    ++openGeneration;
    return ERROR_SUCCESS;
}

void ReportProblem(LSTATUS status) {
    if (storeProblem.empty()) {
        storeProblem = "registry store failure";
    }
    RaiseError(HRESULT_FROM_WIN32(status), u"comrt.registry", Utf8ToUtf16(storeProblem));
    storeProblem.clear();
}

} // namespace

std::string RegistryFilePath() {
    const char* override = std::getenv("COMRT_REGISTRY");
    if (override != nullptr && *override != '\0') {
        return override;
    }
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG's base-directory rules ignore a relative XDG_DATA_HOME.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return {};
        }
        base = std::string(home) + "/.local/share";
    }
    return base + "/comrt/registry.sqlite";
}

LSTATUS RunTransaction(Access access, const std::function<LSTATUS(Transaction&)>& body) {
    std::lock_guard<std::mutex> lock(connectionMutex);
    storeProblem.clear();
    LSTATUS status = EnsureOpen();
    if (status != ERROR_SUCCESS) {
        ReportProblem(status);
        return status;
    }
    sqlite3* db = connection.db;
    const std::string path = connection.path;
    int rc = sqlite3_exec(db, access == Access::Write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr,
                          nullptr, nullptr);
    if (rc != SQLITE_OK) {
        status = SqliteProblem(db, rc, path);
        ReportProblem(status);
        return status;
    }
    Transaction transaction(db);
    status = body(transaction);
    if (status == ERROR_SUCCESS) {
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (access == Access::Write) {
            ++writeGeneration;
        }
        if (rc != SQLITE_OK) {
            status = Problem(StatusOfSqlite(rc), SqliteText(db, rc));
        }
    }
    if (status != ERROR_SUCCESS) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (!storeProblem.empty()) {
            storeProblem = "registry file " + path + ": " + storeProblem;
            ReportProblem(status);
        }
    }
    NoteFileState();
    return status;
}

LSTATUS Transaction::Fail(int rc) {
    return Problem(StatusOfSqlite(rc), SqliteText(db_, rc));
}

LSTATUS Transaction::FindChild(KeyId parent, const std::string& name, KeyId& child) {
    Statement s(db_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    s.Bind(1, parent);
    s.Bind(2, Fold(name));
    const int rc = s.Step();
    if (rc == SQLITE_ROW) {
        child = s.Int(0);
        return ERROR_SUCCESS;
    }
    child = 0;
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LSTATUS Transaction::CreateChild(KeyId parent, const std::string& name, KeyId& child) {
    Statement s(db_, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
    s.Bind(1, parent);
    s.Bind(2, name);
    s.Bind(3, Fold(name));
    const int rc = s.Step();
    if (rc != SQLITE_DONE) {
        return Fail(rc);
    }
    child = sqlite3_last_insert_rowid(db_);
    return ERROR_SUCCESS;
}

LSTATUS Transaction::KeyExists(KeyId key, bool& exists) {
    Statement s(db_, "SELECT 1 FROM keys WHERE id = ?1");
    s.Bind(1, key);
    const int rc = s.Step();
    exists = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LSTATUS Transaction::HasChildren(KeyId key, bool& any) {
    Statement s(db_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    s.Bind(1, key);
    const int rc = s.Step();
    any = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LSTATUS Transaction::ChildAt(KeyId parent, DWORD index, ChildKey& child, bool& found) {
    const char* fromStart =
        "SELECT id, name, fold FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2";
    const char* fromCursor =
        "SELECT id, name, fold FROM keys WHERE parent = ?1 AND fold > ?2 ORDER BY fold LIMIT 1";
    return Enumerate(
        true, parent, index, fromStart, fromCursor,
        [&](const Statement& s) {
            child = ChildKey{s.Int(0), s.Text(1)};
        },
        found);
}

LSTATUS Transaction::Children(KeyId parent, std::vector<ChildKey>& children) {
    children.clear();
    Statement s(db_, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY fold");
    s.Bind(1, parent);
    int rc = 0;
    while ((rc = s.Step()) == SQLITE_ROW) {
        children.push_back(ChildKey{s.Int(0), s.Text(1)});
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

namespace {
constexpr const char* kBelow =
    "WITH RECURSIVE below(id) AS (SELECT id FROM keys WHERE parent = ?1"
    " UNION ALL SELECT k.id FROM keys k JOIN below b ON k.parent = b.id)";
}

LSTATUS Transaction::ClearKey(KeyId key) {
    const std::string vals =
        std::string(kBelow) + " DELETE FROM vals WHERE key = ?1 OR key IN (SELECT id FROM below)";
    const std::string keys =
        std::string(kBelow) + " DELETE FROM keys WHERE id IN (SELECT id FROM below)";
    for (const std::string& sql : {vals, keys}) {
        Statement s(db_, sql.c_str());
        s.Bind(1, key);
        const int rc = s.Step();
        if (rc != SQLITE_DONE) {
            return Fail(rc);
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS Transaction::DeleteTree(KeyId key) {
    if (LSTATUS st = ClearKey(key)) {
        return st;
    }
    Statement s(db_, "DELETE FROM keys WHERE id = ?1");
    s.Bind(1, key);
    const int rc = s.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LSTATUS Transaction::SetValue(KeyId key, const std::string& name, const StoredValue& value) {
    Statement s(db_, "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                     " ON CONFLICT(key, fold) DO UPDATE SET name = ?2, type = ?4, data = ?5");
    s.Bind(1, key);
    s.Bind(2, name);
    s.Bind(3, Fold(name));
    s.Bind(4, static_cast<int64_t>(value.type));
    s.BindBlob(5, value.data);
    const int rc = s.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LSTATUS Transaction::GetValue(KeyId key, const std::string& name, StoredValue& value, bool& found) {
    Statement s(db_, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
    s.Bind(1, key);
    s.Bind(2, Fold(name));
    const int rc = s.Step();
    found = rc == SQLITE_ROW;
    if (found) {
        value.type = static_cast<DWORD>(s.Int(0));
        value.data = s.Blob(1);
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LSTATUS Transaction::DeleteValue(KeyId key, const std::string& name, bool& found) {
    Statement s(db_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    s.Bind(1, key);
    s.Bind(2, Fold(name));
    const int rc = s.Step();
    if (rc != SQLITE_DONE) {
        return Fail(rc);
    }
    found = sqlite3_changes(db_) > 0;
    return ERROR_SUCCESS;
}

LSTATUS Transaction::ValueAt(KeyId key, DWORD index, std::string& name, StoredValue& value,
                             bool& found) {
    const char* fromStart =
        "SELECT name, type, data, fold FROM vals WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2";
    const char* fromCursor = "SELECT name, type, data, fold FROM vals WHERE key = ?1 AND fold > ?2"
                             " ORDER BY fold LIMIT 1";
    return Enumerate(
        false, key, index, fromStart, fromCursor,
        [&](const Statement& s) {
            name = s.Text(0);
            value.type = static_cast<DWORD>(s.Int(1));
            value.data = s.Blob(2);
        },
        found);
}

LSTATUS Transaction::Enumerate(bool keys, KeyId parent, DWORD index, const char* fromStart,
                               const char* fromCursor,
                               const std::function<void(const Statement&)>& take, bool& found) {
    int64_t dataVersion = -1;
    {
        Statement v(db_, "PRAGMA data_version");
        const int rc = v.Step();
        if (rc != SQLITE_ROW) {
            return Fail(rc);
        }
        dataVersion = v.Int(0);
    }
    const EnumCursor& c = enumCursor;
    const bool resume = index > 0 && c.keys == keys && c.parent == parent && c.index + 1 == index &&
                        c.openGeneration == openGeneration &&
                        c.writeGeneration == writeGeneration && c.dataVersion == dataVersion;
    Statement s(db_, resume ? fromCursor : fromStart);
    s.Bind(1, parent);
    if (resume) {
        s.Bind(2, c.fold);
    } else {
        s.Bind(2, static_cast<int64_t>(index));
    }
    const int rc = s.Step();
    found = rc == SQLITE_ROW;
    if (!found) {
        return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
    }
    take(s);
    // The folded name is the last column of both queries.
    enumCursor = EnumCursor{keys,           parent,          index,      s.Text(s.Columns() - 1),
                            openGeneration, writeGeneration, dataVersion};
    return ERROR_SUCCESS;
}

} // namespace comrt::registry
