// The database side of the engine layer: opening a file safely, the batched commits, Execute, table
// definitions and the building of indexes. The look-ups in the schema are in Catalogue.cpp.
#include "db/Database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "db/DatabaseState.h"
#include "db/RecordsetImpl.h"
#include "db/SelectParser.h"
#include "db/TimeByCause.h"
#include "db/WriteOutHint.h"

using dbsql::ErrorFrom;
using dbsql::Prepare;
using dbsql::Quote;
using dbsql::SameName;

namespace {

// Steps a cached statement once to its end and resets it; the result code of the step.
int StepOnce(sqlite3_stmt* st) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        rc = SQLITE_DONE;
    return rc;
}

// The field names of an index definition ("ClientID;CaseID"), blanks around each name dropped.
std::vector<std::string> SplitFields(const std::string& fields) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t semi = fields.find(';', start);
        std::string part = fields.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        const size_t b = part.find_first_not_of(" \t");
        const size_t e = part.find_last_not_of(" \t");
        out.push_back(b == std::string::npos ? std::string() : part.substr(b, e - b + 1));
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    return out;
}

// Whether this process can create (and remove) a file in the folder of the database file, as SQLite
// must for the journal of every change (and the -wal and -shm files of a file in WAL mode): the error
// text when it cannot. Permission bits do not tell: root passes them all, an immutable folder or a
// read-only mount refuses even root, and access() answers for the real user, not the effective one.
// So the probe is the operation itself: a file of a name no one else uses, created exclusively and
// removed at once. It never touches the database file or a journal of it.
std::optional<std::string> FolderRefusesFiles(const std::filesystem::path& file) {
    static std::atomic<unsigned> probes{0};
    const std::filesystem::path folder = file.parent_path();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name = "." + file.filename().string() + ".probe-" + std::to_string(::getpid()) +
                                 "-" + std::to_string(++probes);
        const std::string probe = (folder / name).string();
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;  // someone else's file of that name: leave it, try another name
            return std::string(std::strerror(errno));
        }
        ::close(fd);
        if (::unlink(probe.c_str()) != 0)
            return std::string("a file made there cannot be removed: ") + std::strerror(errno);
        return std::nullopt;
    }
    return std::nullopt;  // every name taken: leave the verdict to the first write
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += i + 1 == names.size() ? " and " : ", ";
        out += "\"" + names[i] + "\"";
    }
    return out;
}

}  // namespace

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
    sqlite3* db = Db();
    if (batchOpen && !sqlite3_get_autocommit(db))
        return;
    if (!intact)
        RequireIntact();
    if (!beginStmt)
        beginStmt = Prepare(db, "BEGIN IMMEDIATE", true);
    batchOpen = false;
    const int rc = StepOnce(beginStmt.get());
    WaitEnded();
    if (rc != SQLITE_DONE) {
        DbError e = Failure(rc);
        sqlite3_reset(beginStmt.get());
        throw e;
    }
    sqlite3_reset(beginStmt.get());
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
        schemaVersionStmt.reset(raw);
    }
    sqlite3_stmt* st = schemaVersionStmt.get();
    std::optional<std::int64_t> version;
    if (sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    WaitEnded();
    return version;
}

void DatabaseState::SeeOwnSchemaChange() noexcept {
    if (const std::optional<std::int64_t> version = ReadSchemaVersion())
        schemaVersion = *version;
}

bool DatabaseState::SeeDataVersion() {
    sqlite3* db = Db();
    if (!dataVersionStmt)
        dataVersionStmt = Prepare(db, "PRAGMA main.data_version", true);
    sqlite3_stmt* st = dataVersionStmt.get();
    const int rc = sqlite3_step(st);
    WaitEnded();
    // Should the version ever be unreadable, the rows are taken as changed: reading them again is safe.
    const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : dataVersion - 1;
    sqlite3_reset(st);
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
        commitStmt = Prepare(db, "COMMIT", true);
    const int rc = StepOnce(commitStmt.get());
    if (rc == SQLITE_DONE) {
        WaitEnded();
        sqlite3_reset(commitStmt.get());
        batchOpen = false;
        return;
    }
    // A commit that failed may leave the transaction open (another program still reading the file):
    // roll it back, so that the file and this connection agree on what is stored.
    const std::string own = dbsql::OwnMessage(db, rc);
    sqlite3_reset(commitStmt.get());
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
    beginStmt.reset();
    commitStmt.reset();
    dataVersionStmt.reset();
    schemaVersionStmt.reset();
    RollbackQuietly();
    conn.reset();
}

