// How a failure of the registry store is described: the calling thread keeps the text of its
// last one until the call that failed raises it as the thread's error info.
#pragma once

#include <comrt/ole.h>

#include <string>

struct sqlite3;

namespace comrt::registry {

// The calling thread's description of the failure at hand; empty when there is none.
std::string& StoreProblem();

// Sets the description and returns status, for `return Problem(...)`.
LSTATUS Problem(LSTATUS status, std::string text);

// Raises the description as the thread's error info with status, and clears it.
void ReportProblem(LSTATUS status);

LSTATUS StatusOfSqlite(int rc);

// SQLite's text for the code, with the connection's more specific message when it has one.
std::string SqliteText(sqlite3* db, int rc);

// The failure of a call on the file at path.
LSTATUS SqliteProblem(sqlite3* db, int rc, const std::string& path);

} // namespace comrt::registry
