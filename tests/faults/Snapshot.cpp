// Snapshots of the billing tables and the integrity check (see Snapshot.h).
#include "tests/faults/Snapshot.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "db/Schema.h"
#include "db/Sqlite.h"
#include "tests/support/PlainSql.h"

namespace faults {

namespace {

using plainsql::Prepare;
using plainsql::Quote;
using DbPtr = plainsql::Connection;
using StmtPtr = plainsql::Statement;

// The tests' own connections go through the "unix" VFS, past the fault shim that is the default.
DbPtr OpenPlain(const std::string& path, bool readOnly, int busyMs = 5000) {
    return plainsql::Open(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, busyMs, "unix");
}

using dbsql::SameName;

bool IsAmountType(std::string declared) {
    std::string word;
    for (char c : declared) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            break;
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return word == "CURRENCY" || word == "MONEY";
}

// The amount a stored REAL stands for, as the billing rules read it: the decimal with the fewest
// significant digits that reads back as the same double, rounded half away from zero to
// ten-thousandths. Found here by trying every precision of printf's %e, so that the model does not
// share the engine's way of getting there.
__extension__ typedef __int128 Wide;  // room for a 17-digit mantissa times 10^4 and its checks

std::optional<std::int64_t> RealAmount(double x) {
    if (!std::isfinite(x))
        return std::nullopt;
    char text[64];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, x);
        if (std::strtod(text, nullptr) == x)
            break;
    }
    // text is "-d.ddde+XX": the digits without the point, and the power of ten of the last one.
    std::string mantissa;
    const char* p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            mantissa += *p;
    const int exponent = std::atoi(p + 1) - static_cast<int>(mantissa.size() - 1) + 4;
    Wide value = 0;
    for (char c : mantissa)
        value = value * 10 + (c - '0');
    if (exponent >= 0) {
        for (int k = 0; k < exponent; ++k) {
            value *= 10;
            if (value > static_cast<Wide>(std::numeric_limits<std::int64_t>::max()) + 1)
                return std::nullopt;
        }
    } else {
        Wide unit = 1;
        for (int k = 0; k < -exponent && unit < static_cast<Wide>(1e30); ++k)
            unit *= 10;
        const Wide rest = value % unit;
        value = value / unit + (2 * rest >= unit ? 1 : 0);
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

Cell ReadCell(sqlite3_stmt* st, int i, bool amount) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
            return Cell::Null();
        case SQLITE_INTEGER: {
            sqlite3_int64 n = sqlite3_column_int64(st, i);
            if (!amount)
                return Cell::Number(static_cast<long double>(n));
            if (n > std::numeric_limits<std::int64_t>::max() / 10000 ||
                n < std::numeric_limits<std::int64_t>::min() / 10000)
                return {Cell::Kind::Unreadable, 0, 0, "integer " + std::to_string(n)};
            return Cell::Amount(n * 10000);
        }
        case SQLITE_FLOAT: {
            double x = sqlite3_column_double(st, i);
            if (!amount)
                return Cell::Number(x);
            const std::optional<std::int64_t> tenThousandths = RealAmount(x);
            if (!tenThousandths)
                return {Cell::Kind::Unreadable, 0, 0, "real"};
            return Cell::Amount(*tenThousandths);
        }
        case SQLITE_TEXT: {
            std::string s = plainsql::ColumnText(st, i);
            if (amount)
                return {Cell::Kind::Unreadable, 0, 0, "text " + s};
            return Cell::Text(s);
        }
        default: {
            const void* p = sqlite3_column_blob(st, i);
            std::string b(static_cast<const char*>(p ? p : ""),
                          static_cast<size_t>(sqlite3_column_bytes(st, i)));
            if (amount)
                return {Cell::Kind::Unreadable, 0, 0, "blob"};
            return {Cell::Kind::Blob, 0, 0, b};
        }
    }
}

}  // namespace

std::string RowText(const TableSnapshot& t, const std::vector<Cell>& row) {
    std::string s;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i)
            s += ", ";
        s += (i < t.columns.size() ? t.columns[i] : "?") + "=" + row[i].Describe();
    }
    return s;
}

std::string Cell::Describe() const {
    std::ostringstream o;
    switch (kind) {
        case Kind::Null:
            return "Null";
        case Kind::Number:
            o << static_cast<double>(number);
            return o.str();
        case Kind::Amount: {
            std::int64_t a = amount;
            bool neg = a < 0;
            unsigned long long m =
                neg ? 0ull - static_cast<unsigned long long>(a) : static_cast<unsigned long long>(a);
            o << (neg ? "-" : "") << m / 10000 << "." << std::to_string(10000 + m % 10000).substr(1);
            return o.str();
        }
        case Kind::Text:
            return "'" + bytes + "'";
        case Kind::Blob:
            return "blob(" + std::to_string(bytes.size()) + ")";
        case Kind::Unreadable:
            return "unreadable(" + bytes + ")";
    }
    return "?";
}

int TableSnapshot::Column(std::string_view n) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (SameName(columns[i], n))
            return static_cast<int>(i);
    return -1;
}

