// This file contains the deletion of the rows of a table that meet a condition, in ranges of rows small
// enough that no batch of changes holds the file for more than a moment (Database::DeleteInRanges).
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "db/Database.h"
#include "db/DatabaseState.h"
#include "db/KeysetSql.h"
#include "db/TimeByCause.h"

using dbsql::Prepare;
using dbsql::Quote;

namespace {

// The rows of a range: the first (small, since nothing is known of the pace yet), the bounds, and the time a
// range's statement should take, so that several ranges fit into one batch of changes
// (DatabaseState::kBatchTime) on any disk and with any triggers.
constexpr std::int64_t kFirstRange = 64;
constexpr std::int64_t kLeastRange = 16;
constexpr std::int64_t kMostRange = 32000;
constexpr auto kRangeTime = std::chrono::milliseconds(40);

}  // namespace

std::int64_t Database::DeleteInRanges(const std::string& table, const std::string& condition) {
    DatabaseState& st = *state_;
    sqlite3* db = st.Db();
    const char* context = "The statement could not be run.";
    // The name of the rowid; a missing table fails below as the statement would fail.
    std::string rowid = "rowid";
    if (const std::optional<TableInfo> info = st.FindTable(table);
        info && info->type == TableInfo::Type::Table) {
        std::vector<std::string> names;
        for (const ColumnInfo& c : st.Columns(info->name))
            names.push_back(c.name);
        rowid = dbsql::RowidName(names);
        if (rowid.empty())
            throw DbError(dbErr::NotATable,
                          "The table \"" + info->name +
                              "\" has columns named rowid, _rowid_ and oid, which hide its row "
                              "numbers, so this program cannot delete from it safely.");
    }
    auto prepare = [&](const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, nullptr);
        dbsql::Statement owned(raw);
        if (rc != SQLITE_OK)
            throw st.Failure(rc, context);
        return owned;
    };
    const std::string from = " FROM " + Quote(table) + " WHERE ";
    // The first row of the next range: the row `?2` rows on from ?1.
    const dbsql::Statement next =
        prepare("SELECT " + rowid + from + rowid + " >= ?1 ORDER BY " + rowid + " LIMIT 1 OFFSET ?2");
    const dbsql::Statement range =
        prepare("DELETE" + from + rowid + " >= ?1 AND " + rowid + " < ?2 AND (" + condition + "\n)");
    const dbsql::Statement rest = prepare("DELETE" + from + rowid + " >= ?1 AND (" + condition + "\n)");

    auto step = [&](sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        st.WaitEnded();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            DbError e = st.Failure(rc, context);
            sqlite3_reset(s);
            throw e;
        }
        return rc;
    };

    std::int64_t deleted = 0;
    std::int64_t rows = kFirstRange;
    std::int64_t low = std::numeric_limits<std::int64_t>::min();
    std::uint64_t schema = 0;
    for (bool first = true;; first = false) {
        // Each range is judged and deleted under the lock, in the batch of changes: a row is deleted
        // only if it meets the condition as it is stored at that moment.
        st.BeginWrite();
        if (first) {
            schema = st.SchemaChanges();
        } else if (st.SchemaChanges() != schema) {
            // Another program renumbered the rows (its VACUUM): rows not reached yet may now lie behind
            // the ranges done. Deleting again from the first row is safe, since the rows deleted are gone.
            schema = st.SchemaChanges();
            low = std::numeric_limits<std::int64_t>::min();
        }
        std::optional<CauseClock> clock(Cause::Statement);
        const auto start = std::chrono::steady_clock::now();
        sqlite3_bind_int64(next.get(), 1, low);
        sqlite3_bind_int64(next.get(), 2, rows);
        std::optional<std::int64_t> to;
        if (step(next.get()) == SQLITE_ROW)
            to = sqlite3_column_int64(next.get(), 0);
        sqlite3_reset(next.get());
        sqlite3_stmt* s = to ? range.get() : rest.get();
        sqlite3_bind_int64(s, 1, low);
        if (to)
            sqlite3_bind_int64(s, 2, *to);
        step(s);
        sqlite3_reset(s);
        st.Changed();
        deleted += sqlite3_changes64(db);
        const auto took = std::chrono::steady_clock::now() - start;
        clock.reset();  // the commit its clock may make is counted as a commit
        st.CheckClock();
        if (!to && st.SchemaChanges() == schema)
            return deleted;
        if (to)
            low = *to;
        // The next range as large as fits into the time of a range at the pace of this one, growing
        // at most twofold.
        const auto pace = std::max<std::chrono::steady_clock::duration>(took, std::chrono::microseconds(1));
        const std::int64_t fits = static_cast<std::int64_t>(static_cast<double>(rows) * kRangeTime / pace);
        rows = std::clamp(fits, kLeastRange, std::min(kMostRange, 2 * rows));
    }
}
