// The connection of a Database, which its recordsets, table definitions and index collections share:
// opening the file, the batches of changes and their clock, the check of the file before the first
// write, the errors of failed calls, and the look-ups in the schema of the main database.
#include "db/DatabaseState.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "db/TimeByCause.h"
#include "db/WriteOutHint.h"

// ---- DatabaseState --------------------------------------------------------------------------------

std::string BatchLost(std::chrono::steady_clock::duration held) {
    // A batch is committed once its time is up, but the statement then running may take longer (a slow
    // disk, triggers): what was lost is the work of the whole time the batch was open.
    const auto tenths = std::max<std::int64_t>(
        1, (std::chrono::duration_cast<std::chrono::milliseconds>(held).count() + 99) / 100);
    return "The changes of the last " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
           " seconds of work (since the last commit) were not stored.";
}

int DatabaseState::Open(std::string file) {
    path = std::move(file);
    others.emplace(path);
    dbsql::ConfigureProcess();  // before the VFS is looked up, which initialises SQLite
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                   writeouthint::VfsName());
    conn.reset(raw);
    return rc;
}

void DatabaseState::StartIntactCheck() {
    intactCheck = std::make_unique<IntactCheck>(path);
}

sqlite3* DatabaseState::Db() const {
    if (!conn)
        throw DbError(dbErr::NotOpen, "The database is closed.");
    return conn.get();
}

DbError DatabaseState::Failure(int rc, std::string_view context) {
    sqlite3* db = conn.get();
    // Read SQLite's message before any other call on the connection can replace it.
    const std::string own = dbsql::OwnMessage(db, rc);
    WaitEnded();
    const bool lost = batchOpen && db && sqlite3_get_autocommit(db);
    if (lost)
        batchOpen = false;
    return dbsql::ErrorOf(rc, own, context,
                          lost ? BatchLost(std::chrono::steady_clock::now() - batchStart) : "");
}

void DatabaseState::BeginWrite() {
    if (batchOpen && !sqlite3_get_autocommit(Db()))
        return;
    if (!intact)
        RequireIntact();
    if (!beginStmt)
        beginStmt = Prepare("BEGIN IMMEDIATE", true);
    batchOpen = false;
    beginStmt.Run();
    WaitEnded();
    batchOpen = true;
    batchStart = std::chrono::steady_clock::now();
    // The lock was free since this connection's last batch: rows read before may have changed since.
    if (SeeDataVersion()) {
        ++otherCommits;
        ++generation;
        // Unreadable, the version is taken as changed: walking again is safe.
        const std::optional<std::int64_t> version = ReadSchemaVersion();
        if (!version || *version != schemaVersion) {
            ++schemaChanges;
            schemaVersion = version.value_or(schemaVersion);
        }
    }
}

std::optional<std::int64_t> DatabaseState::ReadSchemaVersion() noexcept {
    if (!conn)
        return std::nullopt;
    if (!schemaVersionStmt) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(conn.get(), "PRAGMA main.schema_version", -1, SQLITE_PREPARE_PERSISTENT, &raw,
                               nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return std::nullopt;
        }
        schemaVersionStmt = dbsql::Statement(raw, this);
    }
    // Never throws: a version that cannot be read is nothing, and the caller takes it as changed.
    dbsql::Statement& st = schemaVersionStmt;
    std::optional<std::int64_t> version;
    if (st.StepCode() == SQLITE_ROW)
        version = st.Int64(0);
    st.Reset();
    WaitEnded();
    return version;
}

void DatabaseState::SeeOwnSchemaChange() noexcept {
    if (const std::optional<std::int64_t> version = ReadSchemaVersion())
        schemaVersion = *version;
}

bool DatabaseState::SeeDataVersion() {
    if (!dataVersionStmt)
        dataVersionStmt = Prepare("PRAGMA main.data_version", true);
    dbsql::Statement& st = dataVersionStmt;
    const int rc = st.StepCode();
    WaitEnded();
    // Should the version ever be unreadable, the rows are taken as changed: reading them again is safe.
    const std::int64_t version = rc == SQLITE_ROW ? st.Int64(0) : dataVersion - 1;
    st.Reset();
    const bool changed = version != dataVersion;
    dataVersion = version;
    return changed;
}

