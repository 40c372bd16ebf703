// Plain SQLite for the test programs, the benchmark and corvane-sample: owning handles of a connection
// and of a statement, and the few calls they make straight to the SQLite library, as the sqlite3 shell
// does, never through the engine layer (which has its own in db/Sqlite.h). Nothing here uses Qt or the
// engine, so that corvane-sample stays independent of both. Every failure throws std::runtime_error
// whose text ends in SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace plainsql {

struct CloseConnection {
    // sqlite3_close_v2 never fails for a valid handle; statements still alive keep it until they go.
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Throws std::runtime_error(what + ": " + sqlite3_errmsg(db)); call it straight after the failing call.
[[noreturn]] void Throw(sqlite3* db, const std::string& what);

// Opens the file with sqlite3_open_v2's flags (SQLITE_OPEN_READWRITE: an existing file, read and
// written) through the named VFS (nullptr: the default one), waiting up to busyMs for a lock that
// another connection holds. Throws "cannot open PATH: <message>".
Connection Open(const std::string& path, int flags = SQLITE_OPEN_READWRITE, int busyMs = 0,
                const char* vfs = nullptr);

// Prepares exactly the first statement of sql. Throws "<sql>: <message>".
Statement Prepare(sqlite3* db, std::string_view sql);

// Runs sql (several statements allowed) to its end. Throws "<sql>: <message>".
void Exec(sqlite3* db, const std::string& sql);

// The text of a result column, empty for Null.
std::string ColumnText(sqlite3_stmt* st, int column);

// An identifier in double quotes, inner quotes doubled: Quote("a\"b") == "\"a\"\"b\"".
std::string Quote(std::string_view identifier);

}  // namespace plainsql
