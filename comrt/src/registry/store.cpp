/*
 * Keeps registry keys and values in one SQLite file per store and runs work on them as
 * transactions. RunTransaction checks the file, opens or reuses a connection under
 * connectionMutex, and hands the caller's function a Transaction whose methods issue the SQL;
 * success commits and failure rolls back. Between BeginThreadTransaction and EndThreadTransaction,
 * that thread's calls for the same store run as savepoints on a separate connection instead. A
 * failure travels as a status, with its text in the thread-local storeProblem until ReportProblem
 * raises it.
 */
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
    // A copy would finalize the same stmt_ a second time.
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
        // SQLITE_STATIC leaves the bytes where they are, so v has to outlive the last Step.
        // SetValue meets this, since its caller's StoredValue lasts through the whole call.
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
    // The column readers have a row to read only while the last Step returned SQLITE_ROW; another
    // Step or the destructor ends that row.
    int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    int Columns() const { return sqlite3_column_count(stmt_); }
    // Copies by byte count, so text with an embedded NUL keeps its full length. SQL NULL becomes
    // an empty string.
    std::string Text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(p),
                                          static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
    }
    // SQLite returns a null pointer for a zero-length blob as well as for SQL NULL, so both come
    // back as an empty vector.
    std::vector<BYTE> Blob(int col) const {
        const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        return p == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(p, p + n);
    }

private:
    // A later success must not hide an earlier failure: if the first Bind fails and the second
    // works, Step still has to report the first.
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
// How long SQLite keeps retrying for another connection's lock, here 15 seconds, before it gives
// up with SQLITE_BUSY, which StatusOfSqlite turns into ERROR_CANTWRITE.
constexpr int kBusyTimeoutMs = 15000;

// name keeps the spelling the caller gave, while fold is what lookups compare and sort by.
// UNIQUE(parent, fold) and the primary key of vals allow one entry per folded name and also serve
// the ordered walks. AUTOINCREMENT keeps the id of a deleted key from being given to a new one.
// The application_id is kApplicationId in decimal (0x436F6D52 is 1131375954), so the two must
// change together.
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

// Text of the calling thread's latest failure. The public entry points clear it first, and text
// left after a call's body fails decides whether an error is raised or the status is just
// returned.
thread_local std::string storeProblem;

// Records the text and passes the status through, so that a failing path can do both in one
// return. Nothing is raised until ReportProblem runs.
LSTATUS Problem(LSTATUS status, std::string text) {
    storeProblem = std::move(text);
    return status;
}

// Makes names compare without regard to case: "CLSID" and "Clsid" both become "clsid". The result
// is stored in the fold columns, so a change to this function would leave existing rows that
// lookups no longer find.
std::string Fold(const std::string& name) {
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string out(folded);
    g_free(folded);
    return out;
}

// The low byte is SQLite's primary result code and the higher bits only refine it: the extended
// code 778 is 3 * 256 + 10, so it is treated as 10, SQLITE_IOERR.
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

// A plain record of an open handle and of the file it was opened on. It has no destructor and
// copying it copies the handle, so exactly one holder must pass it to CloseConnection. dev and ino
// together identify the file, and pid tells which process opened it.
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

} // namespace

// Where the last enumeration by index stopped on a connection, so that walking index 0, 1, 2...
// continues from the last name through the index instead of skipping ever more rows. SQLite's
// data_version tells whether another connection committed since; the connection's own writes and
// reopening it clear the cursor.
struct EnumCursor {
    bool valid = false;
    // True for a walk over child keys, false for one over values. A key can have both, so a walk
    // of one kind must not continue from the other's position.
    bool keys = true;
    KeyId parent = 0;
    DWORD index = 0;
    // Folded name of the row found at index. The next row is the one with the smallest fold
    // greater than this.
    std::string fold;
    int64_t dataVersion = -1;
};

