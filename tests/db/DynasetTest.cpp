// Dynasets on SQL text: rows in the order the query gives with ties in rowid order, deleting while
// stepping, and the shapes that are read-only.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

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
    {"NumberLiteral", "SELECT TrxNum, 1 FROM PmtTrx ORDER BY TrxNum"},
    {"NullLiteral", "SELECT NULL, TrxNum FROM PmtTrx"},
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
    // A field the table lacks: the message of a command's warning names it.
    DbError missing = ErrorOf([&] { db->OpenRecordset("SELECT nothing FROM PmtTrx", dbOpenDynaset); });
    EXPECT_EQ(missing.Number() & 0xff, SQLITE_ERROR);
    EXPECT_EQ(missing.Description().rfind("The query could not be run.", 0), 0u) << missing.Description();
    EXPECT_NE(missing.Description().find("(no such column: nothing)"), std::string::npos)
        << missing.Description();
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

namespace {

class DynasetLocks : public DbFixture {
  protected:
    // Five thousand rows, every TrxNum twice, so that a walk spans several batches.
    void MakePairs() {
        Make(
            "CREATE TABLE PmtTrx(TrxNum INTEGER, ClientID INTEGER);"
            "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 5000)"
            " INSERT INTO PmtTrx(TrxNum, ClientID) SELECT i / 2, i FROM s;");
    }
};

// Another program's write lock taken when a batch has ended and held for a moment, well within the
// busy wait: the walk waits for it instead of failing at once, and goes on with the rows as stored.
TEST_F(DynasetLocks, DeleteWaitsForAShortWriteLockOfAnotherProgram) {
    MakePairs();
    auto rs = db->OpenRecordset("SELECT TrxNum FROM PmtTrx ORDER BY TrxNum", dbOpenDynaset);
    rs->MoveNext();       // TrxNum 1, ClientID 2: the first of its pair
    db->CommitPending();  // the end of a batch: the lock is free until the walk goes on
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 3000);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE PmtTrx SET ClientID = -1 WHERE ClientID = 5000",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    rs->MoveNext();  // TrxNum 1 again
    EXPECT_EQ(rs->Fields(0).AsInt32(), 1);
    DbError e(0, "");
    try {
        rs->Delete();
    } catch (const DbError& caught) {
        e = caught;
    }
    release.join();
    sqlite3_close(other);
    EXPECT_EQ(e.Number(), 0) << e.Description();
    rs->MoveNext();
    const int visited = DeleteRepeats(*rs) + 3;
    rs->Close();
    EXPECT_EQ(visited, 5000);
    EXPECT_EQ(One("SELECT count(*) FROM PmtTrx"), "2501");
    EXPECT_EQ(One("SELECT ClientID FROM PmtTrx WHERE TrxNum = 2500"), "-1");
    EXPECT_EQ(One("SELECT ClientID FROM PmtTrx WHERE TrxNum = 1"), "2");
}

// Between batches the walk holds no lock: another program commits without waiting for the walk's end.
TEST_F(DynasetLocks, AnotherProgramCommitsWhileTheWalkIsUnderWay) {
    MakePairs();
    auto rs = db->OpenRecordset("SELECT TrxNum FROM PmtTrx ORDER BY TrxNum", dbOpenDynaset);
    rs->MoveNext();
    rs->MoveNext();
    rs->Delete();
    db->CommitPending();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "DELETE FROM PmtTrx WHERE ClientID = 3001", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    // A row the other program deleted beyond the batch in hand is passed over; the walk goes on.
    rs->MoveNext();
    const int visited = DeleteRepeats(*rs) + 3;
    rs->Close();
    EXPECT_EQ(visited, 4999);
    EXPECT_EQ(One("SELECT count(*) FROM PmtTrx"), "2501");
    EXPECT_EQ(One("SELECT ClientID FROM PmtTrx WHERE TrxNum = 1500"), "3000");
}

struct OrderCase {
    const char* tag;
    const char* sql;
    const char* expected;  // the field c of the rows in the order walked
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.tag;
}

const OrderCase kOrders[] = {
    {"Ascending", "SELECT a, c FROM T ORDER BY a", "a A C d c b B"},
    {"Descending", "SELECT a, c FROM T ORDER BY a DESC", "b B C d c a A"},
    {"NullsLast", "SELECT a, c FROM T ORDER BY a NULLS LAST", "C d c b B a A"},
    {"TwoTerms", "SELECT a, b, c FROM T ORDER BY a, b DESC", "A a c d C b B"},
    {"ByPosition", "SELECT b, a, c FROM T ORDER BY 2 DESC, 1 DESC", "b B c d C A a"},
    {"Collation", "SELECT c FROM T ORDER BY c COLLATE NOCASE", "a A b B C c d"},
    {"NoOrder", "SELECT * FROM T", "b C a d B A c"},
    {"Where", "SELECT c FROM T WHERE a IS NOT NULL ORDER BY a DESC", "b B C d c"},
};

class DynasetOrder : public DbFixture, public ::testing::WithParamInterface<OrderCase> {};

// Rows with Null keys, ties and several order terms, over more than one batch of the walk.
TEST_P(DynasetOrder, RowsComeInTheQueryOrderWithTiesByRowid) {
    Make(
        "CREATE TABLE T(a INTEGER, b INTEGER, c TEXT);"
        "INSERT INTO T(rowid, a, b, c) VALUES (1, 9, 1, 'b'), (2, 5, 1, 'C'), (3, NULL, 2, 'a'),"
        " (4, 5, 2, 'd'), (5, 9, 1, 'B'), (6, NULL, 3, 'A'), (7, 5, 3, 'c');");
    auto rs = db->OpenRecordset(GetParam().sql, dbOpenDynaset);
    std::string seen;
    for (; !rs->Eof(); rs->MoveNext())
        seen += (seen.empty() ? "" : " ") + rs->Fields("c").AsText();
    EXPECT_EQ(seen, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Orders, DynasetOrder, ::testing::ValuesIn(kOrders),
                         [](const auto& p) { return std::string(p.param.tag); });

}  // namespace
