// Row-by-row comparison of two database files (see Compare.h).
#include "bench/Compare.h"

#include <cstring>
#include <vector>

#include "tests/support/PlainSql.h"

namespace bench {

namespace {

using plainsql::Prepare;
using plainsql::Quote;

// Both files are opened read-only.
plainsql::Connection OpenReadOnly(const std::string& path) {
    // Without the create flag SQLite refuses a missing file, so a mistyped path cannot pass for a
    // new, empty database.
    return plainsql::Open(path, SQLITE_OPEN_READONLY);
}

// A schema object as the comparison sees it: its kind, name and table, and for an index its
// uniqueness and key columns (the text of its CREATE statement may be spelt differently).
std::vector<std::string> SchemaObjects(sqlite3* db) {
    std::vector<std::string> out;
    // The fixed order lets CompareDatabases match the two lists by position. The sqlite_stat
    // tables hold what ANALYZE gathered for the query planner, so a file on which it ran can still
    // compare equal.
    auto st = Prepare(db,
                      "SELECT type, name, tbl_name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_stat%' "
                      "ORDER BY type, name");
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        std::string type = plainsql::ColumnText(st.get(), 0);
        std::string name = plainsql::ColumnText(st.get(), 1);
        std::string table = plainsql::ColumnText(st.get(), 2);
        // CompareDatabases cuts the table's name back out of this text, so the kind in front and
        // the " on " between the names must stay in step with it.
        std::string line = type + " " + name + " on " + table;
        if (type == "index") {
            auto unique = Prepare(db, "SELECT \"unique\" FROM pragma_index_list(?) WHERE name = ?");
            sqlite3_bind_text(unique.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(unique.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(unique.get()) == SQLITE_ROW)
                line += sqlite3_column_int(unique.get(), 0) ? " unique" : " not unique";
            // Key order counts: an index on (a, b) gives another line than one on (b, a).
            auto cols = Prepare(db, "SELECT name FROM pragma_index_info(?) ORDER BY seqno");
            sqlite3_bind_text(cols.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(cols.get()) == SQLITE_ROW) {
                // The name is NULL for a key that is an expression, and a std::string must not be
                // built from a null pointer.
                const unsigned char* col = sqlite3_column_text(cols.get(), 0);
                line += std::string(" ") + (col ? reinterpret_cast<const char*>(col) : "<expr>");
            }
        }
        out.push_back(line);
    }
    return out;
}

// Puts the storage class before the value, so that a message tells the number 1 from the text '1'.
std::string CellText(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_INTEGER:
            return "INTEGER " + std::to_string(sqlite3_column_int64(st, i));
        case SQLITE_FLOAT: {
            char buf[64];
            // Seventeen significant digits tell any two different finite doubles apart: 0.1 prints
            // as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "REAL %.17g", sqlite3_column_double(st, i));
            return buf;
        }
        case SQLITE_TEXT:
            return "TEXT '" + plainsql::ColumnText(st, i) + "'";
        default:
            return "BLOB of " + std::to_string(sqlite3_column_bytes(st, i)) + " bytes";
    }
}

// True when the two cells hold the same storage class and the same bytes (REALs compared bit for bit).
bool SameCell(sqlite3_stmt* a, sqlite3_stmt* b, int i) {
    // INTEGER 1 and REAL 1.0 differ here already. Past this check each value is read with the
    // accessor of its own class, so SQLite converts nothing.
    int type = sqlite3_column_type(a, i);
    if (type != sqlite3_column_type(b, i))
        return false;
    switch (type) {
        case SQLITE_NULL:
            return true;
        case SQLITE_INTEGER:
            return sqlite3_column_int64(a, i) == sqlite3_column_int64(b, i);
        case SQLITE_FLOAT: {
            double x = sqlite3_column_double(a, i), y = sqlite3_column_double(b, i);
            // With == the values 0.0 and -0.0 would pass as equal, and a NaN would differ from
            // itself.
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: {
            const void* x = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(a, i))
                                                : sqlite3_column_blob(a, i);
            const void* y = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(b, i))
                                                : sqlite3_column_blob(b, i);
            int n = sqlite3_column_bytes(a, i);
            // SQLite gives a null pointer for a zero-length BLOB, which memcmp must not receive
            // even for a length of 0.
            return n == sqlite3_column_bytes(b, i) &&
                   (n == 0 || std::memcmp(x, y, static_cast<size_t>(n)) == 0);
        }
    }
}

