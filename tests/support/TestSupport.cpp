// Helpers shared by the test suites (see TestSupport.h).
#include "tests/support/TestSupport.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "db/Schema.h"
#include "tests/support/PlainSql.h"
#include "tests/support/SchemaSql.h"

namespace testsupport {

// Gives tests a folder that cleans up after itself and database files they can fill and read by
// path. ExecSql and Query open a connection for each call and close it before returning, so no
// handle or lock of theirs outlasts the call. MakeBillingDb and QueryOne are built on these two.
TempDir::TempDir() {
    if (!dir_.isValid())
        throw std::runtime_error("cannot make a temporary folder");
}
std::string TempDir::Path() const {
    return dir_.path().toStdString();
}
std::string TempDir::File(const std::string& name) const {
    return Path() + "/" + name;
}

namespace {
// A connection of the tests' own, creating the file if needed, that waits for another's lock.
plainsql::Connection OpenOwn(const std::string& path) {
    // The wait is in milliseconds: up to ten seconds before a lock becomes an error.
    return plainsql::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 10000);
}

std::string CellText(sqlite3_stmt* st, int i) {
    // The type is asked before any value is fetched, since a fetch may convert the cell and leave
    // its type undefined.
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(st, i));
        case SQLITE_FLOAT: {
            double v = sqlite3_column_double(st, i);
            char buf[64];
            // For 12.35, one to three digits read back as other numbers and the fourth gives
            // 12.35. Seventeen digits are enough for any finite double, so the loop needs no
            // fallback.
            for (int prec = 1; prec <= 17; ++prec) {  // shortest text that reads back as the same double
                std::snprintf(buf, sizeof buf, "%.*g", prec, v);
                if (std::strtod(buf, nullptr) == v)
                    break;
            }
            return buf;
        }
        default:
            return plainsql::ColumnText(st, i);
    }
}

}  // namespace

void ExecSql(const std::string& path, const std::string& sql) {
    plainsql::Exec(OpenOwn(path).get(), sql);
}

Rows Query(const std::string& path, const std::string& sql) {
    plainsql::Connection db = OpenOwn(path);
    // Declared after the connection, so the statement is finalized first.
    plainsql::Statement st = plainsql::Prepare(db.get(), sql);
    Rows rows;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st.get()); ++i)
            row.push_back(CellText(st.get(), i));
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error, which must not pass for a short result.
    if (rc != SQLITE_DONE)
        plainsql::Throw(db.get(), sql);
    return rows;
}

std::string QueryOne(const std::string& path, const std::string& sql) {
    Rows rows = Query(path, sql);
    if (rows.empty() || rows[0].empty())
        throw std::runtime_error("no row: " + sql);
    return rows[0][0];
}

std::string MakeBillingDb(const std::string& path, int version) {
    // Tables first, since the INSERT needs Settings.
    ExecSql(path, BillingSchemaSql() + "INSERT INTO Settings (ID, Version) VALUES (1, " +
                      std::to_string(version) + ");");
    return path;
}

QString Lines(const std::vector<QString>& lines) {
    QString out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += QStringLiteral("\r\n");
        out += lines[i];
    }
    return out;
}

}  // namespace testsupport
