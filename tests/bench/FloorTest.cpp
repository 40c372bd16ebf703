// The floor's plan and run: the pages a change touches are found by comparing the two files, the
// tables read are those the changed pages belong to (an index's pages count for its table), and the
// run leaves the copy byte for byte the peer's result, no journal beside it; a result the plan was
// not made from is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/Compare.h"
#include "bench/Floor.h"
#include "bench/Process.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ExecSql;

class Floor : public ::testing::Test {
  protected:
    // Two tables of some hundred pages each, so that a change of one leaves the other's pages alone.
    void SetUp() override {
        ExecSql(start_,
                "CREATE TABLE a (k INTEGER, v TEXT); CREATE TABLE b (k INTEGER, v TEXT);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                "INSERT INTO a SELECT i, printf('%040d', i) FROM n;"
                "INSERT INTO b SELECT k, v FROM a;");
        bench::CopyFileSynced(start_, result_);
    }
    bool Exists(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    testsupport::TempDir dir_;
    std::string start_ = dir_.File("start.mdb"), result_ = dir_.File("result.mdb"),
                copy_ = dir_.File("copy.mdb");
};

TEST_F(Floor, ReadsTheTablesOfTheChangedPagesAndWritesTheResult) {
    struct Case {
        const char* name;
        const char* change;
        std::vector<std::string> tables;
    };
    const Case cases[] = {
        {"update of every tenth row", "UPDATE a SET v = 'x' || v WHERE k % 10 = 0", {"a", "sqlite_schema"}},
        {"delete", "DELETE FROM b WHERE k % 7 = 0", {"b", "sqlite_schema"}},
        {"index built: read its table", "CREATE UNIQUE INDEX bk ON b (k)", {"b", "sqlite_schema"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench::CopyFileSynced(start_, result_);
        ExecSql(result_, c.change);
        const bench::FloorPlan plan = bench::PlanFloor(start_, result_);
        EXPECT_EQ(plan.tables, c.tables);
        ASSERT_FALSE(plan.changed.empty());
        EXPECT_TRUE(std::is_sorted(plan.read.begin(), plan.read.end()));
        EXPECT_LT(plan.read.size(), plan.startPages) << "the other table's pages are not read";
        bench::CopyFileSynced(start_, copy_);
        const bench::FloorRun run = bench::RunFloor(plan, copy_, result_);
        EXPECT_GT(run.seconds, 0);
        EXPECT_EQ(bench::CompareDatabases(copy_, result_), "");
        EXPECT_FALSE(Exists(copy_ + "-journal"));
    }
}

TEST_F(Floor, RefusesAResultThePlanWasNotMadeFrom) {
    ExecSql(result_, "UPDATE a SET v = 'x' WHERE k = 1");
    const bench::FloorPlan plan = bench::PlanFloor(start_, result_);
    ExecSql(result_, "UPDATE b SET v = 'y' WHERE k = 4000");
    bench::CopyFileSynced(start_, copy_);
    EXPECT_THROW(bench::RunFloor(plan, copy_, result_), std::runtime_error);
}

TEST_F(Floor, AnUnchangedFileNeedsNoWrites) {
    const bench::FloorPlan plan = bench::PlanFloor(start_, result_);
    EXPECT_TRUE(plan.changed.empty());
    EXPECT_TRUE(plan.read.empty());
}

}  // namespace