namespace {

// Guards the shared connections and their cursors, including the empty registry's. RunTransaction
// holds it while the caller's function runs, which is why the handles can be opened with
// SQLITE_OPEN_NOMUTEX.
std::mutex connectionMutex;
// By Store.
Connection connections[2];
EnumCursor cursors[2];
// An empty registry in memory, read in place of a file that does not exist, so that a lookup
// creates nothing.
Connection emptyConnection;
EnumCursor emptyCursor;
// Atomic because ClassesStore and SetClassesStore use it without taking connectionMutex.
std::atomic<Store> classesStore{Store::User};

size_t Slot(Store store) {
    return store == Store::User ? 0 : 1;
}

const char* kSystemDefault = "/var/lib/comrt/registry.sqlite";

// The calling thread's registry transaction, on a connection of its own, so that the calls of
// other threads stay outside it and wait for its lock as another process's would.
struct ThreadTransaction {
    bool open = false;
    Store store = Store::User;
    Connection connection;
    EnumCursor cursor;
    // Keys with a greater id were made inside the transaction.
    KeyId lastKeyBefore = 0;
    // Handed out by RevokedOnRollback for keys made in this transaction and set to true when their
    // rows are rolled back. It is shared so that holders can still read it after the transaction
    // has ended.
    std::shared_ptr<std::atomic<bool>> revoked;
    // Set once the transaction cannot commit any more: SQLite rolled it back after a failure,
    // or the file it was opened on changed. Every later call fails with it.
    LSTATUS doomed = ERROR_SUCCESS;
    std::string doomText;

    ~ThreadTransaction();
};

thread_local ThreadTransaction threadTransaction;

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Takes the change time again after a call, so that the connection's own commit does not look like
// a replaced file to the next EnsureOpen. The in-memory registry has no file to look at.
void NoteFileState(Connection& c) {
    struct stat st {};
    if (c.db != nullptr && c.path != ":memory:" && stat(c.path.c_str(), &st) == 0) {
        c.changed = st.st_ctim;
    }
}

void CloseConnection(Connection& c) {
    // A connection inherited through fork belongs to the parent; closing it here could disturb
    // the parent's file locks, so the child only forgets it.
    if (c.db != nullptr && c.pid == getpid()) {
        sqlite3_close(c.db);
    }
    // Clearing the whole record also drops the path, inode and pid, so a closed connection cannot
    // match in EnsureOpen, and a second close does nothing.
    c = Connection{};
}

// Closing the connection rolls back what is still open: a thread that ends inside a registry
// transaction keeps nothing of it.
ThreadTransaction::~ThreadTransaction() {
    CloseConnection(connection);
}

// An empty variable counts as unset, the same rule that RegistryFilePath and CheckFile apply.
bool MachineOverridden() {
    const char* override = std::getenv("COMRT_SYSTEM_REGISTRY");
    return override != nullptr && *override != '\0';
}

// The machine's file is root's and readable by all; a file chosen by COMRT_SYSTEM_REGISTRY may
// instead be the caller's own, so that tests and scratch setups need no root. Nobody else may
// write it, or one user could plant classes that every other user's programs load.
LSTATUS CheckMachineFile(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return Problem(ERROR_CANTOPEN, "machine registry file " + path + " is not a regular file");
    }
    // The owner must be root, with one exception: under the override, the effective user may own
    // the file. The override alone does not admit a third user's file.
    if (st.st_uid != 0 && !(MachineOverridden() && st.st_uid == geteuid())) {
        return Problem(ERROR_ACCESS_DENIED, "machine registry file " + path +
                                                " is not owned by root; refusing to use it");
    }
    // Tests the two write bits, 0022 together: mode 0644 leaves 0 and passes, while 0664 leaves
    // 0020 and is refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Problem(ERROR_ACCESS_DENIED, "machine registry file " + path +
                                                " is writable by group or others; refusing to "
                                                "use it (chmod 644 to repair)");
    }
    return ERROR_SUCCESS;
}

// The user store's rule is stricter about ownership than the machine's: even a file owned by root
// is refused unless the process runs as root. Read permission for others is not tested.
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

