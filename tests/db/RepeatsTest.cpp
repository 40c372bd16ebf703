// Dynasets of repeats only (dbRepeatsOnly): which records of the order they hold, the record before
// each, the positions in the whole order, and the queries they refuse.
#include <gtest/gtest.h>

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
                         [](const auto& info) { return std::string(info.param.name); });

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
    plain->Close();
    auto table = db->OpenRecordset("T");
    EXPECT_EQ(ErrorOf([&] { table->AbsolutePosition(); }).Number(), dbErr::BadArgument);
}

}  // namespace
