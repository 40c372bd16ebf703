// This file contains how far the walk of a recordset has come, for the progress of a long command:
// read from the ends of the walk's order (the rowid range of a table, two look-ups of its b-tree's
// ends; the size of a keyset's order, counted by its fill), never a count of the rows.
#include <sqlite3.h>

#include <algorithm>

#include "db/Database.h"
#include "db/RecordsetImpl.h"
#include "db/Sqlite.h"

void RecordsetImpl::ReadWalkEnds() {
    sqlite3* db = Db();
    std::string sql;
    if (mode_ == Mode::Table) {
        // One look-up at each end of the rowid b-tree: a single min() or max() is read from the end of
        // the tree, while the two in one SELECT would make SQLite scan the whole table.
        const std::string from = " FROM main." + dbsql::Quote(table_) + ")";
        sql = "SELECT (SELECT min(" + rowidName_ + ")" + from + ", (SELECT max(" + rowidName_ + ")" + from;
    } else if (mode_ == Mode::Keyset) {
        // Numbered from 1 in the order, whose size the fill counted (a keyset of repeats leaves out
        // numbers, never the last one).
        walkEnds_ = {1, orderSize_};
        return;
    }
    walkEnds_ = {0, -1};
    if (sql.empty())
        return;
    const dbsql::Statement st = dbsql::Prepare(db, sql);
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW && sqlite3_column_type(st.get(), 1) != SQLITE_NULL)
        walkEnds_ = {sqlite3_column_int64(st.get(), 0), sqlite3_column_int64(st.get(), 1)};
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw dbsql::ErrorFrom(db, rc, "The extent of \"" + table_ + "\" could not be read.");
}

std::int64_t RecordsetImpl::KnownSize() {
    // The size of the whole order as the fill counted it (for a keyset of repeats too).
    return mode_ == Mode::Keyset ? orderSize_ : -1;
}

double RecordsetImpl::ShareDone() {
    if (mode_ == Mode::Query)
        return -1.0;
    if (eof_)
        return 1.0;
    if (!walkEnds_)
        ReadWalkEnds();
    const auto [first, last] = *walkEnds_;
    if (last < first)
        return 1.0;
    const std::int64_t key = mode_ == Mode::Table ? cur_ : curKey_;
    const double share = static_cast<double>(key - first) / (static_cast<double>(last - first) + 1.0);
    return std::clamp(share, 0.0, 1.0);
}

void Database::SetWaitObserver(WaitObserver* observer) {
    state_->Db();
    state_->SetWaitObserver(observer);
}
