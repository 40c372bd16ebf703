// How far a walk has come, for a command's progress: the share of a table's rowid range passed, the
// position of a dynaset over its size, and the size of a dynaset of repeats (its whole order).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/db/DbFixture.h"

namespace {

class WalkProgress : public DbFixture {
  protected:
    // The share before each record of the walk, and at its end.
    std::vector<double> Shares(Recordset& rs) {
        std::vector<double> seen;
        for (; !rs.Eof(); rs.MoveNext())
            seen.push_back(rs.ShareDone());
        seen.push_back(rs.ShareDone());
        return seen;
    }
};

TEST_F(WalkProgress, ATableWalkPassesItsRowidRange) {
    // Rowids 10 to 49: a gap in the range counts as the rows it would have held.
    Make("CREATE TABLE T(n); INSERT INTO T(rowid, n) VALUES (10, 1), (20, 2), (30, 3), (49, 4);");
    auto rs = db->OpenRecordset("T");
    EXPECT_EQ(Shares(*rs), (std::vector<double>{0.0, 0.25, 0.5, 0.975, 1.0}));
    EXPECT_EQ(rs->KnownSize(), -1);
    rs->Close();
}

TEST_F(WalkProgress, RowsAddedAfterTheFirstAskDoNotTakeTheShareBeyondOne) {
    Make("CREATE TABLE T(n); INSERT INTO T(rowid, n) VALUES (1, 1), (2, 2);");
    auto rs = db->OpenRecordset("T");
    EXPECT_EQ(rs->ShareDone(), 0.0);
    db->Execute("INSERT INTO T(rowid, n) VALUES (3, 3), (4, 4)");
    std::vector<double> seen = Shares(*rs);
    EXPECT_EQ(seen, (std::vector<double>{0.0, 0.5, 1.0, 1.0, 1.0}));
    rs->Close();
}

TEST_F(WalkProgress, AnEmptyTableIsThrough) {
    Make("CREATE TABLE T(n);");
    auto rs = db->OpenRecordset("T");
    EXPECT_EQ(rs->ShareDone(), 1.0);
    rs->Close();
}

TEST_F(WalkProgress, ADynasetKnowsItsSizeAndItsPosition) {
    Make("CREATE TABLE T(n); INSERT INTO T(rowid, n) VALUES (1, 4), (7, 3), (9, 2), (12, 1);");
    auto rs = db->OpenRecordset("SELECT n FROM T WHERE n > 1 ORDER BY n", dbOpenDynaset);
    EXPECT_EQ(rs->KnownSize(), 3);
    EXPECT_EQ(Shares(*rs), (std::vector<double>{0.0, 1.0 / 3, 2.0 / 3, 1.0}));
    rs->Close();
}

TEST_F(WalkProgress, ADynasetOfRepeatsKnowsTheSizeOfItsWholeOrder) {
    // Six records in the order; the dynaset holds the repeats of 5 and the last record only.
    Make(
        "CREATE TABLE T(n INTEGER); INSERT INTO T(rowid, n) VALUES (1, 5), (2, 5), (3, 6), (4, 7), (5, 8),"
        " (6, 9);");
    auto rs = db->OpenRecordset("SELECT n FROM T ORDER BY n", dbOpenDynaset, dbRepeatsOnly);
    EXPECT_EQ(rs->KnownSize(), 6);
    EXPECT_EQ(Shares(*rs), (std::vector<double>{1.0 / 6, 5.0 / 6, 1.0}));
    rs->Close();
}

TEST_F(WalkProgress, AQueryOfSeveralTablesKnowsNothing) {
    Make("CREATE TABLE T(n); INSERT INTO T VALUES (1), (2);");
    auto rs =
        db->OpenRecordset("SELECT a.n FROM T AS a JOIN T AS b ON a.n = b.n ORDER BY a.n", dbOpenDynaset);
    EXPECT_EQ(rs->KnownSize(), -1);
    EXPECT_EQ(rs->ShareDone(), -1.0);
    rs->Close();
}

}  // namespace
