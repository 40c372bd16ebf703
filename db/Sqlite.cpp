// Quoting, statement helpers and the mapping of SQLite's result codes to descriptions for people.
#include "db/Sqlite.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include "db/ColumnKind.h"

namespace dbsql {

std::string Quote(std::string_view identifier) {
    std::string out;
    out.reserve(identifier.size() + 2);
    out += '"';
    for (char c : identifier) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

// The description for people of an extended result code, without SQLite's message.
std::string DescribeCode(int rc) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR. Without the mask, extended codes would fall through to the default
    // text.
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "The database file is in use by another program. Close that program and try again.";
        case SQLITE_NOTADB:
            return "The file is not a database, or it is damaged.";
        case SQLITE_CORRUPT:
            return "The database file is damaged.";
        case SQLITE_FULL:
            return "The disk is full: the database file cannot grow.";
        case SQLITE_IOERR:
            return "The database file could not be read or written (a disk or network error).";
        case SQLITE_READONLY:
            return "The database file, or the folder that holds it, cannot be written.";
        case SQLITE_CANTOPEN:
            return "The database file cannot be opened.";
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return "Access to the database file was refused.";
        case SQLITE_NOMEM:
            return "There is not enough memory.";
        case SQLITE_CONSTRAINT:
            return "The value was refused by the table.";
        case SQLITE_TOOBIG:
            return "A value is too large for the database.";
        case SQLITE_SCHEMA:
            return "The structure of the database changed while it was in use.";
        case SQLITE_INTERRUPT:
            return "The operation was interrupted.";
        default:
            return "The database engine reported an error.";
    }
}

}  // namespace

// Each optional part brings its own separator, so an empty one leaves no stray blank or brackets.
// With context "Row 3 could not be read.", SQLITE_FULL and own "disk full" the text is "Row 3
// could not be read. The disk is full: the database file cannot grow. (disk full)". The number in
// the error stays the unmasked rc.
DbError ErrorOf(int rc, std::string_view own, std::string_view context, std::string_view added) {
    std::string description;
    if (!context.empty()) {
        description += context;
        description += ' ';
    }
    description += DescribeCode(rc);
    if (!added.empty()) {
        description += ' ';
        description += added;
    }
    if (!own.empty()) {
        description += " (";
        description += own;
        description += ')';
    }
    return DbError(rc, std::move(description));
}

