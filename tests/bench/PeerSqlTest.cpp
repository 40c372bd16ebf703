// The peer SQL of the amount passes on one table of cases: BadCurr and FixCurr2 as the engine layer
// reads and stores amounts (INTEGER units when whole, else the double nearest to the cents), with the
// half cents of both signs and the values one ten-thousandth either side of them; in both forms, the
// whole ten-thousandths of the per-pass peer and the round() of the combined one, which must agree
// on every amount of at most four decimals (all of these).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <string>

#include "bench/PeerSql.h"
#include "tests/support/PlainSql.h"

namespace {

struct AmountCase {
    const char* name;
    const char* stored;  // SQL literal stored into a CURRENCY column
    bool bad;
    long long fixedTenThousandths;
    int fixedType;  // SQLITE_INTEGER or SQLITE_FLOAT
};

const AmountCase kCases[] = {
    {"null", "NULL", true, 0, SQLITE_INTEGER},
    {"zero", "0", false, 0, SQLITE_INTEGER},
    {"whole", "7", false, 70000, SQLITE_INTEGER},
    {"whole cents", "12.34", false, 123400, SQLITE_FLOAT},
    {"negative whole cents", "-7.5", false, -75000, SQLITE_FLOAT},
    {"one ten-thousandth over", "12.3401", true, 123400, SQLITE_FLOAT},
    {"just under a half cent", "12.3449", true, 123400, SQLITE_FLOAT},
    {"a half cent", "12.345", true, 123500, SQLITE_FLOAT},
    {"a negative half cent", "-12.345", true, -123500, SQLITE_FLOAT},
    {"just over a half cent", "0.0051", true, 100, SQLITE_FLOAT},
    {"just under a negative half cent", "-0.0049", true, 0, SQLITE_INTEGER},
    {"under a half cent to zero", "0.0049", true, 0, SQLITE_INTEGER},
    {"half a cent", "0.005", true, 100, SQLITE_FLOAT},
    {"minus half a cent", "-0.005", true, -100, SQLITE_FLOAT},
    // 1.005 is stored as 1.00499999999999989...: rounding the double to two places would give 1.00.
    {"a half cent below the double", "1.005", true, 10100, SQLITE_FLOAT},
    {"rounds down to whole", "100.0049", true, 1000000, SQLITE_INTEGER},
    {"rounds up to whole", "99.995", true, 1000000, SQLITE_INTEGER},
    {"negative away from zero", "-25.005", true, -250100, SQLITE_FLOAT},
    {"large", "22517998136.8549", true, 225179981368500, SQLITE_FLOAT},
};

class PeerAmountSql : public ::testing::TestWithParam<AmountCase> {};

// Stores the case's amount, judges it with bad, rewrites it with fixed through the column, as the
// UPDATE of a pass does, and checks both against the case.
void CheckAmountSql(const AmountCase& c, const std::string& bad, const std::string& fixed) {
    plainsql::Connection db = plainsql::Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    plainsql::Exec(db.get(),
                   "CREATE TABLE t (a CURRENCY); INSERT INTO t VALUES (" + std::string(c.stored) + ")");
    auto st = plainsql::Prepare(db.get(), "SELECT " + bad + " FROM t");
    ASSERT_EQ(sqlite3_step(st.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st.get(), 0) != 0, c.bad);
    plainsql::Exec(db.get(), "UPDATE t SET a = " + fixed);
    auto read = plainsql::Prepare(db.get(), "SELECT a FROM t");
    ASSERT_EQ(sqlite3_step(read.get()), SQLITE_ROW);
    ASSERT_EQ(sqlite3_column_type(read.get(), 0), c.fixedType);
    if (c.fixedType == SQLITE_INTEGER) {
        EXPECT_EQ(sqlite3_column_int64(read.get(), 0) * 10000, c.fixedTenThousandths);
    } else {
        // The very double the engine layer writes for the amount.
        EXPECT_EQ(sqlite3_column_double(read.get(), 0), static_cast<double>(c.fixedTenThousandths) / 10000.0);
    }
}

TEST_P(PeerAmountSql, JudgesAndFixesAsTheEngineStores) {
    CheckAmountSql(GetParam(), bench::BadAmountSql("\"a\""), bench::FixedAmountSql("\"a\""));
}

TEST_P(PeerAmountSql, RoundedFormJudgesAndFixesTheSame) {
    CheckAmountSql(GetParam(), bench::RoundedBadAmountSql("\"a\""), bench::RoundedFixedAmountSql("\"a\""));
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerAmountSql, ::testing::ValuesIn(kCases), [](const auto& param) {
    std::string name = param.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

}  // namespace
