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

using dbsql::Quote;

namespace {

// The span of a range in row numbers: the first (small, since nothing is known of the pace yet), the
// bounds, and the time a range's statement should take, so that several ranges fit into one batch of
// changes (DatabaseState::kBatchTime) on any disk and with any triggers. A span holds at most as many rows
// as row numbers, so the largest bounds the rows of a range wherever the numbers lie close together.
constexpr std::int64_t kFirstRange = 64;
constexpr std::int64_t kLeastRange = 16;
constexpr std::int64_t kMostRange = 32000;
constexpr auto kRangeTime = std::chrono::milliseconds(40);

// The name of the rowid of the table; "rowid" when it is no stored table (a missing one fails later, as
// the statement would fail). NotATable when its columns hide every name of the rowid.
std::string RowidOf(DatabaseState& st, const std::string& table) {
    const std::optional<TableInfo> info = st.FindTable(table);
    if (!info || info->type != TableInfo::Type::Table)
        return "rowid";
    std::vector<std::string> names;
    for (const ColumnInfo& c : st.Columns(info->name))
        names.push_back(c.name);
    std::string rowid = dbsql::RowidName(names);
    if (rowid.empty())
        throw DbError(dbErr::NotATable, "The table \"" + info->name +
                                            "\" has columns named rowid, _rowid_ and oid, which hide its row "
                                            "numbers, so this program cannot delete from it safely.");
    return rowid;
}

constexpr const char* kFailed = "The statement could not be run.";

// The statements of the ranges: the first row at or after ?1 (where the next range begins, so that a gap
// in the row numbers costs one seek however wide it is), the last row of the table, the deletion of a
// range [?1, ?2), and the deletion of the rest from ?1 on.
struct RangeStatements {
    dbsql::Statement first, last, range, rest;

    RangeStatements(DatabaseState& st, const std::string& table, const std::string& rowid,
                    const std::string& condition) {
        const std::string from = " FROM " + Quote(table) + " WHERE ";
        first = Prepare(st, "SELECT " + rowid + from + rowid + " >= ?1 ORDER BY " + rowid + " LIMIT 1");
        last = Prepare(st, "SELECT max(" + rowid + ") FROM " + Quote(table));
        range =
            Prepare(st, "DELETE" + from + rowid + " >= ?1 AND " + rowid + " < ?2 AND (" + condition + "\n)");
        rest = Prepare(st, "DELETE" + from + rowid + " >= ?1 AND (" + condition + "\n)");
    }

    static dbsql::Statement Prepare(DatabaseState& st, const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        const int rc =
            sqlite3_prepare_v3(st.Db(), sql.data(), static_cast<int>(sql.size()), 0, &raw, nullptr);
        dbsql::Statement owned(raw, &st);
        if (rc != SQLITE_OK)
            throw st.Failure(rc, kFailed);
        return owned;
    }

    // The number of the first row at or after low; nothing when there is none.
    std::optional<std::int64_t> FirstRow(DatabaseState& st, std::int64_t low) {
        first.Bind(1, low);
        const std::optional<std::int64_t> at = first.OneInt64(kFailed);
        st.WaitEnded();
        return at;
    }

    // The number of the last row of the table; nothing when it is empty.
    std::optional<std::int64_t> LastRow(DatabaseState& st) {
        const std::optional<std::int64_t> at = last.OneInt64(kFailed);
        st.WaitEnded();
        return at;
    }

    // Deletes the rows from low up to to (to the end without it) that meet the condition; how many.
    std::int64_t Delete(DatabaseState& st, std::int64_t low, std::optional<std::int64_t> to) {
        dbsql::Statement& s = to ? range : rest;
        s.Bind(1, low);
        if (to)
            s.Bind(2, *to);
        s.Run(kFailed);
        st.WaitEnded();
        st.Changed();
        return sqlite3_changes64(st.Handle());
    }
};

// The span of the next range: as large as fits into the time of a range at the pace of this one (span in
// took), growing at most twofold.
std::int64_t NextSpan(std::int64_t span, std::chrono::steady_clock::duration took) {
    const auto pace = std::max<std::chrono::steady_clock::duration>(took, std::chrono::microseconds(1));
    const std::int64_t fits = static_cast<std::int64_t>(static_cast<double>(span) * kRangeTime / pace);
    return std::clamp(fits, kLeastRange, std::min(kMostRange, 2 * span));
}

}  // namespace

std::int64_t Database::DeleteInRanges(const std::string& table, const std::string& condition) {
    DatabaseState& st = *state_;
    st.Db();
    RangeStatements ranges(st, table, RowidOf(st, table), condition);
    std::int64_t deleted = 0;
    std::int64_t span = kFirstRange;
    std::int64_t low = std::numeric_limits<std::int64_t>::min();
    std::uint64_t schema = 0;
    // The last row as the walk began (or began again): the range that reaches it is the last one and
    // takes the rest of the table in one statement, so that rows added behind it meanwhile (by another
    // program, or by a trigger of the deletion itself) end the walk instead of drawing it on.
    std::optional<std::int64_t> lastRow;
    for (bool first = true;; first = false) {
        // Each range is judged and deleted under the lock, in the batch of changes: a row is deleted
        // only if it meets the condition as it is stored at that moment.
        st.BeginWrite();
        bool begins = first;
        if (first) {
            schema = st.SchemaChanges();
        } else if (st.SchemaChanges() != schema) {
            // Another program renumbered the rows (its VACUUM): rows not reached yet may now lie behind
            // the ranges done. Deleting again from the first row is safe, since the rows deleted are gone.
            schema = st.SchemaChanges();
            low = std::numeric_limits<std::int64_t>::min();
            begins = true;
        }
        std::optional<CauseClock> clock(Cause::Statement);
        const auto start = std::chrono::steady_clock::now();
        if (begins)
            lastRow = ranges.LastRow(st);
        const std::optional<std::int64_t> from = ranges.FirstRow(st, low);
        // The range runs span row numbers on from its first row; the one that reaches the last row, to
        // the end of the table. (The distance is reckoned unsigned: it may exceed the largest rowid.)
        std::optional<std::int64_t> to;
        if (from && lastRow && *lastRow >= *from &&
            static_cast<std::uint64_t>(*lastRow) - static_cast<std::uint64_t>(*from) >=
                static_cast<std::uint64_t>(span))
            to = *from + span;
        if (from)
            deleted += ranges.Delete(st, *from, to);
        const auto took = std::chrono::steady_clock::now() - start;
        clock.reset();  // the commit its clock may make is counted as a commit
        st.CheckClock();
        if (!to && st.SchemaChanges() == schema)
            return deleted;
        if (to)
            low = *to;
        span = NextSpan(span, took);
    }
}