std::string OwnMessage(sqlite3* db, int rc) {
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

DbError ErrorFrom(sqlite3* db, int rc, std::string_view context) {
    return ErrorOf(rc, OwnMessage(db, rc), context);
}

std::string ColumnText(sqlite3_stmt* st, int i) {
    // The text is fetched before its length, since fetching may convert the value and so change
    // its byte count. Taking the length from SQLite keeps text with a zero byte inside whole.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))) : std::string();
}

// ---- Statement ------------------------------------------------------------------------------------

void Statement::Fail(int rc, std::string_view context) {
    // The message first: the reset, like any later call on the connection, may replace it.
    DbError e =
        failures_ ? failures_->Failure(rc, context) : ErrorFrom(sqlite3_db_handle(st_.get()), rc, context);
    // The reset ends the failed run, so a caller that catches the error holds no pending read and
    // can step the statement again. Its result is dropped because it only repeats the failure in
    // hand.
    sqlite3_reset(st_.get());
    throw e;
}

void Statement::BindText(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so text may be gone before the
    // statement is stepped.
    const int rc = sqlite3_bind_text64(st_.get(), i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        throw ErrorFrom(sqlite3_db_handle(st_.get()), rc);
}

void Statement::BindRaw(int i, const Value& raw) {
    dbsql::BindRaw(sqlite3_db_handle(st_.get()), st_.get(), i, raw);
}

Statement Prepare(sqlite3* db, std::string_view sql, bool persistent, FailureSource* failures) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                      persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
    // Ownership is taken before rc is looked at, so both throws below release whatever was
    // prepared.
    Statement st(raw, failures);
    if (rc != SQLITE_OK)
        throw ErrorFrom(db, rc);
    // SQLite reports success with a null statement for text that holds only blanks or comments.
    if (!st)
        throw DbError(dbErr::BadArgument, "An empty SQL statement was given.");
    return st;
}

void Run(sqlite3* db, std::string_view sql) {
    Prepare(db, sql).Run();
}

// ---- Transaction ----------------------------------------------------------------------------------

Transaction::Transaction(sqlite3* db, const char* begin) : db_(db) {
    // If BEGIN fails, this throws out of the constructor and the destructor does not run, so a
    // transaction the caller already had open is not rolled back.
    Run(db_, begin);
}

Transaction::~Transaction() {
    // Some failures, such as a full disk, can make SQLite roll back by itself; autocommit is then
    // on again and there is nothing left to undo. sqlite3_exec is used since Run throws, which a
    // destructor must not.
    if (!committed_ && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
    Run(db_, "COMMIT");
    // Set only after COMMIT succeeded: a COMMIT refused as busy throws with the transaction still
    // open, and the destructor then rolls it back.
    committed_ = true;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which bytes of 0x80 and above would be where
        // char is signed.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

namespace {

std::atomic<std::int64_t> gBusyLimitMs{60000};

// SQLite's busy handler: count is 0 at the first try of a new wait. Gives 1 to try again, 0 to give up.
int WaitWhileBusy(void* arg, int count) {
    auto& wait = *static_cast<BusyWait*>(arg);
    const auto now = std::chrono::steady_clock::now();
    // Count 0 alone does not start a new wait. If a wait gave up at 60000 ms and SQLite asks again
    // 5 ms later, since stays and the handler gives up at once; after 150 ms the clock starts
    // afresh.
    if (!wait.since || (count == 0 && now - wait.last > BusyWait::kSameWait))
        wait.since = now;
    wait.last = now;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *wait.since);
    if (waited >= (wait.limit.count() ? wait.limit : BusyLimit())) {
        // TellOver and not End: since must survive giving up, or the next try would wait a whole
        // limit again.
        wait.TellOver();
        return 0;
    }
    // The first report comes at 250 ms, later ones at least 250 ms after the last. While telling
    // is false, told may stem from an earlier wait and is not consulted.
    if (wait.observer && waited >= BusyWait::kTell && (!wait.telling || now - wait.told >= BusyWait::kTell)) {
        wait.telling = true;
        wait.told = now;
        wait.observer->Waiting(waited);
    }
    std::this_thread::sleep_for(BusyWait::kRetry);
    return 1;
}

}  // namespace

std::chrono::milliseconds BusyLimit() noexcept {
    return std::chrono::milliseconds(gBusyLimitMs.load());
}

void SetBusyLimit(std::chrono::milliseconds limit) noexcept {
    // With 0, a connection without a limit of its own gives up at its first try.
    gBusyLimitMs = limit.count();
}

void ConfigureProcess() noexcept {
    static std::once_flag once;
    // Threads that arrive during the first call block until both settings are made, so none goes
    // on to start SQLite between them.
    std::call_once(once, [] {
        // Each is refused (SQLITE_MISUSE) only once SQLite has started; it then keeps its default.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalBytes);
    });
}

int GuardConnection(sqlite3* db, BusyWait& wait) {
    sqlite3_extended_result_codes(db, 1);
    int ignored = 0;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
    // With this on, a quoted name that matches no column would be read as a string: a misspelt
    // Quote("nmae") would yield text instead of an error.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, &ignored);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, &ignored);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_busy_handler(db, &WaitWhileBusy, &wait);
    sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
    // This one reads the schema, so it may wait for another program, or find that the file is no
    // database: its result is the caller's to judge.
    return sqlite3_exec(db, "PRAGMA synchronous = EXTRA", nullptr, nullptr, nullptr);
}

QuickCheckResult QuickCheck(sqlite3* db) {
    QuickCheckResult r;
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA main.quick_check", -1, &raw, nullptr);
    Statement st(raw);
    if (rc == SQLITE_OK) {
        // The codes are judged here: a damaged file is a finding, not a failure of the check.
        rc = st.StepCode();
        if (rc == SQLITE_ROW) {
            r.finding = st.Text(0);
            // Sound needs "ok" and then a clean end. The second step's code replaces rc, so an
            // error after "ok" is judged below; any other first row leaves rc at SQLITE_ROW and is
            // itself the finding.
            if (r.finding == "ok" && (rc = st.StepCode()) == SQLITE_DONE) {
                r.outcome = QuickCheckResult::Outcome::Sound;
                return r;
            }
        }
    }
    r.rc = rc;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        r.finding = OwnMessage(db, rc);
        // SQLITE_CORRUPT_INDEX, 779, masks to 11 and counts as damage, while a busy file returns
        // here with the outcome still at its initial Failed.
        if ((rc & 0xff) != SQLITE_CORRUPT && (rc & 0xff) != SQLITE_NOTADB)
            return r;  // Failed
    }
    r.outcome = QuickCheckResult::Outcome::Damaged;
    // The check names the database first ("*** in database main ***"); only the finding matters.
    const std::string prefix = "*** in database main ***\n";
    // The prefix ends in a line break, so it must go before the breaks become blanks, or it would
    // no longer match.
    if (r.finding.rfind(prefix, 0) == 0)
        r.finding.erase(0, prefix.size());
    std::replace(r.finding.begin(), r.finding.end(), '\n', ' ');
    return r;
}

}  // namespace dbsql
