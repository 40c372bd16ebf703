// The keyset walk of a dynaset on a query of one table (see KeysetWalk.h): its plan, the keyset filled
// at the open and dropped at the close, the batches read by position.
#include "db/KeysetWalk.h"

#include "db/KeysetSql.h"
#include "db/SelectParser.h"
#include "db/TimeByCause.h"

std::optional<KeysetPlan> KeysetPlanOf(DatabaseState& db, const std::string& sql, bool repeatsOnly) {
    const std::optional<dbsql::SimpleSelect> simple = dbsql::ParseSimpleSelect(sql);
    if (!simple)
        return std::nullopt;
    const std::optional<TableInfo> info = db.FindTable(simple->table);
    if (!info || info->type != TableInfo::Type::Table)
        return std::nullopt;
    const std::vector<ColumnInfo> columns = db.Columns(info->name);
    std::vector<std::string> names;
    for (const ColumnInfo& c : columns)
        names.push_back(c.name);
    KeysetPlan plan;
    plan.table = info->name;
    plan.rowid = dbsql::RowidName(names);
    plan.where = simple->where;
    const bool hasRowid = db.HasRowid(info->name, plan.rowid);
    const std::optional<dbsql::KeysetQuery> query =
        dbsql::KeysetQueryOf(*simple, info->name, names, plan.rowid);
    if (repeatsOnly)
        plan.field = dbsql::OrderField(*simple, names);
    if (!hasRowid || !query || (repeatsOnly && !plan.field))
        return std::nullopt;
    plan.query = query->query;
    plan.rows = query->rows;
    for (const ColumnInfo& c : columns)
        if (plan.field && c.name == *plan.field)
            plan.fieldKind = c.kind;
    return plan;
}

std::unique_ptr<KeysetWalk> KeysetWalk::Open(std::shared_ptr<DatabaseState> db, const KeysetPlan& plan,
                                             std::vector<Column> fields, bool readOnly) {
    std::unique_ptr<KeysetWalk> walk(new KeysetWalk(std::move(db)));
    walk->Start(plan, std::move(fields), readOnly);
    return walk;
}

KeysetWalk::~KeysetWalk() {
    CloseQuietly();
}

void KeysetWalk::Start(const KeysetPlan& plan, std::vector<Column> fields, bool readOnly) {
    table_ = plan.table;
    rowidName_ = plan.rowid;
    keyset_ = "keyset_" + std::to_string(db_->NextKeyset());
    if (readOnly)
        readOnlyWhy_ = "it was opened read-only";
    canDelete_ = !readOnly;
    canEdit_ = false;  // a changed row could come back or be skipped by the pending query
    const size_t count = fields.size();
    SetColumns(std::move(fields));
    for (size_t i = 0; i < count; ++i)
        EnsureProjected(static_cast<int>(i));  // every field of the query, in order
    // Before the keyset is filled: a change of the schema seen from then on may have renumbered the
    // rows whose rowids it holds.
    walkSchema_ = db_->SchemaChanges();
    BuildKeyset(plan);
    HoldLock();
    Refill(kMinKey);
}

// The keyset is filled in a transaction of its own, after the pending batch is committed (a rollback of
// a later batch must not take the keyset with it). It fixes which rows the dynaset has and their order;
// their fields are read from the table as the walk reaches them, so a row deleted meanwhile is passed
// over.
void KeysetWalk::BuildKeyset(const KeysetPlan& plan) {
    sqlite3* db = Db();
    db_->Commit();
    try {
        dbsql::Run(db, dbsql::KeysetCreateSql(keyset_, WithBefore()));
    } catch (const DbError& e) {
        keyset_.clear();
        throw DbError(e.Number(), "The rows of the query could not be gathered. " + e.Description());
    }
    try {
        const CauseClock clock(Cause::Keyset);
        const SortingCache sorting(*db_);
        orderSize_ = Fill(plan);
    } catch (...) {
        DropKeyset();
        throw;
    }
    eof_ = false;
}

std::int64_t KeysetWalk::Fill(const KeysetPlan& plan) {
    dbsql::Statement fill = db_->Prepare(dbsql::KeysetFillSql(keyset_, plan.rows));
    const WaitEnd ended(*db_);
    fill.Run([&] { return "The rows of \"" + table_ + "\" could not be read."; });
    return sqlite3_changes64(db_->Handle());
}

void KeysetWalk::DropKeyset() noexcept {
    if (keyset_.empty() || !db_->Handle())
        return;
    fetch_.Finalize();
    const std::string sql = dbsql::KeysetDropSql(keyset_);
    // Within an open batch the table would go only when the batch is committed; it is dropped after
    // the commit instead (Close) or goes with the connection.
    if (sqlite3_get_autocommit(db_->Handle()))
        sqlite3_exec(db_->Handle(), sql.c_str(), nullptr, nullptr, nullptr);
    keyset_.clear();
}

std::string KeysetWalk::FetchSql() const {
    std::vector<std::string> fields;
    for (const Column& c : columns_)
        fields.push_back(c.name);
    return dbsql::KeysetBatchSql(keyset_, table_, fields, rowidName_, RowBuffer::kBatchRows, WithBefore());
}

std::int64_t KeysetWalk::AbsolutePosition() {
    CheckCurrent();
    return curKey_ - 1;  // the keyset numbers its rows from 1
}

std::int64_t KeysetWalk::OrderSize() {
    Db();
    return orderSize_;
}

std::int64_t KeysetWalk::KnownSize() {
    // The size of the whole order as the fill counted it (for a keyset of repeats too).
    return orderSize_;
}