LSTATUS CheckPermissions(Store store, const std::string& path, const struct stat& st) {
    return store == Store::User ? CheckOwnerOnly(path, st) : CheckMachineFile(path, st);
}

// Creates the file when it does not exist yet, the user's owner-only and the machine's readable
// by all; the default folder is made too.
LSTATUS CreateIfMissing(Store store, const std::string& path, bool defaultPlace) {
    const bool user = store == Store::User;
    if (defaultPlace) {
        gchar* dir = g_path_get_dirname(path.c_str());
        const int made = g_mkdir_with_parents(dir, user ? 0700 : 0755);
        // errno is saved before the string and g_free calls below, which may overwrite it.
        const int err = errno;
        std::string dirName(dir);
        g_free(dir);
        if (made != 0) {
            return Problem(ERROR_CANTOPEN,
                           "cannot create registry folder " + dirName + ": " + std::strerror(err));
        }
    }
    // O_EXCL makes creation fail if anything already has this name, a symbolic link included, so
    // an existing file is never opened here. The new file stays empty until PrepareSchema fills
    // it.
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, user ? 0600 : 0644);
    const int err = errno;
    if (fd >= 0) {
        close(fd);
        return ERROR_SUCCESS;
    }
    // Another process created the file first. That counts as success, because CheckFile looks at
    // the file again and applies the permission checks to whatever is there.
    if (err == EEXIST) {
        return ERROR_SUCCESS;
    }
    return Problem(err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN,
                   "cannot create registry file " + path + ": " + std::strerror(err));
}

// SQLite's text for the code, with the connection's more specific message when it has one.
std::string SqliteText(sqlite3* db, int rc) {
    std::string text = sqlite3_errstr(rc);
    // The connection often has just the generic text again, and then the parentheses would only
    // repeat it.
    if (db != nullptr && text != sqlite3_errmsg(db)) {
        text += std::string(" (") + sqlite3_errmsg(db) + ")";
    }
    return text;
}

