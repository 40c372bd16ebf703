// The peer SQL of each command (see PeerSql.h): the groups of tests and writes of the Fix commands'
// passes as tables, and the statements built from them.
#include "bench/PeerSql.h"

#include <initializer_list>

#include "db/Schema.h"
#include "tests/support/PlainSql.h"

namespace bench {

namespace {

namespace M = schema::Matters;
namespace P = schema::PmtTrx;
namespace T = schema::TimeTrx;
namespace R = schema::Trust;

using plainsql::Quote;

// One write of a null pass: a field and the SQL literal of the value the engine layer stores for it
// (16-bit integers as INTEGER, which the column's affinity then converts as it converts ours; True
// as 1; gBaseDate as its ISO text; texts as TEXT).
struct Write {
    const char* field;
    const char* literal;
};

struct NullGroup {
    std::vector<const char*> tested;
    std::vector<Write> writes;
};

constexpr const char* kBaseDate = "'1990-01-01 00:00:00'";

// UPDATE t SET f = CASE WHEN <its group applies> THEN v ELSE f END, ... WHERE <any group applies>.
// SET reads the row as it was before the statement, as our pass tests every group before it writes.
std::string NullPassSql(const char* table, const std::vector<NullGroup>& groups) {
    std::string set, where;
    for (const NullGroup& g : groups) {
        std::string applies;
        for (const char* f : g.tested)
            applies += (applies.empty() ? "" : " OR ") + Quote(f) + " IS NULL";
        applies = "(" + applies + ")";
        for (const Write& w : g.writes) {
            set += (set.empty() ? "" : ", ") + Quote(w.field) + " = CASE WHEN " + applies + " THEN " +
                   w.literal + " ELSE " + Quote(w.field) + " END";
        }
        where += (where.empty() ? "" : " OR ") + applies;
    }
    return "UPDATE " + Quote(table) + " SET " + set + " WHERE " + where;
}

// UPDATE t SET a = FixCurr2(a), ... WHERE BadCurr(a) OR ...: one group whose tests and writes cover
// the same amounts.
std::string AmountPassSql(const char* table, std::initializer_list<const char*> amounts) {
    std::string set, where;
    for (const char* a : amounts) {
        set += (set.empty() ? "" : ", ") + Quote(a) + " = " + FixedAmountSql(Quote(a));
        where += (where.empty() ? "" : " OR ") + BadAmountSql(Quote(a));
    }
    return "UPDATE " + Quote(table) + " SET " + set + " WHERE " + where;
}

}  // namespace

std::string TenThousandthsSql(const std::string& c) {
    // SQLite's round() of one argument rounds half away from zero, as llround does; for amounts far
    // below 2^51 ten-thousandths x * 10000 is within a rounding error of the whole count.
    return "(CASE WHEN typeof(" + c + ") = 'integer' THEN " + c + " * 10000 ELSE CAST(round(" + c +
           " * 10000) AS INTEGER) END)";
}

std::string BadAmountSql(const std::string& c) {
    return "(" + c + " IS NULL OR " + TenThousandthsSql(c) + " % 100 <> 0)";
}

std::string FixedAmountSql(const std::string& c) {
    // Integer division truncates toward zero, so adding a half cent of the value's own sign before it
    // rounds a half cent away from zero: 123450 -> 123500, -123450 -> -123500, 123449 -> 123400.
    const std::string t = TenThousandthsSql(c);
    const std::string cents = "((" + t + " + CASE WHEN " + t + " < 0 THEN -50 ELSE 50 END) / 100 * 100)";
    return "(CASE WHEN " + c + " IS NULL THEN 0 WHEN " + cents + " % 10000 = 0 THEN " + cents +
           " / 10000 ELSE " + cents + " / 10000.0 END)";
}

std::vector<std::string> FixMattersSql() {
    const std::vector<NullGroup> groups = {
        {{M::MinRet}, {{M::MinRet, "0"}}},
        {{M::LastBillDate, M::IntType, M::IntPct, M::LastIntType, M::LastIntPct, M::NextInt},
         {{M::LastBillDate, kBaseDate},
          {M::NextInt, kBaseDate},
          {M::IntType, "4"},
          {M::IntPct, "0"},
          {M::LastIntType, "0"},
          {M::LastIntPct, "0"}}},
        {{M::DiscPct, M::TaxCode, M::TaxDue}, {{M::DiscPct, "0"}, {M::TaxCode, "'D'"}, {M::TaxDue, "0"}}},
        {{M::FullRet}, {{M::FullRet, "0"}}},
        {{M::MinFee, M::MinExp, M::MinTot, M::StdMin, M::Notes},
         {{M::MinFee, "0"}, {M::MinExp, "0"}, {M::MinTot, "0"}, {M::StdMin, "1"}, {M::Notes, "''"}}},
        {{M::MatterName}, {{M::MatterName, "''"}}},
    };
    return {NullPassSql(M::Table, groups),
            AmountPassSql(M::Table, {M::FeeDue, M::ExpDue, M::IntDue, M::RetBal, M::TaxDue})};
}

std::vector<std::string> FixPaymentsSql() {
    const std::vector<NullGroup> groups = {
        {{P::IntAmt}, {{P::IntAmt, "0"}}},
        {{P::TaxAmt}, {{P::TaxAmt, "0"}}},
        {{P::InUse}, {{P::InUse, "0"}}},
        {{P::RetAcct}, {{P::RetAcct, "0"}}},
    };
    return {NullPassSql(P::Table, groups),
            AmountPassSql(P::Table, {P::FeeAmt, P::ExpAmt, P::IntAmt, P::TaxAmt})};
}

std::vector<std::string> FixFeesSql() {
    const std::vector<NullGroup> groups = {
        {{T::TaxCode}, {{T::TaxCode, "'D'"}}},
        {{T::Repeat, T::InUse}, {{T::Repeat, "0"}, {T::InUse, "0"}}},
        {{T::TaskCode}, {{T::TaskCode, "''"}}},
        {{T::ActivityCode}, {{T::ActivityCode, "''"}}},
    };
    return {NullPassSql(T::Table, groups)};
}

std::vector<std::string> FixRetainersSql() {
    return {AmountPassSql(R::Table, {R::RetBal, R::MinRet, R::FullRet})};
}

std::vector<std::string> RemoveDuplicatePaymentsSql() {
    const std::string t = Quote(P::Table), n = Quote(P::TrxNum);
    return {"DELETE FROM " + t + " WHERE rowid NOT IN (SELECT min(rowid) FROM " + t + " GROUP BY " + n + ")"};
}

std::vector<std::string> DeleteNullClientNumbersSql() {
    struct Target {
        const char* table;
        const char* clientId;
    };
    std::vector<std::string> out;
    for (Target t :
         {Target{T::Table, T::ClientID}, Target{P::Table, P::ClientID},
          Target{schema::Clients::Table, schema::Clients::ClientID}, Target{M::Table, M::ClientID}})
        out.push_back("DELETE FROM " + Quote(t.table) + " WHERE " + Quote(t.clientId) + " IS NULL");
    return out;
}

std::vector<std::string> RestorePrimaryKeysSql() {
    auto index = [](const char* table, std::initializer_list<const char*> fields) {
        std::string cols;
        for (const char* f : fields)
            cols += (cols.empty() ? "" : ", ") + Quote(f);
        return "CREATE UNIQUE INDEX " + Quote(std::string(table) + "_" + schema::PrimaryKey) + " ON " +
               Quote(table) + " (" + cols + ")";
    };
    return {index(T::Table, {T::TrxNum}), index(P::Table, {P::TrxNum}),
            index(M::Table, {M::ClientID, M::CaseID})};
}

}  // namespace bench
