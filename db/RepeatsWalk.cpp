// The keyset walk of a dbRepeatsOnly dynaset (see RepeatsWalk.h): the fill that keeps only the rows a
// walk for repeats must see, and the record before each.
#include "db/RepeatsWalk.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "db/KeysetSql.h"
#include "db/TimeByCause.h"

namespace {

// A row of the order as the fill of a keyset of repeats holds it: its rowid and its field, a Long kept
// as a number, anything else as a copy of SQLite's value.
struct OrderRow {
    std::int64_t rowid = 0;
    bool isLong = false;
    std::int64_t number = 0;
    sqlite3_value* other = nullptr;  // owned; null for a Long
    // Whether it is a Long equal to the Long before it, and the rowid of the first row of its run of
    // equal Longs (its own when it is no repeat).
    bool repeats = false;
    std::int64_t runFirst = 0;

    // Follows prior, the row before it in the order (null for the first row).
    void After(const OrderRow* prior) {
        repeats = prior && prior->isLong && isLong && prior->number == number;
        runFirst = repeats ? prior->runFirst : rowid;
    }

    void Take(const dbsql::Statement& rows) {
        sqlite3_stmt* st = rows.get();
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
    void Bind(dbsql::Statement& st, int param) const {
        if (isLong)
            st.Bind(param, number);
        else
            sqlite3_bind_value(st.get(), param, other);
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

// The positions of the order whose repeats one statement deletes: the first range (small, since nothing
// is known of the pace yet), the bounds, and the time a range should take, so that several fit into one
// batch of changes (DatabaseState::kBatchTime).
constexpr std::int64_t kFirstSpan = 1024;
constexpr std::int64_t kLeastSpan = 64;
constexpr std::int64_t kMostSpan = std::int64_t{1} << 22;
constexpr auto kSpanTime = std::chrono::milliseconds(40);

// The page cache of the file while the repeats go, for as long as it lives: smaller than the one of
// other batches of changes, so that it and the keyset's cache in the temporary database (which the
// fill has filled) take no more memory than the fill's sort did. A batch that dirties more pages than
// it holds writes some of them into the file before its commit, at the cost of one more sync of the
// journal each time.
class DeletingCache {
  public:
    static constexpr int kKiB = 16384;
    explicit DeletingCache(DatabaseState& state) : state_(state) { state_.SetCacheKiB(kKiB); }
    ~DeletingCache() { state_.SetCacheKiB(DatabaseState::kCacheKiB); }
    DeletingCache(const DeletingCache&) = delete;
    DeletingCache& operator=(const DeletingCache&) = delete;

  private:
    DatabaseState& state_;
};

// The next range as large as fits into kSpanTime at the pace of this one (span positions in took),
// growing at most twofold.
std::int64_t NextSpan(std::int64_t span, std::chrono::steady_clock::duration took) {
    const auto pace = std::max<std::chrono::steady_clock::duration>(took, std::chrono::microseconds(1));
    const std::int64_t fits = static_cast<std::int64_t>(static_cast<double>(span) * kSpanTime / pace);
    return std::clamp(fits, kLeastSpan, std::min(kMostSpan, 2 * span));
}

}  // namespace

std::unique_ptr<RepeatsWalk> RepeatsWalk::Open(std::shared_ptr<DatabaseState> db, const KeysetPlan& plan,
                                               std::vector<Column> fields, bool readOnly) {
    std::unique_ptr<RepeatsWalk> walk(new RepeatsWalk(std::move(db)));
    walk->field_ = plan.field.value();
    walk->fieldKind_ = plan.fieldKind;
    walk->Start(plan, std::move(fields), readOnly);
    return walk;
}

RepeatsWalk::~RepeatsWalk() {
    CloseQuietly();
}

// Transaction numbers are mostly handed out in turn, so the rows are often stored in the order of their
// field already: the fill first reads them in rowid order, which needs no sort, and gives that up at
// the first row out of that order for the query's own order, sorted.
std::int64_t RepeatsWalk::Fill(const KeysetPlan& plan) {
    dbsql::Statement insert = db_->Prepare(dbsql::KeysetRepeatsInsertSql(keyset_));
    if (const std::optional<std::int64_t> size = FillFrom(plan, insert, true))
        return *size;
    return FillFrom(plan, insert, false).value();
}

std::optional<std::int64_t> RepeatsWalk::FillFrom(const KeysetPlan& plan, dbsql::Statement& insert,
                                                  bool inRowidOrder) {
    dbsql::Statement rows =
        db_->Prepare(dbsql::KeysetRepeatsRowsSql(plan.table, plan.where, field_, plan.rowid, inRowidOrder));
    // One transaction for the fill, as the fill of another keyset is one statement.
    dbsql::Transaction fill(Db());
    const dbsql::ResetAtExit reading(rows);  // no read pending at a rollback
    const std::optional<std::int64_t> size = FillRows(rows, insert, inRowidOrder);
    if (!size)
        return std::nullopt;  // rolled back: the keyset is empty again
    fill.Commit();
    filledAt_ = db_->OtherCommits();
    return size;
}

// A row is judged once the next one is read, so that the last one is known.
std::optional<std::int64_t> RepeatsWalk::FillRows(dbsql::Statement& rows, dbsql::Statement& insert,
                                                  bool ascendingOnly) {
    // Two rows in turn: the one being judged (at position, from 1; 0: none read yet), and the one before
    // it (none for the first row).
    OrderRow slots[2];
    int judged = 0;
    std::int64_t position = 0;
    std::int64_t lastField = 0;  // of the row read before, when ascendingOnly
    auto judge = [&](bool last) {
        const OrderRow& row = slots[judged];
        const OrderRow* prior = position > 1 ? &slots[1 - judged] : nullptr;
        const bool held = last || !row.isLong || (prior && (!prior->isLong || prior->number == row.number));
        if (!held)
            return;
        insert.Bind(1, position);
        insert.Bind(2, row.rowid);
        if (prior) {
            insert.Bind(3, prior->rowid);
            prior->Bind(insert, 4);
        } else {
            insert.BindNull(3);
            insert.BindNull(4);
        }
        if (row.repeats)
            insert.Bind(5, row.runFirst);
        else
            insert.BindNull(5);
        insert.Run("The rows of the query could not be gathered.");
    };
    while (rows.Step([&] { return "The rows of \"" + table_ + "\" could not be read."; })) {
        // The row just read is the next one: the judged row is judged, becomes the one before, and the
        // slot of the old one before takes the new row.
        if (ascendingOnly) {
            const std::int64_t field = rows.Int64(1);
            if (rows.Type(1) != SQLITE_INTEGER || (position > 0 && field < lastField)) {
                db_->WaitEnded();
                return std::nullopt;
            }
            lastField = field;
        }
        if (position > 0) {
            judge(false);
            judged = 1 - judged;
        }
        slots[judged].Take(rows);
        slots[judged].After(position > 0 ? &slots[1 - judged] : nullptr);
        ++position;
    }
    db_->WaitEnded();
    rows.Reset();
    if (position > 0)
        judge(true);
    return position;
}

std::optional<Recordset::OrderedRecord> RepeatsWalk::RecordBefore() {
    Db();
    const Value* cells = CurrentCells() + projected_.size();
    if (cells[0].IsNull())
        return std::nullopt;
    const std::int64_t rowid = cells[0].AsInt64();
    return Recordset::OrderedRecord{Bookmark{rowid},
                                    dbsql::ReadAs(fieldKind_, cells[1], {table_, field_, rowid, true})};
}

bool RepeatsWalk::RepeatsDecidable() {
    if (fieldKind_ != dbsql::ColumnKind::Number && fieldKind_ != dbsql::ColumnKind::Untyped)
        return false;
    dbsql::Statement triggers = db_->Prepare(
        "SELECT 1 FROM main.sqlite_schema WHERE type = 'trigger' UNION ALL "
        "SELECT 1 FROM temp.sqlite_schema WHERE type = 'trigger'");
    const bool anyTrigger = triggers.Step("The schema could not be read.");
    triggers.Reset();
    dbsql::Statement keys = db_->Prepare("PRAGMA foreign_keys");
    const bool enforced = keys.Step("The schema could not be read.") && keys.Int64(0) != 0;
    keys.Reset();
    db_->WaitEnded();
    return !anyTrigger && !enforced;
}

std::int64_t RepeatsWalk::FirstUnrepeated(std::int64_t from) {
    dbsql::Statement first = db_->Prepare(dbsql::KeysetFirstUnrepeatedSql(keyset_));
    first.Bind(1, from);
    const std::optional<std::int64_t> at = first.OneInt64("The rows of the query could not be gathered.");
    return at ? *at : OrderSize() + 1;
}

std::optional<Recordset::OrderedRecord> RepeatsWalk::KeptOfDeleted(std::int64_t position) {
    dbsql::Statement kept = db_->Prepare(dbsql::KeysetKeptSql(keyset_));
    kept.Bind(1, position);
    std::optional<Recordset::OrderedRecord> out;
    if (kept.Step("The rows of the query could not be gathered.") && kept.Type(0) != SQLITE_NULL) {
        const std::int64_t rowid = kept.Int64(0);
        out = Recordset::OrderedRecord{Bookmark{rowid},
                                       dbsql::ReadAs(fieldKind_, kept.Raw(1), {table_, field_, rowid, true})};
    }
    kept.Reset();
    return out;
}

Recordset::RepeatsDeleted RepeatsWalk::DeleteRepeats(const std::function<void(std::int64_t)>& records) {
    Db();
    Recordset::RepeatsDeleted out;
    if (eof_ || !canDelete_ || !RepeatsDecidable())
        return out;
    DiscardEdit();
    const std::int64_t end = FirstUnrepeated(curKey_);
    if (end <= curKey_)
        return out;
    dbsql::Statement deleteRange = db_->Prepare(dbsql::KeysetRepeatsDeleteSql(keyset_, table_, rowidName_));
    const std::int64_t first = curKey_;
    std::int64_t from = first;
    std::int64_t span = kFirstSpan;
    const DeletingCache cache(*db_);
    while (from < end) {
        // Each range is deleted under the lock, in the batch of changes, and only while the values the
        // fill read are still the stored ones: no other program has committed since.
        db_->BeginWrite();
        if (db_->OtherCommits() != filledAt_ || Renumbered())
            break;
        std::optional<CauseClock> clock(Cause::Statement);
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t to = std::min(end, from + span);
        deleteRange.Bind(1, from);
        deleteRange.Bind(2, to);
        try {
            const WaitEnd ended(*db_);
            deleteRange.Run([&] { return "The repeated rows of \"" + table_ + "\" could not be deleted."; });
        } catch (...) {
            db_->Changed();  // rows may have gone: what recordsets hold in their buffers is stale
            throw;
        }
        db_->Changed();
        out.deleted += sqlite3_changes64(db_->Handle());
        span = NextSpan(span, std::chrono::steady_clock::now() - start);
        from = to;
        clock.reset();  // the commit its clock may make is counted as a commit
        db_->CheckClock();
        if (records)
            records(from - 1);
    }
    // The walk goes on from the first record not done.
    Refill(from);
    if (!eof_ && curKey_ > first)
        out.kept = KeptOfDeleted(curKey_ - 1);
    return out;
}