// Must run before the handle is closed or used again, since the detailed message is read from db.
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
    // The usual case ends here without taking a write lock: the id matches and only the format
    // version remains to be checked.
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
    // An id of 0 is SQLite's default, so the file is either empty or belongs to a program that
    // sets no id. The write lock is taken before finding out which, so that two processes cannot
    // both run the schema.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return SqliteProblem(db, rc, path);
    }
    int64_t objects = 0;
    // Another process may have initialised it while this one waited for the lock.
    LSTATUS st = ReadPragma(db, "PRAGMA application_id", appId, path);
    if (st == ERROR_SUCCESS && appId == 0) {
        // A file without an id may still hold another program's tables. Only one with no tables,
        // indexes or other schema objects is taken over.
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
        // The schema is several statements, and a failure partway leaves the earlier ones pending.
        // The rollback removes them, so the next attempt finds the file empty again.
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

// The store's file. A missing one is created for a write and left missing for a read (absent is
// then set). Checked on every call, so that a file replaced or loosened in permissions since is
// noticed.
LSTATUS CheckFile(Store store, Access access, std::string& path, struct stat& st, bool& absent) {
    absent = false;
    const bool user = store == Store::User;
    const char* override = std::getenv(user ? "COMRT_REGISTRY" : "COMRT_SYSTEM_REGISTRY");
    const bool defaultPlace = override == nullptr || *override == '\0';
    path = RegistryFilePath(store);
    if (path.empty()) {
        return Problem(ERROR_CANTOPEN,
                       "no place for the registry: set COMRT_REGISTRY, XDG_DATA_HOME or HOME");
    }
    // lstat does not follow a symbolic link, so a link at this path is seen as itself and then
    // refused as not being a regular file.
    int rc = lstat(path.c_str(), &st);
    int err = errno;
    if (rc != 0 && err == ENOENT && access == Access::Read) {
        absent = true;
        return ERROR_SUCCESS;
    }
    if (rc != 0 && err == ENOENT) {
        // Says plainly that root is needed, before an attempt to create the folder or file fails
        // with a less helpful message. A path chosen by the environment is still tried.
        if (!user && geteuid() != 0 && defaultPlace) {
            return Problem(ERROR_ACCESS_DENIED,
                           "the machine's registry " + path + " is written by root only");
        }
        if (LSTATUS created = CreateIfMissing(store, path, defaultPlace)) {
            return created;
        }
        // Creation is followed by a fresh look, so the checks below and the caller's dev, ino and
        // change time describe the file that is really there.
        rc = lstat(path.c_str(), &st);
        err = errno;
    }
    if (rc != 0) {
        return Problem(err == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN,
                       "cannot read registry file " + path + ": " + std::strerror(err));
    }
    if (LSTATUS refused = CheckPermissions(store, path, st)) {
        return refused;
    }
    // Matters only for the machine store: an ordinary user may read root's file, and this is where
    // writing to it stops. A user file with another owner was already refused by CheckOwnerOnly.
    if (access == Access::Write && st.st_uid != geteuid()) {
        return Problem(ERROR_ACCESS_DENIED,
                       "the machine's registry " + path + " is written by root only");
    }
    return ERROR_SUCCESS;
}

LSTATUS OpenConnection(const std::string& path, const struct stat& st, Connection& out) {
    sqlite3* db = nullptr;
    // Another user's file (the machine's, for an ordinary user) is only read.
    const int mode = st.st_uid == geteuid() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    // SQLITE_OPEN_CREATE is left out on purpose: creating the file, with its mode, is
    // CreateIfMissing's work, and a file that vanished since the check makes the open fail.
    const int rc = sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        LSTATUS status = SqliteProblem(db, rc, path);
        // SQLite usually hands back a handle even when opening fails. It carries the error
        // message, so it is closed only after SqliteProblem has read it.
        sqlite3_close(db);
        return status;
    }
    // Set before PrepareSchema, whose BEGIN IMMEDIATE may have to wait for another process that is
    // initialising the same file.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (LSTATUS status = PrepareSchema(db, path)) {
        sqlite3_close(db);
        return status;
    }
    // The handle now belongs to out. The change time is from before PrepareSchema, so a connection
    // kept for reuse needs NoteFileState at the end of the call.
    out = Connection{db, path, st.st_dev, st.st_ino, st.st_ctim, getpid()};
    return ERROR_SUCCESS;
}

// Builds the empty registry once per process and reuses it after that. It gets the same schema as
// a file, so the two root keys exist and lookups below them simply find nothing.
LSTATUS OpenEmpty() {
    if (emptyConnection.db != nullptr && emptyConnection.pid == getpid()) {
        return ERROR_SUCCESS;
    }
    CloseConnection(emptyConnection);
    emptyCursor = EnumCursor{};
    const std::string path = ":memory:";
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        LSTATUS status = SqliteProblem(db, rc, "(empty)");
        sqlite3_close(db);
        return status;
    }
    emptyConnection = Connection{db, path, 0, 0, {}, getpid()};
    return ERROR_SUCCESS;
}

// The store's connection, or the empty registry when a read finds no file; called with
// connectionMutex held.
LSTATUS EnsureOpen(Store store, Access access, Connection*& c, EnumCursor*& cursor) {
    std::string path;
    struct stat st {};
    bool absent = false;
    Connection& own = connections[Slot(store)];
    if (LSTATUS refused = CheckFile(store, access, path, st, absent)) {
        // The old connection goes too, since the file it was opened on has just been refused or
        // could not be examined.
        CloseConnection(own);
        return refused;
    }
    if (absent) {
        CloseConnection(own);
        c = &emptyConnection;
        cursor = &emptyCursor;
        return OpenEmpty();
    }
    c = &own;
    cursor = &cursors[Slot(store)];
    // Each test rules out one way for the handle to be stale: never opened, inherited through
    // fork, a path changed through the environment, a different file at the path, or a file
    // changed since the last call. A commit through another connection changes the time as well,
    // and that costs a reopen.
    if (own.db != nullptr && own.pid == getpid() && own.path == path && own.dev == st.st_dev &&
        own.ino == st.st_ino && SameTime(own.changed, st.st_ctim)) {
        return ERROR_SUCCESS;
    }
    CloseConnection(own);
    *cursor = EnumCursor{};
    return OpenConnection(path, st, own);
}

