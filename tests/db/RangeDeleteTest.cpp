// The deletion in ranges of rowids (Database::DeleteInRanges): whatever the row numbers are (close
// together, far apart, at both ends of the 64-bit range, a table's own INTEGER PRIMARY KEY), exactly the
// rows that meet the condition go, the count says how many, and the ranges reach the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/db/DbFixture.h"

namespace {

struct RangeCase {
    const char* tag;
    const char* sql;        // makes the table T(id, c) and its rows
    const char* remaining;  // the rowids left after deleting the rows whose c Is Null, in order
    long long deleted;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.tag;
}

// Rows 1 to 5,000, every third one without c: many ranges, the span growing as the pace allows.
const std::string kDense =
    "CREATE TABLE T(id INTEGER, c INTEGER);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
    "INSERT INTO T (rowid, id, c) SELECT i, i, CASE WHEN i % 3 = 0 THEN NULL ELSE i END FROM n;";

const RangeCase kRanges[] = {
    {"EmptyTable", "CREATE TABLE T(id INTEGER, c INTEGER);", "", 0},
    {"NothingToDelete", "CREATE TABLE T(id INTEGER, c INTEGER); INSERT INTO T VALUES (1, 1), (2, 2);", "1,2",
     0},
    // A range begins at a row, so gaps of any width, and the rows next to the ends of the range of
    // row numbers, cost no more than close ones.
    {"FarApartAndAtBothEnds",
     "CREATE TABLE T(id INTEGER, c INTEGER); INSERT INTO T (rowid, id, c) VALUES "
     "(-9223372036854775808, 1, NULL), (-9223372036854775807, 2, 2), (-5, 3, NULL), (0, 4, 4), "
     "(1099511627776, 5, NULL), (4611686018427387904, 6, 6), (9223372036854775806, 7, NULL), "
     "(9223372036854775807, 8, NULL);",
     "-9223372036854775807,0,4611686018427387904", 5},
    {"OwnIntegerPrimaryKey",
     "CREATE TABLE T(id INTEGER PRIMARY KEY, c INTEGER); INSERT INTO T VALUES "
     "(-9223372036854775808, NULL), (7, 7), (8, NULL), (9223372036854775807, NULL);",
     "7", 3},
};

class RangeDelete : public DbFixture, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeDelete, DeletesExactlyTheRowsThatMeetTheCondition) {
    const RangeCase& c = GetParam();
    Make(c.sql);
    EXPECT_EQ(db->DeleteInRanges("T", "c Is Null"), c.deleted);
    db->CommitPending();
    EXPECT_EQ(One("SELECT coalesce(group_concat(rowid), '') FROM (SELECT rowid FROM T ORDER BY rowid)"),
              c.remaining);
}

INSTANTIATE_TEST_SUITE_P(Rowids, RangeDelete, ::testing::ValuesIn(kRanges),
                         [](const auto& p) { return std::string(p.param.tag); });

class RangeDeleteWalk : public DbFixture {};

TEST_F(RangeDeleteWalk, GoesThroughATableOfManyRanges) {
    Make(kDense);
    EXPECT_EQ(db->DeleteInRanges("T", "c Is Null"), 1666);
    db->CommitPending();
    EXPECT_EQ(One("SELECT count(*) FROM T"), "3334");
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE c IS NULL OR id % 3 = 0"), "0");
}

// A trigger of the deletion that adds a row without c (id 0) a million rowids behind every row it deletes,
// those rows too: the walk ends (the range that reaches the table's last row as the walk began takes the rest
// in one statement), every row that was there before is judged, and as many rows without c are left as there
// were, all of them the trigger's, as one DELETE of the whole table would leave them.
TEST_F(RangeDeleteWalk, EndsWhenItsOwnDeletionsAddRowsBehindIt) {
    Make(kDense +
         "CREATE TABLE Added(n INTEGER);"
         "CREATE TRIGGER more AFTER DELETE ON T BEGIN "
         "INSERT INTO T (rowid, id, c) VALUES (old.rowid + 1000000, 0, NULL); INSERT INTO Added VALUES (1); "
         "END;");
    const std::int64_t deleted = db->DeleteInRanges("T", "c Is Null");
    db->CommitPending();
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE id > 0"), "3334");
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE id > 0 AND c IS NULL"), "0");
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE id = 0 AND c IS NULL"), "1666");
    EXPECT_EQ(One("SELECT count(*) FROM Added"), std::to_string(deleted));
}

}  // namespace
