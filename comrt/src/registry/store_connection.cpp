// The store's connections and the checks on its files: where each file is, who may use it, its
// schema, and the transaction every call runs in.
#include "registry/statement.h"
#include "registry/store.h"
#include "registry/store_problem.h"
#include "registry/transaction_guard.h"

#include <glib.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace comrt::registry {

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
// By Store.
Connection connections[2];
EnumCursor cursors[2];
// An empty registry in memory, read in place of a file that does not exist, so that a lookup
// creates nothing.
Connection emptyConnection;
EnumCursor emptyCursor;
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
    TransactionGuard transaction;
    EnumCursor cursor;
    // Keys with a greater id were made inside the transaction.
    KeyId lastKeyBefore = 0;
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
    c = Connection{};
}

// Closing the connection rolls back what is still open: a thread that ends inside a registry
// transaction keeps nothing of it.
ThreadTransaction::~ThreadTransaction() {
    transaction.Abandon();
    CloseConnection(connection);
}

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
    if (st.st_uid != 0 && !(MachineOverridden() && st.st_uid == geteuid())) {
        return Problem(ERROR_ACCESS_DENIED, "machine registry file " + path +
                                                " is not owned by root; refusing to use it");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Problem(ERROR_ACCESS_DENIED, "machine registry file " + path +
                                                " is writable by group or others; refusing to "
                                                "use it (chmod 644 to repair)");
    }
    return ERROR_SUCCESS;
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
        const int err = errno;
        std::string dirName(dir);
        g_free(dir);
        if (made != 0) {
            return Problem(ERROR_CANTOPEN,
                           "cannot create registry folder " + dirName + ": " + std::strerror(err));
        }
    }
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, user ? 0600 : 0644);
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
    TransactionGuard initialisation;
    int rc = initialisation.Begin(db, TransactionGuard::Mode::Immediate);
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
        return st;
    }
    rc = initialisation.Commit();
    return rc == SQLITE_OK ? ERROR_SUCCESS : SqliteProblem(db, rc, path);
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
    int rc = lstat(path.c_str(), &st);
    int err = errno;
    if (rc != 0 && err == ENOENT && access == Access::Read) {
        absent = true;
        return ERROR_SUCCESS;
    }
    if (rc != 0 && err == ENOENT) {
        if (!user && geteuid() != 0 && defaultPlace) {
            return Problem(ERROR_ACCESS_DENIED,
                           "the machine's registry " + path + " is written by root only");
        }
        if (LSTATUS created = CreateIfMissing(store, path, defaultPlace)) {
            return created;
        }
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
    const int rc = sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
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
    out = Connection{db, path, st.st_dev, st.st_ino, st.st_ctim, getpid()};
    return ERROR_SUCCESS;
}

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
    if (own.db != nullptr && own.pid == getpid() && own.path == path && own.dev == st.st_dev &&
        own.ino == st.st_ino && SameTime(own.changed, st.st_ctim)) {
        return ERROR_SUCCESS;
    }
    CloseConnection(own);
    *cursor = EnumCursor{};
    return OpenConnection(path, st, own);
}

// The thread's transaction; one inherited through fork belongs to the parent and is forgotten.
ThreadTransaction& CurrentThreadTransaction() {
    ThreadTransaction& t = threadTransaction;
    if (t.open && t.connection.pid != getpid()) {
        t.transaction.Abandon();
        CloseConnection(t.connection);
        t.open = false;
        t.revoked.reset();
    }
    return t;
}

