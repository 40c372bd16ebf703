// Recordsets: the table-type walk by rowid keys, dynasets on SQL text, editing, deleting and Seek.
//
// The walks never keep a statement pending while rows are changed or a batch begins or commits: the
// table-type walk reads a batch of rows (SELECT rowid, fields ... WHERE rowid >= ? ORDER BY rowid
// LIMIT n) into its RowBuffer, resets the statement and serves the records from the buffer; a dynaset
// on a query of one table does the same over the positions of its keyset (its statements in
// KeysetSql.h). Updating the current row therefore cannot disturb the walk, whatever indexes the table
// has, and no read lock is held between batches (with a read pending, SQLite would refuse the batch's
// write lock at once instead of waiting for another program). Only read-only dynasets keep their query
// pending (QueryWalk).
//
// Another program may write to the file between two batches. An updatable recordset therefore moves to
// a record, and hands out its fields, only inside a batch (which holds the write lock until it commits):
// when the batch that begins finds that another program committed since this connection's last one,
// the buffered rows are read again first. So every value a caller judges is the stored one, and stays
// so until its write is stored in the same batch; a row deleted meanwhile is passed over.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "db/Database.h"
#include "db/KeysetSql.h"
#include "db/RecordsetImpl.h"
#include "db/SelectParser.h"
#include "db/TimeByCause.h"

using dbsql::Prepare;
using dbsql::Quote;
using dbsql::SameName;

namespace {

constexpr std::int64_t kMinRowid = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxRowid = std::numeric_limits<std::int64_t>::max();

bool LooksNumeric(const std::string& s) {
    if (s.empty())
        return false;
    const char* begin = s.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    if (end == begin)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')
        ++end;
    return *end == '\0';
}

// Whether the value, written into a column of the affinity, is stored exactly as it is (so the buffer
// can take it without reading the row again).
bool StoredAsIs(const Value& raw, char affinity) {
    switch (raw.GetKind()) {
        case Value::Kind::Null:
        case Value::Kind::Blob:
            return true;
        case Value::Kind::Integer:
            return affinity != 'r' && affinity != 't';
        case Value::Kind::Double: {
            if (affinity == 'b' || affinity == 'r')
                return true;
            if (affinity == 't')
                return false;
            const double d = raw.AsDouble();
            return !(d == std::nearbyint(d) && d >= -9.2e18 && d <= 9.2e18);
        }
        case Value::Kind::Text:
            return affinity == 't' || affinity == 'b' || !LooksNumeric(raw.AsText());
        default:
            return false;
    }
}

// Whether the rows of the table can be reached by that name of the rowid (a WITHOUT ROWID table has no
// rowid: the SELECT of it does not prepare).
bool HasRowid(sqlite3* conn, const std::string& table, const std::string& rowid) {
    if (rowid.empty())
        return false;
    const std::string sql = "SELECT " + rowid + " FROM main." + Quote(table) + " LIMIT 0";
    sqlite3_stmt* probe = nullptr;
    const int rc = sqlite3_prepare_v2(conn, sql.c_str(), -1, &probe, nullptr);
    const dbsql::Statement owner(probe);
    return rc == SQLITE_OK;
}

}  // namespace

// ---- Opening --------------------------------------------------------------------------------------

RecordsetImpl::RecordsetImpl(std::shared_ptr<DatabaseState> db, Mode mode) : db_(std::move(db)), mode_(mode) {
    db_->Register(this);
}

RecordsetImpl::~RecordsetImpl() {
    if (!closed_) {
        try {
            Close();
        } catch (...) {
            // A destructor never throws: the error of the final commit is lost here, as documented.
        }
    }
    db_->Unregister(this);
}

void RecordsetImpl::SetColumns(std::vector<Column> columns) {
    columns_ = std::move(columns);
    ordinals_.clear();
    for (size_t i = 0; i < columns_.size(); ++i)
        ordinals_.emplace(columns_[i].name, static_cast<int>(i));
    slot_.assign(columns_.size(), -1);
}

std::unique_ptr<RecordsetImpl> RecordsetImpl::OpenTable(std::shared_ptr<DatabaseState> db,
                                                        const std::string& table, bool readOnly) {
    const TableInfo info = db->RequireTable(table);
    std::unique_ptr<RecordsetImpl> rs(new RecordsetImpl(db, Mode::Table));
    rs->table_ = info.name;
    std::vector<Column> cols;
    std::vector<std::string> names;
    for (const ColumnInfo& c : db->Columns(info.name)) {
        cols.push_back({c.name, c.kind, dbsql::AffinityOf(c.declared), c.declared});
        names.push_back(c.name);
    }
    rs->SetColumns(std::move(cols));
    rs->rowidName_ = dbsql::RowidName(names);
    if (rs->rowidName_.empty()) {
        throw DbError(dbErr::NotATable, "The table \"" + info.name +
                                            "\" has columns named rowid, _rowid_ and oid, which hide its row "
                                            "numbers, so this program cannot walk through it safely.");
    }
    if (!HasRowid(db->Db(), info.name, rs->rowidName_)) {
        throw DbError(dbErr::NotATable,
                      "The table \"" + info.name +
                          "\" has no row numbers (it is a WITHOUT ROWID table), so this program "
                          "cannot walk through it safely.");
    }
    if (const std::optional<std::string> alias = db->RowidAlias(info.name)) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == *alias)
                rs->rowidAlias_ = static_cast<int>(i);
    }
    rs->generated_ = db->GeneratedColumns(info.name);
    rs->canEdit_ = rs->canDelete_ = !readOnly;
    if (readOnly)
        rs->readOnlyWhy_ = "it was opened read-only";
    rs->HoldLock();
    rs->walkSchema_ = db->SchemaChanges();
    rs->Refill(kMinRowid);
    return rs;
}

