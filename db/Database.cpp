// The database side of the engine layer: opening a file safely, which walk serves a recordset, Execute,
// table definitions and the building of indexes. The connection itself, its
// batches and the look-ups in the schema are in DatabaseState.cpp.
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
#include "db/KeysetWalk.h"
#include "db/QueryWalk.h"
#include "db/RecordsetImpl.h"
#include "db/RepeatsWalk.h"
#include "db/SelectParser.h"
#include "db/TimeByCause.h"
#include "db/WriteOutHint.h"

using dbsql::ErrorFrom;
using dbsql::Prepare;
using dbsql::Quote;
using dbsql::SameName;

namespace {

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

// ---- DBEngine -------------------------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// The absolute path of the file to open (so that a name beginning with "file:" is never read as a
// URI), once it names an ordinary file that is not empty. Throws OpenRefused otherwise.
fs::path CheckedPath(const std::string& path) {
    if (path.empty())
        throw DbError(dbErr::OpenRefused, "No database file was named.");
    std::error_code ec;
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
    return absolute;
}

// The connection to the file, guarded (dbsql::GuardConnection), its waits told to duringOpen.
std::shared_ptr<DatabaseState> Connect(const fs::path& file, WaitObserver* duringOpen) {
    // One connection, used by one thread only: SQLite's own mutexes are not needed (NOMUTEX).
    auto state = std::make_shared<DatabaseState>();
    const int rc = state->Open(file.string());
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
    return state;
}

// The open is lazy: reads the header and the schema now, so that a file that is not a database, a
// damaged schema or a lock held by another program fails the open itself. Then takes the file's data
// and schema versions as this connection's own.
void ReadSchema(DatabaseState& state) {
    state.Prepare("SELECT count(*) FROM main.sqlite_schema").Step();
    dbsql::Statement pages = state.Prepare("PRAGMA main.page_count");
    if (pages.Step() && pages.Int64(0) == 0)
        throw DbError(dbErr::OpenRefused,
                      "The file is not a database, or it is damaged (it holds no pages).");
    state.SeeDataVersion();
    state.SeeOwnSchemaChange();
}

void RefuseReadOnly(DatabaseState& state) {
    if (sqlite3_db_readonly(state.Handle(), "main") == 1) {
        throw DbError(
            dbErr::OpenRefused,
            "The database file is read-only: it can be read but not repaired. Allow changes to the file "
            "and try again.");
    }
}

void RefuseFolderWithoutFiles(const fs::path& file) {
    if (const std::optional<std::string> why = FolderRefusesFiles(file)) {
        throw DbError(dbErr::OpenRefused,
                      "The folder \"" + file.parent_path().string() +
                          "\" that holds the database file does not let this program create files in it (" +
                          *why +
                          "), so the file can be read but not repaired: every change needs a journal "
                          "file beside the database file. Allow this program to create files in that "
                          "folder and try again.");
    }
}

}  // namespace

std::unique_ptr<Database> DBEngine::OpenDatabase(const std::string& path, WaitObserver* duringOpen) {
    const fs::path file = CheckedPath(path);
    std::shared_ptr<DatabaseState> state = Connect(file, duringOpen);
    ReadSchema(*state);
    RefuseReadOnly(*state);
    state->WaitEnded();
    state->SetWaitObserver(nullptr);
    RefuseFolderWithoutFiles(file);
    state->StartIntactCheck();
    return std::unique_ptr<Database>(new Database(std::move(state)));
}

namespace {

// The one statement of the text, bound to the connection's errors: BadArgument when the text holds none,
// or more than one (what follows the first must be nothing but blanks and comments).
dbsql::Statement PrepareOne(DatabaseState& state, const std::string& sql) {
    sqlite3* db = state.Db();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
    dbsql::Statement st(raw, &state);
    if (rc != SQLITE_OK)
        throw state.Failure(rc, "The statement could not be run.");
    if (!st)
        throw DbError(dbErr::BadArgument, "Execute was given no SQL statement.");
    if (tail && *tail) {
        sqlite3_stmt* rest = nullptr;
        const int trc = sqlite3_prepare_v3(db, tail, -1, 0, &rest, nullptr);
        const dbsql::Statement restOwner(rest);
        if (trc != SQLITE_OK || rest)
            throw DbError(dbErr::BadArgument,
                          "Execute runs one SQL statement at a time; the text holds more.");
    }
    return st;
}

}  // namespace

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