namespace {
DbError Damaged(const std::string& finding) {
    return DbError(SQLITE_CORRUPT, "The database file is damaged (" + finding +
                                       "). Nothing was changed: restore the file from a backup, or have it "
                                       "repaired, before this program changes it.");
}
}  // namespace

void DatabaseState::Sound() noexcept {
    intact = true;
    // The whole file was found sound, cell sizes and all: the second look at each cell as its page is
    // read, which guards the reads before the check, is no longer needed (it costs about a tenth).
    if (conn)
        sqlite3_exec(conn.get(), "PRAGMA cell_size_check = OFF", nullptr, nullptr, nullptr);
}

void DatabaseState::RequireIntact() {
    if (intact)
        return;
    const CauseClock clock(Cause::CheckWait);
    sqlite3* db = Db();
    if (intactCheck) {
        const IntactCheck::Result r = intactCheck->Wait();
        intactCheck.reset();
        if (r.outcome == IntactCheck::Outcome::Sound) {
            Sound();
            return;
        }
        if (r.outcome == IntactCheck::Outcome::Damaged)
            throw Damaged(r.finding);
        // The worker could not read the file: the check runs here, where its errors say why.
    }
    const dbsql::QuickCheckResult r = dbsql::QuickCheck(db);
    if (r.outcome == dbsql::QuickCheckResult::Outcome::Sound) {
        Sound();
        return;
    }
    if (r.outcome == dbsql::QuickCheckResult::Outcome::Failed)
        throw dbsql::ErrorOf(r.rc, r.finding, "The database file could not be checked before it is changed.");
    throw Damaged(r.finding);
}

void DatabaseState::SetCacheKiB(int kib) noexcept {
    if (!conn)
        return;
    const std::string sql = "PRAGMA main.cache_size = -" + std::to_string(kib);
    sqlite3_exec(conn.get(), sql.c_str(), nullptr, nullptr, nullptr);
}

void DatabaseState::CheckClock() {
    if (batchOpen && std::chrono::steady_clock::now() - batchStart >= kBatchTime) {
        if (!heldSinceTurn)
            heldSinceTurn = batchStart;
        Commit();
        if (std::chrono::steady_clock::now() - *heldSinceTurn >= kTurnAfter) {
            const CauseClock clock(Cause::Turn);
            if (!others || others->MayWait())
                std::this_thread::sleep_for(kTurnTime);
            heldSinceTurn.reset();
        }
    }
}

void DatabaseState::Commit() {
    if (!batchOpen)
        return;
    const CauseClock clock(Cause::Commit);
    sqlite3* db = Db();
    if (sqlite3_get_autocommit(db)) {
        batchOpen = false;
        return;
    }
    if (!commitStmt)
        commitStmt = Prepare("COMMIT", true);
    // The code is judged here: a failed commit is always the loss of the batch.
    const int rc = commitStmt.StepCode();
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        WaitEnded();
        commitStmt.Reset();
        batchOpen = false;
        return;
    }
    // A commit that failed may leave the transaction open (another program still reading the file):
    // roll it back, so that the file and this connection agree on what is stored.
    const std::string own = dbsql::OwnMessage(db, rc);
    commitStmt.Reset();
    RollbackQuietly();
    throw dbsql::ErrorOf(rc, own, {}, BatchLost(std::chrono::steady_clock::now() - batchStart));
}

