// The state that a Database shares with its recordsets, table definitions and index collections: the
// connection, the open batch of changes and its clock, and what the layer reads of the schema.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/ColumnKind.h"
#include "db/DbError.h"
#include "db/IntactCheck.h"
#include "db/Sqlite.h"
#include "db/Turns.h"

// Something that holds prepared statements on the connection and must let them go when the database
// closes (the open recordsets).
class StatementHolder {
  public:
    virtual void ReleaseStatements() noexcept = 0;

  protected:
    ~StatementHolder() = default;
};

struct ColumnInfo {
    std::string name;
    std::string declared;  // the declared type as written
    dbsql::ColumnKind kind;
    int pk;  // position in the declared PRIMARY KEY (1-based), 0 when not part of it
};

struct TableInfo {
    std::string name;  // as the schema spells it
    enum class Type { Table, View, Virtual } type;
};

struct DatabaseState final : dbsql::FailureSource {
    // How long a batch of changes may stay open before the next write or MoveNext commits it.
    static constexpr std::chrono::milliseconds kBatchTime{250};
    // Another program's turn: once the batches that the clock commits have held the lock for kTurnAfter
    // since the last turn, the lock stays free for kTurnTime before the next batch may begin. SQLite's
    // busy handler in the other program tries the lock again at most 100 ms apart, so it gets in within
    // about a second of work however long each batch takes; without the pause the next batch begins at
    // once and the other program never does. The turn is left out when no other program can be waiting
    // (see OtherOpeners): nobody else holds the file open, and nobody could unseen.
    static constexpr std::chrono::milliseconds kTurnAfter{900};
    static constexpr std::chrono::milliseconds kTurnTime{110};
    // The page cache of the file, and the smaller one while a statement sorts a whole table (SQLite's
    // sorter takes as much memory again as the cache): both in KiB.
    static constexpr int kCacheKiB = 24576;
    static constexpr int kSortingCacheKiB = 8192;

    // Opens the file at path (read and write, no URI, no mutexes); the result code of the open. The
    // connection is kept even when the open fails, so that its error can be read.
    int Open(std::string path);
    // The open connection; NotOpen once the database is closed.
    sqlite3* Db() const;
    // The connection, or null once the database is closed (never throws).
    sqlite3* Handle() const noexcept { return conn.get(); }
    const std::string& Path() const noexcept { return path; }
    // Sets the page cache of the file (PRAGMA main.cache_size, a setting of this connection only).
    void SetCacheKiB(int kib) noexcept;

    // Bumped by every change made through this connection, so a recordset can tell that rows it holds
    // in its buffer may have changed under it.
    std::uint64_t Generation() const noexcept { return generation; }
    void Changed() noexcept { ++generation; }
    // How many times a batch found that another program had committed since this connection's last one.
    std::uint64_t OtherCommits() const noexcept { return otherCommits; }
    // How many times a batch found that another program had changed the schema of the file since this
    // connection last looked (its VACUUM, which renumbers the rows of tables without an INTEGER PRIMARY
    // KEY, or any other change of the schema, which may rebuild a table): rowids read before may name
    // other rows now. Counted where otherCommits is.
    std::uint64_t SchemaChanges() const noexcept { return schemaChanges; }
    // Takes the file's schema version (PRAGMA schema_version) as this connection's own, after a change of
    // the schema made through it. Never throws.
    void SeeOwnSchemaChange() noexcept;
    // Whether a batch of changes is open on this connection.
    bool BatchOpen() const noexcept { return batchOpen; }
    // A new number for the keyset table of a dynaset in the temporary database.
    std::uint64_t NextKeyset() noexcept { return ++keysets; }

    // Opens a batch (BEGIN IMMEDIATE) when none is open: from then until the batch commits no other
    // program can change the file. Call before every write, and before reading rows that a write may be
    // decided on. When the new batch finds that another program committed since this connection's last
    // batch, otherCommits and generation are bumped. Throws DbError (SQLITE_CORRUPT) without writing when
    // the file is damaged (see RequireIntact), or the busy error when another program keeps the lock.
    void BeginWrite();
    // Reads the file's data version (PRAGMA data_version) into dataVersion; true when it changed.
    bool SeeDataVersion();
    // Starts the check of the whole file (PRAGMA quick_check) in a worker thread on a connection of its
    // own; the first batch waits for its result.
    void StartIntactCheck();
    // Before the first write of this open: takes the result of the check begun at the open (or, when
    // that could not read the file, runs PRAGMA quick_check here) and throws DbError (SQLITE_CORRUPT),
    // having changed nothing, unless the file is sound. Writing into a damaged file would spread the
    // damage. Call outside a batch.
    void RequireIntact();
    // Commits the batch when its time has run out. Call after every write and at every MoveNext.
    void CheckClock();
    // Commits the open batch, if any. On failure the batch is rolled back and the error says that the
    // changes of the last moments were not stored.
    void Commit();
    // Rolls the open batch back, never throws (for closing after a failure).
    void RollbackQuietly() noexcept;

    // The error of a failed SQLite call on this connection. When SQLite rolled the open batch back
    // with it, the batch is marked closed and the description says what was lost.
    DbError Failure(int rc, std::string_view context = {}) override;
    // A statement on this connection whose failed steps are turned into errors by Failure. Throws
    // DbError (NotOpen when the database is closed; SQLite's error when the text does not prepare).
    dbsql::Statement Prepare(std::string_view sql, bool persistent = false) {
        return dbsql::Prepare(Db(), sql, persistent, this);
    }

