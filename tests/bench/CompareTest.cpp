// The benchmark's row comparison: two files with the same rows compare equal, and each kind of
// difference it must see (a value, a storage class, a REAL one unit in the last place off, a missing
// row, an index) is reported.
#include <gtest/gtest.h>

#include <string>

#include "bench/Compare.h"
#include "bench/Process.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ExecSql;

class CompareDatabases : public ::testing::Test {
  protected:
    void SetUp() override {
        ExecSql(a_,
                "CREATE TABLE t (k INTEGER, v CURRENCY, s TEXT);"
                "INSERT INTO t VALUES (1, 12.34, 'x'), (2, 5, ''), (3, NULL, NULL);");
        bench::CopyFileSynced(a_, b_);
    }
    testsupport::TempDir dir_;
    std::string a_ = dir_.File("a.mdb"), b_ = dir_.File("b.mdb");
};

TEST_F(CompareDatabases, SameRowsCompareEqual) {
    EXPECT_EQ(bench::CompareDatabases(a_, b_), "");
}

TEST_F(CompareDatabases, EachDifferenceIsSeen) {
    struct Change {
        const char* name;
        const char* sql;
        const char* mentions;
    };
    const Change changes[] = {
        {"value", "UPDATE t SET s = 'y' WHERE k = 1", "column s"},
        {"storage class", "UPDATE t SET s = CAST('' AS BLOB) WHERE k = 2",
         "ours TEXT '', the peer's BLOB of 0 bytes"},
        {"one ulp", "UPDATE t SET v = 12.340000000000002 WHERE k = 1", "column v"},
        {"Null against empty text", "UPDATE t SET s = '' WHERE k = 3", "ours NULL"},
        {"missing row", "DELETE FROM t WHERE k = 3", "only ours has the row of rowid 3"},
        {"index", "CREATE UNIQUE INDEX t_PrimaryKey ON t (k)", "schema"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        bench::CopyFileSynced(a_, b_);
        ExecSql(b_, c.sql);
        const std::string difference = bench::CompareDatabases(a_, b_);
        EXPECT_NE(difference.find(c.mentions), std::string::npos) << difference;
    }
}

}  // namespace