namespace {

// The query of a dynaset, prepared in every case: it checks the text and names the fields. Throws
// DbError when it does not prepare, holds more than one statement, or does not read rows.
dbsql::Statement PrepareQuery(DatabaseState& db, const std::string& query) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db.Db(), query.c_str(), static_cast<int>(query.size()), 0, &raw, &tail);
    dbsql::Statement prepared(raw, &db);
    if (rc != SQLITE_OK)
        throw db.Failure(rc, "The query could not be run.");
    if (!raw)
        throw DbError(dbErr::BadArgument, "The query is empty.");
    if (tail) {
        while (*tail == ' ' || *tail == '\t' || *tail == '\r' || *tail == '\n' || *tail == ';')
            ++tail;
        if (*tail)
            throw DbError(dbErr::BadArgument, "A recordset is opened on one query; the text holds more.");
    }
    if (!sqlite3_stmt_readonly(raw) || sqlite3_column_count(raw) == 0)
        throw DbError(dbErr::BadArgument, "A recordset can only be opened on a query that reads rows.");
    return prepared;
}

// The fields of the prepared query: its columns but the last `hidden` (a keyset query's rowid).
std::vector<RecordWalk::Column> FieldsOf(const dbsql::Statement& query, int hidden) {
    std::vector<RecordWalk::Column> fields;
    const int count = query.Columns() - hidden;
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(query.get(), i);
        const char* decl = sqlite3_column_decltype(query.get(), i);
        const std::string declared = decl ? decl : "";
        fields.push_back(
            {name ? name : "", dbsql::KindOfDeclaredType(declared), dbsql::AffinityOf(declared), declared});
    }
    return fields;
}

// A dynaset on sql: walked by its keyset when it is a query of one table (of its repeats only when
// repeatsOnly), else read-only through its own statement.
std::unique_ptr<RecordWalk> OpenDynaset(std::shared_ptr<DatabaseState> db, const std::string& sql,
                                        bool readOnly, bool repeatsOnly) {
    const std::optional<KeysetPlan> plan = KeysetPlanOf(*db, sql, repeatsOnly);
    dbsql::Statement query = PrepareQuery(*db, plan ? plan->query : sql);
    // Checked after the query itself, so that a missing table or field is reported as such.
    if (repeatsOnly && !plan) {
        throw DbError(
            dbErr::BadArgument,
            "Only a query of one table ordered by one of its fields (SELECT fields FROM table WHERE "
            "... ORDER BY field) can hold its repeats only.");
    }
    std::vector<RecordWalk::Column> fields = FieldsOf(query, plan ? 1 : 0);
    if (!plan)
        return QueryWalk::Open(std::move(db), sql, std::move(query), std::move(fields));
    query.Finalize();
    if (repeatsOnly)
        return RepeatsWalk::Open(std::move(db), *plan, std::move(fields), readOnly);
    return KeysetWalk::Open(std::move(db), *plan, std::move(fields), readOnly);
}

}  // namespace

std::unique_ptr<Recordset> Database::OpenRecordset(const std::string& source, int type, int options) {
    state_->Db();
    std::unique_ptr<RecordWalk> impl;
    const bool readOnly = (options & dbReadOnly) != 0;
    if (type == dbOpenTable) {
        if (options & dbRepeatsOnly)
            throw DbError(dbErr::BadArgument, "Only a dynaset can hold the repeats of its query only.");
        impl = RecordsetImpl::OpenTable(state_, source, readOnly);
    } else if (type == dbOpenDynaset) {
        impl = OpenDynaset(state_, source, readOnly, (options & dbRepeatsOnly) != 0);
    } else {
        throw DbError(dbErr::BadArgument,
                      "This kind of recordset (" + std::to_string(type) + ") is not supported.");
    }
    return std::unique_ptr<Recordset>(new Recordset(std::move(impl)));
}

