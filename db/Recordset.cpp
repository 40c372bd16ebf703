// The table walk (see RecordsetImpl.h): opening a table, the fields asked for, editing, Seek.
//
// The walk never keeps a statement pending while rows are changed or a batch begins or commits: it reads
// a batch of rows (SELECT rowid, fields ... WHERE rowid >= ? ORDER BY rowid LIMIT n) into its RowBuffer,
// resets the statement and serves the records from the buffer. Updating the current row therefore
// cannot disturb the walk, whatever indexes the table has, and no read lock is held between batches
// (with a read pending, SQLite would refuse the batch's write lock at once instead of waiting for
// another program).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "db/Database.h"
#include "db/KeysetSql.h"
#include "db/RecordsetImpl.h"

using dbsql::Quote;
using dbsql::SameName;

namespace {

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

}  // namespace

// ---- Opening --------------------------------------------------------------------------------------

std::unique_ptr<RecordsetImpl> RecordsetImpl::OpenTable(std::shared_ptr<DatabaseState> db,
                                                        const std::string& table, bool readOnly) {
    const TableInfo info = db->RequireTable(table);
    std::unique_ptr<RecordsetImpl> rs(new RecordsetImpl(db));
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
    if (!db->HasRowid(info.name, rs->rowidName_)) {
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
    rs->First();
    return rs;
}

RecordsetImpl::~RecordsetImpl() {
    CloseQuietly();
}

// ---- The walk by rowid ----------------------------------------------------------------------------

std::string RecordsetImpl::FetchSql() const {
    std::string sql = "SELECT " + rowidName_;
    for (int ord : projected_)
        sql += ", " + Quote(columns_[static_cast<size_t>(ord)].name);
    return sql + " FROM main." + Quote(table_) + " WHERE " + rowidName_ + " >= ?1 ORDER BY " + rowidName_ +
           " LIMIT " + std::to_string(RowBuffer::kBatchRows);
}

std::pair<std::int64_t, std::int64_t> RecordsetImpl::ReadWalkEnds() {
    // One look-up at each end of the rowid b-tree: a single min() or max() is read from the end of the
    // tree, while the two in one SELECT would make SQLite scan the whole table.
    const std::string from = " FROM main." + Quote(table_) + ")";
    dbsql::Statement st = dbsql::Prepare(
        Db(), "SELECT (SELECT min(" + rowidName_ + ")" + from + ", (SELECT max(" + rowidName_ + ")" + from);
    if (st.Step([&] { return "The extent of \"" + table_ + "\" could not be read."; }) &&
        st.Type(1) != SQLITE_NULL)
        return {st.Int64(0), st.Int64(1)};
    return {0, -1};
}

// ---- Fields ---------------------------------------------------------------------------------------

int RecordsetImpl::FieldIndex(std::string_view name) {
    const int ordinal = FindField(name);
    EnsureProjected(ordinal);
    return ordinal;
}

void RecordsetImpl::RefuseField(std::string_view name) const {
    for (const std::string& g : generated_) {
        if (SameName(g, name)) {
            throw DbError(dbErr::FieldRefused,
                          "The field \"" + g + "\" of the table \"" + table_ +
                              "\" is computed by the table from its other fields (a generated column): "
                              "it cannot be written, and this program does not read it.");
        }
    }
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
    KeyedWalk::RequireStorable(ordinal, value);
}

void RecordsetImpl::Edit() {
    CheckCurrent();
    if (!canEdit_)
        ThrowNotUpdatable("changed");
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
    Db();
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
    dbsql::Statement& st = UpdateOf(key_);
    db_->BeginWrite();
    RequireNoCommitSinceServed("saved");
    for (size_t i = 0; i < written.size(); ++i)
        st.BindRaw(static_cast<int>(i + 1), written[i].second);
    st.Bind(static_cast<int>(written.size() + 1), cur_);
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

dbsql::Statement& RecordsetImpl::UpdateOf(const std::vector<int>& ordinals) {
    if (lastUpdate_ && ordinals == lastKey_)
        return *lastUpdate_;
    dbsql::Statement& cached = updates_[ordinals];
    if (!cached) {
        // OR ABORT: a conflict clause of the table (REPLACE, IGNORE, ROLLBACK, FAIL) must not decide what
        // a refused write does; it fails this statement alone, and the batch goes on.
        std::string sql = "UPDATE OR ABORT main." + Quote(table_) + " SET ";
        for (size_t i = 0; i < ordinals.size(); ++i) {
            sql += (i ? ", " : "") + Quote(columns_[static_cast<size_t>(ordinals[i])].name) + " = ?" +
                   std::to_string(i + 1);
        }
        sql += " WHERE " + rowidName_ + " = ?" + std::to_string(ordinals.size() + 1);
        try {
            cached = db_->Prepare(sql, true);
        } catch (...) {
            updates_.erase(ordinals);
            throw;
        }
    }
    lastKey_ = ordinals;
    lastUpdate_ = &cached;
    return cached;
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
    if (!reread_) {
        std::string sql = "SELECT ";
        for (size_t i = 0; i < width; ++i) {
            if (i)
                sql += ", ";
            sql += Quote(columns_[static_cast<size_t>(projected_[i])].name);
        }
        sql += " FROM main." + Quote(table_) + " WHERE " + rowidName_ + " = ?1";
        reread_ = db_->Prepare(sql, true);
    }
    reread_.Bind(1, cur_);
    // A failure leaves the buffer stale, to be read again when needed.
    const bool found = reread_.StepCode() == SQLITE_ROW;
    if (found) {
        Value* cells = buffer_.Cells();
        for (size_t i = 0; i < width; ++i)
            cells[i] = reread_.Raw(static_cast<int>(i));
    }
    reread_.Reset();
    return found;
}

// ---- Seek -----------------------------------------------------------------------------------------

void RecordsetImpl::SetIndex(std::string_view name) {
    Db();
    index_ = std::string(name);
    seek_.Finalize();
    seekColumn_.clear();
}

void RecordsetImpl::Seek(std::string_view comparison, const Value& key) {
    Db();
    if (comparison != "=")
        throw DbError(dbErr::BadArgument,
                      "Seek supports the comparison \"=\" only, not \"" + std::string(comparison) + "\".");
    if (index_.empty())
        throw DbError(dbErr::NoIndex, "Seek needs an index: none was chosen for \"" + table_ + "\".");
    dbsql::Statement& seek = SeekStatement();
    DiscardEdit();
    HoldLock();
    seek.BindRaw(1, dbsql::WriteAs(seekKind_, key, {table_, seekColumn_, 0, false}));
    if (const std::optional<std::int64_t> found = FirstInt64(seek, "searched")) {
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

dbsql::Statement& RecordsetImpl::SeekStatement() {
    if (seek_)
        return seek_;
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
    seek_ = db_->Prepare("SELECT " + rowidName_ + " FROM main." + Quote(table_) + " WHERE " +
                             Quote(seekColumn_) + " = ?1 ORDER BY " + rowidName_ + " LIMIT 1",
                         true);
    return seek_;
}

bool RecordsetImpl::NoMatch() const {
    Db();
    return noMatch_;
}

// ---- The table repair's side ---------------------------------------------------------------------

std::shared_ptr<DatabaseState> RecordsetImpl::RepairState() {
    Db();
    if (!canEdit_)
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
    reread_.Finalize();
    updates_.clear();
    lastUpdate_ = nullptr;
    lastKey_.clear();
    seek_.Finalize();
    KeyedWalk::ReleaseStatements();
}

// ---- Recordset ------------------------------------------------------------------------------------

Recordset::Recordset(std::unique_ptr<RecordWalk> impl) : impl_(std::move(impl)) {}
Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;

namespace {
RecordWalk& Live(const std::unique_ptr<RecordWalk>& impl) {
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
    RecordWalk& rs = Live(impl_);
    return rs.Fields(rs.FieldIndex(name));
}
Value Recordset::Fields(int ordinal) {
    return Live(impl_).Fields(ordinal);
}
void Recordset::Edit() {
    Live(impl_).Edit();
}
void Recordset::Collect(std::string_view name, const Value& value) {
    RecordWalk& rs = Live(impl_);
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
Recordset::RepeatsDeleted Recordset::DeleteRepeats(const std::function<void(std::int64_t)>& records) {
    return Live(impl_).DeleteRepeats(records);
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
