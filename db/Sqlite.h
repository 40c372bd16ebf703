// The engine layer's private toolkit over SQLite's C API: owning handles for connections and prepared
// statements, quoting of identifiers, and the DbError built from a failed SQLite call with a description
// written for the person who reads it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/DbError.h"
#include "db/WaitObserver.h"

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

// The error for a failed SQLite call, the one way the layer builds it: number = the extended result code
// rc; description = context (may be empty) in front, e.g. "The table \"PmtTrx\" could not be read.",
// then a sentence for people according to the kind of failure, then added (may be empty, e.g. what a
// rolled-back batch lost), then SQLite's own message in parentheses.
DbError ErrorOf(int rc, std::string_view own, std::string_view context = {}, std::string_view added = {});

// SQLite's own message for the failed call: sqlite3_errmsg(db), or the text of rc without a connection.
// Call it straight after the failing call, before another call on the connection replaces it.
std::string OwnMessage(sqlite3* db, int rc);

// ErrorOf with SQLite's own message read at once from db, so call it straight after the failing call.
DbError ErrorFrom(sqlite3* db, int rc, std::string_view context = {});

// The text of column i of the current row of st; empty for Null.
std::string ColumnText(sqlite3_stmt* st, int i);

// Prepares exactly one statement; throws ErrorFrom on failure. The statement is persistent when it is
// meant to be cached.
Statement Prepare(sqlite3* db, std::string_view sql, bool persistent = false);

// Runs a statement that returns no rows needed (steps to the end). Throws ErrorFrom.
void Run(sqlite3* db, std::string_view sql);

// How long the program waits for a file that another program holds before it gives up with the busy
// error: a minute (SetBusyLimit changes it for the whole process, for tests that wait it out).
std::chrono::milliseconds BusyLimit() noexcept;
void SetBusyLimit(std::chrono::milliseconds limit) noexcept;

// The wait of one connection for a lock that another program holds: SQLite's busy handler on it
// (WaitWhileBusy) tries the lock again every 2 ms, so that a writer that leaves the file free for only
// some milliseconds between its transactions cannot starve it, and gives up after limit. While a wait
// lasts, the observer (when set) hears about it about four times a second from a quarter of a second
// on, on the thread that runs the statement; End tells it that the wait is over. The handler runs
// inside SQLite: the observer must not use the connection.
struct BusyWait {
    static constexpr std::chrono::milliseconds kRetry{2};
    static constexpr std::chrono::milliseconds kTell{250};
    WaitObserver* observer = nullptr;
    std::chrono::milliseconds limit{0};  // 0: BusyLimit() as it is when the wait goes on
    // A try that follows the last one of a wait within this time goes on with that wait (SQLite tries
    // some locks again by itself after a wait gave up): a statement waits one limit, not one per try.
    static constexpr std::chrono::milliseconds kSameWait{100};
    std::optional<std::chrono::steady_clock::time_point> since;  // the wait in progress began
    std::chrono::steady_clock::time_point last;                  // its last try
    std::chrono::steady_clock::time_point told;                  // the observer last heard of it
    bool telling = false;                                        // the observer heard of this wait
    // The observer hears once that the wait is over (the lock was got, or given up). Never throws.
    void TellOver() noexcept {
        if (telling && observer)
            observer->WaitOver();
        telling = false;
    }
    // The wait is over: the statement that waited has ended. Never throws.
    void End() noexcept {
        since.reset();
        TellOver();
    }
};

// The guards of every connection of the program to the file: extended result codes; a damaged or
// hostile schema can do nothing but describe tables (defensive mode, no trusted schema, no extensions,
// no double-quoted strings, no ATTACH); the busy wait (which must outlive the connection); cell sizes
// checked as pages are read, so that a damaged page is an error, not a wild read; every commit durable
// once it has returned, a power cut included (synchronous EXTRA: the folder is synced after the
// rollback journal is deleted, so the journal cannot come back and undo the commit). Settings of the
// connection only: nothing of them is stored in the file. Gives the result code of setting synchronous,
// which reads the schema (it waits as any read does): a connection that writes must not go on unless
// it is SQLITE_OK, since a failed setting would leave its commits without the folder's sync.
[[nodiscard]] int GuardConnection(sqlite3* db, BusyWait& wait);

// PRAGMA quick_check of the whole file on db. Sound: it said "ok"; Damaged: finding is what it found
// (one line, without the name of the database), or SQLite's message when reading the file showed the
// damage (SQLITE_CORRUPT, SQLITE_NOTADB); Failed: the check could not run, rc and finding (SQLite's own
// message, read at once) say why.
struct QuickCheckResult {
    enum class Outcome { Sound, Damaged, Failed } outcome = Outcome::Failed;
    int rc = 0;
    std::string finding;
};
QuickCheckResult QuickCheck(sqlite3* db);

// ASCII case-insensitive comparison, as SQLite compares identifiers.
bool SameName(std::string_view a, std::string_view b);
std::string Lower(std::string_view s);

}  // namespace dbsql
