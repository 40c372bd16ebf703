// The engine layer's private toolkit over SQLite's C API: owning handles for connections and prepared
// statements, quoting of identifiers, and the DbError built from a failed SQLite call with a description
// written for the person who reads it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/DbError.h"

namespace dbsql {

struct CloseConnection {
    // sqlite3_close_v2 never fails for a valid handle; statements still alive keep it until they go.
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// An identifier in double quotes, inner quotes doubled: Quote("a\"b") == "\"a\"\"b\"".
std::string Quote(std::string_view identifier);

// The error for a failed SQLite call: number = the extended result code rc, description = a sentence
// for people according to the kind of failure, then SQLite's own message in parentheses. Reads
// sqlite3_errmsg(db) at once, so call it straight after the failing call. context (may be empty) is
// put in front, e.g. "The table \"PmtTrx\" could not be read."
DbError ErrorFrom(sqlite3* db, int rc, std::string_view context = {});

// The description for people of an extended result code, without SQLite's message.
std::string DescribeCode(int rc);

// The text of column i of the current row of st; empty for Null.
std::string ColumnText(sqlite3_stmt* st, int i);

// Prepares exactly one statement; throws ErrorFrom on failure. The statement is persistent when it is
// meant to be cached.
Statement Prepare(sqlite3* db, std::string_view sql, bool persistent = false);

// Runs a statement that returns no rows needed (steps to the end). Throws ErrorFrom.
void Run(sqlite3* db, std::string_view sql);

// ASCII case-insensitive comparison, as SQLite compares identifiers.
bool SameName(std::string_view a, std::string_view b);
std::string Lower(std::string_view s);

}  // namespace dbsql
