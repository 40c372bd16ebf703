// Another program commits while a walk is under way. Between two batches (here: after CommitPending,
// which ends a batch as the clock or a message box does) the other program may change, delete or add
// rows; the walk must then judge the rows as they are stored now, never as it read them before, hold
// the lock while it sits on a record, and refuse a write decided on values read before such a commit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "db/DbError.h"
#include "tests/db/DbFixture.h"

namespace {

class OtherProgram : public DbFixture {
  protected:
    // 2500 rows k = a = 1..2500: the walk spans three batches.
    void MakeRows() {
        Make(
            "CREATE TABLE T(k INTEGER, a INTEGER);"
            "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2500)"
            " INSERT INTO T(rowid, k, a) SELECT i, i, i FROM s;");
    }
    // Opens T and moves to the record k, reading both fields of every record on the way, so that the
    // rows after it are in the walk's buffer as they were before the other program's change.
    std::unique_ptr<Recordset> OpenAt(int k) {
        auto rs = db->OpenRecordset("T");
        while (rs->Fields("a").IsNull() || rs->Fields("k").AsInt32() != k)
            rs->MoveNext();
        return rs;
    }
    // The other program stores a change, as the first batch has ended.
    void OtherCommits(const std::string& sql) {
        db->CommitPending();
        testsupport::ExecSql(path, sql);
    }
};

struct ChangeCase {
    const char* tag;
    const char* sql;       // what the other program commits while the walk is at k = 10
    int nextK;             // the k of the next record, 0 for the end
    std::optional<int> a;  // its a, when it is checked
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.tag;
}

class OtherProgramChanges : public OtherProgram, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(OtherProgramChanges, TheNextRecordIsJudgedAsStoredNow) {
    const ChangeCase& c = GetParam();
    MakeRows();
    auto rs = OpenAt(10);
    OtherCommits(c.sql);
    rs->MoveNext();
    if (c.nextK == 0) {
        EXPECT_TRUE(rs->Eof());
        return;
    }
    ASSERT_FALSE(rs->Eof());
    EXPECT_EQ(rs->Fields("k").AsInt32(), c.nextK);
    if (c.a) {
        EXPECT_EQ(rs->Fields("a").AsInt32(), *c.a);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Walk, OtherProgramChanges,
    ::testing::Values(
        ChangeCase{"ChangedAhead", "UPDATE T SET a = -11 WHERE k = 11", 11, -11},
        ChangeCase{"FixedAheadInALaterRowOfTheBatch", "UPDATE T SET a = -900 WHERE k > 11", 11, 11},
        ChangeCase{"DeletedAheadIsPassedOver", "DELETE FROM T WHERE k IN (11, 12)", 13, 13},
        ChangeCase{"DeletedToTheEnd", "DELETE FROM T WHERE k > 10", 0, std::nullopt},
        ChangeCase{"ChangedBehindLeavesTheWalkAlone", "UPDATE T SET a = -5 WHERE k = 5", 11, 11}),
    [](const auto& p) { return std::string(p.param.tag); });

TEST_F(OtherProgram, ARowChangedFurtherAheadShowsItsNewValueWhenTheWalkGetsThere) {
    MakeRows();
    auto rs = OpenAt(10);
    OtherCommits("UPDATE T SET a = -400 WHERE k = 400");
    while (rs->Fields("k").AsInt32() != 400)
        rs->MoveNext();
    EXPECT_EQ(rs->Fields("a").AsInt32(), -400);
}

TEST_F(OtherProgram, ARowAddedAfterTheWalksPositionIsVisited) {
    MakeRows();
    auto rs = OpenAt(10);
    OtherCommits("INSERT INTO T(rowid, k, a) VALUES (9000, 9000, 1)");
    int last = 0;
    for (; !rs->Eof(); rs->MoveNext())
        last = rs->Fields("k").AsInt32();
    EXPECT_EQ(last, 9000);
}

// While it sits on a record that it read, the recordset holds the write lock: nothing can change the
// values it judged before its write. The lock is free again once the batch ends.
TEST_F(OtherProgram, TheLockIsHeldWhileTheWalkSitsOnARecord) {
    MakeRows();
    auto rs = OpenAt(10);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) & 0xff, SQLITE_BUSY);
    db->CommitPending();
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
}