std::unique_ptr<RecordsetImpl> RecordsetImpl::OpenDynaset(std::shared_ptr<DatabaseState> db,
                                                          const std::string& sql, bool readOnly,
                                                          bool repeatsOnly) {
    sqlite3* conn = db->Db();
    std::unique_ptr<RecordsetImpl> rs(new RecordsetImpl(db, Mode::Query));
    std::string query = sql;
    std::string fill;  // the statement that fills the keyset, for the shape walked by one
    // The shape whose rows can be deleted: the same query over rowids, ties in rowid order.
    if (auto simple = dbsql::ParseSimpleSelect(sql)) {
        std::optional<TableInfo> info = db->FindTable(simple->table);
        if (info && info->type == TableInfo::Type::Table) {
            std::vector<std::string> names;
            const std::vector<ColumnInfo> columns = db->Columns(info->name);
            for (const ColumnInfo& c : columns)
                names.push_back(c.name);
            const std::string rid = dbsql::RowidName(names);
            const bool hasRowid = HasRowid(conn, info->name, rid);
            const std::optional<dbsql::KeysetQuery> plan =
                dbsql::KeysetQueryOf(*simple, info->name, names, rid);
            const std::optional<std::string> field =
                repeatsOnly ? dbsql::OrderField(*simple, names) : std::nullopt;
            if (hasRowid && plan && (!repeatsOnly || field)) {
                query = plan->query;
                rs->keyset_ = "keyset_" + std::to_string(db->NextKeyset());
                fill = field ? dbsql::KeysetRepeatsRowsSql(info->name, simple->where, *field, rid)
                             : dbsql::KeysetFillSql(rs->keyset_, plan->rows);
                if (field) {
                    rs->repeatsOnly_ = true;
                    rs->repeatsField_ = *field;
                    for (const ColumnInfo& c : columns)
                        if (c.name == *field)
                            rs->repeatsKind_ = c.kind;
                }
                rs->table_ = info->name;
                rs->rowidName_ = rid;
                rs->mode_ = Mode::Keyset;
            }
        }
    }
    const bool keyset = rs->mode_ == Mode::Keyset;
    if (!keyset) {
        rs->readOnlyWhy_ =
            "only the rows of a query of one table (SELECT fields FROM table WHERE ... ORDER BY "
            "...) can be deleted";
    } else if (readOnly) {
        rs->readOnlyWhy_ = "it was opened read-only";
    }
    rs->canDelete_ = keyset && !readOnly;
    rs->canEdit_ = false;  // a changed row could come back or be skipped by the pending query

    // The query itself is prepared in every case: it checks the text and names the fields.
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(conn, query.c_str(), static_cast<int>(query.size()), 0, &raw, &tail);
    dbsql::Statement prepared(raw);
    if (rc != SQLITE_OK)
        throw db->Failure(rc, "The query could not be run.");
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
    // Checked after the query itself, so that a missing table or field is reported as such.
    if (repeatsOnly && !rs->repeatsOnly_) {
        throw DbError(
            dbErr::BadArgument,
            "Only a query of one table ordered by one of its fields (SELECT fields FROM table WHERE "
            "... ORDER BY field) can hold its repeats only.");
    }
    const int fields = sqlite3_column_count(raw) - (keyset ? 1 : 0);  // the rowid comes last
    std::vector<Column> cols;
    for (int i = 0; i < fields; ++i) {
        const char* name = sqlite3_column_name(raw, i);
        const char* decl = sqlite3_column_decltype(raw, i);
        const std::string declared = decl ? decl : "";
        cols.push_back(
            {name ? name : "", dbsql::KindOfDeclaredType(declared), dbsql::AffinityOf(declared), declared});
    }
    rs->SetColumns(std::move(cols));
    if (rs->table_.empty())
        rs->table_ = sql;
    if (keyset) {
        prepared.reset();
        for (int i = 0; i < fields; ++i)
            rs->EnsureProjected(i);  // every field of the query, in order
        // Before the keyset is filled: a change of the schema seen from then on may have renumbered
        // the rows whose rowids it holds.
        rs->walkSchema_ = db->SchemaChanges();
        rs->BuildKeyset(fill);
        rs->HoldLock();
        rs->Refill(kMinRowid);
        return rs;
    }
    rs->query_.emplace(std::move(prepared));
    rs->eof_ = false;
    rs->StepQuery();
    return rs;
}

// The keyset is filled by one statement in a transaction of its own, after the pending batch is
// committed (a rollback of a later batch must not take the keyset with it). It fixes which rows the
// dynaset has and their order; their fields are read from the table as the walk reaches them, so a row
// deleted meanwhile is passed over.
void RecordsetImpl::BuildKeyset(const std::string& fill) {
    sqlite3* db = Db();
    db_->Commit();
    try {
        dbsql::Run(db, dbsql::KeysetCreateSql(keyset_, repeatsOnly_));
    } catch (const DbError& e) {
        keyset_.clear();
        throw DbError(e.Number(), "The rows of the query could not be gathered. " + e.Description());
    }
    try {
        const CauseClock clock(Cause::Keyset);
        dbsql::Statement st = Prepare(db, fill);
        const SortingCache sorting(*db_);
        if (repeatsOnly_) {
            FillRepeats(st.get());
        } else {
            const int rc = sqlite3_step(st.get());
            db_->WaitEnded();
            if (rc != SQLITE_DONE)
                throw db_->Failure(rc, "The rows of \"" + table_ + "\" could not be read.");
            orderSize_ = sqlite3_changes64(db);
        }
    } catch (...) {
        DropKeyset();
        throw;
    }
    eof_ = false;
}