// Rolls back what is left of the transaction and fails every later call with the reason.
void Doom(ThreadTransaction& t, LSTATUS status, const std::string& why) {
    t.transaction.Rollback();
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
    std::string& problem = StoreProblem();
    LSTATUS status = CheckSameFile(t.store, t.connection);
    TransactionGuard call;
    int rc = SQLITE_OK;
    if (status == ERROR_SUCCESS &&
        (rc = call.Begin(db, TransactionGuard::Mode::Savepoint)) != SQLITE_OK) {
        status = SqliteProblem(db, rc, path);
    }
    if (status != ERROR_SUCCESS) {
        Doom(t, status, problem);
        ReportProblem(status);
        return status;
    }
    Transaction transaction(db, t.cursor);
    status = body(transaction);
    if (access == Access::Write) {
        t.cursor.valid = false;
    }
    if (status != ERROR_SUCCESS && !problem.empty()) {
        problem = "registry file " + path + ": " + problem;
    }
    if (sqlite3_get_autocommit(db) != 0) {
        // SQLite ends the whole transaction itself after some failures (a full disk, an I/O
        // error, memory); what the earlier calls did is gone.
        if (status == ERROR_SUCCESS) {
            status = ERROR_CANTWRITE;
        }
        if (problem.empty()) {
            problem = "registry file " + path + ": the store rolled the transaction back";
        }
        Doom(t, status, problem);
    } else if (status == ERROR_SUCCESS) {
        if ((rc = call.Commit()) != SQLITE_OK) {
            status = SqliteProblem(db, rc, path);
            Doom(t, status, problem);
        }
    } else if (call.Rollback() != SQLITE_OK) {
        Doom(t, status, "registry file " + path + ": a failed call could not be undone");
    }
    if (status != ERROR_SUCCESS && !problem.empty()) {
        ReportProblem(status);
    }
    return status;
}

} // namespace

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

LSTATUS RunTransaction(Store store, Access access,
                       const std::function<LSTATUS(Transaction&)>& body) {
    StoreProblem().clear();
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
    TransactionGuard call;
    int rc = call.Begin(db, access == Access::Write ? TransactionGuard::Mode::Immediate
                                                    : TransactionGuard::Mode::Deferred);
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
    if (status == ERROR_SUCCESS && (rc = call.Commit()) != SQLITE_OK) {
        status = Problem(StatusOfSqlite(rc), SqliteText(db, rc));
    }
    if (status != ERROR_SUCCESS) {
        // Before the file's state is noted: rolling back may write to it.
        call.Rollback();
        std::string& problem = StoreProblem();
        if (!problem.empty()) {
            problem = "registry file " + path + ": " + problem;
            ReportProblem(status);
        }
    }
    NoteFileState(*connection);
    return status;
}

LSTATUS BeginThreadTransaction(Store store) {
    StoreProblem().clear();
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
    TransactionGuard transaction;
    if (status == ERROR_SUCCESS) {
        // The write lock now rather than at the first write: a transaction that has read and
        // then wants to write may be refused without waiting when another writer commits.
        const int rc = transaction.Begin(c.db, TransactionGuard::Mode::Immediate);
        status = rc == SQLITE_OK ? ReadPragma(c.db, "SELECT max(id) FROM keys", lastKey, path)
                                 : SqliteProblem(c.db, rc, path);
    }
    if (status != ERROR_SUCCESS) {
        transaction.Rollback();
        CloseConnection(c);
        ReportProblem(status);
        return status;
    }
    t.open = true;
    t.store = store;
    t.connection = c;
    t.transaction = std::move(transaction);
    t.cursor = EnumCursor{};
    t.lastKeyBefore = lastKey;
    t.revoked = std::make_shared<std::atomic<bool>>(false);
    t.doomed = ERROR_SUCCESS;
    t.doomText.clear();
    return ERROR_SUCCESS;
}

LSTATUS EndThreadTransaction(bool commit) {
    StoreProblem().clear();
    ThreadTransaction& t = CurrentThreadTransaction();
    if (!t.open) {
        ReportProblem(
            Problem(ERROR_INVALID_STATE, "no registry transaction is open on this thread"));
        return ERROR_INVALID_STATE;
    }
    LSTATUS status = ERROR_SUCCESS;
    if (t.doomed != ERROR_SUCCESS) {
        if (commit) {
            status =
                Problem(t.doomed, "nothing of the registry transaction was kept: " + t.doomText);
        }
    } else if (commit) {
        const int rc = t.transaction.Commit();
        if (rc != SQLITE_OK) {
            status = SqliteProblem(t.connection.db, rc, t.connection.path);
            t.transaction.Rollback();
            t.revoked->store(true);
        }
    } else {
        t.transaction.Rollback();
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

std::shared_ptr<const std::atomic<bool>> RevokedOnRollback(Store store, KeyId id) {
    const ThreadTransaction& t = CurrentThreadTransaction();
    if (!t.open || t.store != store || id <= t.lastKeyBefore) {
        return nullptr;
    }
    return t.revoked;
}

} // namespace comrt::registry