// Turns the recorded text into an error for the caller, with a general sentence when there is
// none, and clears it so that it cannot be attached to a later failure.
void ReportProblem(LSTATUS status) {
    if (storeProblem.empty()) {
        storeProblem = "registry store failure";
    }
    RaiseError(HRESULT_FROM_WIN32(status), u"comrt.registry", Utf8ToUtf16(storeProblem));
    storeProblem.clear();
}

int Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The thread's transaction; one inherited through fork belongs to the parent and is forgotten.
ThreadTransaction& CurrentThreadTransaction() {
    ThreadTransaction& t = threadTransaction;
    if (t.open && t.connection.pid != getpid()) {
        CloseConnection(t.connection);
        t.open = false;
        t.revoked.reset();
    }
    return t;
}

// Rolls back what is left of the transaction and fails every later call with the reason.
void Doom(ThreadTransaction& t, LSTATUS status, const std::string& why) {
    // Autocommit is 0 while a transaction is open. If SQLite has already rolled back by itself, it
    // is on again and a ROLLBACK would only fail.
    if (sqlite3_get_autocommit(t.connection.db) == 0) {
        Exec(t.connection.db, "ROLLBACK");
    }
    // Keys made in the transaction are gone from this point, so their holders are told now and not
    // at EndThreadTransaction. The transaction stays open in name until that call is made.
    t.revoked->store(true);
    t.doomed = status;
    t.doomText = why;
}

// The transaction stays on the file it was opened on: the environment naming another file, or
// the file replaced or loosened in permissions, ends it.
LSTATUS CheckSameFile(Store store, const Connection& c) {
    const std::string path = RegistryFilePath(store);
    if (path != c.path) {
        return Problem(ERROR_CANTWRITE, "the registry file changed from " + c.path + " to " + path +
                                            " while a registry transaction was open");
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        return Problem(ERROR_CANTWRITE, "registry file " + path +
                                            " went away while a registry transaction was open: " +
                                            std::strerror(err));
    }
    if (LSTATUS refused = CheckPermissions(store, path, st)) {
        return refused;
    }
    // The change time is not compared here, unlike in EnsureOpen, because the transaction's own
    // writes may reach the file before it commits.
    if (st.st_dev != c.dev || st.st_ino != c.ino) {
        return Problem(ERROR_CANTWRITE, "registry file " + path +
                                            " was replaced while a registry transaction was open");
    }
    return ERROR_SUCCESS;
}