namespace {

// A row of the order as the fill of a keyset of repeats holds it: its rowid and its field, a Long kept
// as a number, anything else as a copy of SQLite's value.
struct OrderRow {
    std::int64_t rowid = 0;
    bool isLong = false;
    std::int64_t number = 0;
    sqlite3_value* other = nullptr;  // owned; null for a Long

    void Take(sqlite3_stmt* st) {
        Drop();
        rowid = sqlite3_column_int64(st, 0);
        isLong = sqlite3_column_type(st, 1) == SQLITE_INTEGER;
        if (isLong) {
            number = sqlite3_column_int64(st, 1);
            isLong = number >= std::numeric_limits<std::int32_t>::min() &&
                     number <= std::numeric_limits<std::int32_t>::max();
        }
        if (!isLong) {
            other = sqlite3_value_dup(sqlite3_column_value(st, 1));
            if (!other)
                throw DbError(SQLITE_NOMEM, "There is not enough memory to gather the rows of the query.");
        }
    }
    void Bind(sqlite3_stmt* st, int param) const {
        if (isLong)
            sqlite3_bind_int64(st, param, number);
        else
            sqlite3_bind_value(st, param, other);
    }
    void Drop() noexcept {
        sqlite3_value_free(other);
        other = nullptr;
    }
    OrderRow() = default;
    OrderRow(const OrderRow&) = delete;
    OrderRow& operator=(const OrderRow&) = delete;
    ~OrderRow() { Drop(); }
};

}  // namespace

// Steps rows (the rowid and the field of the query's rows in its order) and writes into the keyset
// only the rows a walk for repeats must see (see dbRepeatsOnly): a row is judged once the next one is
// read, so that the last one is known.
void RecordsetImpl::FillRepeats(sqlite3_stmt* rows) {
    sqlite3* db = Db();
    dbsql::Statement insert = Prepare(db, dbsql::KeysetRepeatsInsertSql(keyset_));
    // One transaction for the fill, as the fill of another keyset is one statement.
    dbsql::Run(db, "BEGIN");
    try {
        orderSize_ = FillRepeatsRows(rows, insert.get());
        dbsql::Run(db, "COMMIT");
    } catch (...) {
        sqlite3_reset(rows);
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::int64_t RecordsetImpl::FillRepeatsRows(sqlite3_stmt* rows, sqlite3_stmt* insert) {
    // Two rows in turn: the one being judged (at position, from 1; 0: none read yet), and the one before
    // it (none for the first row).
    OrderRow slots[2];
    int judged = 0;
    std::int64_t position = 0;
    auto judge = [&](bool last) {
        const OrderRow& row = slots[judged];
        const OrderRow* prior = position > 1 ? &slots[1 - judged] : nullptr;
        const bool held = last || !row.isLong || (prior && (!prior->isLong || prior->number == row.number));
        if (!held)
            return;
        sqlite3_stmt* st = insert;
        sqlite3_bind_int64(st, 1, position);
        sqlite3_bind_int64(st, 2, row.rowid);
        if (prior) {
            sqlite3_bind_int64(st, 3, prior->rowid);
            prior->Bind(st, 4);
        } else {
            sqlite3_bind_null(st, 3);
            sqlite3_bind_null(st, 4);
        }
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) {
            DbError e = db_->Failure(rc, "The rows of the query could not be gathered.");
            sqlite3_reset(st);
            throw e;
        }
        sqlite3_reset(st);
    };
    int rc;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
        // The row just read is the next one: the judged row is judged, becomes the one before, and the
        // slot of the old one before takes the new row.
        if (position > 0) {
            judge(false);
            judged = 1 - judged;
        }
        slots[judged].Take(rows);
        ++position;
    }
    db_->WaitEnded();
    if (rc != SQLITE_DONE) {
        DbError e = db_->Failure(rc, "The rows of \"" + table_ + "\" could not be read.");
        sqlite3_reset(rows);
        throw e;
    }
    sqlite3_reset(rows);
    if (position > 0)
        judge(true);
    return position;
}

void RecordsetImpl::DropKeyset() noexcept {
    if (keyset_.empty() || !db_->Handle())
        return;
    fetch_.reset();
    const std::string sql = dbsql::KeysetDropSql(keyset_);
    // Within an open batch the table would go only when the batch is committed; it is dropped after
    // the commit instead (Close) or goes with the connection.
    if (sqlite3_get_autocommit(db_->Handle()))
        sqlite3_exec(db_->Handle(), sql.c_str(), nullptr, nullptr, nullptr);
    keyset_.clear();
}

// ---- State checks ---------------------------------------------------------------------------------

sqlite3* RecordsetImpl::Db() const {
    if (closed_)
        throw DbError(dbErr::NotOpen, "The recordset on \"" + table_ + "\" is closed.");
    if (!db_->Handle())
        throw DbError(dbErr::NotOpen, "The database of the recordset on \"" + table_ + "\" is closed.");
    return db_->Handle();
}