// ---- DBEngine -------------------------------------------------------------------------------------

std::unique_ptr<Database> DBEngine::OpenDatabase(const std::string& path, WaitObserver* duringOpen) {
    namespace fs = std::filesystem;
    if (path.empty())
        throw DbError(dbErr::OpenRefused, "No database file was named.");
    std::error_code ec;
    // An absolute path, so that a name beginning with "file:" is never read as a URI.
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec)
        throw DbError(dbErr::OpenRefused,
                      "The path of the database file cannot be read (" + ec.message() + ").");
    const fs::file_status status = fs::status(absolute, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw DbError(dbErr::OpenRefused, "The database file cannot be reached (" + ec.message() + ").");
    if (!fs::exists(status))
        throw DbError(dbErr::OpenRefused, "The database file does not exist.");
    if (fs::is_directory(status))
        throw DbError(dbErr::OpenRefused, "The path names a folder, not a database file.");
    if (!fs::is_regular_file(status))
        throw DbError(dbErr::OpenRefused,
                      "The path does not name an ordinary file, so it cannot be a database.");
    const std::uintmax_t size = fs::file_size(absolute, ec);
    if (ec)
        throw DbError(dbErr::OpenRefused,
                      "The size of the database file cannot be read (" + ec.message() + ").");
    if (size == 0)
        throw DbError(dbErr::OpenRefused, "The database file is empty (0 bytes): it holds no database.");

    // One connection, used by one thread only: SQLite's own mutexes are not needed (NOMUTEX).
    auto state = std::make_shared<DatabaseState>();
    const int rc = state->Open(absolute.string());
    sqlite3* db = state->Handle();
    if (rc != SQLITE_OK)
        throw ErrorFrom(db, rc);
    state->SetWaitObserver(duringOpen);
    if (const int guard = dbsql::GuardConnection(db, state->Busy()); guard != SQLITE_OK)
        throw state->Failure(guard);
    // A page cache large enough that a batch of changes rarely spills dirty pages into the file before
    // its commit (each spill costs a sync of the journal), and that the keysets of dynasets in the
    // temporary database stay in memory while they are small. Per connection, never stored.
    state->SetCacheKiB(DatabaseState::kCacheKiB);
    sqlite3_exec(db, "PRAGMA temp.cache_size = -4096", nullptr, nullptr, nullptr);

    // The open is lazy: read the header and the schema now, so that a file that is not a database, a
    // damaged schema or a lock held by another program fails the open itself.
    {
        dbsql::Statement st = Prepare(db, "SELECT count(*) FROM main.sqlite_schema");
        const int step = sqlite3_step(st.get());
        if (step != SQLITE_ROW)
            throw state->Failure(step);
        dbsql::Statement pages = Prepare(db, "PRAGMA main.page_count");
        const int pstep = sqlite3_step(pages.get());
        if (pstep != SQLITE_ROW)
            throw state->Failure(pstep);
        if (sqlite3_column_int64(pages.get(), 0) == 0)
            throw DbError(dbErr::OpenRefused,
                          "The file is not a database, or it is damaged (it holds no pages).");
    }
    state->SeeDataVersion();
    state->SeeOwnSchemaChange();
    if (sqlite3_db_readonly(db, "main") == 1) {
        throw DbError(
            dbErr::OpenRefused,
            "The database file is read-only: it can be read but not repaired. Allow changes to the file "
            "and try again.");
    }
    state->WaitEnded();
    state->SetWaitObserver(nullptr);
    if (const std::optional<std::string> why = FolderRefusesFiles(absolute)) {
        throw DbError(dbErr::OpenRefused,
                      "The folder \"" + absolute.parent_path().string() +
                          "\" that holds the database file does not let this program create files in it (" +
                          *why +
                          "), so the file can be read but not repaired: every change needs a journal "
                          "file beside the database file. Allow this program to create files in that "
                          "folder and try again.");
    }
    state->StartIntactCheck();
    return std::unique_ptr<Database>(new Database(std::move(state)));
}

// ---- Database -------------------------------------------------------------------------------------

Database::Database(std::shared_ptr<DatabaseState> state) : state_(std::move(state)) {}

Database::~Database() {
    if (!state_->Handle())
        return;
    try {
        state_->Commit();
    } catch (...) {
        // The destructor must not throw; Close reports the same failure to a caller that asks.
    }
    state_->CloseConnection();
}

