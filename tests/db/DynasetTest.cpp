// Dynasets on SQL text: rows in the order the query gives with ties in rowid order, deleting while
// stepping, and the shapes that are read-only.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/db/DbFixture.h"

namespace {

class Dynaset : public DbFixture {};

// The duplicate removal: keep the first row of each TrxNum, delete the repeats.
TEST_F(Dynaset, DeletingRepeatsWhileSteppingKeepsTheLowestRowid) {
    Make(
        "CREATE TABLE PmtTrx(TrxNum INTEGER, ClientID INTEGER);"
        "INSERT INTO PmtTrx(rowid, TrxNum, ClientID) VALUES"
        " (10, 5, 100), (3, 7, 101), (7, 5, 102), (1, 9, 103), (2, 5, 104), (8, 7, 105), (4, 9, 106);");
    auto rs = db->OpenRecordset("SELECT TrxNum FROM PmtTrx ORDER BY TrxNum", dbOpenDynaset);
    const int visited = DeleteRepeats(*rs);
    rs->Close();
    EXPECT_EQ(visited, 7);
    EXPECT_EQ(Rows("SELECT rowid, TrxNum, ClientID FROM PmtTrx ORDER BY TrxNum"),
              (testsupport::Rows{{"2", "5", "104"}, {"3", "7", "101"}, {"1", "9", "103"}}));
}

TEST_F(Dynaset, WithAnIndexOnTheOrderColumnDeletingStillVisitsEveryRow) {
    Make(
        "CREATE TABLE PmtTrx(TrxNum INTEGER, ClientID INTEGER); CREATE INDEX ByTrx ON PmtTrx(TrxNum);"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 5000)"
        " INSERT INTO PmtTrx(TrxNum, ClientID) SELECT i / 2, i FROM s;");
    auto rs = db->OpenRecordset("SELECT TrxNum FROM PmtTrx ORDER BY TrxNum", dbOpenDynaset);
    const int visited = DeleteRepeats(*rs);
    rs->Close();
    EXPECT_EQ(visited, 5000);
    EXPECT_EQ(One("SELECT count(*) FROM PmtTrx"), "2501");
    EXPECT_EQ(One("SELECT count(*) FROM (SELECT TrxNum FROM PmtTrx GROUP BY TrxNum HAVING count(*) > 1)"),
              "0");
    // The keeper of each pair is its first row: ClientID 2k (the lower rowid), apart from TrxNum 0.
    EXPECT_EQ(One("SELECT ClientID FROM PmtTrx WHERE TrxNum = 7"), "14");
}

TEST_F(Dynaset, WhereAndStarAndQuotedNamesAreKept) {
    Make(
        "CREATE TABLE \"Pmt Trx\"(TrxNum INTEGER, \"Client ID\" INTEGER);"
        "INSERT INTO \"Pmt Trx\" VALUES (3, 1), (1, 2), (2, NULL), (1, 4);");
    auto rs = db->OpenRecordset(
        "select * from [Pmt Trx] where \"Client ID\" is not null -- a comment\norder by TrxNum desc;",
        dbOpenDynaset);
    std::vector<std::string> seen;
    for (; !rs->Eof(); rs->MoveNext())
        seen.push_back(rs->Fields("TrxNum").AsText() + "/" + rs->Fields("Client ID").AsText());
    EXPECT_EQ(seen, (std::vector<std::string>{"3/1", "1/2", "1/4"}));
}

TEST_F(Dynaset, OrderByPositionKeepsItsMeaning) {
    Make(
        "CREATE TABLE PmtTrx(TrxNum INTEGER, ClientID INTEGER);"
        "INSERT INTO PmtTrx(rowid, TrxNum, ClientID) VALUES (1, 9, 1), (2, 5, 2), (3, 5, 3), (4, 7, 4);");
    auto rs = db->OpenRecordset("SELECT TrxNum, ClientID FROM PmtTrx ORDER BY 1", dbOpenDynaset);
    std::vector<std::string> seen;
    for (; !rs->Eof(); rs->MoveNext())
        seen.push_back(rs->Fields("TrxNum").AsText() + "/" + rs->Fields(1).AsText());
    EXPECT_EQ(seen, (std::vector<std::string>{"5/2", "5/3", "7/4", "9/1"}));
}