void RecordsetImpl::CheckCurrent() const {
    Db();
    if (eof_)
        throw DbError(dbErr::NoCurrentRecord,
                      "No current record: the end of \"" + table_ + "\" was reached.");
    if (!curValid_)
        throw DbError(dbErr::NoCurrentRecord,
                      "No current record: the current record of \"" + table_ + "\" was deleted.");
}

void RecordsetImpl::HoldLock() {
    if (Updatable())
        db_->BeginWrite();
    // What this recordset hands out from here on is read under the lock: a write decided on it is
    // stored only while no other program has committed since.
    servedAt_ = db_->OtherCommits();
}

void RecordsetImpl::RequireNoCommitSinceServed(const char* what) {
    if (servedAt_ == db_->OtherCommits())
        return;
    throw DbError(dbErr::RecordChanged,
                  "Row " + std::to_string(cur_) + " of the table \"" + table_ + "\" was not " + what +
                      ": another program changed the data after this program read it, and its change is "
                      "kept.");
}

void RecordsetImpl::ThrowNotUpdatable(const char* what) const {
    throw DbError(dbErr::NotUpdatable,
                  std::string("The record cannot be ") + what + ": " + readOnlyWhy_ + ".");
}

bool RecordsetImpl::Eof() const {
    Db();
    return eof_;
}

bool RecordsetImpl::NoMatch() const {
    Db();
    return noMatch_;
}

// ---- Moving ---------------------------------------------------------------------------------------

void RecordsetImpl::Refill(std::int64_t fromKey) {
    sqlite3* db = Db();
    const bool keyset = mode_ == Mode::Keyset;
    const size_t width = projected_.size();
    if (!fetch_) {
        std::string sql;
        if (keyset) {
            std::vector<std::string> fields;
            for (const Column& c : columns_)
                fields.push_back(c.name);
            sql = dbsql::KeysetBatchSql(keyset_, table_, fields, rowidName_, RowBuffer::kBatchRows,
                                        repeatsOnly_);
        } else {
            sql = "SELECT " + rowidName_;
            for (int ord : projected_)
                sql += ", " + Quote(columns_[static_cast<size_t>(ord)].name);
            sql += " FROM main." + Quote(table_) + " WHERE " + rowidName_ + " >= ?1 ORDER BY " + rowidName_ +
                   " LIMIT " + std::to_string(RowBuffer::kBatchRows);
        }
        fetch_ = Prepare(db, sql, true);
    }
    sqlite3_stmt* st = fetch_.get();
    sqlite3_bind_int64(st, 1, fromKey);
    // The table-type walk's key is the rowid; a keyset batch has the rowid after the fields (and after
    // the row before each, for a keyset of repeats).
    const size_t cells = width + (repeatsOnly_ ? 2 : 0);
    buffer_.Fill(*db_, st, cells, keyset ? static_cast<int>(cells) + 1 : 0,
                 keyset ? "The rows of" : "The table", table_);
    eof_ = buffer_.Empty();
    if (!eof_) {
        curKey_ = buffer_.Key();
        cur_ = buffer_.Rowid();
        curValid_ = true;
    }
}

void RecordsetImpl::Advance() {
    if (buffer_.Fresh(db_->Generation()) && buffer_.MovePast(curKey_)) {
        curKey_ = buffer_.Key();
        cur_ = buffer_.Rowid();
        curValid_ = true;
        return;
    }
    if (curKey_ == kMaxRowid) {
        eof_ = true;
        return;
    }
    Refill(curKey_ + 1);
}

void RecordsetImpl::StepQuery() {
    eof_ = true;  // at the end, and when the step fails
    if (query_->Step(*db_, table_)) {
        eof_ = false;
        curValid_ = true;
    }
}

void RecordsetImpl::MoveNext() {
    Db();
    if (eof_)
        throw DbError(dbErr::NoCurrentRecord,
                      "No current record: the end of \"" + table_ + "\" was reached.");
    DiscardEdit();
    noMatch_ = false;
    db_->CheckClock();
    HoldLock();
    if (mode_ == Mode::Query) {
        StepQuery();
    } else {
        Advance();
    }
}

void RecordsetImpl::MoveFirst() {
    Db();
    DiscardEdit();
    noMatch_ = false;
    db_->CheckClock();
    HoldLock();
    if (mode_ == Mode::Query) {
        query_->Restart();
        eof_ = false;
        StepQuery();
    } else {
        walkSchema_ = db_->SchemaChanges();
        Refill(kMinRowid);
    }
    if (eof_)
        throw DbError(dbErr::NoCurrentRecord, "No current record: \"" + table_ + "\" holds no records.");
}

// ---- Fields ---------------------------------------------------------------------------------------

int RecordsetImpl::FieldIndex(std::string_view name) {
    Db();
    auto it = ordinals_.find(name);
    int ordinal = -1;
    if (it != ordinals_.end()) {
        ordinal = it->second;
    } else {
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (SameName(columns_[i].name, name)) {
                ordinal = static_cast<int>(i);
                break;
            }
        }
        for (const std::string& g : generated_) {
            if (ordinal < 0 && SameName(g, name)) {
                throw DbError(dbErr::FieldRefused,
                              "The field \"" + g + "\" of the table \"" + table_ +
                                  "\" is computed by the table from its other fields (a generated column): "
                                  "it cannot be written, and this program does not read it.");
            }
        }
        if (ordinal < 0) {
            throw DbError(dbErr::ItemNotFound,
                          "The table \"" + table_ + "\" has no field named \"" + std::string(name) + "\".");
        }
        ordinals_.emplace(std::string(name), ordinal);
    }
    if (mode_ == Mode::Table)
        EnsureProjected(ordinal);
    return ordinal;
}

