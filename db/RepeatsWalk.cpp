// The keyset walk of a dbRepeatsOnly dynaset (see RepeatsWalk.h): the fill that keeps only the rows a
// walk for repeats must see, and the record before each.
#include "db/RepeatsWalk.h"

#include <limits>

#include "db/KeysetSql.h"

namespace {

// A row of the order as the fill of a keyset of repeats holds it: its rowid and its field, a Long kept
// as a number, anything else as a copy of SQLite's value.
struct OrderRow {
    std::int64_t rowid = 0;
    bool isLong = false;
    std::int64_t number = 0;
    sqlite3_value* other = nullptr;  // owned; null for a Long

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

std::int64_t RepeatsWalk::Fill(const KeysetPlan& plan) {
    dbsql::Statement rows =
        db_->Prepare(dbsql::KeysetRepeatsRowsSql(plan.table, plan.where, field_, plan.rowid));
    dbsql::Statement insert = db_->Prepare(dbsql::KeysetRepeatsInsertSql(keyset_));
    // One transaction for the fill, as the fill of another keyset is one statement.
    dbsql::Transaction fill(Db());
    const dbsql::ResetAtExit reading(rows);  // no read pending at a rollback
    const std::int64_t size = FillRows(rows, insert);
    fill.Commit();
    return size;
}

// A row is judged once the next one is read, so that the last one is known.
std::int64_t RepeatsWalk::FillRows(dbsql::Statement& rows, dbsql::Statement& insert) {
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
        insert.Bind(1, position);
        insert.Bind(2, row.rowid);
        if (prior) {
            insert.Bind(3, prior->rowid);
            prior->Bind(insert, 4);
        } else {
            insert.BindNull(3);
            insert.BindNull(4);
        }
        insert.Run("The rows of the query could not be gathered.");
    };
    while (rows.Step([&] { return "The rows of \"" + table_ + "\" could not be read."; })) {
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
