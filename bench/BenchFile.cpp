// The benchmark's own billing file (see BenchFile.h). Each fault comes at rows i where i is a
// multiple of its own number, the numbers chosen apart, so that faults of one row mix the way they
// mix in a real file and each kind hits about one row in ten or fewer.
#include "bench/BenchFile.h"

#include <string>

#include "db/Schema.h"
#include "tests/support/PlainSql.h"
#include "tests/support/SchemaSql.h"

namespace bench {

namespace {

namespace M = schema::Matters;
namespace P = schema::PmtTrx;
namespace T = schema::TimeTrx;
namespace R = schema::Trust;
namespace C = schema::Clients;

// A value that is Null on the rows whose number i is a multiple of every.
std::string NullEvery(int every, const std::string& value) {
    return "CASE WHEN i % " + std::to_string(every) + " = 0 THEN NULL ELSE " + value + " END";
}

// An amount: Null every nullEvery rows, off whole cents (four decimals, either sign, half cents
// among them) every offEvery rows, else whole cents or whole units.
std::string Amount(int offEvery, int nullEvery, int seed) {
    const std::string mix = "(i * " + std::to_string(seed) + ")";
    return "CASE WHEN i % " + std::to_string(nullEvery) + " = 0 THEN NULL WHEN i % " +
           std::to_string(offEvery) + " = 0 THEN (" + mix +
           " % 2000000 - 1000000) / 10000.0 WHEN i % 3 = 0 THEN " + mix + " % 5000 ELSE (" + mix +
           " % 200000 - 100000) / 100.0 END";
}

// A client number, Null on one row in 97; ten rows (matters, payments, fees) for each client.
const std::string kClient = NullEvery(97, "i / 10 + 1");

struct Column {
    const char* field;
    std::string value;  // SQL over the row number i
};

std::string Insert(const char* table, long n, const std::initializer_list<Column>& columns) {
    std::string names, values;
    for (const Column& c : columns) {
        names += (names.empty() ? "" : ", ") + plainsql::Quote(c.field);
        values += (values.empty() ? "" : ", ") + c.value;
    }
    return "INSERT INTO " + plainsql::Quote(table) + " (" + names +
           ") WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL " + "SELECT i + 1 FROM n WHERE i < " +
           std::to_string(n) + ") SELECT " + values + " FROM n;\n";
}

}  // namespace

void WriteBenchFile(const std::string& path, long n) {
    plainsql::Connection db = plainsql::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Written once and flushed by the copies the runs make; no journal needed while it is made.
    plainsql::Exec(db.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;");
    plainsql::Exec(db.get(), testsupport::BillingSchemaSql());
    plainsql::Exec(db.get(), "INSERT INTO " + plainsql::Quote(schema::Settings::Table) + " VALUES (1, 216);");
    const std::string date = "'2020-01-01 00:00:00'", later = "'2020-02-01 00:00:00'";
    std::string sql;
    // A matter's key is its client and its case, different for every row.
    sql += Insert(M::Table, n,
                  {{M::ClientID, kClient},
                   {M::CaseID, "i % 10"},
                   {M::MatterName, NullEvery(11, "'Matter ' || i")},
                   {M::MinRet, NullEvery(13, "i % 5")},
                   {M::LastBillDate, NullEvery(17, date)},
                   {M::IntType, NullEvery(19, "1")},
                   {M::IntPct, NullEvery(23, "1.5")},
                   {M::LastIntType, NullEvery(29, "1")},
                   {M::LastIntPct, NullEvery(31, "0.5")},
                   {M::NextInt, NullEvery(37, later)},
                   {M::DiscPct, NullEvery(41, "2.5")},
                   {M::TaxCode, NullEvery(43, "'A'")},
                   {M::TaxDue, Amount(47, 53, 7919)},
                   {M::FullRet, NullEvery(59, "1")},
                   {M::MinFee, NullEvery(61, "100")},
                   {M::MinExp, NullEvery(67, "50")},
                   {M::MinTot, NullEvery(71, "150")},
                   {M::StdMin, NullEvery(73, "1")},
                   {M::Notes, NullEvery(7, "'note'")},
                   {M::FeeDue, Amount(10, 79, 104729)},
                   {M::ExpDue, Amount(11, 83, 1299709)},
                   {M::IntDue, Amount(12, 89, 15485863)},
                   {M::RetBal, Amount(13, 101, 32452843)}});
    // Every tenth payment repeats the number of the one before it.
    sql += Insert(P::Table, n,
                  {{P::TrxNum, "CASE WHEN i % 10 = 0 THEN i - 1 ELSE i END"},
                   {P::ClientID, kClient},
                   {P::FeeAmt, Amount(10, 103, 7919)},
                   {P::ExpAmt, Amount(11, 107, 104729)},
                   {P::IntAmt, Amount(12, 7, 1299709)},
                   {P::TaxAmt, Amount(13, 9, 15485863)},
                   {P::InUse, NullEvery(11, "0")},
                   {P::RetAcct, NullEvery(17, "i % 3")}});
    sql += Insert(T::Table, n,
                  {{T::TrxNum, "i"},
                   {T::ClientID, kClient},
                   {T::TaxCode, NullEvery(7, "'A'")},
                   {T::Repeat, NullEvery(11, "0")},
                   {T::InUse, NullEvery(13, "1")},
                   {T::TaskCode, NullEvery(17, "'T' || (i % 50)")},
                   {T::ActivityCode, NullEvery(19, "'X'")}});
    sql += Insert(R::Table, n,
                  {{R::RetBal, Amount(10, 31, 7919)},
                   {R::MinRet, Amount(11, 37, 104729)},
                   {R::FullRet, Amount(12, 41, 1299709)}});
    sql += Insert(C::Table, n, {{C::ClientID, NullEvery(97, "i")}});
    plainsql::Exec(db.get(), sql + "COMMIT;");
}

}  // namespace bench