// One call inside the thread's transaction, as a savepoint: it keeps all of its changes or none,
// as a call of its own would.
LSTATUS RunInThreadTransaction(ThreadTransaction& t, Access access,
                               const std::function<LSTATUS(Transaction&)>& body) {
    if (t.doomed != ERROR_SUCCESS) {
        Problem(t.doomed, t.doomText);
        ReportProblem(t.doomed);
        return t.doomed;
    }
    sqlite3* db = t.connection.db;
    const std::string& path = t.connection.path;
    LSTATUS status = CheckSameFile(t.store, t.connection);
    int rc = SQLITE_OK;
    if (status == ERROR_SUCCESS && (rc = Exec(db, "SAVEPOINT comrt_call")) != SQLITE_OK) {
        status = SqliteProblem(db, rc, path);
    }
    if (status != ERROR_SUCCESS) {
        // Without a savepoint, or on a different file, a single call could no longer be undone by
        // itself, so the whole transaction ends.
        Doom(t, status, storeProblem);
        ReportProblem(status);
        return status;
    }
    Transaction transaction(db, t.cursor);
    status = body(transaction);
    if (access == Access::Write) {
        // Rows may have been added or removed, so the next step of a walk has to count from the
        // start again. data_version would not show it, as it ignores the connection's own changes.
        t.cursor.valid = false;
    }
    // The body's text comes from Transaction methods, which do not know the path. It is added
    // before the steps below, whose own messages already name the file.
    if (status != ERROR_SUCCESS && !storeProblem.empty()) {
        storeProblem = "registry file " + path + ": " + storeProblem;
    }
    if (sqlite3_get_autocommit(db) != 0) {
        // SQLite ends the whole transaction itself after some failures (a full disk, an I/O
        // error, memory); what the earlier calls did is gone.
        if (status == ERROR_SUCCESS) {
            status = ERROR_CANTWRITE;
        }
        if (storeProblem.empty()) {
            storeProblem = "registry file " + path + ": the store rolled the transaction back";
        }
        Doom(t, status, storeProblem);
    } else if (status == ERROR_SUCCESS) {
        // Releasing folds the call's changes into the outer transaction; nothing is committed
        // until EndThreadTransaction. After a failed body, ROLLBACK TO undoes the changes but
        // leaves the savepoint in place, so a RELEASE must follow there too.
        if ((rc = Exec(db, "RELEASE comrt_call")) != SQLITE_OK) {
            status = SqliteProblem(db, rc, path);
            Doom(t, status, storeProblem);
        }
    } else if (Exec(db, "ROLLBACK TO comrt_call") != SQLITE_OK ||
               Exec(db, "RELEASE comrt_call") != SQLITE_OK) {
        Doom(t, status, "registry file " + path + ": a failed call could not be undone");
    }
    // A body may return a plain status such as "not found" without any text. That is passed back
    // as an ordinary answer and raises no error.
    if (status != ERROR_SUCCESS && !storeProblem.empty()) {
        ReportProblem(status);
    }
    return status;
}

} // namespace

// The environment is read on every call, so a change to it takes effect at the next transaction.
// For the user store, COMRT_REGISTRY wins, then an absolute XDG_DATA_HOME, then HOME: a HOME of
// /home/u gives /home/u/.local/share/comrt/registry.sqlite. An empty result means that no place
// could be found.
std::string RegistryFilePath(Store store) {
    if (store == Store::Machine) {
        const char* system = std::getenv("COMRT_SYSTEM_REGISTRY");
        return system != nullptr && *system != '\0' ? system : kSystemDefault;
    }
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

Store ClassesStore() {
    return classesStore.load();
}

void SetClassesStore(Store store) {
    classesStore.store(store);
}

// Runs body once, and commits if it returns ERROR_SUCCESS. A call for the store of the thread's
// open transaction joins it; a call for the other store takes the shared connection and commits by
// itself. On that shared path connectionMutex is held and is not recursive, so body must not start
// another such call.
LSTATUS RunTransaction(Store store, Access access,
                       const std::function<LSTATUS(Transaction&)>& body) {
    storeProblem.clear();
    ThreadTransaction& own = CurrentThreadTransaction();
    if (own.open && own.store == store) {
        return RunInThreadTransaction(own, access, body);
    }
    std::lock_guard<std::mutex> lock(connectionMutex);
    Connection* connection = nullptr;
    EnumCursor* connectionCursor = nullptr;
    LSTATUS status = EnsureOpen(store, access, connection, connectionCursor);
    if (status != ERROR_SUCCESS) {
        ReportProblem(status);
        return status;
    }
    sqlite3* db = connection->db;
    const std::string path = connection->path;
    // A writer takes the write lock before body runs, so what it reads cannot be changed by others
    // before it writes. A reader takes no write lock, and its queries still see one state of the
    // file.
    int rc = sqlite3_exec(db, access == Access::Write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr,
                          nullptr, nullptr);
    if (rc != SQLITE_OK) {
        status = SqliteProblem(db, rc, path);
        ReportProblem(status);
        return status;
    }
    Transaction transaction(db, *connectionCursor);
    status = body(transaction);
    if (access == Access::Write) {
        connectionCursor->valid = false;
    }
    if (status == ERROR_SUCCESS) {
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            // The path is left out because the block below puts it in front; SqliteProblem would
            // name it twice.
            status = Problem(StatusOfSqlite(rc), SqliteText(db, rc));
        }
    }
    if (status != ERROR_SUCCESS) {
        // A COMMIT that fails as busy leaves the transaction open, and the shared connection could
        // not begin another one. If SQLite has already ended it, this statement fails harmlessly
        // and its result is ignored.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (!storeProblem.empty()) {
            storeProblem = "registry file " + path + ": " + storeProblem;
            ReportProblem(status);
        }
    }
    NoteFileState(*connection);
    return status;
}