    // The catalogue look-ups.
    // The schema object of that name (any case) in the main database, if it is a table or view.
    std::optional<TableInfo> FindTable(std::string_view name);
    // The table of that name, which must be an ordinary table: ItemNotFound or NotATable otherwise.
    TableInfo RequireTable(std::string_view name);
    std::vector<ColumnInfo> Columns(const std::string& table);
    // The columns of the index of that name (any case) on the table; nothing when the table has no
    // such index. unique tells whether it is a unique index.
    std::optional<std::vector<std::string>> IndexColumns(const std::string& table, const std::string& index,
                                                         bool* unique = nullptr);
    // The column that is the table's rowid under a name of its own (declared INTEGER PRIMARY KEY, which
    // SQLite keeps as the row number itself, with no index of its own); nothing when it has none.
    std::optional<std::string> RowidAlias(const std::string& table);
    // The generated columns of the table (GENERATED ALWAYS AS ..., stored or virtual), which the table
    // computes and no statement can write; Columns leaves them out.
    std::vector<std::string> GeneratedColumns(const std::string& table);
    // Whether the rows of the table can be reached by that name of the rowid (a WITHOUT ROWID table has
    // no rowid: the SELECT of it does not prepare).
    bool HasRowid(const std::string& table, const std::string& rowid);
    // The key columns of the table's "PrimaryKey": its declared PRIMARY KEY, or else the unique index
    // "<table>_PrimaryKey". Empty when it has neither.
    std::vector<std::string> PrimaryKeyColumns(const std::string& table);
    // Whether a trigger is defined on the table (of any event).
    bool HasTriggers(const std::string& table);
    // Whether the table declares a foreign key (REFERENCES), whatever its fields.
    bool HasForeignKeys(const std::string& table);
    // Whether a UNIQUE index of the table (a declared key or UNIQUE clause among them) may hold a field
    // that written tells true for: one of its fields does, or it has an expression (whose fields are not
    // named) or a WHERE clause (partial), which may read such a field.
    bool UniqueIndexMayHold(const std::string& table, const std::function<bool(const std::string&)>& written);

    void Register(StatementHolder* holder);
    void Unregister(StatementHolder* holder) noexcept;
    // Lets every holder release its statements, then closes the connection. Never throws.
    void CloseConnection() noexcept;

    // The wait for a lock that another program holds (see dbsql::BusyWait): the observer that hears of
    // it (nullptr: none), and the end of a wait, told after every statement that may have waited.
    void SetWaitObserver(WaitObserver* observer) noexcept { busyWait.observer = observer; }
    void WaitEnded() noexcept {
        if (busyWait.since)
            busyWait.End();
    }
    dbsql::BusyWait& Busy() noexcept { return busyWait; }

  private:
    // Marks the file as found sound (intact) and stops the check of cell sizes as pages are read.
    void Sound() noexcept;

    // The busy wait of the connection (which it must outlive), the connection and the file it is open on.
    dbsql::BusyWait busyWait;
    dbsql::Connection conn;
    std::string path;

    // The batch of changes and its clock: whether one is open, when it began, and the first batch since
    // the other program's last turn.
    bool batchOpen = false;
    std::chrono::steady_clock::time_point batchStart;
    std::optional<std::chrono::steady_clock::time_point> heldSinceTurn;
    // Who else may hold the file open, looked at when a turn is due (noted at the open).
    std::optional<OtherOpeners> others;
    std::uint64_t generation = 0;

    // What is known of the file. intact is set once PRAGMA quick_check found the file sound; it runs
    // before the first batch of each open. The check starts at the open, in a worker thread on a
    // connection of its own (intactCheck), and the first batch waits for its result. dataVersion is the
    // file's data version (PRAGMA data_version) as this connection last saw it, and otherCommits how many
    // times a batch found it changed. It changes only when another connection commits, so a change seen when
    // a batch begins means that another program stored changes while the lock was free: every row read before
    // is stale. Each such change also bumps generation, so recordsets read their rows again.
    bool intact = false;
    std::unique_ptr<IntactCheck> intactCheck;
    std::int64_t dataVersion = 0;
    std::uint64_t otherCommits = 0;
    std::int64_t schemaVersion = 0;
    std::uint64_t schemaChanges = 0;
    // Numbers the keyset tables of dynasets in the temporary database.
    std::uint64_t keysets = 0;

    // The statements: this connection's own cached ones, and the holders of the others (the open
    // recordsets), which must let them go when the database closes.
    dbsql::Statement beginStmt, commitStmt, dataVersionStmt, schemaVersionStmt;
    // The file's schema version as read now; nothing when it cannot be read.
    std::optional<std::int64_t> ReadSchemaVersion() noexcept;
    std::vector<StatementHolder*> holders;
};

// Tells the connection, when the scope ends on any path, that the statements run in it have ended
// their waits for a lock (DatabaseState::WaitEnded).
class WaitEnd {
  public:
    explicit WaitEnd(DatabaseState& state) noexcept : state_(state) {}
    ~WaitEnd() { state_.WaitEnded(); }
    WaitEnd(const WaitEnd&) = delete;
    WaitEnd& operator=(const WaitEnd&) = delete;

  private:
    DatabaseState& state_;
};

// The smaller page cache (kib) for as long as it lives, while a statement sorts a whole table.
class SortingCache {
  public:
    explicit SortingCache(DatabaseState& state, int kib = DatabaseState::kSortingCacheKiB) : state_(state) {
        state_.SetCacheKiB(kib);
    }
    ~SortingCache() { state_.SetCacheKiB(DatabaseState::kCacheKiB); }
    SortingCache(const SortingCache&) = delete;
    SortingCache& operator=(const SortingCache&) = delete;

  private:
    DatabaseState& state_;
};

// The sentence added to an error when SQLite rolled back the open batch, which had been open for held:
// "The changes of the last 0.3 seconds of work (since the last commit) were not stored." (tenths of a
// second, rounded up).
std::string BatchLost(std::chrono::steady_clock::duration held);