struct ShapeCase {
    const char* tag;
    const char* sql;
};

// Failure output names the case by its tag.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.tag;
}

const ShapeCase kReadOnlyShapes[] = {
    {"Join", "SELECT a.TrxNum FROM PmtTrx a JOIN PmtTrx b ON a.rowid = b.rowid ORDER BY a.TrxNum"},
    {"Aggregate", "SELECT TrxNum FROM PmtTrx GROUP BY TrxNum"},
    {"Expression", "SELECT TrxNum + 1 FROM PmtTrx"},
    {"Limit", "SELECT TrxNum FROM PmtTrx ORDER BY TrxNum LIMIT 2"},
    {"Distinct", "SELECT DISTINCT TrxNum FROM PmtTrx"},
    {"View", "SELECT TrxNum FROM PmtView"},
    {"Compound", "SELECT TrxNum FROM PmtTrx UNION SELECT TrxNum FROM PmtTrx"},
};

class ReadOnlyShape : public DbFixture, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ReadOnlyShape, GivesRowsButRefusesDelete) {
    Make(
        "CREATE TABLE PmtTrx(TrxNum INTEGER); INSERT INTO PmtTrx VALUES (1), (2), (2);"
        "CREATE VIEW PmtView AS SELECT TrxNum FROM PmtTrx;");
    auto rs = db->OpenRecordset(GetParam().sql, dbOpenDynaset);
    EXPECT_FALSE(rs->Eof());
    DbError e = ErrorOf([&] { rs->Delete(); });
    EXPECT_EQ(e.Number(), dbErr::NotUpdatable);
    EXPECT_NE(e.Description().find("only the rows of a query of one table"), std::string::npos)
        << e.Description();
    rs->Close();
    EXPECT_EQ(One("SELECT count(*) FROM PmtTrx"), "3");
}

INSTANTIATE_TEST_SUITE_P(Queries, ReadOnlyShape, ::testing::ValuesIn(kReadOnlyShapes),
                         [](const auto& p) { return std::string(p.param.tag); });

TEST_F(Dynaset, EditIsRefusedAndReadOnlyOptionRefusesDelete) {
    Make("CREATE TABLE PmtTrx(TrxNum INTEGER); INSERT INTO PmtTrx VALUES (1);");
    auto rs = db->OpenRecordset("SELECT TrxNum FROM PmtTrx", dbOpenDynaset);
    EXPECT_EQ(ErrorOf([&] { rs->Edit(); }).Number(), dbErr::NotUpdatable);
    auto ro = db->OpenRecordset("SELECT TrxNum FROM PmtTrx", dbOpenDynaset, dbReadOnly);
    EXPECT_EQ(ErrorOf([&] { ro->Delete(); }).Number(), dbErr::NotUpdatable);
}

TEST_F(Dynaset, QueriesThatDoNotReadRowsAreRefused) {
    Make("CREATE TABLE PmtTrx(TrxNum INTEGER); INSERT INTO PmtTrx VALUES (1);");
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("DELETE FROM PmtTrx", dbOpenDynaset); }).Number(),
              dbErr::BadArgument);
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("SELECT 1; DELETE FROM PmtTrx", dbOpenDynaset); }).Number(),
              dbErr::BadArgument);
    EXPECT_EQ(
        ErrorOf([&] { db->OpenRecordset("SELECT nothing FROM PmtTrx", dbOpenDynaset); }).Number() & 0xff,
        SQLITE_ERROR);
    EXPECT_EQ(One("SELECT count(*) FROM PmtTrx"), "1");
}

TEST_F(Dynaset, EmptyResultIsEofAndMoveFirstSaysNoCurrentRecord) {
    Make("CREATE TABLE PmtTrx(TrxNum INTEGER);");
    auto rs = db->OpenRecordset("SELECT TrxNum FROM PmtTrx ORDER BY TrxNum", dbOpenDynaset);
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(ErrorOf([&] { rs->MoveFirst(); }).Number(), dbErr::NoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rs->Delete(); }).Number(), dbErr::NoCurrentRecord);
}

}  // namespace
