// The batched commits: what is stored when, what a refused row or a rolled-back batch costs, and that
// other programs see the changes once a batch is committed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "tests/db/DbFixture.h"

namespace {

class Batch : public DbFixture {};

TEST_F(Batch, WritesAreGroupedUntilCommitPending) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1), (2);");
    auto rs = db->OpenRecordset("T");
    rs->Edit();
    rs->Collect("a", Value::Integer(10));
    rs->Update();
    EXPECT_EQ(sqlite3_get_autocommit(db->Handle()), 0) << "the write opened no batch";
    db->CommitPending();
    EXPECT_NE(sqlite3_get_autocommit(db->Handle()), 0);
    EXPECT_EQ(One("SELECT a FROM T WHERE rowid = 1"), "10");
}

TEST_F(Batch, TheClockCommitsAtTheNextMoveNext) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1), (2), (3);");
    auto rs = db->OpenRecordset("T");
    rs->Edit();
    rs->Collect("a", Value::Integer(10));
    rs->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rs->MoveNext();
    // The walk goes on in a new batch; the old one is stored, so another connection reads its change.
    EXPECT_EQ(One("SELECT a FROM T WHERE rowid = 1"), "10") << "the batch outlived its time";
}

TEST_F(Batch, CloseOfTheRecordsetCommits) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1);");
    auto rs = db->OpenRecordset("T");
    rs->Edit();
    rs->Collect("a", Value::Integer(10));
    rs->Update();
    rs->Close();
    EXPECT_EQ(One("SELECT a FROM T"), "10");
}

TEST_F(Batch, DestroyingTheDatabaseCommitsSilently) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1);");
    {
        auto rs = db->OpenRecordset("T");
        rs->Edit();
        rs->Collect("a", Value::Integer(10));
        rs->Update();
        db.reset();
    }
    EXPECT_EQ(One("SELECT a FROM T"), "10");
}

// A row that a CHECK constraint refuses mid-walk: the rows before it are stored, it is not, the rows
// after it are untouched.
TEST_F(Batch, ConstraintRefusalLosesOnlyTheFailingRow) {
    Make(
        "CREATE TABLE T(k INTEGER, v INTEGER CHECK (v < 300));"
        "INSERT INTO T VALUES (1, 0), (2, 0), (3, 0), (4, 0);");
    auto rs = db->OpenRecordset("T");
    DbError e(0, "");
    try {
        for (; !rs->Eof(); rs->MoveNext()) {
            rs->Edit();
            rs->Collect("v", Value::Integer(rs->Fields("k").AsInt64() * 100));
            rs->Update();
        }
        FAIL() << "the CHECK constraint did not refuse row 3";
    } catch (const DbError& caught) {
        e = caught;
    }
    EXPECT_EQ(e.Number(), SQLITE_CONSTRAINT_CHECK);
    EXPECT_EQ(e.Description(),
              "Row 3 of the table \"T\" could not be saved. The value was refused by the table. "
              "(CHECK constraint failed: v < 300)");
    db->CommitPending();
    EXPECT_EQ(Rows("SELECT k, v FROM T ORDER BY k"),
              (testsupport::Rows{{"1", "100"}, {"2", "200"}, {"3", "0"}, {"4", "0"}}));
    // The record with the error is discarded, not stored later.
    EXPECT_EQ(ErrorOf([&] { rs->Update(); }).Number(), dbErr::NotEditing);
}

TEST_F(Batch, RollbackByATriggerSaysTheLastChangesWereNotStored) {
    Make(
        "CREATE TABLE T(k INTEGER, v INTEGER); INSERT INTO T VALUES (1, 0), (2, 0), (3, 0);"
        "CREATE TRIGGER NoThree BEFORE UPDATE ON T WHEN new.k = 3 BEGIN SELECT RAISE(ROLLBACK, 'three'); "
        "END;");
    db->Execute("UPDATE T SET v = -1 WHERE k = 1");
    db->CommitPending();  // stored before the batch: stays
    auto rs = db->OpenRecordset("T");
    DbError e(0, "");
    try {
        for (; !rs->Eof(); rs->MoveNext()) {
            rs->Edit();
            rs->Collect("v", Value::Integer(rs->Fields("k").AsInt64() * 10));
            rs->Update();
        }
    } catch (const DbError& caught) {
        e = caught;
    }
    EXPECT_EQ(e.Number() & 0xff, SQLITE_CONSTRAINT);
    EXPECT_NE(e.Description().find(" seconds of work (since the last commit) were not stored."),
              std::string::npos)
        << e.Description();
    EXPECT_NE(e.Description().find("(three)"), std::string::npos) << e.Description();
    EXPECT_NE(sqlite3_get_autocommit(db->Handle()), 0);
    EXPECT_EQ(Rows("SELECT k, v FROM T ORDER BY k"),
              (testsupport::Rows{{"1", "-1"}, {"2", "0"}, {"3", "0"}}));
    // The layer goes on working after it.
    rs->MoveFirst();
    rs->Edit();
    rs->Collect("v", Value::Integer(5));
    rs->Update();
    db->CommitPending();
    EXPECT_EQ(One("SELECT v FROM T WHERE k = 1"), "5");
}