// Steps through both tables in lockstep and stops at the first difference; "" means equal. The
// rowid is column 0 of the query, so it is compared like a value: with rowids 1, 2, 3 in ours and
// 1, 3 in the peer's, the second pass reports 2 against 3.
std::string CompareTable(sqlite3* ours, sqlite3* peer, const std::string& table) {
    const std::string sql = "SELECT rowid, * FROM " + Quote(table) + " ORDER BY rowid";
    auto a = Prepare(ours, sql);
    auto b = Prepare(peer, sql);
    const int columns = sqlite3_column_count(a.get());
    if (columns != sqlite3_column_count(b.get()))
        return table + ": the tables have different columns";
    std::int64_t rows = 0;
    for (;;) {
        int ra = sqlite3_step(a.get()), rb = sqlite3_step(b.get());
        if (ra != SQLITE_ROW && ra != SQLITE_DONE)
            return table + ": reading ours: " + sqlite3_errmsg(ours);
        if (rb != SQLITE_ROW && rb != SQLITE_DONE)
            return table + ": reading the peer's: " + sqlite3_errmsg(peer);
        if (ra == SQLITE_DONE && rb == SQLITE_DONE)
            return "";
        // Errors were dealt with above, so unequal results mean that one table ended first. Only
        // the longer statement still stands on a row whose rowid can be read.
        if (ra != rb) {
            sqlite3_stmt* longer = ra == SQLITE_ROW ? a.get() : b.get();
            return table + ": after " + std::to_string(rows) + " equal rows, only " +
                   (ra == SQLITE_ROW ? "ours" : "the peer's") + " has the row of rowid " +
                   std::to_string(sqlite3_column_int64(longer, 0));
        }
        for (int i = 0; i < columns; ++i) {
            if (!SameCell(a.get(), b.get(), i)) {
                return table + ", row of rowid " + std::to_string(sqlite3_column_int64(a.get(), 0)) +
                       ", rowid of the peer's row " + std::to_string(sqlite3_column_int64(b.get(), 0)) +
                       ", column " + sqlite3_column_name(a.get(), i) + ": ours " + CellText(a.get(), i) +
                       ", the peer's " + CellText(b.get(), i);
            }
        }
        ++rows;
    }
}

}  // namespace

// The schemas are compared before any rows, so each table read from our list below is known to
// exist in the peer's file too.
std::string CompareDatabases(const std::string& oursPath, const std::string& peerPath) {
    auto ours = OpenReadOnly(oursPath);
    auto peer = OpenReadOnly(peerPath);
    std::vector<std::string> a = SchemaObjects(ours.get()), b = SchemaObjects(peer.get());
    for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            return "schema: ours has " + (i < a.size() ? a[i] : "nothing more") + ", the peer's " +
                   (i < b.size() ? b[i] : "nothing more");
    }
    for (const std::string& object : a) {
        if (object.rfind("table ", 0) != 0)
            continue;
        // The name lies between "table ", six characters long, and " on ": in "table Clients on
        // Clients" the separator is at 13, and 13 - 6 gives the seven characters of the name.
        std::string table = object.substr(6, object.find(" on ") - 6);
        std::string difference = CompareTable(ours.get(), peer.get(), table);
        if (!difference.empty())
            return difference;
    }
    return "";
}

std::int64_t CountRows(const std::string& path, const std::string& table) {
    auto db = OpenReadOnly(path);
    auto st = Prepare(db.get(), "SELECT count(*) FROM " + Quote(table));
    // A count(*) gives one row even for an empty table, so anything else is a failure.
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    return sqlite3_column_int64(st.get(), 0);
}

}  // namespace bench
