// Dynasets of repeats only (dbRepeatsOnly): which records of the order they hold, the record before
// each, the positions in the whole order, and the queries they refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/db/DbFixture.h"

namespace {

class Repeats : public DbFixture {
  protected:
    // Each record the dynaset holds as "position:field<before's rowid:before's field" ("position:field"
    // for the first record of the order).
    std::vector<std::string> Walk(const std::string& sql) {
        auto rs = db->OpenRecordset(sql, dbOpenDynaset, dbRepeatsOnly);
        std::vector<std::string> seen;
        for (; !rs->Eof(); rs->MoveNext()) {
            std::string one = std::to_string(rs->AbsolutePosition()) + ":" + rs->Fields(0).Describe();
            if (const auto before = rs->RecordBefore())
                one += "<" + std::to_string(before->record.row) + ":" + before->field.Describe();
            seen.push_back(one);
        }
        rs->Close();
        return seen;
    }
};

struct RepeatsCase {
    const char* name;
    const char* rows;  // INSERT INTO T(rowid, n) VALUES ...
    const char* where;
    std::vector<std::string> held;
};

std::ostream& operator<<(std::ostream& os, const RepeatsCase& c) {
    return os << c.name;
}

class RepeatsHeld : public Repeats, public ::testing::WithParamInterface<RepeatsCase> {};

// Order by n, then rowid. A group of whole numbers is left out up to its first record; everything that
// is not a Long, and the record after it, is held; so is the last record.
const RepeatsCase kRepeatsCases[] = {
    {"WholeNumbers",
     "(1, 5), (2, 7), (3, 5), (4, 9), (5, 7), (6, 9), (7, 11), (8, 5)",
     "",
     {"1:5<1:5", "2:5<3:5", "4:7<2:7", "6:9<4:9", "7:11<6:9"}},
    {"NotLongs",
     "(1, NULL), (2, 5.5), (3, 'x'), (4, 1099511627776), (5, 3), (6, 4), (7, -2147483648), (8, 2147483648)",
     "",
     {"0:Null", "1:-2147483648<1:Null", "4:5.5<6:4", "5:2147483648<2:5.5", "6:1099511627776<8:2147483648",
      "7:'x'<4:1099511627776"}},
    {"AFractionEqualToAWholeNumber",
     "(1, 5), (2, 5.0), (3, 6), (4, 8), (5, '8')",
     "",
     {"1:5<1:5", "2:6<2:5", "4:'8'<4:8"}},
    // Stored in the order of n, with a number past the Long range: read without a sort, the same held.
    {"InRowidOrder",
     "(1, 3), (2, 3), (3, 4), (4, 6), (5, 6), (6, 6), (7, 4294967296), (8, 4294967296)",
     "",
     {"1:3<1:3", "4:6<4:6", "5:6<5:6", "6:4294967296<6:6", "7:4294967296<7:4294967296"}},
    // In rowid order up to the last row, or up to a Null: the order is the sorted one all the same.
    {"OutOfRowidOrderAtTheEnd", "(1, 3), (2, 3), (3, 4), (4, 2)", "", {"2:3<1:3", "3:4<2:3"}},
    {"ANullAmongAscendingNumbers", "(1, 1), (2, NULL), (3, 2)", "", {"0:Null", "1:1<2:Null", "2:2<1:1"}},
    {"OneRecord", "(4, 12)", "", {"0:12"}},
    {"NoRecords", "(1, 1)", " WHERE n > 1", {}},
    {"TheWhereChoosesTheOrder",
     "(1, 5), (2, 6), (3, 5), (4, 5)",
     " WHERE rowid <> 3",
     {"1:5<1:5", "2:6<4:5"}},
};

TEST_P(RepeatsHeld, HoldsTheRecordsAWalkForRepeatsMustSee) {
    const RepeatsCase& c = GetParam();
    // No type: the field keeps 5.0 a fraction and '8' a text.
    Make(std::string("CREATE TABLE T(n, other TEXT); INSERT INTO T(rowid, n) VALUES ") + c.rows + ";");
    EXPECT_EQ(Walk(std::string("SELECT n FROM T") + c.where + " ORDER BY n"), c.held);
}

INSTANTIATE_TEST_SUITE_P(Rows, RepeatsHeld, ::testing::ValuesIn(kRepeatsCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Repeats, TheOrderFieldMayBeNamedByPositionOrQuotedAndNeedNotBeSelected) {
    Make(
        "CREATE TABLE T(n INTEGER, other TEXT); INSERT INTO T(rowid, n, other) VALUES (1, 2, 'a'), (2, 2, "
        "'b');");
    EXPECT_EQ(Walk("SELECT n, other FROM T ORDER BY 1"), (std::vector<std::string>{"1:2<1:2"}));
    EXPECT_EQ(Walk("SELECT n FROM T ORDER BY [N] ASC"), (std::vector<std::string>{"1:2<1:2"}));
    EXPECT_EQ(Walk("SELECT other FROM T ORDER BY n"), (std::vector<std::string>{"1:'b'<1:2"}));
}

TEST_F(Repeats, ARecordHeldCanBeDeletedAndTheWalkGoesOn) {
    Make("CREATE TABLE T(n INTEGER); INSERT INTO T(rowid, n) VALUES (1, 4), (2, 4), (3, 4), (4, 6);");
    auto rs = db->OpenRecordset("SELECT n FROM T ORDER BY n", dbOpenDynaset, dbRepeatsOnly);
    for (; !rs->Eof(); rs->MoveNext())
        if (rs->AbsolutePosition() < 3)
            rs->Delete();
    rs->Close();
    EXPECT_EQ(Rows("SELECT rowid, n FROM T ORDER BY rowid"), (testsupport::Rows{{"1", "4"}, {"4", "6"}}));
}

// DeleteRepeats on T(n INTEGER) ordered by n: the rows it leaves, how many it deleted, the record it
// leaves current (its position, or -1 at the end) and the record that stays of the run before it.
struct DeletedCase {
    const char* name;
    const char* rows;  // the INSERT into T(rowid, n)
    const char* left;  // the rowids left, in rowid order, joined by ","; null: the first of each run of n
    std::int64_t deleted;
    std::int64_t stoppedAt;
    const char* kept;  // "rowid:n" or ""
};

std::ostream& operator<<(std::ostream& os, const DeletedCase& c) {
    return os << c.name;
}

class RepeatsDeleted : public Repeats, public ::testing::WithParamInterface<DeletedCase> {};

const DeletedCase kDeletedCases[] = {
    // The first of each run stays, whatever its rowid; the last record is no repeat and is left current.
    {"FirstOfEachRunStays", "VALUES (1, 5), (2, 7), (3, 5), (4, 9), (5, 7), (6, 9), (7, 11), (8, 5)",
     "1,2,4,7", 4, 7, "4:9"},
    {"ThreeOfOneNumber", "VALUES (1, 7), (2, 7), (3, 7)", "1", 2, -1, ""},
    // The dynaset holds the last record alone.
    {"NoRepeats", "VALUES (1, 1), (2, 2)", "1,2", 0, 1, ""},
    // Null comes first in the order: nothing is deleted before the caller reaches it.
    {"NullFirst", "VALUES (1, 4), (2, NULL), (3, 4)", "1,2,3", 0, 0, ""},
    // What is not a Long stops the deletion; the repeats after it are left for the caller.
    {"StopsAtAFraction", "VALUES (1, 3), (2, 3), (3, 5.5), (4, 6), (5, 6)", "1,3,4,5", 1, 2, "1:3"},
    {"StopsAtALargerNumber", "VALUES (1, 3), (2, 3), (3, 3), (4, 4294967296), (5, 4294967296)", "1,4,5", 2, 3,
     "1:3"},
    {"StopsAtText", "VALUES (1, 2), (2, 2), (3, 'x'), (4, 'x')", "1,3,4", 1, 2, "1:2"},
    // 3,000 rows, three of each of 1,000 numbers scattered over the rowids: several ranges.
    {"ManyRanges",
     "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 3000) "
     "SELECT i, (i * 7919) % 1000 FROM s",
     nullptr, 2000, -1, ""},
};

TEST_P(RepeatsDeleted, DeletesTheRepeatsOfLongsUpToTheFirstRecordItCannotJudge) {
    const DeletedCase& c = GetParam();
    Make(std::string("CREATE TABLE T(n INTEGER); INSERT INTO T(rowid, n) ") + c.rows + ";");
    const std::string firstOfEachRun =
        One("SELECT group_concat(r) FROM (SELECT min(rowid) AS r FROM T GROUP BY n ORDER BY r)");
    auto rs = db->OpenRecordset("SELECT n FROM T ORDER BY n", dbOpenDynaset, dbRepeatsOnly);
    std::int64_t told = 0;
    const Recordset::RepeatsDeleted done = rs->DeleteRepeats([&](std::int64_t records) {
        EXPECT_GT(records, told);
        told = records;
    });
    EXPECT_EQ(done.deleted, c.deleted);
    EXPECT_EQ(rs->Eof() ? -1 : rs->AbsolutePosition(), c.stoppedAt);
    EXPECT_EQ(done.kept ? std::to_string(done.kept->record.row) + ":" + done.kept->field.Describe() : "",
              c.kept);
    rs->Close();
    EXPECT_EQ(One("SELECT group_concat(rowid) FROM (SELECT rowid FROM T ORDER BY rowid)"),
              c.left ? c.left : firstOfEachRun);
}

INSTANTIATE_TEST_SUITE_P(Rows, RepeatsDeleted, ::testing::ValuesIn(kDeletedCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A deletion that may change other rows, or values that are not read as numbers, are left to the
// caller: nothing is deleted.
TEST_F(Repeats, DeletesNothingWhereADeletionMayChangeOtherRowsOrTheFieldIsNoNumber) {
    const char* const schemas[] = {
        "CREATE TABLE T(n INTEGER); CREATE TRIGGER Tr AFTER DELETE ON T BEGIN UPDATE T SET n = n + 1 WHERE "
        "rowid = 1; END;",
        "CREATE TABLE T(n DATETIME);",
        "CREATE TABLE T(n BOOLEAN);",
    };
    for (const char* schema : schemas) {
        SCOPED_TRACE(schema);
        db.reset();
        std::remove(path.c_str());
        Make(std::string(schema) + "INSERT INTO T(rowid, n) VALUES (1, 1), (2, 1), (3, 1);");
        auto rs = db->OpenRecordset("SELECT n FROM T ORDER BY n", dbOpenDynaset, dbRepeatsOnly);
        const std::int64_t at = rs->AbsolutePosition();
        EXPECT_EQ(rs->DeleteRepeats({}).deleted, 0);
        EXPECT_EQ(rs->AbsolutePosition(), at);
        rs->Close();
        EXPECT_EQ(One("SELECT count(*) FROM T"), "3");
    }
}

// The deletion decides on the values the dynaset read at its open: once another program has committed
// since, they may be stale, and it stops before its next range.
TEST_F(Repeats, StopsOnceAnotherProgramHasCommittedSinceTheOpen) {
    Make("CREATE TABLE T(n INTEGER); INSERT INTO T(rowid, n) VALUES (1, 4), (2, 4), (3, 6), (4, 6);");
    auto rs = db->OpenRecordset("SELECT n FROM T ORDER BY n", dbOpenDynaset, dbRepeatsOnly);
    // The row that would stay of the 4s now holds 5: the 4 of rowid 2 is no longer its repeat.
    db->CommitPending();
    testsupport::ExecSql(path, "UPDATE T SET n = 5 WHERE rowid = 1");
    const Recordset::RepeatsDeleted done = rs->DeleteRepeats({});
    EXPECT_EQ(done.deleted, 0);
    EXPECT_FALSE(done.kept);
    ASSERT_FALSE(rs->Eof());
    EXPECT_EQ(rs->AbsolutePosition(), 1);
    rs->Close();
    EXPECT_EQ(One("SELECT count(*) FROM T"), "4");
}

// Another program commits between two ranges of one long run: the deletion stops there, and names the
// row that stays of the run (read at the open), whose stored number the caller then judges.
TEST_F(Repeats, StoppedWithinARunItNamesTheRowThatStaysOfIt) {
    Make(
        "CREATE TABLE T(n INTEGER);"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 3000)"
        " INSERT INTO T(rowid, n) SELECT i, 7 FROM s;");
    auto rs = db->OpenRecordset("SELECT n FROM T ORDER BY n", dbOpenDynaset, dbRepeatsOnly);
    bool changed = false;
    const Recordset::RepeatsDeleted done = rs->DeleteRepeats([&](std::int64_t) {
        if (changed)
            return;
        changed = true;
        db->CommitPending();
        testsupport::ExecSql(path, "UPDATE T SET n = 8 WHERE rowid = 1");
    });
    ASSERT_GT(done.deleted, 0);
    ASSERT_LT(done.deleted, 2999);
    ASSERT_FALSE(rs->Eof());
    EXPECT_EQ(rs->AbsolutePosition(), done.deleted + 1);
    ASSERT_TRUE(done.kept);
    EXPECT_EQ(done.kept->record.row, 1);
    EXPECT_EQ(done.kept->field.Describe(), "7");
    EXPECT_EQ(rs->StoredField(done.kept->record, 0)->Describe(), "8");
    rs->Close();
    EXPECT_EQ(One("SELECT count(*) FROM T"), std::to_string(3000 - done.deleted));
}

TEST_F(Repeats, OtherQueriesAndRecordsetsAreRefused) {
    Make("CREATE TABLE T(n INTEGER, m INTEGER); INSERT INTO T VALUES (1, 1);");
    for (const char* sql :
         {"SELECT n FROM T", "SELECT n FROM T ORDER BY n, m", "SELECT n FROM T ORDER BY n DESC",
          "SELECT n FROM T ORDER BY n + 1", "SELECT n FROM T ORDER BY n COLLATE NOCASE",
          "SELECT n FROM T AS a JOIN T AS b USING (n) ORDER BY n"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(ErrorOf([&] { db->OpenRecordset(sql, dbOpenDynaset, dbRepeatsOnly); }).Number(),
                  dbErr::BadArgument);
    }
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("T", dbOpenTable, dbRepeatsOnly); }).Number(),
              dbErr::BadArgument);
    // Positions belong to the dynasets of one table, the record before to the dynasets of repeats.
    auto plain = db->OpenRecordset("SELECT n FROM T ORDER BY n", dbOpenDynaset);
    EXPECT_EQ(plain->AbsolutePosition(), 0);
    EXPECT_EQ(ErrorOf([&] { plain->RecordBefore(); }).Number(), dbErr::BadArgument);
    EXPECT_EQ(ErrorOf([&] { plain->DeleteRepeats({}); }).Number(), dbErr::BadArgument);
    plain->Close();
    auto table = db->OpenRecordset("T");
    EXPECT_EQ(ErrorOf([&] { table->AbsolutePosition(); }).Number(), dbErr::BadArgument);
}

}  // namespace
