// The shared part of the fault tests (see FaultSupport.h).
#include "tests/faults/FaultSupport.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/Convert.h"
#include "app/Startup.h"
#include "common/ErrorReport.h"
#include "common/FIX122.h"
#include "common/ProgramEnd.h"
#include "db/Database.h"
#include "db/Schema.h"
#include "tests/support/PlainSql.h"
#include "tests/support/TestSupport.h"

namespace faults {

// ---- Snapshots --------------------------------------------------------------------------------

namespace {

using plainsql::Prepare;
using plainsql::Quote;
using DbPtr = plainsql::Connection;
using StmtPtr = plainsql::Statement;

// The tests' own connections go through the "unix" VFS, past the fault shim that is the default.
DbPtr OpenPlain(const std::string& path, bool readOnly, int busyMs = 5000) {
    return plainsql::Open(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, busyMs, "unix");
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IsAmountType(std::string declared) {
    std::string word;
    for (char c : declared) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            break;
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return word == "CURRENCY" || word == "MONEY";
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
            double scaled = x * 10000.0;
            if (!(std::fabs(scaled) < 9.2e18))
                return {Cell::Kind::Unreadable, 0, 0, "real"};
            return Cell::Amount(std::llround(scaled));
        }
        case SQLITE_TEXT: {
            std::string s(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                          static_cast<size_t>(sqlite3_column_bytes(st, i)));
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

std::string RowText(const TableSnapshot& t, const std::vector<Cell>& row) {
    std::string s;
    for (size_t i = 0; i < row.size(); ++i) {
        if (i)
            s += ", ";
        s += (i < t.columns.size() ? t.columns[i] : "?") + "=" + row[i].Describe();
    }
    return s;
}

}  // namespace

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
        t.exists = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0))) == "table";
        if (!t.exists)
            t.name = table + " (a view)";
    }
    if (!t.exists)
        return t;
    {
        auto st = Prepare(db, "SELECT name, type FROM pragma_table_info(?1)");
        sqlite3_bind_text(st.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            t.columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
            const unsigned char* ty = sqlite3_column_text(st.get(), 1);
            t.amount.push_back(IsAmountType(ty ? reinterpret_cast<const char*>(ty) : ""));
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
        s.indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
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

// ---- The model of the commands -----------------------------------------------------------------

namespace {
Written Int(std::int64_t n) {
    return {Written::Kind::Integer, n, {}};
}
Written Txt(std::string s) {
    return {Written::Kind::Text, 0, std::move(s)};
}
Written True() {
    return {Written::Kind::True, 0, {}};
}
Written BaseDate() {
    return {Written::Kind::BaseDate, 0, {}};
}

Cell ToCell(const Written& w, bool amountColumn) {
    switch (w.kind) {
        case Written::Kind::Integer:
            return amountColumn ? Cell::Amount(w.integer * 10000) : Cell::Number(w.integer);
        case Written::Kind::Text:
            return Cell::Text(w.text);
        case Written::Kind::True:
            return Cell::Number(1);
        case Written::Kind::BaseDate:
            return Cell::Text("1990-01-01 00:00:00");
    }
    return {};
}
}  // namespace

const FixModel& ModelOf(const Command& fix) {
    namespace M = schema::Matters;
    namespace P = schema::PmtTrx;
    namespace T = schema::TimeTrx;
    namespace R = schema::Trust;
    static const FixModel matters{
        M::Table,
        {PassModel{{
                       {{M::MinRet}, {{M::MinRet, Int(0)}}},
                       {{M::LastBillDate, M::IntType, M::IntPct, M::LastIntType, M::LastIntPct, M::NextInt},
                        {{M::LastBillDate, BaseDate()},
                         {M::NextInt, BaseDate()},
                         {M::IntType, Int(4)},
                         {M::IntPct, Int(0)},
                         {M::LastIntType, Int(0)},
                         {M::LastIntPct, Int(0)}}},
                       {{M::DiscPct, M::TaxCode, M::TaxDue},
                        {{M::DiscPct, Int(0)}, {M::TaxCode, Txt("D")}, {M::TaxDue, Int(0)}}},
                       {{M::FullRet}, {{M::FullRet, Int(0)}}},
                       {{M::MinFee, M::MinExp, M::MinTot, M::StdMin, M::Notes},
                        {{M::MinFee, Int(0)},
                         {M::MinExp, Int(0)},
                         {M::MinTot, Int(0)},
                         {M::StdMin, True()},
                         {M::Notes, Txt("")}}},
                       {{M::MatterName}, {{M::MatterName, Txt("")}}},
                   },
                   {}},
         PassModel{{}, {M::FeeDue, M::ExpDue, M::IntDue, M::RetBal, M::TaxDue}}}};
    static const FixModel payments{P::Table,
                                   {PassModel{{
                                                  {{P::IntAmt}, {{P::IntAmt, Int(0)}}},
                                                  {{P::TaxAmt}, {{P::TaxAmt, Int(0)}}},
                                                  {{P::InUse}, {{P::InUse, Int(0)}}},
                                                  {{P::RetAcct}, {{P::RetAcct, Int(0)}}},
                                              },
                                              {}},
                                    PassModel{{}, {P::FeeAmt, P::ExpAmt, P::IntAmt, P::TaxAmt}}}};
    static const FixModel fees{
        T::Table,
        {PassModel{{
                       {{T::TaxCode}, {{T::TaxCode, Txt("D")}}},
                       {{T::Repeat, T::InUse}, {{T::Repeat, Int(0)}, {T::InUse, Int(0)}}},
                       {{T::TaskCode}, {{T::TaskCode, Txt("")}}},
                       {{T::ActivityCode}, {{T::ActivityCode, Txt("")}}},
                   },
                   {}}}};
    static const FixModel retainers{R::Table, {PassModel{{}, {R::RetBal, R::MinRet, R::FullRet}}}};
    std::string_view n = fix.name;
    if (n == "FixMatters")
        return matters;
    if (n == "FixPayments")
        return payments;
    if (n == "FixFees")
        return fees;
    if (n == "FixRetainers")
        return retainers;
    throw std::invalid_argument("no model for " + std::string(n));
}

std::int64_t FixCurr2(std::int64_t t) {
    std::int64_t r = t % 100;
    std::int64_t q = t - r;
    if (r >= 50)
        q += 100;
    if (r <= -50)
        q -= 100;
    return q;
}

RowStages Stages(const FixModel& model, const TableSnapshot& table, const std::vector<Cell>& row) {
    RowStages out;
    out.stages.push_back(row);
    int passNo = 0;
    for (const auto& pass : model.passes) {
        ++passNo;
        std::vector<Cell> cur = out.stages.back();
        bool readable = true;
        auto read = [&](const char* field) -> const Cell* {
            int c = table.Column(field);
            if (c < 0 || cur[static_cast<size_t>(c)].kind == Cell::Kind::Unreadable) {
                readable = false;
                return nullptr;
            }
            return &cur[static_cast<size_t>(c)];
        };
        std::vector<Cell> next = cur;
        if (pass.amounts.empty()) {
            std::vector<bool> applies;
            for (const auto& g : pass.groups) {
                bool any = false;
                for (const char* f : g.tests) {
                    const Cell* c = read(f);
                    if (c && c->IsNull())
                        any = true;
                }
                applies.push_back(any);
            }
            if (readable)
                for (size_t gi = 0; gi < pass.groups.size(); ++gi) {
                    if (!applies[gi])
                        continue;
                    for (const auto& [f, w] : pass.groups[gi].writes) {
                        int c = table.Column(f);
                        next[static_cast<size_t>(c)] = ToCell(w, table.amount[static_cast<size_t>(c)]);
                    }
                }
        } else {
            bool bad = false;
            for (const char* f : pass.amounts) {
                const Cell* c = read(f);
                if (!c)
                    continue;
                if (c->IsNull() || c->kind != Cell::Kind::Amount || c->amount % 100 != 0)
                    bad = true;
            }
            if (readable && bad)
                for (const char* f : pass.amounts) {
                    auto c = static_cast<size_t>(table.Column(f));
                    const Cell& v = cur[c];
                    next[c] = Cell::Amount(v.kind == Cell::Kind::Amount ? FixCurr2(v.amount) : 0);
                }
        }
        if (!readable) {
            out.failPass = passNo;
            return out;
        }
        out.stages.push_back(std::move(next));
    }
    return out;
}

TableSnapshot PredictFix(const FixModel& model, const TableSnapshot& original,
                         std::optional<std::int64_t>* failRowid, int* failPass) {
    TableSnapshot t = original;
    if (failRowid)
        failRowid->reset();
    if (failPass)
        *failPass = 0;
    std::map<std::int64_t, RowStages> stages;
    for (const auto& [rowid, row] : original.rows)
        stages.emplace(rowid, Stages(model, original, row));
    for (size_t p = 1; p <= model.passes.size(); ++p) {
        for (auto& [rowid, row] : t.rows) {
            const RowStages& s = stages.at(rowid);
            if (s.failPass == static_cast<int>(p)) {
                if (failRowid)
                    *failRowid = rowid;
                if (failPass)
                    *failPass = static_cast<int>(p);
                return t;
            }
            row = s.stages[p];
        }
    }
    return t;
}

namespace {
// Whether the ordered sequence of admissible stage sets can be read as "stage hi up to some point,
// stage lo after it".
bool Splits(const std::vector<std::set<int>>& admissible, int hi, int lo) {
    size_t prefix = 0;
    while (prefix < admissible.size() && admissible[prefix].count(hi))
        ++prefix;
    for (size_t i = prefix; i < admissible.size(); ++i)
        if (!admissible[i].count(lo))
            return false;
    return true;
}
}  // namespace

std::string CheckFixState(const FixModel& model, const TableSnapshot& original, const TableSnapshot& final) {
    std::ostringstream o;
    int shown = 0;
    for (const auto& [rowid, row] : original.rows)
        if (!final.rows.count(rowid) && shown++ < 5)
            o << "rowid " << rowid << " was lost: " << RowText(original, row) << "\n";
    for (const auto& [rowid, row] : final.rows)
        if (!original.rows.count(rowid) && shown++ < 5)
            o << "rowid " << rowid << " appeared: " << RowText(final, row) << "\n";
    if (shown)
        return o.str();
    std::vector<std::set<int>> admissible;
    for (const auto& [rowid, row] : original.rows) {
        RowStages s = Stages(model, original, row);
        std::set<int> ok;
        const auto& now = final.rows.at(rowid);
        for (size_t k = 0; k < s.stages.size(); ++k)
            if (s.stages[k] == now)
                ok.insert(static_cast<int>(k));
        if (ok.empty() && shown++ < 5) {
            o << "rowid " << rowid << " is in no state the command leaves:\n  now    " << RowText(final, now)
              << "\n";
            for (size_t k = 0; k < s.stages.size(); ++k)
                o << "  stage" << k << " " << RowText(original, s.stages[k]) << "\n";
        }
        admissible.push_back(std::move(ok));
    }
    if (shown)
        return o.str();
    for (int p = 1; p <= static_cast<int>(model.passes.size()); ++p)
        if (Splits(admissible, p, p - 1))
            return {};
    if (model.passes.empty() || admissible.empty())
        return {};
    return "the repaired rows are not a prefix of the walk: a row later in rowid order is further on than an "
           "earlier one\n";
}

namespace {
struct WalkRow {
    std::int64_t rowid;
    int cls;  // 0 Null, 1 number, 2 text, 3 blob: SQLite's order of storage classes
    long double number;
    std::string bytes;
};

std::vector<WalkRow> DedupWalkOrder(const TableSnapshot& t) {
    int c = t.Column(schema::PmtTrx::TrxNum);
    if (c < 0)
        throw std::runtime_error("PmtTrx has no TrxNum");
    std::vector<WalkRow> rows;
    for (const auto& [rowid, row] : t.rows) {
        const Cell& v = row[static_cast<size_t>(c)];
        WalkRow w{rowid, 0, 0, {}};
        switch (v.kind) {
            case Cell::Kind::Null:
                w.cls = 0;
                break;
            case Cell::Kind::Number:
                w.cls = 1;
                w.number = v.number;
                break;
            case Cell::Kind::Amount:
                w.cls = 1;
                w.number = v.amount / 10000.0L;
                break;
            case Cell::Kind::Text:
                w.cls = 2;
                w.bytes = v.bytes;
                break;
            default:
                w.cls = 3;
                w.bytes = v.bytes;
                break;
        }
        rows.push_back(w);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const WalkRow& a, const WalkRow& b) {
        if (a.cls != b.cls)
            return a.cls < b.cls;
        if (a.cls == 1 && a.number != b.number)
            return a.number < b.number;
        if (a.cls >= 2 && a.bytes != b.bytes)
            return a.bytes < b.bytes;
        return a.rowid < b.rowid;
    });
    return rows;
}

// The rows the walk deletes, in the order it deletes them, up to the first number it cannot read.
std::vector<std::int64_t> DedupDeletions(const TableSnapshot& t, std::optional<std::int64_t>* failRowid) {
    std::vector<std::int64_t> deleted;
    std::optional<std::int32_t> previous;
    if (failRowid)
        failRowid->reset();
    for (const WalkRow& w : DedupWalkOrder(t)) {
        long double rounded = std::nearbyint(w.number);
        if (w.cls != 1 || rounded < std::numeric_limits<std::int32_t>::min() ||
            rounded > std::numeric_limits<std::int32_t>::max()) {
            if (failRowid)
                *failRowid = w.rowid;
            break;
        }
        auto n = static_cast<std::int32_t>(rounded);
        if (previous && *previous == n)
            deleted.push_back(w.rowid);
        else
            previous = n;
    }
    return deleted;
}
}  // namespace

TableSnapshot PredictDedup(const TableSnapshot& original, std::optional<std::int64_t>* failRowid) {
    TableSnapshot t = original;
    for (std::int64_t r : DedupDeletions(original, failRowid))
        t.rows.erase(r);
    return t;
}

std::string CheckDedupState(const TableSnapshot& original, const TableSnapshot& final) {
    std::ostringstream o;
    int shown = 0;
    for (const auto& [rowid, row] : final.rows) {
        auto it = original.rows.find(rowid);
        if (it == original.rows.end()) {
            if (shown++ < 5)
                o << "rowid " << rowid << " appeared\n";
        } else if (it->second != row && shown++ < 5) {
            o << "rowid " << rowid << " was changed:\n  was " << RowText(original, it->second) << "\n  now "
              << RowText(final, row) << "\n";
        }
    }
    std::vector<std::int64_t> order = DedupDeletions(original, nullptr);
    std::set<std::int64_t> repeats(order.begin(), order.end());
    size_t deletedCount = 0;
    for (const auto& [rowid, row] : original.rows) {
        if (final.rows.count(rowid))
            continue;
        ++deletedCount;
        if (!repeats.count(rowid) && shown++ < 5)
            o << "rowid " << rowid
              << " was deleted but is not a repeat the walk deletes: " << RowText(original, row) << "\n";
    }
    if (shown)
        return o.str();
    for (size_t i = 0; i < order.size(); ++i) {
        bool gone = !final.rows.count(order[i]);
        if (gone != (i < deletedCount))
            return "the deleted repeats are not a prefix of the walk: rowid " + std::to_string(order[i]) +
                   (gone ? " was deleted after an earlier repeat was kept\n"
                         : " was kept before a later repeat was deleted\n");
    }
    return {};
}

namespace {
const char* const kNullOrder[] = {schema::TimeTrx::Table, schema::PmtTrx::Table, schema::Clients::Table,
                                  schema::Matters::Table};
TableSnapshot WithoutNullClients(const TableSnapshot& t) {
    TableSnapshot out = t;
    int c = t.Column(schema::Clients::ClientID);
    if (c < 0)
        return out;
    for (auto it = out.rows.begin(); it != out.rows.end();)
        it = it->second[static_cast<size_t>(c)].IsNull() ? out.rows.erase(it) : std::next(it);
    return out;
}
}  // namespace

DbSnapshot PredictDeleteNulls(const DbSnapshot& original) {
    DbSnapshot s = original;
    for (const char* t : kNullOrder)
        s.tables[t] = WithoutNullClients(original.tables.at(t));
    return s;
}

std::string CheckDeleteNullsState(const DbSnapshot& original, const DbSnapshot& final) {
    std::string out;
    std::vector<std::set<int>> admissible;
    for (const char* t : kNullOrder) {
        const TableSnapshot& before = original.tables.at(t);
        const TableSnapshot& now = final.tables.at(t);
        std::set<int> ok;
        if (Diff(before, now).empty())
            ok.insert(0);
        if (Diff(WithoutNullClients(before), now).empty())
            ok.insert(1);
        if (ok.empty())
            out += std::string(t) + " is neither as it was nor without exactly its Null client numbers:\n" +
                   Diff(WithoutNullClients(before), now);
        admissible.push_back(ok);
    }
    for (const auto& [name, t] : original.tables) {
        if (std::find_if(std::begin(kNullOrder), std::end(kNullOrder),
                         [&](const char* n) { return name == n; }) != std::end(kNullOrder))
            continue;
        out += Diff(t, final.tables.at(name));
    }
    if (out.empty() && !Splits(admissible, 1, 0))
        out = "a later delete statement took effect before an earlier one\n";
    return out;
}

namespace {
const char* const kKeyTables[] = {schema::TimeTrx::Table, schema::PmtTrx::Table, schema::Matters::Table};
}  // namespace

std::string CheckAnyStop(const Command& command, const DbSnapshot& before, const DbSnapshot& after,
                         const std::vector<ShownBox>& boxes) {
    std::string out;
    switch (command.kind) {
        case CommandKind::Fix:
        case CommandKind::RemoveDuplicates: {
            for (const auto& [name, t] : before.tables) {
                if (name == command.table)
                    continue;
                out += Diff(t, after.tables.at(name));
            }
            const TableSnapshot& b = before.tables.at(command.table);
            const TableSnapshot& a = after.tables.at(command.table);
            out += command.kind == CommandKind::Fix ? CheckFixState(ModelOf(command), b, a)
                                                    : CheckDedupState(b, a);
            break;
        }
        case CommandKind::DeleteNulls:
            out += CheckDeleteNullsState(before, after);
            break;
        case CommandKind::RestoreKeys: {
            for (const auto& [name, t] : before.tables)
                out += Diff(t, after.tables.at(name));
            for (const char* t : kKeyTables) {
                std::string index = std::string(t) + "_PrimaryKey";
                if (before.HasIndex(index) || !after.HasIndex(index))
                    continue;
                QString heading = QString("Error adding a primary index to %1 table:").arg(t);
                for (const auto& b : boxes)
                    if (b.kind == BoxKind::Warning && b.text.startsWith(heading))
                        out += index + " exists although its append was reported as failed\n";
            }
            for (const auto& i : after.indexes)
                if (!before.HasIndex(i) && i != "TimeTrx_PrimaryKey" && i != "PmtTrx_PrimaryKey" &&
                    i != "Matters_PrimaryKey")
                    out += "an unexpected index appeared: " + i + "\n";
            break;
        }
    }
    if (command.kind != CommandKind::RestoreKeys && before.indexes != after.indexes)
        out += "the indexes changed\n";
    return out;
}

// ---- Running the program's work ------------------------------------------------------------------

namespace {
void ReleaseGlobals() {
    for (auto* rs : {&rsMatters, &rsPmt, &rsTime, &rsTrust, &rsSettings})
        rs->reset();
    gDb.reset();
}
}  // namespace

int Outcome::Count(BoxKind kind) const {
    return static_cast<int>(
        std::count_if(boxes.begin(), boxes.end(), [&](const ShownBox& b) { return b.kind == kind; }));
}

bool Outcome::ShowedDone() const {
    return std::any_of(boxes.begin(), boxes.end(), [](const ShownBox& b) {
        return b.kind == BoxKind::Info && b.text.startsWith("Done");
    });
}

std::string Outcome::Describe() const {
    std::string s = std::string("started=") + (started ? "yes" : "no") +
                    " completed=" + (completed ? "yes" : "no") +
                    " ends=" + std::to_string(endStatuses.size());
    for (const auto& b : boxes)
        s += "\n  " + BoxKindName(b.kind) + ": " + EscapeLine(b.text);
    return s;
}

Outcome RunInProcess(const Command& command, const std::string& path, WindowServices* window,
                     std::function<void(const ShownBox&)> onBox) {
    Outcome o;
    {
        YesSink sink;
        sink.onBox = std::move(onBox);
        testsupport::ProgramEndRecorder ends;
        auto form = std::make_unique<::Convert>();
        const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
        RunGuarded([&] {
            if (!StartUp(*form, folder))
                return;
            o.started = true;
            if (window) {
                RunGuarded([&] { command.run(*window); });
            } else if (!form->RunCommand(command.run)) {
                return;
            }
            gDb->Close();
            o.completed = true;
        });
        o.endStatuses = ends.statuses;
        o.boxes = sink.shown;
        ReleaseGlobals();
        form.reset();
    }
    SetBeforeMessageHook({});
    return o;
}

std::string Unclear(const ShownBox& box) {
    QString text = box.text.trimmed();
    if (text.isEmpty())
        return "the box has no text";
    if (box.caption != QStringLiteral("Fix Corvane Database"))
        return "the caption is not the title";
    // The version gate's two warnings are whole sentences of their own.
    if (box.kind == BoxKind::Warning && (box.text == QStringLiteral("Could not read Settings") ||
                                         (box.text.startsWith(QStringLiteral("Wrong database version (")) &&
                                          box.text.endsWith(QStringLiteral(") for this program version.")))))
        return {};
    if (box.kind == BoxKind::Warning || box.kind == BoxKind::Error) {
        qsizetype br = box.text.indexOf("\r\n");
        if (br < 0)
            return "the message has no description after its heading";
        if (!box.text.left(br).endsWith(':'))
            return "the heading does not end in a colon";
        if (box.text.mid(br + 2).section("\r\n", -1).trimmed().isEmpty())
            return "the description is empty";
    }
    if (box.kind == BoxKind::DefaultError) {
        // The report gives the error's number and its description.
        qsizetype at = box.text.indexOf(QStringLiteral("Description: "));
        if (at < 0)
            return "the report gives no description";
        if (box.text.mid(at + 13).section("\r\n", 0, 0).trimmed().isEmpty())
            return "the report's description is empty";
        if (box.text.contains(QStringLiteral("Internal error")))
            return "an exception other than the engine's error reached the report";
    }
    return {};
}

std::string ErrorPathProblems(const Command& command, const std::vector<ShownBox>& boxes) {
    std::string out;
    int reports = 0, warnings = 0;
    bool done = false;
    for (const auto& b : boxes) {
        if (b.kind == BoxKind::DefaultError)
            ++reports;
        if (b.kind == BoxKind::Warning)
            ++warnings;
        if (b.kind == BoxKind::Info && b.text.startsWith("Done"))
            done = true;
        if (b.kind == BoxKind::DefaultError || b.kind == BoxKind::Warning || b.kind == BoxKind::Error)
            if (std::string u = Unclear(b); !u.empty())
                out += "unclear " + BoxKindName(b.kind) + " box (" + u + "): " + EscapeLine(b.text) + "\n";
        if (b.kind == BoxKind::Error)
            out += "an open-failure box after the database was open\n";
    }
    if (reports > 1)
        out += "more than one default error report\n";
    switch (command.kind) {
        case CommandKind::Fix:
        case CommandKind::DeleteNulls:
            if (reports != 1)
                out += "no default error report\n";
            if (warnings)
                out += "a warning from a command that has none of its own\n";
            if (done)
                out += "\"Done\" after a failure\n";
            break;
        case CommandKind::RemoveDuplicates:
            if (reports + warnings != 1)
                out += "not exactly one warning or report\n";
            for (const auto& b : boxes)
                if (b.kind == BoxKind::Warning && !b.text.startsWith("Error deleting duplicates:\r\n"))
                    out += "a warning without its heading: " + EscapeLine(b.text) + "\n";
            if (done)
                out += "\"Done\" after a failure\n";
            break;
        case CommandKind::RestoreKeys:
            if (reports + warnings == 0)
                out += "no warning and no report\n";
            for (const auto& b : boxes)
                if (b.kind == BoxKind::Warning && !b.text.startsWith("Error adding a primary index to "))
                    out += "a warning without its heading: " + EscapeLine(b.text) + "\n";
            break;
    }
    return out;
}

// ---- The runner child process --------------------------------------------------------------------

std::string ChildResult::Describe() const {
    return "finished=" + std::string(finished ? "yes" : "no") + " exit=" + std::to_string(exitCode) +
           (crashed ? " CRASHED" : "") + "\n--- stdout\n" + out + "--- stderr\n" + err;
}

QProcessEnvironment ChildEnvironment() {
    static const QString file = [] {
        QString path =
            QDir::tempPath() + QStringLiteral("/faults-lsan-%1.supp").arg(QCoreApplication::applicationPid());
        WriteBytes(path.toStdString(), "leak:libfontconfig.so\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
        return path;
    }();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), (lsan.isEmpty() ? QString() : lsan + ":") +
                                                   QStringLiteral("suppressions=") + file +
                                                   ":print_suppressions=0");
    return env;
}