namespace {
TableSnapshot ReadTableFrom(sqlite3* db, const std::string& table) {
    TableSnapshot t;
    t.name = table;
    {
        auto st = Prepare(
            db, "SELECT type FROM sqlite_schema WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE");
        sqlite3_bind_text(st.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st.get()) != SQLITE_ROW)
            return t;
        t.exists = plainsql::ColumnText(st.get(), 0) == "table";
        if (!t.exists)
            t.name = table + " (a view)";
    }
    if (!t.exists)
        return t;
    {
        auto st = Prepare(db, "SELECT name, type FROM pragma_table_info(?1)");
        sqlite3_bind_text(st.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            t.columns.push_back(plainsql::ColumnText(st.get(), 0));
            t.amount.push_back(IsAmountType(plainsql::ColumnText(st.get(), 1)));
        }
    }
    std::string rowid;
    for (const char* candidate : {"rowid", "_rowid_", "oid"})
        if (t.Column(candidate) < 0) {
            rowid = candidate;
            break;
        }
    // A table whose columns hide all three names of the rowid is read in its scan order (which is
    // rowid order), numbering the rows from 1.
    std::string sql = "SELECT " + (rowid.empty() ? std::string("NULL") : rowid);
    for (const auto& c : t.columns)
        sql += ", " + Quote(c);
    sql += " FROM " + Quote(table) + (rowid.empty() ? "" : " ORDER BY " + rowid);
    auto st = Prepare(db, sql);
    int rc;
    std::int64_t position = 0;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        std::vector<Cell> row;
        for (size_t i = 0; i < t.columns.size(); ++i)
            row.push_back(ReadCell(st.get(), static_cast<int>(i) + 1, t.amount[i]));
        ++position;
        t.rows.emplace(rowid.empty() ? position : sqlite3_column_int64(st.get(), 0), std::move(row));
    }
    if (rc != SQLITE_DONE)
        throw std::runtime_error(std::string("read ") + table + ": " + sqlite3_errmsg(db));
    return t;
}
}  // namespace

TableSnapshot ReadTable(const std::string& path, const std::string& table) {
    DbPtr db = OpenPlain(path, false);
    return ReadTableFrom(db.get(), table);
}

bool DbSnapshot::HasIndex(std::string_view name) const {
    for (const auto& i : indexes)
        if (SameName(i, name))
            return true;
    return false;
}

DbSnapshot ReadDb(const std::string& path, int busyMs) {
    DbPtr db = OpenPlain(path, false, busyMs);
    DbSnapshot s;
    for (const auto& t : schema::kTables)
        s.tables[t.name] = ReadTableFrom(db.get(), t.name);
    auto st = Prepare(db.get(), "SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name");
    while (sqlite3_step(st.get()) == SQLITE_ROW)
        s.indexes.push_back(plainsql::ColumnText(st.get(), 0));
    return s;
}

std::string Diff(const TableSnapshot& e, const TableSnapshot& a) {
    std::ostringstream o;
    if (e.exists != a.exists)
        o << e.name << ": exists " << e.exists << " but " << a.exists << "\n";
    if (e.columns != a.columns)
        o << e.name << ": the columns differ\n";
    int shown = 0;
    for (const auto& [rowid, row] : e.rows) {
        auto it = a.rows.find(rowid);
        if (it == a.rows.end()) {
            if (shown++ < 5)
                o << e.name << " rowid " << rowid << " missing; expected " << RowText(e, row) << "\n";
        } else if (it->second != row) {
            if (shown++ < 5)
                o << e.name << " rowid " << rowid << "\n  expected " << RowText(e, row) << "\n  actual   "
                  << RowText(a, it->second) << "\n";
        }
    }
    for (const auto& [rowid, row] : a.rows)
        if (!e.rows.count(rowid) && shown++ < 5)
            o << e.name << " rowid " << rowid << " unexpected: " << RowText(a, row) << "\n";
    if (shown > 5)
        o << "(" << shown << " differences in all)\n";
    return o.str();
}

std::string Diff(const DbSnapshot& e, const DbSnapshot& a) {
    std::string out;
    for (const auto& [name, t] : e.tables) {
        auto it = a.tables.find(name);
        if (it == a.tables.end())
            out += name + " not read\n";
        else
            out += Diff(t, it->second);
    }
    if (e.indexes != a.indexes) {
        out += "indexes differ: expected";
        for (const auto& i : e.indexes)
            out += " " + i;
        out += "; actual";
        for (const auto& i : a.indexes)
            out += " " + i;
        out += "\n";
    }
    return out;
}

std::vector<std::string> IntegrityCheck(const std::string& path, bool readOnly) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, "unix");
    DbPtr db(raw);
    if (rc != SQLITE_OK)
        return {"open: " + std::string(raw ? sqlite3_errmsg(raw) : "out of memory")};
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
        return {"prepare: " + std::string(sqlite3_errmsg(raw))};
    StmtPtr stmt(st);
    std::vector<std::string> lines;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // A row may hold several problems, one a line, under a line naming the database.
        const unsigned char* t = sqlite3_column_text(st, 0);
        std::istringstream text(t ? reinterpret_cast<const char*>(t) : "");
        std::string line;
        while (std::getline(text, line))
            if (line.rfind("*** in database", 0) != 0)
                lines.push_back(line);
    }
    if (rc != SQLITE_DONE)
        lines.push_back("step: " + std::string(sqlite3_errmsg(raw)));
    return lines;
}

}  // namespace faults