std::unique_ptr<Recordset> Database::OpenRecordset(const std::string& source, int type, int options) {
    state_->Db();
    std::unique_ptr<RecordsetImpl> impl;
    const bool readOnly = (options & dbReadOnly) != 0;
    if (type == dbOpenTable) {
        if (options & dbRepeatsOnly)
            throw DbError(dbErr::BadArgument, "Only a dynaset can hold the repeats of its query only.");
        impl = RecordsetImpl::OpenTable(state_, source, readOnly);
    } else if (type == dbOpenDynaset) {
        impl = RecordsetImpl::OpenDynaset(state_, source, readOnly, (options & dbRepeatsOnly) != 0);
    } else {
        throw DbError(dbErr::BadArgument,
                      "This kind of recordset (" + std::to_string(type) + ") is not supported.");
    }
    return std::unique_ptr<Recordset>(new Recordset(std::move(impl)));
}

void Database::Execute(const std::string& sql) {
    sqlite3* db = state_->Db();
    const std::string first = dbsql::FirstKeyword(sql);
    if (first == "begin" || first == "commit" || first == "end" || first == "rollback" ||
        first == "savepoint" || first == "release") {
        throw DbError(dbErr::BadArgument,
                      "Execute does not take transaction statements: the program stores each change itself.");
    }
    // A change of rows is made inside the batch of changes, as a recordset's writes are: it is committed
    // with the batch (when the batch's time has run out, before a box, at the end), so that several
    // short statements cost one commit. Any other statement (a change of the schema, VACUUM, a PRAGMA)
    // runs on its own after the pending batch is committed.
    const bool changesRows =
        first == "insert" || first == "update" || first == "delete" || first == "replace";
    if (!changesRows)
        state_->Commit();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
    dbsql::Statement st(raw);
    if (rc != SQLITE_OK)
        throw state_->Failure(rc, "The statement could not be run.");
    if (!st)
        throw DbError(dbErr::BadArgument, "Execute was given no SQL statement.");
    // What follows the first statement must be nothing but blanks and comments.
    if (tail && *tail) {
        sqlite3_stmt* rest = nullptr;
        const int trc = sqlite3_prepare_v3(db, tail, -1, 0, &rest, nullptr);
        dbsql::Statement restOwner(rest);
        if (trc != SQLITE_OK || rest)
            throw DbError(dbErr::BadArgument,
                          "Execute runs one SQL statement at a time; the text holds more.");
    }
    const bool writes = !sqlite3_stmt_readonly(st.get());
    const bool inBatch = writes && changesRows;
    if (inBatch)
        state_->BeginWrite();
    else if (writes)
        state_->RequireIntact();
    {
        const CauseClock clock(Cause::Statement);
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        }
    }
    state_->WaitEnded();
    if (writes)
        state_->Changed();
    if (writes && !changesRows)
        state_->SeeOwnSchemaChange();
    if (rc != SQLITE_DONE)
        throw state_->Failure(rc, "The statement could not be run.");
    if (inBatch)
        state_->CheckClock();
}

TableDef Database::TableDefs(const std::string& name) {
    TableInfo info = state_->RequireTable(name);
    return TableDef(state_, info.name);
}

void Database::CommitPending() {
    if (!state_->Handle())
        return;
    state_->Commit();
}

void Database::Close() {
    state_->Db();
    try {
        state_->Commit();
    } catch (...) {
        state_->CloseConnection();
        throw;
    }
    state_->CloseConnection();
}

const std::string& Database::Path() const {
    return state_->Path();
}

sqlite3* Database::Handle() const {
    return state_->Db();
}

// ---- TableDef and IndexCollection -----------------------------------------------------------------

TableDef::TableDef(std::shared_ptr<DatabaseState> db, std::string name)
    : db_(std::move(db)), name_(std::move(name)) {}

IndexCollection TableDef::Indexes() const {
    return IndexCollection(db_, name_);
}

IndexCollection::IndexCollection(std::shared_ptr<DatabaseState> db, std::string table)
    : db_(std::move(db)), table_(std::move(table)) {}