void RecordsetImpl::EnsureProjected(int ordinal) {
    if (slot_[static_cast<size_t>(ordinal)] >= 0)
        return;
    slot_[static_cast<size_t>(ordinal)] = static_cast<int>(projected_.size());
    projected_.push_back(ordinal);
    fetch_.reset();
    reread_.reset();
    // The buffer lacks the new field: read the rows again from the current one when it is needed.
    buffer_.Clear();
}

const Value* RecordsetImpl::CurrentCells() {
    CheckCurrent();
    HoldLock();
    if (!buffer_.Fresh(db_->Generation()) || !buffer_.At(curKey_)) {
        const std::int64_t want = curKey_;
        Refill(want);
        if (eof_ || buffer_.Key() != want) {
            // The row went while this recordset was away from it; what follows stays reachable.
            eof_ = false;
            curKey_ = want;
            if (mode_ == Mode::Table)
                cur_ = want;
            curValid_ = false;
            CheckCurrent();
        }
    }
    return buffer_.Cells();
}

const RecordsetImpl::Column& RecordsetImpl::ColumnAt(int ordinal) const {
    if (ordinal < 0 || static_cast<size_t>(ordinal) >= columns_.size()) {
        throw DbError(dbErr::ItemNotFound, "The recordset on \"" + table_ + "\" has no field number " +
                                               std::to_string(ordinal) + ".");
    }
    return columns_[static_cast<size_t>(ordinal)];
}

Value RecordsetImpl::Fields(int ordinal) {
    Db();
    const Column& col = ColumnAt(ordinal);
    const Value* raw;
    if (mode_ == Mode::Query) {
        CheckCurrent();
        raw = &query_->Field(ordinal);
    } else {
        EnsureProjected(ordinal);
        raw = CurrentCells() + slot_[static_cast<size_t>(ordinal)];
    }
    return dbsql::ReadAs(col.kind, *raw, {table_, col.name, cur_, mode_ != Mode::Query});
}

std::int64_t RecordsetImpl::GetBookmark() const {
    CheckCurrent();
    return cur_;
}

std::int64_t RecordsetImpl::AbsolutePosition() {
    Db();
    if (mode_ != Mode::Keyset)
        throw DbError(dbErr::BadArgument, "Only a dynaset of one table knows the positions of its records.");
    CheckCurrent();
    return curKey_ - 1;  // the keyset numbers its rows from 1
}

std::int64_t RecordsetImpl::OrderSize() {
    Db();
    if (mode_ != Mode::Keyset)
        throw DbError(dbErr::BadArgument, "Only a dynaset of one table knows the size of its order.");
    return orderSize_;
}

bool RecordsetImpl::Renumbered() {
    Db();
    return mode_ != Mode::Query && db_->SchemaChanges() != walkSchema_;
}

std::optional<Recordset::OrderedRecord> RecordsetImpl::RecordBefore() {
    Db();
    if (!repeatsOnly_)
        throw DbError(dbErr::BadArgument,
                      "Only a dynaset of repeats knows the record before each of its records.");
    const Value* cells = CurrentCells() + projected_.size();
    if (cells[0].IsNull())
        return std::nullopt;
    const std::int64_t rowid = cells[0].AsInt64();
    return Recordset::OrderedRecord{
        Bookmark{rowid}, dbsql::ReadAs(repeatsKind_, cells[1], {table_, repeatsField_, rowid, true})};
}

std::optional<Value> RecordsetImpl::StoredField(std::int64_t bookmark, int ordinal) {
    sqlite3* db = Db();
    if (mode_ == Mode::Query)
        throw DbError(dbErr::BadArgument, "The records of this query have no bookmarks to read by.");
    const Column& col = ColumnAt(ordinal);
    HoldLock();
    const dbsql::FieldPlace where{table_, col.name, bookmark, true};
    // The row is usually in the buffer, a little before the current one; the buffer holds the rows as
    // stored while it is fresh.
    const int slot = slot_[static_cast<size_t>(ordinal)];
    if (slot >= 0 && buffer_.Fresh(db_->Generation())) {
        if (const Value* cells = buffer_.CellsOfRowid(bookmark))
            return dbsql::ReadAs(col.kind, cells[slot], where);
    }
    if (!storedField_ || storedFieldOrdinal_ != ordinal) {
        storedField_ = Prepare(
            db,
            "SELECT " + Quote(col.name) + " FROM main." + Quote(table_) + " WHERE " + rowidName_ + " = ?1",
            true);
        storedFieldOrdinal_ = ordinal;
    }
    sqlite3_stmt* st = storedField_.get();
    sqlite3_bind_int64(st, 1, bookmark);
    const int rc = sqlite3_step(st);
    std::optional<Value> raw;
    if (rc == SQLITE_ROW)
        raw = dbsql::RawColumn(st, 0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        DbError e = db_->Failure(rc, "The table \"" + table_ + "\" could not be read.");
        sqlite3_reset(st);
        throw e;
    }
    sqlite3_reset(st);
    if (!raw)
        return std::nullopt;
    return dbsql::ReadAs(col.kind, *raw, where);
}

// ---- Editing --------------------------------------------------------------------------------------

