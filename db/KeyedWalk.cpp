// The walk by keys over a RowBuffer that the table walk and the keyset walks share (see KeyedWalk.h):
// reading a batch, moving, the current row's cells, deleting, and reading a field by bookmark.
//
// Another program may write to the file between two batches. An updatable recordset therefore moves to
// a record, and hands out its fields, only inside a batch (which holds the write lock until it commits):
// when the batch that begins finds that another program committed since this connection's last one,
// the buffered rows are read again first. So every value a caller judges is the stored one, and stays
// so until its write is stored in the same batch; a row deleted meanwhile is passed over.
#include "db/KeyedWalk.h"

#include <algorithm>

using dbsql::Quote;

// ---- Moving ---------------------------------------------------------------------------------------

void KeyedWalk::Refill(std::int64_t fromKey) {
    Db();
    if (!fetch_)
        fetch_ = db_->Prepare(FetchSql(), true);
    fetch_.Bind(1, fromKey);
    const size_t cells = projected_.size() + ExtraCells();
    const bool byRowid = KeyIsRowid();
    buffer_.Fill(*db_, fetch_, cells, byRowid ? 0 : static_cast<int>(cells) + 1,
                 byRowid ? "The table" : "The rows of", table_);
    eof_ = buffer_.Empty();
    if (!eof_) {
        curKey_ = buffer_.Key();
        cur_ = buffer_.Rowid();
        curValid_ = true;
    }
}

void KeyedWalk::Advance() {
    if (buffer_.Fresh(db_->Generation()) && buffer_.MovePast(curKey_)) {
        curKey_ = buffer_.Key();
        cur_ = buffer_.Rowid();
        curValid_ = true;
        return;
    }
    if (curKey_ == kMaxKey) {
        eof_ = true;
        return;
    }
    Refill(curKey_ + 1);
}

void KeyedWalk::First() {
    walkSchema_ = db_->SchemaChanges();
    Refill(kMinKey);
}

void KeyedWalk::Next() {
    Advance();
}

bool KeyedWalk::Renumbered() {
    Db();
    return db_->SchemaChanges() != walkSchema_;
}

// ---- Fields ---------------------------------------------------------------------------------------

void KeyedWalk::EnsureProjected(int ordinal) {
    if (slot_[static_cast<size_t>(ordinal)] >= 0)
        return;
    slot_[static_cast<size_t>(ordinal)] = static_cast<int>(projected_.size());
    projected_.push_back(ordinal);
    fetch_.Finalize();
    // The buffer lacks the new field: read the rows again from the current one when it is needed.
    buffer_.Clear();
    ProjectionChanged();
}

const Value* KeyedWalk::CurrentCells() {
    CheckCurrent();
    HoldLock();
    if (!buffer_.Fresh(db_->Generation()) || !buffer_.At(curKey_)) {
        const std::int64_t want = curKey_;
        Refill(want);
        if (eof_ || buffer_.Key() != want) {
            // The row went while this recordset was away from it; what follows stays reachable.
            eof_ = false;
            curKey_ = want;
            if (KeyIsRowid())
                cur_ = want;
            curValid_ = false;
            CheckCurrent();
        }
    }
    return buffer_.Cells();
}

Value KeyedWalk::Fields(int ordinal) {
    Db();
    const Column& col = ColumnAt(ordinal);
    EnsureProjected(ordinal);
    const Value* raw = CurrentCells() + slot_[static_cast<size_t>(ordinal)];
    return dbsql::ReadAs(col.kind, *raw, {table_, col.name, cur_, true});
}

std::optional<Value> KeyedWalk::StoredField(std::int64_t bookmark, int ordinal) {
    Db();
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
        storedField_ = db_->Prepare(
            "SELECT " + Quote(col.name) + " FROM main." + Quote(table_) + " WHERE " + rowidName_ + " = ?1",
            true);
        storedFieldOrdinal_ = ordinal;
    }
    storedField_.Bind(1, bookmark);
    std::optional<Value> raw;
    if (storedField_.Step([&] { return "The table \"" + table_ + "\" could not be read."; }))
        raw = storedField_.Raw(0);
    storedField_.Reset();
    if (!raw)
        return std::nullopt;
    return dbsql::ReadAs(col.kind, *raw, where);
}

// ---- Progress -------------------------------------------------------------------------------------

double KeyedWalk::ShareDone() {
    if (eof_)
        return 1.0;
    if (!walkEnds_)
        walkEnds_ = ReadWalkEnds();
    const auto [first, last] = *walkEnds_;
    if (last < first)
        return 1.0;
    const double share = static_cast<double>(curKey_ - first) / (static_cast<double>(last - first) + 1.0);
    return std::clamp(share, 0.0, 1.0);
}

// ---- Writing --------------------------------------------------------------------------------------

void KeyedWalk::RequireNoCommitSinceServed(const char* what) {
    if (servedAt_ == db_->OtherCommits())
        return;
    throw DbError(dbErr::RecordChanged,
                  "Row " + std::to_string(cur_) + " of the table \"" + table_ + "\" was not " + what +
                      ": another program changed the data after this program read it, and its change is "
                      "kept.");
}

KeyedWalk::WriteResult KeyedWalk::RunWrite(dbsql::Statement& st, const char* done) {
    sqlite3* db = Db();
    const std::int64_t before = sqlite3_total_changes64(db);
    // Whatever happened, rows may have changed: what recordsets hold in their buffers is stale.
    struct Stale {
        DatabaseState& state;
        ~Stale() { state.Changed(); }
    } stale{*db_};
    st.Run([&] {
        return "Row " + std::to_string(cur_) + " of the table \"" + table_ + "\" could not be " + done + ".";
    });
    return {sqlite3_changes64(db), sqlite3_total_changes64(db) - before};
}

void KeyedWalk::Delete() {
    Db();
    CheckCurrent();
    if (!canDelete_)
        ThrowNotUpdatable("deleted");
    DiscardEdit();
    if (!delete_)
        delete_ = db_->Prepare("DELETE FROM main." + Quote(table_) + " WHERE " + rowidName_ + " = ?1", true);
    db_->BeginWrite();
    RequireNoCommitSinceServed("deleted");
    delete_.Bind(1, cur_);
    const bool onlyThisRow = RunWrite(delete_, "deleted").total <= 1;
    curValid_ = false;
    // The buffer still holds the rows after this one; it stays good unless a trigger changed others.
    if (onlyThisRow)
        buffer_.CatchUp(db_->Generation());
    db_->CheckClock();
}

// ---- Closing --------------------------------------------------------------------------------------

void KeyedWalk::ReleaseStatements() noexcept {
    fetch_.Finalize();
    delete_.Finalize();
    storedField_.Finalize();
    buffer_.Clear();
}