TEST_F(Batch, AnotherProgramSeesCommittedChangesAndCanWriteBetweenBatches) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1), (2);");
    auto rs = db->OpenRecordset("T");
    rs->Edit();
    rs->Collect("a", Value::Integer(10));
    rs->Update();
    db->CommitPending();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "UPDATE T SET a = 20 WHERE rowid = 2", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("a").AsInt32(), 20);
}

}  // namespace

namespace {

// Another program reading (holding its shared lock) keeps the commit from finishing: after the busy
// wait the batch is rolled back, the error says so, and the layer goes on working afterwards.
// A batch whose last statement ran long before SQLite rolled it back: the error says how much work was
// lost, as long as the batch was open, not the usual quarter of a second.
TEST_F(Batch, ARollbackSaysHowLongTheLostBatchWasOpen) {
    Make(
        "CREATE TABLE T(k INTEGER, v INTEGER); INSERT INTO T VALUES (1, 0), (2, 0);"
        "CREATE TRIGGER NoTwo BEFORE UPDATE ON T WHEN new.k = 2 BEGIN SELECT RAISE(ROLLBACK, 'two'); END;");
    // A statement that works 700 ms on its first row (a slow disk, as it were) before the second fails.
    ASSERT_EQ(sqlite3_create_function(
                  db->Handle(), "slowly", 1, SQLITE_UTF8, nullptr,
                  [](sqlite3_context* ctx, int, sqlite3_value** argv) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(sqlite3_value_int(argv[0])));
                      sqlite3_result_int(ctx, 1);
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    const DbError e =
        ErrorOf([&] { db->Execute("UPDATE T SET v = slowly(CASE k WHEN 1 THEN 700 ELSE 0 END)"); });
    EXPECT_EQ(e.Number() & 0xff, SQLITE_CONSTRAINT) << e.Description();
    const std::string said = e.Description();
    const size_t at = said.find("The changes of the last ");
    ASSERT_NE(at, std::string::npos) << said;
    const double seconds = std::stod(said.substr(at + 24));
    EXPECT_GE(seconds, 0.7) << said;
    EXPECT_NE(said.find(" seconds of work (since the last commit) were not stored."), std::string::npos)
        << said;
    EXPECT_EQ(Rows("SELECT k, v FROM T ORDER BY k"), (testsupport::Rows{{"1", "0"}, {"2", "0"}}));
}

TEST_F(Batch, CommitBlockedByAReaderRollsBackAndSaysSo) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1), (2);");
    auto rs = db->OpenRecordset("T");
    rs->Edit();
    rs->Collect("a", Value::Integer(10));
    rs->Update();
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM T;", nullptr, nullptr, nullptr), SQLITE_OK);

    const ShortBusyLimit limit(std::chrono::seconds(2));
    DbError e = ErrorOf([&] { db->CommitPending(); });
    EXPECT_EQ(e.Number() & 0xff, SQLITE_BUSY) << e.Description();
    EXPECT_NE(e.Description().find("in use by another program"), std::string::npos) << e.Description();
    EXPECT_NE(e.Description().find("were not stored"), std::string::npos) << e.Description();
    EXPECT_NE(sqlite3_get_autocommit(db->Handle()), 0) << "the failed batch was left open";

    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(One("SELECT a FROM T WHERE rowid = 1"), "1");
    rs->MoveNext();
    rs->Edit();
    rs->Collect("a", Value::Integer(20));
    rs->Update();
    rs->Close();
    EXPECT_EQ(One("SELECT a FROM T WHERE rowid = 2"), "20");
}

// The clock commits while the dynaset's query is still pending; the query goes on afterwards.
TEST_F(Batch, ClockCommitsDuringADynasetWalkAndTheWalkGoesOn) {
    Make("CREATE TABLE PmtTrx(TrxNum INTEGER); INSERT INTO PmtTrx VALUES (1), (1), (2), (2), (3), (3);");
    auto rs = db->OpenRecordset("SELECT TrxNum FROM PmtTrx ORDER BY TrxNum", dbOpenDynaset);
    const int visited = DeleteRepeats(*rs, [](std::int32_t trx) {
        if (trx != 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(260));
    });
    EXPECT_EQ(visited, 6);
    // The deletions before the last one were committed by the clock, not by Close.
    EXPECT_EQ(One("SELECT count(*) FROM PmtTrx"), "4");
    rs->Close();
    EXPECT_EQ(One("SELECT count(*) FROM PmtTrx"), "3");
}

TEST_F(Batch, UpdateOfARowDeletedMeanwhileSaysSoAndStoresNothing) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1), (2);");
    auto rs = db->OpenRecordset("T");
    rs->Edit();
    rs->Collect("a", Value::Integer(10));
    db->Execute("DELETE FROM T WHERE rowid = 1");
    DbError e = ErrorOf([&] { rs->Update(); });
    EXPECT_EQ(e.Number(), dbErr::NoCurrentRecord);
    EXPECT_NE(e.Description().find("was deleted"), std::string::npos) << e.Description();
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("a").AsInt32(), 2);
    rs->Close();
    EXPECT_EQ(Rows("SELECT rowid, a FROM T"), (testsupport::Rows{{"2", "2"}}));
}

}  // namespace