void RecordsetImpl::RequireStorable(int ordinal, const Value& value) {
    Db();
    const Column& col = ColumnAt(ordinal);
    if (ordinal == rowidAlias_) {
        // SQLite keeps such a field as the row number itself: a write into it would move the record, and
        // one that met another record's number would be refused halfway through the repair.
        throw DbError(dbErr::FieldRefused,
                      "The field \"" + col.name + "\" of the table \"" + table_ + "\" is declared \"" +
                          col.declared +
                          " PRIMARY KEY\": SQLite keeps it as the number of the record itself, so a value "
                          "written into it would move the record. Nothing was changed. Have the field made "
                          "an ordinary field (and the key a separate index) before this table is repaired.");
    }
    if (!dbsql::StoredAsTextInstead(col.declared, value.GetKind()))
        return;
    const dbsql::ColumnKind meant = dbsql::MeantKind(col.declared);
    const char* as = meant == dbsql::ColumnKind::Amount  ? "an amount"
                     : meant == dbsql::ColumnKind::YesNo ? "a yes/no value"
                                                         : "a number";
    std::string word = col.declared.substr(0, col.declared.find_first_of(" \t\r\n("));
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    throw DbError(dbErr::FieldRefused,
                  "The field \"" + col.name + "\" of the table \"" + table_ + "\" is declared \"" +
                      col.declared +
                      "\": SQLite keeps a number written into a field whose type contains CHAR, CLOB or TEXT "
                      "as text, which could not be read back as " +
                      as + ". Nothing was changed. Have the field's type changed to " + word +
                      " before this table is repaired.");
}

void RecordsetImpl::Edit() {
    CheckCurrent();
    if (!canEdit_) {
        if (mode_ != Mode::Table && readOnlyWhy_.empty()) {
            throw DbError(dbErr::NotUpdatable, "The records of a query can be deleted but not changed.");
        }
        ThrowNotUpdatable("changed");
    }
    DiscardEdit();
    editing_ = true;
}

void RecordsetImpl::Collect(int ordinal, const Value& value) {
    Db();
    if (!editing_)
        throw DbError(dbErr::NotEditing, "A field can only be set between Edit and Update.");
    Value raw;
    try {
        const Column& col = ColumnAt(ordinal);
        raw = dbsql::WriteAs(col.kind, value, {table_, col.name, cur_, true});
    } catch (...) {
        DiscardEdit();  // a record with an error in it is never stored
        throw;
    }
    for (auto& p : pending_) {
        if (p.first == ordinal) {
            p.second = std::move(raw);
            return;
        }
    }
    pending_.emplace_back(ordinal, std::move(raw));
}

void RecordsetImpl::Update() {
    sqlite3* db = Db();
    if (!editing_)
        throw DbError(dbErr::NotEditing, "Update without Edit: there is no edited record to save.");
    try {
        CheckCurrent();
    } catch (...) {
        DiscardEdit();
        throw;
    }
    // The pending values move to written_; both vectors keep their room for the next record.
    written_.swap(pending_);
    DiscardEdit();
    std::vector<std::pair<int, Value>>& written = written_;
    if (written.empty())
        return;
    std::sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    key_.clear();
    for (const auto& p : written)
        key_.push_back(p.first);

    // A walk mostly writes the same set of fields, record after record.
    sqlite3_stmt* st = key_ == lastKey_ ? lastUpdate_ : nullptr;
    if (!st) {
        dbsql::Statement& cached = updates_[key_];
        if (!cached) {
            // OR ABORT: a conflict clause of the table (REPLACE, IGNORE, ROLLBACK, FAIL) must not decide
            // what a refused write does; it fails this statement alone, and the batch goes on.
            std::string sql = "UPDATE OR ABORT main." + Quote(table_) + " SET ";
            for (size_t i = 0; i < key_.size(); ++i) {
                sql += (i ? ", " : "") + Quote(columns_[static_cast<size_t>(key_[i])].name) + " = ?" +
                       std::to_string(i + 1);
            }
            sql += " WHERE " + rowidName_ + " = ?" + std::to_string(key_.size() + 1);
            try {
                cached = Prepare(db, sql, true);
            } catch (...) {
                updates_.erase(key_);
                throw;
            }
        }
        st = cached.get();
        lastKey_ = key_;
        lastUpdate_ = st;
    }
    db_->BeginWrite();
    RequireNoCommitSinceServed("saved");
    for (size_t i = 0; i < written.size(); ++i)
        dbsql::BindRaw(db, st, static_cast<int>(i + 1), written[i].second);
    sqlite3_bind_int64(st, static_cast<int>(written.size() + 1), cur_);
    const auto [changed, total] = RunWrite(st, "saved");
    if (changed == 0) {
        curValid_ = false;
        throw DbError(dbErr::NoCurrentRecord, "The record could not be saved: row " + std::to_string(cur_) +
                                                  " of the table \"" + table_ + "\" was deleted meanwhile.");
    }
    if (total == 1) {
        PatchCurrent(written);
    }  // else a trigger or a cascade changed other rows too: the buffer is read again when needed
    db_->CheckClock();
}