ChildResult RunChild(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(ChildEnvironment());
    p.start(program, args);
    ChildResult r;
    if (!p.waitForStarted(10000)) {
        r.err = "could not start " + program.toStdString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(10000);
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString() + "\n(timed out after " + std::to_string(timeoutMs) +
                " ms)";
        return r;
    }
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.finished = !r.crashed;
    r.exitCode = p.exitCode();
    r.boxes = ParseBoxes(r.out);
    return r;
}

QStringList StretchArgs(const Command& command, const std::string& path, int targetMs,
                        const QStringList& extra) {
    ChildResult measure =
        RunChild(QString::fromStdString(RunnerPath()),
                 QStringList{command.name, QString::fromStdString(path), "--pause-us", "0"} + extra, 600000);
    if (!measure.finished || measure.exitCode != 0)
        throw std::runtime_error("measuring run failed: " + measure.Describe());
    long long statements = 0;
    if (auto at = measure.out.find("statements "); at != std::string::npos)
        statements = std::atoll(measure.out.c_str() + at + 11);
    return QStringList{"--pause-us", QString::number(std::max<long long>(
                                         1, targetMs * 1000LL / std::max<long long>(1, statements)))} +
           extra;
}

void MakeSample(const std::string& path, const QStringList& extra) {
    ChildResult r = RunChild(QString::fromStdString(SamplePath()),
                             QStringList{QString::fromStdString(path)} + extra, 300000);
    if (!r.finished || r.exitCode != 0)
        throw std::runtime_error("corvane-sample failed: " + r.Describe());
}

void CopyFile(const std::string& from, const std::string& to) {
    WriteBytes(to, ReadBytes(from));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::uint64_t Seed(std::uint64_t fallback, const char* what) {
    std::uint64_t seed = fallback;
    if (const char* env = std::getenv("FAULTS_SEED"); env && *env)
        seed = std::strtoull(env, nullptr, 0);
    std::printf("[faults] %s: seed %llu (set FAULTS_SEED to repeat)\n", what,
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    return seed;
}

}  // namespace faults
