// The buffer of rows of the table-type walk and the keyset walk (see RowBuffer.h).
#include "db/RowBuffer.h"

#include <algorithm>

#include "db/ColumnKind.h"
#include "db/DatabaseState.h"

void RowBuffer::Fill(DatabaseState& db, dbsql::Statement& st, size_t width, int rowidColumn, const char* what,
                     const std::string& table) {
    Clear();
    width_ = width;
    const int last = static_cast<int>(width);
    size_t bytes = 0;
    const dbsql::ResetAtExit reset(st);  // no read stays pending between batches
    const WaitEnd ended(db);
    auto failed = [&] { return std::string(what) + " \"" + table + "\" could not be read."; };
    while (st.Step(failed)) {
        const std::int64_t key = st.Int64(0);
        keys_.push_back(key);
        rowids_.push_back(rowidColumn == 0 ? key : st.Int64(rowidColumn));
        for (int i = 1; i <= last; ++i) {
            cells_.push_back(st.Raw(i));
            // Only texts and blobs count (sqlite3_column_bytes would turn a number into text to measure it).
            const Value::Kind kind = cells_.back().GetKind();
            if (kind == Value::Kind::Text || kind == Value::Kind::Blob)
                bytes += static_cast<size_t>(sqlite3_column_bytes(st.get(), i));
        }
        if (bytes >= kBatchBytes)
            break;
    }
    fresh_ = true;
    generation_ = db.Generation();
}

void RowBuffer::Clear() noexcept {
    keys_.clear();
    rowids_.clear();
    cells_.clear();
    pos_ = 0;
    fresh_ = false;
}

const Value* RowBuffer::CellsOfRowid(std::int64_t rowid) const noexcept {
    for (size_t i = std::min(pos_ + 1, rowids_.size()); i-- > 0;) {
        if (rowids_[i] == rowid)
            return cells_.data() + i * width_;
    }
    return nullptr;
}