void Database::Execute(const std::string& sql) {
    state_->Db();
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
    dbsql::Statement st = PrepareOne(*state_, sql);
    const bool writes = !sqlite3_stmt_readonly(st.get());
    const bool inBatch = writes && changesRows;
    if (inBatch)
        state_->BeginWrite();
    else if (writes)
        state_->RequireIntact();
    // Whether it ran or failed, what recordsets hold may be stale, and a change of the schema is this
    // connection's own; the error is built (SQLite's message read) before either is looked at.
    auto seeOwnWrite = [&] {
        state_->WaitEnded();
        if (writes)
            state_->Changed();
        if (writes && !changesRows)
            state_->SeeOwnSchemaChange();
    };
    try {
        const CauseClock clock(Cause::Statement);
        st.Run("The statement could not be run.");
    } catch (...) {
        seeOwnWrite();
        throw;
    }
    seeOwnWrite();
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

namespace {

// The key fields of the new index, in key order, each as the table spells it. Throws BadArgument for an
// empty name in the list, ItemNotFound for a field the table lacks.
std::vector<std::string> KeyFields(DatabaseState& st, const std::string& table, const Index& index) {
    const std::vector<ColumnInfo> columns = st.Columns(table);
    std::vector<std::string> fields;
    for (const std::string& f : SplitFields(index.Fields)) {
        if (f.empty()) {
            throw DbError(dbErr::BadArgument, "The field list \"" + index.Fields + "\" of the new index \"" +
                                                  index.Name + "\" has an empty name in it.");
        }
        auto it = std::find_if(columns.begin(), columns.end(),
                               [&](const ColumnInfo& c) { return SameName(c.name, f); });
        if (it == columns.end()) {
            throw DbError(dbErr::ItemNotFound,
                          "The table \"" + table + "\" has no field named \"" + f + "\" for the new index.");
        }
        fields.push_back(it->name);
    }
    return fields;
}

// Refuses (IndexRefused) a second primary key, and an index whose name the table has already.
void RefuseSecondIndex(DatabaseState& st, const std::string& table, const Index& index,
                       const std::string& sqlName) {
    if (index.Primary && !st.PrimaryKeyColumns(table).empty()) {
        throw DbError(dbErr::IndexRefused,
                      "The table \"" + table + "\" already has a primary key: a second one cannot be added.");
    }
    if (st.IndexColumns(table, sqlName)) {
        throw DbError(dbErr::IndexRefused,
                      "The table \"" + table + "\" already has an index named \"" + index.Name + "\".");
    }
}

std::string CreateIndexSql(const std::string& table, const Index& index, const std::string& sqlName,
                           const std::vector<std::string>& fields) {
    std::string sql = std::string(index.Unique || index.Primary ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                      "main." + Quote(sqlName) + " ON " + Quote(table) + " (";
    for (size_t i = 0; i < fields.size(); ++i)
        sql += (i ? ", " : "") + Quote(fields[i]);
    return sql + ")";
}

// Runs the CREATE INDEX; a repeated key is refused (IndexRefused) with SQLite's message, which names the
// columns, not the value.
void CreateIndex(DatabaseState& st, const std::string& table, const Index& index, const std::string& sql,
                 const std::vector<std::string>& fields) {
    dbsql::Statement create = st.Prepare(sql);
    const CauseClock clock(Cause::IndexBuild);
    // The code is judged here: a repeated key is a refusal of its own, with its own text.
    const int rc = create.StepCode();
    st.WaitEnded();
    if (rc == SQLITE_DONE)
        return;
    if (rc == SQLITE_CONSTRAINT_UNIQUE) {
        const std::string own = sqlite3_errmsg(st.Handle());
        throw DbError(dbErr::IndexRefused, "The key values repeat: two or more rows of the table \"" + table +
                                               "\" have the same " + JoinNames(fields) + ", so the index \"" +
                                               index.Name + "\" cannot be built. (" + own + ")");
    }
    // The sort spills into temporary files, which lie in the folder for temporary files, not beside the
    // database: a full disk there is the same failure, and the plain text would name the wrong file.
    if ((rc & 0xff) == SQLITE_FULL) {
        const std::string own = sqlite3_errmsg(st.Handle());
        throw DbError(rc,
                      "The index \"" + index.Name + "\" of the table \"" + table +
                          "\" could not be built: the disk is full. The build needs room for the new index "
                          "in the database file and, while it sorts the rows, room for them in the folder "
                          "for temporary files. (" +
                          own + ")");
    }
    throw st.Failure(rc,
                     "The index \"" + index.Name + "\" of the table \"" + table + "\" could not be built.");
}

// A primary key holds no Null. Each key field is looked for in the new index, which holds them all: the
// first by a seek to the Nulls at the start of its order, each later one by a pass over the index alone
// (smaller than the table). The first field found empty is named in the refusal (IndexRefused).
void RefuseNullKeys(DatabaseState& st, const std::string& table, const std::string& sqlName,
                    const std::vector<std::string>& fields) {
    const CauseClock clock(Cause::KeyCheck);
    for (const std::string& f : fields) {
        if (st.Prepare("SELECT 1 FROM main." + Quote(table) + " INDEXED BY " + Quote(sqlName) + " WHERE " +
                       Quote(f) + " IS NULL LIMIT 1")
                .Step("The table \"" + table + "\" could not be read.")) {
            throw DbError(dbErr::IndexRefused, "The field \"" + f + "\" of the table \"" + table +
                                                   "\" is empty (Null) in at least one row, so it cannot be "
                                                   "part of the primary key.");
        }
    }
}

// The page cache and the sorter's helper threads for as long as it lives, while an index is built.
// SQLite's sorter gathers rows in lists as large as the page cache (1 MiB at the least), sorts each full
// list and writes it to a temporary file, and merges the files at the end. With helper threads a helper
// sorts and writes each full list while the build reads on into the next one, and the merge runs in the
// helpers too; each helper holds a list of its own, so the sort needs (helpers + 1) lists: 4 x 1 MiB
// and the 1 MiB page cache, against 8 MiB of each with the sort in the building thread alone. The build
// reads the table in order and appends to the new index, so the small page cache costs it nothing.
// Measured on ten million rows (warm file, each build alone): a one-field index 4.0 s against 4.6 s, the
// two-field index of the matters 6.4 s against 11.1 s; on a million rows the three 1.73 s against 2.18 s.
class IndexSorting {
  public:
    static constexpr int kCacheKiB = 1024;
    static constexpr int kMostHelpers = 3;

    explicit IndexSorting(DatabaseState& state) : state_(state), cache_(state, kCacheKiB) {
        const unsigned cores = std::thread::hardware_concurrency();
        const int helpers = cores > 1 ? std::min<int>(kMostHelpers, static_cast<int>(cores) - 1) : 0;
        helpersBefore_ = sqlite3_limit(state_.Db(), SQLITE_LIMIT_WORKER_THREADS, helpers);
    }
    ~IndexSorting() {
        if (sqlite3* db = state_.Handle())
            sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, helpersBefore_);
    }
    IndexSorting(const IndexSorting&) = delete;
    IndexSorting& operator=(const IndexSorting&) = delete;

  private:
    DatabaseState& state_;
    const SortingCache cache_;  // the small page cache, put back after the helpers' limit
    int helpersBefore_ = 0;
};

// Builds the index in a transaction of its own, so that a refusal leaves nothing behind.
void BuildIndex(DatabaseState& st, const std::string& table, const Index& index, const std::string& sqlName,
                const std::vector<std::string>& fields) {
    const WaitEnd ended(st);  // on every path, failures included
    dbsql::Transaction build(st.Db(), "BEGIN IMMEDIATE");
    st.WaitEnded();
    const IndexSorting sorting(st);
    CreateIndex(st, table, index, CreateIndexSql(table, index, sqlName, fields), fields);
    if (index.Primary)
        RefuseNullKeys(st, table, sqlName, fields);
    const CauseClock clock(Cause::Commit);
    build.Commit();
    st.WaitEnded();
    st.SeeOwnSchemaChange();
}

}  // namespace

void IndexCollection::Append(const Index& index) {
    DatabaseState& st = *db_;
    st.Db();
    const TableInfo table = st.RequireTable(table_);
    if (index.Name.empty())
        throw DbError(dbErr::BadArgument, "The new index of the table \"" + table.name + "\" has no name.");
    const std::string sqlName = table.name + "_" + index.Name;
    const std::vector<std::string> fields = KeyFields(st, table.name, index);
    RefuseSecondIndex(st, table.name, index, sqlName);
    st.Commit();
    st.RequireIntact();
    BuildIndex(st, table.name, index, sqlName, fields);
    st.Changed();
}

void Database::SetWaitObserver(WaitObserver* observer) {
    state_->Db();
    state_->SetWaitObserver(observer);
}
