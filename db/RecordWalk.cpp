// What every walk of a recordset shares: moving, the fields by name, the state checks, closing, and
// the refusals of the calls a walk does not serve (see RecordWalk.h).
#include "db/RecordWalk.h"

#include <cctype>

using dbsql::SameName;

RecordWalk::RecordWalk(std::shared_ptr<DatabaseState> db) : db_(std::move(db)) {
    db_->Register(this);
}

RecordWalk::~RecordWalk() {
    db_->Unregister(this);
}

void RecordWalk::CloseQuietly() noexcept {
    if (closed_)
        return;
    try {
        Close();
    } catch (...) {
        // A destructor never throws: the error of the final commit is lost here, as documented.
    }
}

void RecordWalk::Close() {
    Db();
    DiscardEdit();
    closed_ = true;
    ReleaseStatements();
    db_->Commit();
    DropTemporary();
}

// ---- State checks ---------------------------------------------------------------------------------

sqlite3* RecordWalk::Db() const {
    if (closed_)
        throw DbError(dbErr::NotOpen, "The recordset on \"" + table_ + "\" is closed.");
    if (!db_->Handle())
        throw DbError(dbErr::NotOpen, "The database of the recordset on \"" + table_ + "\" is closed.");
    return db_->Handle();
}

void RecordWalk::CheckCurrent() const {
    Db();
    if (eof_)
        throw DbError(dbErr::NoCurrentRecord,
                      "No current record: the end of \"" + table_ + "\" was reached.");
    if (!curValid_)
        throw DbError(dbErr::NoCurrentRecord,
                      "No current record: the current record of \"" + table_ + "\" was deleted.");
}

void RecordWalk::HoldLock() {
    if (Updatable())
        db_->BeginWrite();
    // What this recordset hands out from here on is read under the lock: a write decided on it is
    // stored only while no other program has committed since.
    servedAt_ = db_->OtherCommits();
}

void RecordWalk::ThrowNotUpdatable(const char* what) const {
    throw DbError(dbErr::NotUpdatable,
                  std::string("The record cannot be ") + what + ": " + readOnlyWhy_ + ".");
}

std::optional<std::int64_t> RecordWalk::FirstInt64(dbsql::Statement& st, const char* failed) {
    return st.OneInt64([&] { return "The table \"" + table_ + "\" could not be " + failed + "."; });
}

bool RecordWalk::Eof() const {
    Db();
    return eof_;
}

std::int64_t RecordWalk::GetBookmark() const {
    CheckCurrent();
    return cur_;
}

// ---- Moving ---------------------------------------------------------------------------------------

void RecordWalk::MoveNext() {
    Db();
    if (eof_)
        throw DbError(dbErr::NoCurrentRecord,
                      "No current record: the end of \"" + table_ + "\" was reached.");
    LeaveRecord();
    db_->CheckClock();
    HoldLock();
    Next();
}

void RecordWalk::MoveFirst() {
    Db();
    LeaveRecord();
    db_->CheckClock();
    HoldLock();
    First();
    if (eof_)
        throw DbError(dbErr::NoCurrentRecord, "No current record: \"" + table_ + "\" holds no records.");
}

// ---- Fields ---------------------------------------------------------------------------------------

void RecordWalk::SetColumns(std::vector<Column> columns) {
    columns_ = std::move(columns);
    ordinals_.clear();
    for (size_t i = 0; i < columns_.size(); ++i)
        ordinals_.emplace(columns_[i].name, static_cast<int>(i));
}

int RecordWalk::FieldIndex(std::string_view name) {
    return FindField(name);
}

int RecordWalk::FindField(std::string_view name) {
    Db();
    if (auto it = ordinals_.find(name); it != ordinals_.end())
        return it->second;
    int ordinal = -1;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (SameName(columns_[i].name, name)) {
            ordinal = static_cast<int>(i);
            break;
        }
    }
    if (ordinal < 0) {
        RefuseField(name);
        throw DbError(dbErr::ItemNotFound,
                      "The table \"" + table_ + "\" has no field named \"" + std::string(name) + "\".");
    }
    ordinals_.emplace(std::string(name), ordinal);
    return ordinal;
}

const RecordWalk::Column& RecordWalk::ColumnAt(int ordinal) const {
    if (ordinal < 0 || static_cast<size_t>(ordinal) >= columns_.size()) {
        throw DbError(dbErr::ItemNotFound, "The recordset on \"" + table_ + "\" has no field number " +
                                               std::to_string(ordinal) + ".");
    }
    return columns_[static_cast<size_t>(ordinal)];
}

// ---- Editing --------------------------------------------------------------------------------------

void RecordWalk::RequireStorable(int ordinal, const Value& value) {
    Db();
    const Column& col = ColumnAt(ordinal);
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

// ---- What a walk does not serve -------------------------------------------------------------------

void RecordWalk::Edit() {
    CheckCurrent();
    if (readOnlyWhy_.empty())
        throw DbError(dbErr::NotUpdatable, "The records of a query can be deleted but not changed.");
    ThrowNotUpdatable("changed");
}

void RecordWalk::Collect(int, const Value&) {
    Db();
    throw DbError(dbErr::NotEditing, "A field can only be set between Edit and Update.");
}

void RecordWalk::Update() {
    Db();
    throw DbError(dbErr::NotEditing, "Update without Edit: there is no edited record to save.");
}

void RecordWalk::Delete() {
    CheckCurrent();
    ThrowNotUpdatable("deleted");
}

std::int64_t RecordWalk::AbsolutePosition() {
    Db();
    throw DbError(dbErr::BadArgument, "Only a dynaset of one table knows the positions of its records.");
}

std::int64_t RecordWalk::OrderSize() {
    Db();
    throw DbError(dbErr::BadArgument, "Only a dynaset of one table knows the size of its order.");
}

std::int64_t RecordWalk::KnownSize() {
    return -1;
}

double RecordWalk::ShareDone() {
    return -1.0;
}

bool RecordWalk::Renumbered() {
    Db();
    return false;
}

std::optional<Recordset::OrderedRecord> RecordWalk::RecordBefore() {
    Db();
    throw DbError(dbErr::BadArgument,
                  "Only a dynaset of repeats knows the record before each of its records.");
}

Recordset::RepeatsDeleted RecordWalk::DeleteRepeats(const std::function<void(std::int64_t)>&) {
    Db();
    throw DbError(dbErr::BadArgument, "Only a dynaset of repeats can delete the repeats of its order.");
}

std::optional<Value> RecordWalk::StoredField(std::int64_t, int) {
    Db();
    throw DbError(dbErr::BadArgument, "The records of this query have no bookmarks to read by.");
}

void RecordWalk::SetIndex(std::string_view) {
    Db();
    throw DbError(dbErr::BadArgument, "Only a table-type recordset has an index to seek on.");
}

void RecordWalk::Seek(std::string_view, const Value&) {
    Db();
    throw DbError(dbErr::BadArgument, "Only a table-type recordset can seek.");
}

bool RecordWalk::NoMatch() const {
    Db();
    return false;
}