// Opens a separate connection and keeps the write lock from here until EndThreadTransaction. Other
// writers to the same file wait meanwhile, and give up after kBusyTimeoutMs. Nothing in the
// thread's state changes unless every step succeeds.
LSTATUS BeginThreadTransaction(Store store) {
    storeProblem.clear();
    ThreadTransaction& t = CurrentThreadTransaction();
    if (t.open) {
        ReportProblem(
            Problem(ERROR_INVALID_STATE, "a registry transaction is already open on this thread"));
        return ERROR_INVALID_STATE;
    }
    std::string path;
    struct stat st {};
    Connection c;
    bool absent = false;
    LSTATUS status = CheckFile(store, Access::Write, path, st, absent);
    if (status == ERROR_SUCCESS) {
        status = OpenConnection(path, st, c);
    }
    int64_t lastKey = 0;
    if (status == ERROR_SUCCESS) {
        // The write lock now rather than at the first write: a transaction that has read and
        // then wants to write may be refused without waiting when another writer commits.
        const int rc = Exec(c.db, "BEGIN IMMEDIATE");
        // The highest id is read under the write lock, so no other connection can add a key
        // between this and the first call. If it is 41, new keys get 42 or more, and
        // RevokedOnRollback tells them apart by that.
        status = rc == SQLITE_OK ? ReadPragma(c.db, "SELECT max(id) FROM keys", lastKey, path)
                                 : SqliteProblem(c.db, rc, path);
    }
    if (status != ERROR_SUCCESS) {
        CloseConnection(c);
        ReportProblem(status);
        return status;
    }
    t.open = true;
    t.store = store;
    // The handle passes to the thread's transaction; c is not closed on this path.
    t.connection = c;
    t.cursor = EnumCursor{};
    t.lastKeyBefore = lastKey;
    t.revoked = std::make_shared<std::atomic<bool>>(false);
    t.doomed = ERROR_SUCCESS;
    t.doomText.clear();
    return ERROR_SUCCESS;
}

LSTATUS EndThreadTransaction(bool commit) {
    storeProblem.clear();
    ThreadTransaction& t = CurrentThreadTransaction();
    if (!t.open) {
        ReportProblem(
            Problem(ERROR_INVALID_STATE, "no registry transaction is open on this thread"));
        return ERROR_INVALID_STATE;
    }
    sqlite3* db = t.connection.db;
    LSTATUS status = ERROR_SUCCESS;
    // Doom has already rolled back and set the revoked flag. Asking to commit reports the stored
    // reason, while asking to roll back succeeds, since that is what happened.
    if (t.doomed != ERROR_SUCCESS) {
        if (commit) {
            status =
                Problem(t.doomed, "nothing of the registry transaction was kept: " + t.doomText);
        }
    } else if (commit) {
        const int rc = Exec(db, "COMMIT");
        if (rc != SQLITE_OK) {
            status = SqliteProblem(db, rc, t.connection.path);
            Exec(db, "ROLLBACK");
            t.revoked->store(true);
        }
    } else {
        // The flag is set only where rows are lost. After a successful commit it stays false, and
        // keys made in the transaction remain usable.
        Exec(db, "ROLLBACK");
        t.revoked->store(true);
    }
    CloseConnection(t.connection);
    t.open = false;
    t.revoked.reset();
    t.doomText.clear();
    if (status != ERROR_SUCCESS) {
        ReportProblem(status);
    }
    return status;
}

