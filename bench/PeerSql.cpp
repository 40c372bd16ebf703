// The peer SQL of each command (see PeerSql.h): the groups of tests and writes of the Fix commands'
// passes as tables, and the statements built from them.
#include "bench/PeerSql.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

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

// A group's test: any of its tested fields is Null.
std::string Applies(const NullGroup& g) {
    std::string applies;
    for (const char* f : g.tested)
        applies += (applies.empty() ? "" : " OR ") + Quote(f) + " IS NULL";
    return "(" + applies + ")";
}

// A Fix command's passes as data: the null pass's groups (none: no null pass) and the amounts of the
// amount pass (none: no amount pass).
struct FixPasses {
    const char* table;
    std::vector<NullGroup> groups;
    std::vector<const char*> amounts;
};

// UPDATE t SET f = CASE WHEN <its group applies> THEN v ELSE f END, ... WHERE <any group applies>.
// SET reads the row as it was before the statement, as our pass tests every group before it writes.
std::string NullPassSql(const FixPasses& fix) {
    std::string set, where;
    for (const NullGroup& g : fix.groups) {
        const std::string applies = Applies(g);
        for (const Write& w : g.writes) {
            set += (set.empty() ? "" : ", ") + Quote(w.field) + " = CASE WHEN " + applies + " THEN " +
                   w.literal + " ELSE " + Quote(w.field) + " END";
        }
        where += (where.empty() ? "" : " OR ") + applies;
    }
    return "UPDATE " + Quote(fix.table) + " SET " + set + " WHERE " + where;
}

// UPDATE t SET a = FixCurr2(a), ... WHERE BadCurr(a) OR ...: one group whose tests and writes cover
// the same amounts; rounded: both by round().
std::string AmountPassSql(const FixPasses& fix, bool rounded) {
    std::string set, where;
    for (const char* a : fix.amounts) {
        set += (set.empty() ? "" : ", ") + Quote(a) + " = " +
               (rounded ? RoundedFixedAmountSql(Quote(a)) : FixedAmountSql(Quote(a)));
        where += (where.empty() ? "" : " OR ") +
                 (rounded ? RoundedBadAmountSql(Quote(a)) : BadAmountSql(Quote(a)));
    }
    return "UPDATE " + Quote(fix.table) + " SET " + set + " WHERE " + where;
}

// Both passes in one UPDATE: a field the null pass fills gets its fill where its group applies and
// else (if it is an amount) its rounded value; the other amounts their rounded value. The fills of
// amounts are whole (0), so the amount pass would leave them as they are.
std::string BothPassesSql(const FixPasses& fix) {
    std::string set, where;
    std::vector<std::string> filled;
    auto isAmount = [&](std::string_view field) {
        for (const char* a : fix.amounts)
            if (field == a)
                return true;
        return false;
    };
    for (const NullGroup& g : fix.groups) {
        const std::string applies = Applies(g);
        for (const Write& w : g.writes) {
            const std::string otherwise =
                isAmount(w.field) ? RoundedFixedAmountSql(Quote(w.field)) : Quote(w.field);
            set += (set.empty() ? "" : ", ") + Quote(w.field) + " = CASE WHEN " + applies + " THEN " +
                   w.literal + " ELSE " + otherwise + " END";
            filled.emplace_back(w.field);
        }
        where += (where.empty() ? "" : " OR ") + applies;
    }
    for (const char* a : fix.amounts) {
        if (std::find(filled.begin(), filled.end(), a) == filled.end())
            set += (set.empty() ? "" : ", ") + Quote(a) + " = " + RoundedFixedAmountSql(Quote(a));
        where += (where.empty() ? "" : " OR ") + RoundedBadAmountSql(Quote(a));
    }
    return "UPDATE " + Quote(fix.table) + " SET " + set + " WHERE " + where;
}

std::vector<std::string> FixSql(const FixPasses& fix, PeerForm form) {
    if (form == PeerForm::Combined)
        return {BothPassesSql(fix)};
    std::vector<std::string> out;
    if (!fix.groups.empty())
        out.push_back(NullPassSql(fix));
    if (!fix.amounts.empty())
        out.push_back(AmountPassSql(fix, form == PeerForm::PerPassRounded));
    return out;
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

std::string RoundedBadAmountSql(const std::string& c) {
    return "(" + c + " IS NULL OR " + c + " <> round(" + c + ", 2))";
}

std::string RoundedFixedAmountSql(const std::string& c) {
    return "coalesce(round(" + c + ", 2), 0)";
}

std::vector<std::string> FixMattersSql(PeerForm form) {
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
    return FixSql({M::Table, groups, {M::FeeDue, M::ExpDue, M::IntDue, M::RetBal, M::TaxDue}}, form);
}

std::vector<std::string> FixPaymentsSql(PeerForm form) {
    const std::vector<NullGroup> groups = {
        {{P::IntAmt}, {{P::IntAmt, "0"}}},
        {{P::TaxAmt}, {{P::TaxAmt, "0"}}},
        {{P::InUse}, {{P::InUse, "0"}}},
        {{P::RetAcct}, {{P::RetAcct, "0"}}},
    };
    return FixSql({P::Table, groups, {P::FeeAmt, P::ExpAmt, P::IntAmt, P::TaxAmt}}, form);
}

std::vector<std::string> FixFeesSql(PeerForm form) {
    const std::vector<NullGroup> groups = {
        {{T::TaxCode}, {{T::TaxCode, "'D'"}}},
        {{T::Repeat, T::InUse}, {{T::Repeat, "0"}, {T::InUse, "0"}}},
        {{T::TaskCode}, {{T::TaskCode, "''"}}},
        {{T::ActivityCode}, {{T::ActivityCode, "''"}}},
    };
    return FixSql({T::Table, groups, {}}, form);
}

std::vector<std::string> FixRetainersSql(PeerForm form) {
    return FixSql({R::Table, {}, {R::RetBal, R::MinRet, R::FullRet}}, form);
}

std::vector<std::string> RemoveDuplicatePaymentsSql(PeerForm form) {
    const std::string t = Quote(P::Table), n = Quote(P::TrxNum);
    if (form == PeerForm::Combined)
        return {"DELETE FROM " + t + " WHERE rowid IN (SELECT p.rowid FROM " + t + " AS p JOIN (SELECT " + n +
                " AS n, min(rowid) AS kept FROM " + t + " GROUP BY " + n +
                " HAVING count(*) > 1) AS d ON p." + n + " = d.n AND p.rowid <> d.kept)"};
    return {"DELETE FROM " + t + " WHERE rowid NOT IN (SELECT min(rowid) FROM " + t + " GROUP BY " + n + ")"};
}

std::vector<std::string> DeleteNullClientNumbersSql(PeerForm) {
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

std::vector<std::string> RestorePrimaryKeysSql(PeerForm) {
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