RecordsetImpl::WriteResult RecordsetImpl::RunWrite(sqlite3_stmt* st, const char* done) {
    sqlite3* db = Db();
    const std::int64_t before = sqlite3_total_changes64(db);
    const int rc = sqlite3_step(st);
    // Whatever happened, rows may have changed: what recordsets hold in their buffers is stale.
    db_->Changed();
    if (rc != SQLITE_DONE) {
        DbError e = db_->Failure(rc, "Row " + std::to_string(cur_) + " of the table \"" + table_ +
                                         "\" could not be " + done + ".");
        sqlite3_reset(st);
        throw e;
    }
    sqlite3_reset(st);
    return {sqlite3_changes64(db), sqlite3_total_changes64(db) - before};
}

void RecordsetImpl::PatchCurrent(const std::vector<std::pair<int, Value>>& written) {
    if (!buffer_.FreshButOne(db_->Generation()) || !buffer_.At(curKey_))
        return;
    bool asWritten = true;
    for (const auto& [ordinal, raw] : written) {
        const int slot = slot_[static_cast<size_t>(ordinal)];
        if (slot >= 0 && !StoredAsIs(raw, columns_[static_cast<size_t>(ordinal)].affinity)) {
            asWritten = false;
            break;
        }
    }
    if (asWritten) {
        Value* cells = buffer_.Cells();
        for (const auto& [ordinal, raw] : written) {
            const int slot = slot_[static_cast<size_t>(ordinal)];
            if (slot >= 0)
                cells[slot] = raw;
        }
    } else if (!RereadCurrent()) {
        return;  // the buffer stays stale and is read again when needed
    }
    // Only this row changed, and the buffer holds it as stored: the rows after it are still good.
    buffer_.CatchUp(db_->Generation());
}

bool RecordsetImpl::RereadCurrent() {
    // SQLite stored a written value in another form (a whole double in a NUMERIC column is kept as an
    // integer, say): read this one row back rather than the whole batch from it on.
    const size_t width = projected_.size();
    if (width == 0)
        return true;
    sqlite3* db = Db();
    if (!reread_) {
        std::string sql = "SELECT ";
        for (size_t i = 0; i < width; ++i) {
            if (i)
                sql += ", ";
            sql += Quote(columns_[static_cast<size_t>(projected_[i])].name);
        }
        sql += " FROM main." + Quote(table_) + " WHERE " + rowidName_ + " = ?1";
        reread_ = Prepare(db, sql, true);
    }
    sqlite3_stmt* st = reread_.get();
    sqlite3_bind_int64(st, 1, cur_);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        Value* cells = buffer_.Cells();
        for (size_t i = 0; i < width; ++i)
            cells[i] = dbsql::RawColumn(st, static_cast<int>(i));
    }
    sqlite3_reset(st);
    return rc == SQLITE_ROW;
}

void RecordsetImpl::Delete() {
    sqlite3* db = Db();
    CheckCurrent();
    if (!canDelete_)
        ThrowNotUpdatable("deleted");
    DiscardEdit();
    if (!delete_)
        delete_ = Prepare(db, "DELETE FROM main." + Quote(table_) + " WHERE " + rowidName_ + " = ?1", true);
    db_->BeginWrite();
    RequireNoCommitSinceServed("deleted");
    sqlite3_bind_int64(delete_.get(), 1, cur_);
    const bool onlyThisRow = RunWrite(delete_.get(), "deleted").total <= 1;
    curValid_ = false;
    // The buffer still holds the rows after this one; it stays good unless a trigger changed others.
    if (onlyThisRow)
        buffer_.CatchUp(db_->Generation());
    db_->CheckClock();
}

// ---- Seek -----------------------------------------------------------------------------------------

void RecordsetImpl::SetIndex(std::string_view name) {
    Db();
    if (mode_ != Mode::Table)
        throw DbError(dbErr::BadArgument, "Only a table-type recordset has an index to seek on.");
    index_ = std::string(name);
    seek_.reset();
    seekColumn_.clear();
}

void RecordsetImpl::Seek(std::string_view comparison, const Value& key) {
    sqlite3* db = Db();
    if (mode_ != Mode::Table)
        throw DbError(dbErr::BadArgument, "Only a table-type recordset can seek.");
    if (comparison != "=")
        throw DbError(dbErr::BadArgument,
                      "Seek supports the comparison \"=\" only, not \"" + std::string(comparison) + "\".");
    if (index_.empty())
        throw DbError(dbErr::NoIndex, "Seek needs an index: none was chosen for \"" + table_ + "\".");
    if (!seek_) {
        std::vector<std::string> keyCols;
        if (SameName(index_, "PrimaryKey")) {
            keyCols = db_->PrimaryKeyColumns(table_);
        } else if (auto cols = db_->IndexColumns(table_, table_ + "_" + index_)) {
            keyCols = *cols;
        }
        if (keyCols.empty()) {
            throw DbError(dbErr::NoIndex,
                          "The table \"" + table_ + "\" has no index \"" + index_ + "\"" +
                              (SameName(index_, "PrimaryKey") ? " (it has no primary key)." : "."));
        }
        seekColumn_ = keyCols.front();
        seekKind_ = dbsql::ColumnKind::Untyped;
        for (const Column& c : columns_) {
            if (SameName(c.name, seekColumn_))
                seekKind_ = c.kind;
        }
        seek_ = Prepare(db,
                        "SELECT " + rowidName_ + " FROM main." + Quote(table_) + " WHERE " +
                            Quote(seekColumn_) + " = ?1 ORDER BY " + rowidName_ + " LIMIT 1",
                        true);
    }
    DiscardEdit();
    HoldLock();
    const Value raw = dbsql::WriteAs(seekKind_, key, {table_, seekColumn_, 0, false});
    dbsql::BindRaw(db, seek_.get(), 1, raw);
    if (const std::optional<std::int64_t> found = FirstInt64(seek_.get(), "searched")) {
        Refill(*found);
        if (!eof_ && buffer_.Rowid() == *found) {
            noMatch_ = false;
            return;
        }
    }
    // No match: there is no current record until the next move.
    noMatch_ = true;
    eof_ = true;
    curValid_ = false;
    buffer_.Invalidate();
}

