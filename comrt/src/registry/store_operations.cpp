// The operations inside one transaction, as SQL over the keys and values tables.
#include "registry/statement.h"
#include "registry/store.h"
#include "registry/store_problem.h"

#include <glib.h>
#include <sqlite3.h>

namespace comrt::registry {

namespace {

// Case folding gives the form in which names are compared and sorted, so "Software" and "SOFTWARE"
// both become "software" and meet in one row. GLib allocates the result, which has to go back
// through g_free once copied.
std::string Fold(const std::string& name) {
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string out(folded);
    g_free(folded);
    return out;
}

// Collects the ids of every descendant of ?1 but not ?1 itself: with key 1 holding 2 and 2 holding
// 3, it yields 2 and 3. UNION ALL drops no repeats, so the recursion ends only because the parent
// links form a tree; a cycle would keep it running.
constexpr const char* kBelow =
    "WITH RECURSIVE below(id) AS (SELECT id FROM keys WHERE parent = ?1"
    " UNION ALL SELECT k.id FROM keys k JOIN below b ON k.parent = b.id)";

} // namespace

// The connection keeps its message only until a later SQLite call, so callers come here straight
// after the step that failed.
LSTATUS Transaction::Fail(int rc) {
    return Problem(StatusOfSqlite(rc), SqliteText(db_, rc));
}

// A missing child is not an error: the status is ERROR_SUCCESS and child is 0, so callers have to
// test both.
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

// Does not look for an existing child of that name first, which is what FindChild is for. On
// failure child keeps its old value.
LSTATUS Transaction::CreateChild(KeyId parent, const std::string& name, KeyId& child) {
    Statement s(db_, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
    s.Bind(1, parent);
    s.Bind(2, name);
    s.Bind(3, Fold(name));
    const int rc = s.Step();
    if (rc != SQLITE_DONE) {
        return Fail(rc);
    }
    // The connection remembers just its latest insert, so the id is read before anything else can
    // insert.
    child = sqlite3_last_insert_rowid(db_);
    return ERROR_SUCCESS;
}

// One step answers the question: a row means yes, SQLITE_DONE means no. On an error any is false
// as well, so it counts only together with ERROR_SUCCESS.
LSTATUS Transaction::AnyRow(const char* query, KeyId key, bool& any) {
    Statement s(db_, query);
    s.Bind(1, key);
    const int rc = s.Step();
    any = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LSTATUS Transaction::KeyExists(KeyId key, bool& exists) {
    return AnyRow("SELECT 1 FROM keys WHERE id = ?1", key, exists);
}

LSTATUS Transaction::HasChildren(KeyId key, bool& any) {
    return AnyRow("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1", key, any);
}

// The second parameter is a row offset in the first query and a folded name in the second. Both
// select fold last because Enumerate takes its cursor from the last column, though the lambda here
// ignores it.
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

// Reads the whole list before returning, so a caller can delete or add keys while walking it.
// After a failure the vector may hold the rows read so far.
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

// Empties the key of values and descendants but keeps its own row. Values go first: the
// descendants are found through the keys rows, and deleting those first would leave the values of
// subkeys with no way to be found.
LSTATUS Transaction::ClearKey(KeyId key) {
    const std::string vals =
        std::string(kBelow) + " DELETE FROM vals WHERE key = ?1 OR key IN (SELECT id FROM below)";
    const std::string keys =
        std::string(kBelow) + " DELETE FROM keys WHERE id IN (SELECT id FROM below)";
    for (const std::string& sql : {vals, keys}) {
        Statement s(db_, sql.c_str());
        s.Bind(1, key);
        const int rc = s.Step();
        // If the second delete fails, the first has already happened and stays until the
        // transaction is rolled back.
        if (rc != SQLITE_DONE) {
            return Fail(rc);
        }
    }
    return ERROR_SUCCESS;
}

// The key's own row goes last, after ClearKey. An id with no row deletes nothing and still
// succeeds.
LSTATUS Transaction::DeleteTree(KeyId key) {
    if (LSTATUS st = ClearKey(key)) {
        return st;
    }
    Statement s(db_, "DELETE FROM keys WHERE id = ?1");
    s.Bind(1, key);
    const int rc = s.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

// Names that differ only in case share a row, and the newest spelling wins: writing "PATH" over
// "Path" leaves one value, named "PATH".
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

// When the value does not exist, the status is still ERROR_SUCCESS, found is false and value is
// left as it was.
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
    // The delete ends in SQLITE_DONE whether or not a row matched, so the change count is what
    // tells the two apart.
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

// Fetches the row at index in folded-name order. OFFSET makes SQLite step over all earlier rows,
// so a walk by rising index would slow down as it goes; remembering the last folded name lets
// index 1 after 0, or 6 after 5, start right behind it. A jump from 1 to 5 uses OFFSET 5.
LSTATUS Transaction::Enumerate(bool keys, KeyId parent, DWORD index, const char* fromStart,
                               const char* fromCursor,
                               const std::function<void(const Statement&)>& take, bool& found) {
    int64_t dataVersion = -1;
    {
        // This number changes when another connection commits to the database, which may have
        // shifted the positions the cursor relies on.
        Statement v(db_, "PRAGMA data_version");
        const int rc = v.Step();
        if (rc != SQLITE_ROW) {
            return Fail(rc);
        }
        dataVersion = v.Int(0);
    }
    const EnumCursor& c = cursor_;
    // The cursor serves just the next index of the same kind of list under the same key; anything
    // else counts from the start.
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
    // Running past the end, or failing, leaves the cursor at the last row found.
    if (!found) {
        return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
    }
    take(s);
    // The folded name is the last column of both queries.
    cursor_ = EnumCursor{true, keys, parent, index, s.Text(s.Columns() - 1), dataVersion};
    return ERROR_SUCCESS;
}

} // namespace comrt::registry