void IndexCollection::Append(const Index& index) {
    DatabaseState& st = *db_;
    sqlite3* db = st.Db();
    const TableInfo table = st.RequireTable(table_);
    if (index.Name.empty())
        throw DbError(dbErr::BadArgument, "The new index of the table \"" + table.name + "\" has no name.");
    const std::string sqlName = table.name + "_" + index.Name;

    // The key fields, each of which must exist.
    const std::vector<ColumnInfo> columns = st.Columns(table.name);
    std::vector<std::string> fields;
    for (const std::string& f : SplitFields(index.Fields)) {
        if (f.empty()) {
            throw DbError(dbErr::BadArgument, "The field list \"" + index.Fields + "\" of the new index \"" +
                                                  index.Name + "\" has an empty name in it.");
        }
        auto it = std::find_if(columns.begin(), columns.end(),
                               [&](const ColumnInfo& c) { return SameName(c.name, f); });
        if (it == columns.end()) {
            throw DbError(dbErr::ItemNotFound, "The table \"" + table.name + "\" has no field named \"" + f +
                                                   "\" for the new index.");
        }
        fields.push_back(it->name);
    }

    if (index.Primary && !st.PrimaryKeyColumns(table.name).empty()) {
        throw DbError(dbErr::IndexRefused, "The table \"" + table.name +
                                               "\" already has a primary key: a second one cannot be added.");
    }
    if (st.IndexColumns(table.name, sqlName)) {
        throw DbError(dbErr::IndexRefused,
                      "The table \"" + table.name + "\" already has an index named \"" + index.Name + "\".");
    }

    std::string sql = std::string(index.Unique || index.Primary ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                      "main." + Quote(sqlName) + " ON " + Quote(table.name) + " (";
    for (size_t i = 0; i < fields.size(); ++i)
        sql += (i ? ", " : "") + Quote(fields[i]);
    sql += ")";

    // Build it in a transaction of its own, so that a refusal leaves nothing behind.
    st.Commit();
    st.RequireIntact();
    try {
        dbsql::Run(db, "BEGIN IMMEDIATE");
        st.WaitEnded();
        dbsql::Statement create = Prepare(db, sql);
        const SortingCache sorting(st);
        std::optional<CauseClock> clock(Cause::IndexBuild);
        const int rc = sqlite3_step(create.get());
        st.WaitEnded();
        if (rc != SQLITE_DONE) {
            if (rc == SQLITE_CONSTRAINT_UNIQUE) {
                std::string own = sqlite3_errmsg(db);
                throw DbError(dbErr::IndexRefused, "The key values repeat: two or more rows of the table \"" +
                                                       table.name + "\" have the same " + JoinNames(fields) +
                                                       ", so the index \"" + index.Name +
                                                       "\" cannot be built. (" + own + ")");
            }
            throw st.Failure(rc, "The index \"" + index.Name + "\" of the table \"" + table.name +
                                     "\" could not be built.");
        }
        clock.emplace(Cause::KeyCheck);
        if (index.Primary) {
            // A primary key holds no Null. The new index holds every key field, so one pass over it
            // (a look-up when the key has one field) finds a row with a Null in any of them; only then
            // is each field looked at, to name it.
            std::string anyNull;
            for (const std::string& f : fields)
                anyNull += (anyNull.empty() ? "" : " OR ") + Quote(f) + " IS NULL";
            dbsql::Statement any = Prepare(db, "SELECT 1 FROM main." + Quote(table.name) + " INDEXED BY " +
                                                   Quote(sqlName) + " WHERE " + anyNull + " LIMIT 1");
            const int arc = sqlite3_step(any.get());
            if (arc != SQLITE_ROW && arc != SQLITE_DONE)
                throw st.Failure(arc, "The table \"" + table.name + "\" could not be read.");
            for (const std::string& f : arc == SQLITE_ROW ? fields : std::vector<std::string>{}) {
                dbsql::Statement probe = Prepare(db, "SELECT 1 FROM main." + Quote(table.name) + " WHERE " +
                                                         Quote(f) + " IS NULL LIMIT 1");
                const int prc = sqlite3_step(probe.get());
                if (prc == SQLITE_ROW) {
                    throw DbError(dbErr::IndexRefused,
                                  "The field \"" + f + "\" of the table \"" + table.name +
                                      "\" is empty (Null) in at least one row, so it cannot be "
                                      "part of the primary key.");
                }
                if (prc != SQLITE_DONE)
                    throw st.Failure(prc, "The table \"" + table.name + "\" could not be read.");
            }
        }
        clock.emplace(Cause::Commit);
        dbsql::Run(db, "COMMIT");
        st.WaitEnded();
        st.SeeOwnSchemaChange();
    } catch (...) {
        st.WaitEnded();
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    st.Changed();
}