// ---- Statements -----------------------------------------------------------------------------------

std::optional<std::int64_t> RecordsetImpl::FirstInt64(sqlite3_stmt* st, const char* failed) {
    const int rc = sqlite3_step(st);
    std::optional<std::int64_t> first;
    if (rc == SQLITE_ROW)
        first = sqlite3_column_int64(st, 0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        DbError e = db_->Failure(rc, "The table \"" + table_ + "\" could not be " + failed + ".");
        sqlite3_reset(st);
        throw e;
    }
    sqlite3_reset(st);
    return first;
}

// ---- The table repair's side ---------------------------------------------------------------------

std::shared_ptr<DatabaseState> RecordsetImpl::RepairState() {
    Db();
    if (mode_ != Mode::Table || !canEdit_)
        return nullptr;
    return db_;
}

std::int64_t RecordsetImpl::HoldForRepair() {
    CheckCurrent();
    DiscardEdit();
    HoldLock();
    return cur_;
}

void RecordsetImpl::WalkAt(std::optional<std::int64_t> rowid) {
    buffer_.Invalidate();
    if (!rowid) {
        eof_ = true;
        curValid_ = false;
        return;
    }
    cur_ = curKey_ = *rowid;  // the table-type walk's key is the rowid
    eof_ = false;
    curValid_ = true;
}

// ---- Closing --------------------------------------------------------------------------------------

void RecordsetImpl::ReleaseStatements() noexcept {
    fetch_.reset();
    reread_.reset();
    query_.reset();
    updates_.clear();
    lastUpdate_ = nullptr;
    lastKey_.clear();
    delete_.reset();
    storedField_.reset();
    seek_.reset();
    buffer_.Clear();
}

void RecordsetImpl::Close() {
    Db();
    DiscardEdit();
    closed_ = true;
    ReleaseStatements();
    db_->Commit();
    DropKeyset();
}

// ---- Recordset ------------------------------------------------------------------------------------

Recordset::Recordset(std::unique_ptr<RecordsetImpl> impl) : impl_(std::move(impl)) {}
Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;

namespace {
RecordsetImpl& Live(const std::unique_ptr<RecordsetImpl>& impl) {
    if (!impl)
        throw DbError(dbErr::NotOpen, "The recordset is closed.");
    return *impl;
}
}  // namespace

bool Recordset::Eof() const {
    return Live(impl_).Eof();
}
void Recordset::MoveFirst() {
    Live(impl_).MoveFirst();
}
void Recordset::MoveNext() {
    Live(impl_).MoveNext();
}
int Recordset::FieldIndex(std::string_view name) {
    return Live(impl_).FieldIndex(name);
}
Value Recordset::Fields(std::string_view name) {
    RecordsetImpl& rs = Live(impl_);
    return rs.Fields(rs.FieldIndex(name));
}
Value Recordset::Fields(int ordinal) {
    return Live(impl_).Fields(ordinal);
}
void Recordset::Edit() {
    Live(impl_).Edit();
}
void Recordset::Collect(std::string_view name, const Value& value) {
    RecordsetImpl& rs = Live(impl_);
    rs.Collect(rs.FieldIndex(name), value);
}
void Recordset::Collect(int ordinal, const Value& value) {
    Live(impl_).Collect(ordinal, value);
}
void Recordset::Update(int type, bool force) {
    if (type != dbUpdateRegular || force)
        throw DbError(dbErr::BadArgument, "Update supports dbUpdateRegular without force only.");
    Live(impl_).Update();
}
void Recordset::Delete() {
    Live(impl_).Delete();
}
Bookmark Recordset::GetBookmark() const {
    return Bookmark{Live(impl_).GetBookmark()};
}
std::int64_t Recordset::AbsolutePosition() {
    return Live(impl_).AbsolutePosition();
}

std::int64_t Recordset::KnownSize() {
    return Live(impl_).KnownSize();
}

double Recordset::ShareDone() {
    return Live(impl_).ShareDone();
}
std::optional<Recordset::OrderedRecord> Recordset::RecordBefore() {
    return Live(impl_).RecordBefore();
}
std::int64_t Recordset::OrderSize() {
    return Live(impl_).OrderSize();
}
bool Recordset::Renumbered() {
    return Live(impl_).Renumbered();
}
std::optional<Value> Recordset::StoredField(const Bookmark& record, int ordinal) {
    return Live(impl_).StoredField(record.row, ordinal);
}
void Recordset::RequireStorable(int ordinal, const Value& value) {
    Live(impl_).RequireStorable(ordinal, value);
}
void Recordset::SetIndex(std::string_view indexName) {
    Live(impl_).SetIndex(indexName);
}
void Recordset::Seek(std::string_view comparison, const Value& key) {
    Live(impl_).Seek(comparison, key);
}
bool Recordset::NoMatch() const {
    return Live(impl_).NoMatch();
}
void Recordset::Close() {
    Live(impl_).Close();
}
const std::string& Recordset::TableName() const {
    return Live(impl_).TableName();
}
