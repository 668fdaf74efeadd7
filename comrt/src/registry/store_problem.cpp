/*
 * Maps SQLite result codes to Win32 statuses and keeps the matching text in a string of the
 * calling thread. Problem overwrites that string and passes the status through, and ReportProblem
 * uses it up, falling back to a general text when it is empty.
 */
#include "registry/store_problem.h"

#include <comrt/cpp/error.h>
#include <comrt/cpp/utf.h>

#include <sqlite3.h>

#include <utility>

namespace comrt::registry {

namespace {

thread_local std::string storeProblem;

} // namespace

std::string& StoreProblem() {
    return storeProblem;
}

LSTATUS Problem(LSTATUS status, std::string text) {
    storeProblem = std::move(text);
    return status;
}

void ReportProblem(LSTATUS status) {
    if (storeProblem.empty()) {
        storeProblem = "registry store failure";
    }
    RaiseError(HRESULT_FROM_WIN32(status), u"comrt.registry", Utf8ToUtf16(storeProblem));
    storeProblem.clear();
}

LSTATUS StatusOfSqlite(int rc) {
    // Extended codes hold their primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
    // & 0xff is 5, SQLITE_BUSY.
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

std::string SqliteText(sqlite3* db, int rc) {
    std::string text = sqlite3_errstr(rc);
    // The connection's message is added only when it says more than the general text for the code.
    if (db != nullptr && text != sqlite3_errmsg(db)) {
        text += std::string(" (") + sqlite3_errmsg(db) + ")";
    }
    return text;
}

LSTATUS SqliteProblem(sqlite3* db, int rc, const std::string& path) {
    return Problem(StatusOfSqlite(rc), "registry file " + path + ": " + SqliteText(db, rc));
}

} // namespace comrt::registry
