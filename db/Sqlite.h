// The engine layer's private toolkit over SQLite's C API: owning handles for connections, the prepared
// statement that owns its result codes, the transaction the engine opens itself, quoting of identifiers, and
// the DbError built from a failed SQLite call with a description written for the person who reads it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/ColumnKind.h"
#include "db/DbError.h"
#include "db/Value.h"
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

// The text of column i of the current row of st; empty for Null.
std::string ColumnText(sqlite3_stmt* st, int i);

// Who turns a failed step into the error: the connection's state, which knows whether SQLite rolled
// the open batch of changes back with it (DatabaseState::Failure). It reads SQLite's message at once.
class FailureSource {
  public:
    virtual DbError Failure(int rc, std::string_view context) = 0;

  protected:
    ~FailureSource() = default;
};

// A prepared statement: it owns the sqlite3_stmt and every result code of it. Step gives true with a
// row and false at the end; any other code becomes a DbError, built (SQLite's message read) before the
// statement is reset, and thrown. Run steps to the end and resets; Reset rewinds (bindings stay).
//
//     dbsql::Statement st = state.Prepare("SELECT name FROM t WHERE id > ?1");
//     st.Bind(1, from);
//     while (st.Step("The table \"t\" could not be read."))
//         names.push_back(st.Text(0));
//     st.Reset();  // no read stays pending
//
// A context that costs something to build is given as a function, called only on failure:
//     st.Step([&] { return "Row " + std::to_string(row) + " could not be read."; });
// The error comes from failures (the connection's state) when given, else from the connection alone.
class Statement {
  public:
    Statement() noexcept = default;
    explicit Statement(sqlite3_stmt* st, FailureSource* failures = nullptr) noexcept
        : st_(st), failures_(failures) {}

    sqlite3_stmt* get() const noexcept { return st_.get(); }
    explicit operator bool() const noexcept { return st_ != nullptr; }
    // Finalizes the statement now: it prepares nothing more and holds nothing of the connection.
    void Finalize() noexcept { st_.reset(); }

    // The context of a failure is a text, or a function that gives it (called only on failure).
    bool Step(std::string_view context = {}) {
        return Step([context] { return context; });
    }
    template <std::invocable Describe>
    bool Step(Describe&& describe) {
        const int rc = sqlite3_step(st_.get());
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail(rc, describe());
        return false;
    }
    // Steps to the end (rows, if any, are passed over) and resets.
    void Run(std::string_view context = {}) {
        Run([context] { return context; });
    }
    template <std::invocable Describe>
    void Run(Describe&& describe) {
        while (Step(describe)) {
        }
        Reset();
    }
    // Steps once and resets: the first column of the first row as an integer, nothing without a row.
    template <class Describe>
    std::optional<std::int64_t> OneInt64(Describe&& describe) {
        std::optional<std::int64_t> first;
        if (Step(std::forward<Describe>(describe)))
            first = Int64(0);
        Reset();
        return first;
    }
    void Reset() noexcept { sqlite3_reset(st_.get()); }
    // Steps once and gives SQLite's result code as it is, for the few callers that judge a failure
    // themselves (the check of the file, the versions read without failing, a refusal with a text of
    // its own). The caller resets.
    int StepCode() noexcept { return sqlite3_step(st_.get()); }

    // Parameters from 1. An integer or Null never fails to bind to a parameter the statement has.
    void Bind(int i, std::int64_t value) noexcept { sqlite3_bind_int64(st_.get(), i, value); }
    void BindNull(int i) noexcept { sqlite3_bind_null(st_.get(), i); }
    void BindText(int i, std::string_view text);  // throws ErrorFrom
    void BindRaw(int i, const Value& raw);        // a raw value as WriteAs gives it; throws ErrorFrom

    // Columns of the current row, from 0.
    int Columns() const noexcept { return sqlite3_column_count(st_.get()); }
    int Type(int i) const noexcept { return sqlite3_column_type(st_.get(), i); }
    std::int64_t Int64(int i) const noexcept { return sqlite3_column_int64(st_.get(), i); }
    std::string Text(int i) const { return ColumnText(st_.get(), i); }  // empty for Null
    Value Raw(int i) const { return RawColumn(st_.get(), i); }          // as stored

  private:
    [[noreturn]] void Fail(int rc, std::string_view context);

    std::unique_ptr<sqlite3_stmt, FinalizeStatement> st_;
    FailureSource* failures_ = nullptr;
};

// A transaction that the engine opens itself for one piece of work that must be stored whole or not at
// all (an index built and checked, a keyset filled), outside the batches of changes:
//
//     dbsql::Transaction work(db, "BEGIN IMMEDIATE");  // throws ErrorFrom
//     ... statements ...
//     work.Commit();  // throws ErrorFrom; without it the destructor rolls the work back
class Transaction {
  public:
    explicit Transaction(sqlite3* db, const char* begin = "BEGIN");
    ~Transaction();  // rolls back unless committed; never throws
    void Commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

  private:
    sqlite3* db_;
    bool committed_ = false;
};

// Resets a statement when the scope ends, on every path: a read must not stay pending past it.
class ResetAtExit {
  public:
    explicit ResetAtExit(Statement& st) noexcept : st_(st) {}
    ~ResetAtExit() { st_.Reset(); }
    ResetAtExit(const ResetAtExit&) = delete;
    ResetAtExit& operator=(const ResetAtExit&) = delete;

  private:
    Statement& st_;
};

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

// Prepares exactly one statement; throws ErrorFrom on failure. The statement is persistent when it is
// meant to be cached; its failed steps are turned into errors by failures when given.
Statement Prepare(sqlite3* db, std::string_view sql, bool persistent = false,
                  FailureSource* failures = nullptr);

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

// The process-wide settings of SQLite, made once, before SQLite first initialises (sqlite3_config is
// refused after that): the db layer calls it where it first calls into SQLite, the program's open (before
// the write-out hint's VFS is looked up) and the check's, whose parts open their connections after it,
// so every connection of the layer is opened with them. None changes what SQLite does or stores, only
// what its work costs:
// - No memory statistics (SQLITE_CONFIG_MEMSTATUS off). With them, every allocation and every free takes
//   a mutex that all connections of the process share, the check's connections in their threads among
//   them, and counts the bytes. The program reads none of the counts (sqlite3_memory_used,
//   sqlite3_status) and sets no heap limit, which would need them.
// - Statement journals kept in memory up to kStatementJournalBytes before they spill into a temporary
//   file (SQLITE_CONFIG_STMTJRNL_SPILL; SQLite's default is 64 KiB). An UPDATE OR ABORT of many rows in
//   a batch keeps the old content of every page it changes until it ends: a repair statement over a
//   thousand rows of a wide table changes more than 64 KiB of pages, so by default each batch created,
//   rewrote statement by statement and deleted a temporary file. A statement that changes more than
//   kStatementJournalBytes still spills, as before.
// A setting refused (SQLite was initialised before, by code outside the layer) leaves SQLite's default,
// which works the same, only slower: the refusal is no error anyone is shown, and nothing reads it.
// Never throws.
inline constexpr int kStatementJournalBytes = 1 << 20;
void ConfigureProcess() noexcept;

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