// A write decided on values read before another program's commit is not stored: the other program's
// change stays, the record shows it, and a write decided on it is stored.
TEST_F(OtherProgram, AWriteDecidedOnValuesFromBeforeAnotherProgramsCommitIsRefused) {
    MakeRows();
    auto rs = OpenAt(10);
    EXPECT_EQ(rs->Fields("a").AsInt32(), 10);
    OtherCommits("UPDATE T SET a = -10 WHERE k = 10");
    rs->Edit();
    rs->Collect("a", Value::Integer(99));
    DbError e = ErrorOf([&] { rs->Update(); });
    EXPECT_EQ(e.Number(), dbErr::RecordChanged);
    EXPECT_EQ(e.Description(),
              "Row 10 of the table \"T\" was not saved: another program changed the data "
              "after this program read it, and its change is kept.");
    EXPECT_EQ(rs->Fields("a").AsInt32(), -10);
    rs->Edit();
    rs->Collect("a", Value::Integer(99));
    rs->Update();
    rs->Close();
    EXPECT_EQ(One("SELECT a FROM T WHERE k = 10"), "99");
}

// A move reads the record anew under the lock: a write made after it, even without reading a field,
// rests on no value from before another program's commit and is stored.
TEST_F(OtherProgram, AWriteAfterAMoveThatFollowedAnotherProgramsCommitIsStored) {
    MakeRows();
    auto rs = OpenAt(10);
    OtherCommits("UPDATE T SET a = -11 WHERE k = 11");
    rs->MoveNext();
    rs->Edit();
    rs->Collect("a", Value::Integer(99));
    rs->Update();
    rs->Close();
    EXPECT_EQ(One("SELECT a FROM T WHERE k = 11"), "99");
}

TEST_F(OtherProgram, WithoutAnotherProgramsCommitAWriteAfterABatchEndsIsStored) {
    MakeRows();
    auto rs = OpenAt(10);
    EXPECT_EQ(rs->Fields("a").AsInt32(), 10);
    db->CommitPending();
    rs->Edit();
    rs->Collect("a", Value::Integer(99));
    rs->Update();
    rs->Close();
    EXPECT_EQ(One("SELECT a FROM T WHERE k = 10"), "99");
}

// The check costs one look at the file's data version per batch: with no other program writing, the
// walk reads every row once however many batches it takes.
TEST_F(OtherProgram, WithNobodyElseWritingNoRowIsReadTwice) {
    MakeRows();
    auto rs = db->OpenRecordset("T");
    int reads = 0;
    sqlite3_trace_v2(db->Handle(), SQLITE_TRACE_ROW, CountReadsOfT, &reads);
    int rows = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        rs->Fields("a");
        if (++rows % 100 == 0)
            db->CommitPending();
    }
    sqlite3_trace_v2(db->Handle(), 0, nullptr, nullptr);
    EXPECT_EQ(rows, 2500);
    // The open read rowids only; from the first Fields("a") on, every row is read once.
    EXPECT_EQ(reads, 2500) << "the walk read rows again with no other program writing";
}

// A dynaset's record read by its bookmark: as stored now, or nothing once it is gone.
TEST_F(OtherProgram, AStoredFieldByBookmarkIsReadAsStoredNow) {
    Make("CREATE TABLE P(n INTEGER); INSERT INTO P(rowid, n) VALUES (1, 5), (2, 5), (3, 6), (4, 7);");
    auto rs = db->OpenRecordset("SELECT n FROM P ORDER BY n", dbOpenDynaset);
    const Bookmark first = rs->GetBookmark();
    EXPECT_EQ(first.row, 1);
    rs->MoveNext();
    EXPECT_EQ(rs->StoredField(first, 0)->AsInt32(), 5);
    db->CommitPending();
    testsupport::ExecSql(path, "UPDATE P SET n = 77 WHERE rowid = 1");
    rs->MoveNext();
    EXPECT_EQ(rs->StoredField(first, 0)->AsInt32(), 77);
    db->CommitPending();
    testsupport::ExecSql(path, "DELETE FROM P WHERE rowid = 1");
    EXPECT_FALSE(rs->StoredField(first, 0).has_value());
    EXPECT_EQ(rs->Fields(0).AsInt32(), 6);
}

}  // namespace