void DatabaseState::RollbackQuietly() noexcept {
    batchOpen = false;
    if (!conn || sqlite3_get_autocommit(conn.get()))
        return;
    sqlite3_exec(conn.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    ++generation;
}

void DatabaseState::Register(StatementHolder* holder) {
    holders.push_back(holder);
}

void DatabaseState::Unregister(StatementHolder* holder) noexcept {
    holders.erase(std::remove(holders.begin(), holders.end(), holder), holders.end());
}

void DatabaseState::CloseConnection() noexcept {
    for (StatementHolder* h : std::vector<StatementHolder*>(holders))
        h->ReleaseStatements();
    holders.clear();
    intactCheck.reset();
    beginStmt.Finalize();
    commitStmt.Finalize();
    dataVersionStmt.Finalize();
    schemaVersionStmt.Finalize();
    RollbackQuietly();
    conn.reset();
}

// ---- The catalogue --------------------------------------------------------------------------------

std::optional<TableInfo> DatabaseState::FindTable(std::string_view name) {
    dbsql::Statement st = Prepare(
        "SELECT type, name, sql FROM main.sqlite_schema WHERE type IN ('table', 'view') AND name = ?1 "
        "COLLATE NOCASE");
    st.BindText(1, name);
    if (!st.Step("The list of tables could not be read."))
        return std::nullopt;
    TableInfo info;
    info.name = st.Text(1);
    const std::string sql = dbsql::Lower(st.Text(2));
    if (st.Text(0) == "view") {
        info.type = TableInfo::Type::View;
    } else if (sql.rfind("create virtual", 0) == 0) {
        info.type = TableInfo::Type::Virtual;
    } else {
        info.type = TableInfo::Type::Table;
    }
    return info;
}

TableInfo DatabaseState::RequireTable(std::string_view name) {
    std::optional<TableInfo> info = FindTable(name);
    if (!info)
        throw DbError(dbErr::ItemNotFound,
                      "There is no table named \"" + std::string(name) + "\" in the database.");
    if (info->type == TableInfo::Type::View)
        throw DbError(dbErr::NotATable,
                      "\"" + info->name + "\" is a view, not a table: it cannot be opened as a table.");
    if (info->type == TableInfo::Type::Virtual)
        throw DbError(
            dbErr::NotATable,
            "\"" + info->name + "\" is a virtual table, not a stored table: it cannot be opened as a table.");
    return *info;
}

std::vector<ColumnInfo> DatabaseState::Columns(const std::string& table) {
    dbsql::Statement st = Prepare("SELECT name, type, pk FROM pragma_table_info(?1, 'main') ORDER BY cid");
    st.BindText(1, table);
    std::vector<ColumnInfo> out;
    while (st.Step([&] { return "The fields of the table \"" + table + "\" could not be read."; })) {
        ColumnInfo c;
        c.name = st.Text(0);
        c.declared = st.Text(1);
        c.kind = dbsql::KindOfDeclaredType(c.declared);
        c.pk = static_cast<int>(st.Int64(2));
        out.push_back(std::move(c));
    }
    return out;
}

std::optional<std::vector<std::string>> DatabaseState::IndexColumns(const std::string& table,
                                                                    const std::string& index, bool* unique) {
    dbsql::Statement list =
        Prepare("SELECT name, \"unique\" FROM pragma_index_list(?1, 'main') WHERE name = ?2 COLLATE NOCASE");
    list.BindText(1, table);
    list.BindText(2, index);
    if (!list.Step([&] { return "The indexes of the table \"" + table + "\" could not be read."; }))
        return std::nullopt;
    const std::string name = list.Text(0);
    if (unique)
        *unique = list.Int64(1) != 0;
    dbsql::Statement info = Prepare("SELECT name FROM pragma_index_info(?1, 'main') ORDER BY seqno");
    info.BindText(1, name);
    std::vector<std::string> cols;
    while (info.Step([&] { return "The index \"" + name + "\" could not be read."; })) {
        // An index on an expression has no column name there: it cannot serve as a key of fields.
        if (info.Type(0) == SQLITE_NULL)
            return std::nullopt;
        cols.push_back(info.Text(0));
    }
    return cols;
}

std::optional<std::string> DatabaseState::RowidAlias(const std::string& table) {
    std::optional<std::string> alias;
    int keys = 0;
    for (const ColumnInfo& c : Columns(table)) {
        if (c.pk == 0)
            continue;
        ++keys;
        if (dbsql::Lower(c.declared) == "integer")
            alias = c.name;
    }
    if (keys != 1 || !alias)
        return std::nullopt;
    // Any other primary key (and INTEGER PRIMARY KEY DESC, which SQLite keeps as an ordinary key) has an
    // index of origin "pk".
    dbsql::Statement st = Prepare("SELECT 1 FROM pragma_index_list(?1, 'main') WHERE origin = 'pk' LIMIT 1");
    st.BindText(1, table);
    const bool ownKey = st.Step([&] { return "The keys of the table \"" + table + "\" could not be read."; });
    return ownKey ? std::nullopt : alias;
}

std::vector<std::string> DatabaseState::GeneratedColumns(const std::string& table) {
    dbsql::Statement st =
        Prepare("SELECT name FROM pragma_table_xinfo(?1, 'main') WHERE hidden IN (2, 3) ORDER BY cid");
    st.BindText(1, table);
    std::vector<std::string> out;
    while (st.Step([&] { return "The fields of the table \"" + table + "\" could not be read."; }))
        out.push_back(st.Text(0));
    return out;
}

bool DatabaseState::HasRowid(const std::string& table, const std::string& rowid) {
    if (rowid.empty())
        return false;
    const std::string sql = "SELECT " + rowid + " FROM main." + dbsql::Quote(table) + " LIMIT 0";
    sqlite3_stmt* probe = nullptr;
    const int rc = sqlite3_prepare_v2(Db(), sql.c_str(), -1, &probe, nullptr);
    const dbsql::Statement owner(probe);
    return rc == SQLITE_OK;
}

std::vector<std::string> DatabaseState::PrimaryKeyColumns(const std::string& table) {
    std::vector<ColumnInfo> cols = Columns(table);
    std::vector<std::pair<int, std::string>> pk;
    for (const ColumnInfo& c : cols) {
        if (c.pk > 0)
            pk.emplace_back(c.pk, c.name);
    }
    std::vector<std::string> out;
    if (!pk.empty()) {
        std::sort(pk.begin(), pk.end());
        for (auto& p : pk)
            out.push_back(p.second);
        return out;
    }
    bool unique = false;
    auto idx = IndexColumns(table, table + "_PrimaryKey", &unique);
    if (idx && unique)
        return *idx;
    return out;
}

namespace {
// The context of a failed read of the table's definition.
auto DefinitionUnread(const std::string& table) {
    return [&table] { return "The definition of the table \"" + table + "\" could not be read."; };
}
}  // namespace

bool DatabaseState::HasTriggers(const std::string& table) {
    dbsql::Statement st = Prepare(
        "SELECT 1 FROM main.sqlite_schema WHERE tbl_name = ?1 COLLATE NOCASE AND type = 'trigger' LIMIT 1");
    st.BindText(1, table);
    const dbsql::ResetAtExit reset(st);
    return st.Step(DefinitionUnread(table));
}

bool DatabaseState::HasForeignKeys(const std::string& table) {
    dbsql::Statement st = Prepare("SELECT 1 FROM pragma_foreign_key_list(?1, 'main') LIMIT 1");
    st.BindText(1, table);
    const dbsql::ResetAtExit reset(st);
    return st.Step(DefinitionUnread(table));
}

bool DatabaseState::UniqueIndexMayHold(const std::string& table,
                                       const std::function<bool(const std::string&)>& written) {
    // Each field of each UNIQUE index: an expression (cid -2) has no name and is taken as a written
    // field, and so is a WHERE clause (partial), which may read one.
    dbsql::Statement st = Prepare(
        "SELECT il.partial, ii.cid, ii.name FROM pragma_index_list(?1, 'main') AS il, "
        "pragma_index_info(il.name, 'main') AS ii WHERE il.\"unique\"");
    st.BindText(1, table);
    const dbsql::ResetAtExit reset(st);
    while (st.Step(DefinitionUnread(table))) {
        if (st.Int64(0) != 0 || st.Int64(1) < 0 || st.Type(2) == SQLITE_NULL || written(st.Text(2)))
            return true;
    }
    return false;
}