// A null result means that the key does not depend on the thread's transaction: none is open, it
// is on the other store, or the id is not above lastKeyBefore. With lastKeyBefore at 41, key 41
// gives null and key 42 gives the flag.
std::shared_ptr<const std::atomic<bool>> RevokedOnRollback(Store store, KeyId id) {
    const ThreadTransaction& t = CurrentThreadTransaction();
    if (!t.open || t.store != store || id <= t.lastKeyBefore) {
        return nullptr;
    }
    return t.revoked;
}

LSTATUS Transaction::Fail(int rc) {
    return Problem(StatusOfSqlite(rc), SqliteText(db_, rc));
}

// A missing child is not a failure: the result is ERROR_SUCCESS with child set to 0, an id that no
// row has because the ids start at 1. The root keys are found by passing 0 as parent.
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

// Does not look for an existing child: a second name with the same fold breaks UNIQUE(parent,
// fold) and comes back as ERROR_BADDB. Callers that may meet an existing key need FindChild first,
// in the same write transaction.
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

// No row is an answer and not an error, so both step results count as success. On a real failure
// exists is false, and the status has to be checked before it is used.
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

// Supplies the two queries that Enumerate chooses between. Both take the parent as ?1 and return
// fold as the last column, and take reads the columns by position, so the lists must stay in step.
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

// Reads the whole list in one query, in the order that ChildAt uses. If a step fails, children
// holds the rows read before it.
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
    // The values must go first, because below finds the descendants through the rows of keys. For
    // 5 with child 8 and grandchild 9, below is 8 and 9: the values of 5, 8 and 9 are deleted,
    // then the keys 8 and 9. Key 5 itself stays.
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

// ClearKey leaves the key itself, which is removed last. If that fails, the contents are already
// deleted, and the enclosing transaction has to bring them back.
LSTATUS Transaction::DeleteTree(KeyId key) {
    if (LSTATUS st = ClearKey(key)) {
        return st;
    }
    Statement s(db_, "DELETE FROM keys WHERE id = ?1");
    s.Bind(1, key);
    const int rc = s.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

// Inserts, or overwrites the value with the same folded name. Writing "Path" over "PATH" keeps one
// row and changes its displayed name to "Path".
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

// A missing value gives ERROR_SUCCESS with found false and leaves value as it was.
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
    // The primary key allows at most one match, so the count is 0 or 1. Deleting a value that is
    // not there succeeds with found false.
    found = sqlite3_changes(db_) > 0;
    return ERROR_SUCCESS;
}

// Walks values as ChildAt walks keys, with fold again as the last column. When index is past the
// end, name and value are left untouched.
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

// Finds the row at index in fold order and passes it to take while the statement still stands on
// it. ?2 is a folded name in fromCursor and a row count in fromStart, which is why it is bound in
// two ways.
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
    const EnumCursor& c = cursor_;
    // Continues only if the last row found was the one just before, in the same list, with no
    // commit by another connection since. After index 2 stopped at "clsid", index 3 asks for the
    // first fold above "clsid"; a jump to 7 uses OFFSET 7. The test for index > 0 also covers
    // c.index + 1 wrapping round to 0.
    const bool resume = index > 0 && c.valid && c.keys == keys && c.parent == parent &&
                        c.index + 1 == index && c.dataVersion == dataVersion;
    Statement s(db_, resume ? fromCursor : fromStart);
    s.Bind(1, parent);
    if (resume) {
        s.Bind(2, c.fold);
    } else {
        s.Bind(2, static_cast<int64_t>(index));
    }
    const int rc = s.Step();
    found = rc == SQLITE_ROW;
    // The cursor moves only when a row is found, so asking past the end leaves it at the last row,
    // and a row added there later can still be reached from it.
    if (!found) {
        return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
    }
    take(s);
    // The folded name is the last column of both queries.
    cursor_ = EnumCursor{true, keys, parent, index, s.Text(s.Columns() - 1), dataVersion};
    return ERROR_SUCCESS;
}

} // namespace comrt::registry
