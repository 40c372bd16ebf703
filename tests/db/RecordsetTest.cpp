// Table-type recordsets: the walk in rowid order, editing while walking, the record-state errors,
// read-only recordsets, Seek, the tables that cannot be walked, and closing.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>

#include "tests/db/DbFixture.h"

namespace {

class TableWalk : public DbFixture {};

// A table of n rows (rowids 1..n, in a scrambled insertion order) with a number, an amount and text.
std::string NumberedRows(int n) {
    return "CREATE TABLE T(k INTEGER, amt CURRENCY, note TEXT);"
           "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
           std::to_string(n) + ") INSERT INTO T(rowid, k, amt, note) SELECT (i * 7919) % " +
           std::to_string(n) + " + 1, i, i * 0.01, 'n' || i FROM s;";
}

TEST_F(TableWalk, VisitsEveryRowOnceInRowidOrderAcrossBatches) {
    Make(NumberedRows(2503));
    auto rs = db->OpenRecordset("T");
    const int k = rs->FieldIndex("k");
    std::set<std::int64_t> seen;
    int count = 0;
    std::int64_t last = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        const std::int64_t value = rs->Fields(k).AsInt64();
        EXPECT_TRUE(seen.insert(value).second) << "row with k=" << value << " visited twice";
        ++count;
        last = value;
    }
    EXPECT_EQ(count, 2503);
    EXPECT_EQ(last, std::stoll(One("SELECT k FROM T ORDER BY rowid DESC LIMIT 1")));
    EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }).Number(), dbErr::NoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rs->Fields(k); }).Number(), dbErr::NoCurrentRecord);
}

TEST_F(TableWalk, EditingWhileWalkingStoresEveryRowOnce) {
    Make(NumberedRows(2503));
    auto rs = db->OpenRecordset("T");
    int visited = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        rs->Edit();
        rs->Collect("k", Value::Integer(rs->Fields("k").AsInt64() * 10));
        rs->Collect("note", Value::Text("done"));
        rs->Update();
        // The record stays current and shows what was written.
        EXPECT_EQ(rs->Fields("note"), Value::Text("done"));
        ++visited;
    }
    rs->Close();
    EXPECT_EQ(visited, 2503);
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE note = 'done'"), "2503");
    EXPECT_EQ(One("SELECT sum(k) FROM T"), std::to_string(10LL * 2503 * 2504 / 2));
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE amt IS NULL"), "0") << "an unchanged field was written";
}

// SQLite leaves a pending scan through an index undefined when that index's column is updated; the
// walk by rowid keys is not disturbed.
TEST_F(TableWalk, UpdatingAnIndexedColumnWhileWalkingVisitsEachRowOnce) {
    Make(NumberedRows(3000) + "CREATE INDEX T_k ON T(k); CREATE INDEX T_kn ON T(k, note);");
    auto rs = db->OpenRecordset("T");
    int visited = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        rs->Edit();
        rs->Collect("k", Value::Integer(rs->Fields("k").AsInt64() + 100000));
        rs->Update();
        ++visited;
    }
    EXPECT_EQ(visited, 3000);
    db->CommitPending();
    EXPECT_EQ(One("SELECT min(k) FROM T"), "100001");
    EXPECT_EQ(One("SELECT max(k) FROM T"), "103000");
}

TEST_F(TableWalk, FieldResolvedMidWalkIsReadFromTheCurrentRow) {
    Make(NumberedRows(1500));
    auto rs = db->OpenRecordset("T");
    for (int i = 0; i < 1200; ++i)
        rs->MoveNext();
    const std::string rowid = One("SELECT rowid FROM T ORDER BY rowid LIMIT 1 OFFSET 1200");
    EXPECT_EQ(rs->Fields("note").AsText(), One("SELECT note FROM T WHERE rowid = " + rowid));
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("k").AsText(), One("SELECT k FROM T ORDER BY rowid LIMIT 1 OFFSET 1201"));
}

TEST_F(TableWalk, NoCurrentRecordOnAnEmptyTable) {
    Make("CREATE TABLE T(a INTEGER);");
    auto rs = db->OpenRecordset("T");
    EXPECT_TRUE(rs->Eof());
    for (auto op : std::initializer_list<std::function<void()>>{
             [&] { rs->MoveFirst(); }, [&] { rs->MoveNext(); }, [&] { rs->Fields("a"); }, [&] { rs->Edit(); },
             [&] { rs->Delete(); }}) {
        DbError e = ErrorOf(op);
        EXPECT_EQ(e.Number(), dbErr::NoCurrentRecord) << e.Description();
        EXPECT_NE(e.Description().find("No current record"), std::string::npos);
    }
}

TEST_F(TableWalk, MoveFirstGoesBackToTheFirstRecord) {
    Make(NumberedRows(1200));
    auto rs = db->OpenRecordset("T");
    const std::string first = rs->Fields("k").AsText();
    while (!rs->Eof())
        rs->MoveNext();
    rs->MoveFirst();
    EXPECT_FALSE(rs->Eof());
    EXPECT_EQ(rs->Fields("k").AsText(), first);
}

TEST_F(TableWalk, UnknownFieldNamesTableAndField) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1);");
    auto rs = db->OpenRecordset("T");
    DbError e = ErrorOf([&] { rs->Fields("Nope"); });
    EXPECT_EQ(e.Number(), dbErr::ItemNotFound);
    EXPECT_EQ(e.Description(), "The table \"T\" has no field named \"Nope\".");
    EXPECT_EQ(ErrorOf([&] { rs->Fields(5); }).Number(), dbErr::ItemNotFound);
    EXPECT_EQ(rs->Fields("A").AsInt32(), 1) << "field names are not case-sensitive";
}

TEST_F(TableWalk, CollectAndUpdateNeedEdit) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1);");
    auto rs = db->OpenRecordset("T");
    EXPECT_EQ(ErrorOf([&] { rs->Collect("a", Value::Integer(2)); }).Number(), dbErr::NotEditing);
    EXPECT_EQ(ErrorOf([&] { rs->Update(); }).Number(), dbErr::NotEditing);
    // A MoveNext discards a pending edit.
    rs->Edit();
    rs->Collect("a", Value::Integer(2));
    rs->MoveNext();
    rs->Close();
    EXPECT_EQ(One("SELECT a FROM T"), "1");
}

TEST_F(TableWalk, ReadOnlyRecordsetRefusesChanges) {
    Make(
        "CREATE TABLE Settings(ID INTEGER PRIMARY KEY, Version INTEGER); INSERT INTO Settings VALUES (1, "
        "216);");
    auto rs = db->OpenRecordset("Settings", dbOpenTable, dbReadOnly);
    EXPECT_EQ(rs->Fields("Version").AsInt16(), 216);
    DbError e = ErrorOf([&] { rs->Edit(); });
    EXPECT_EQ(e.Number(), dbErr::NotUpdatable);
    EXPECT_NE(e.Description().find("read-only"), std::string::npos);
    EXPECT_EQ(ErrorOf([&] { rs->Delete(); }).Number(), dbErr::NotUpdatable);
}

TEST_F(TableWalk, DeleteWhileWalkingReachesTheNextRecord) {
    Make(NumberedRows(2100));
    auto rs = db->OpenRecordset("T");
    int visited = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        ++visited;
        if (rs->Fields("k").AsInt64() % 2 == 0) {
            rs->Delete();
            EXPECT_EQ(ErrorOf([&] { rs->Fields("k"); }).Number(), dbErr::NoCurrentRecord);
        }
    }
    EXPECT_EQ(visited, 2100);
    rs->Close();
    EXPECT_EQ(One("SELECT count(*) FROM T"), "1050");
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE k % 2 = 0"), "0");
}

// A trigger that changes later rows: the walk reads them as they are now, not as it buffered them.
TEST_F(TableWalk, RowsChangedByATriggerAreReadAgain) {
    Make(
        "CREATE TABLE T(k INTEGER, mark TEXT);"
        "INSERT INTO T(rowid, k) VALUES (1, 1), (2, 2), (3, 3);"
        "CREATE TRIGGER Touch AFTER UPDATE OF k ON T WHEN new.rowid = 1 BEGIN "
        "  UPDATE T SET mark = 'by trigger' WHERE rowid = 3; END;");
    auto rs = db->OpenRecordset("T");
    EXPECT_TRUE(rs->Fields("mark").IsNull());
    rs->Edit();
    rs->Collect("k", Value::Integer(10));
    rs->Update();
    rs->MoveNext();
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("mark"), Value::Text("by trigger"));
}

TEST_F(TableWalk, SeeksOnTheDeclaredPrimaryKey) {
    Make(
        "CREATE TABLE Settings(ID INTEGER PRIMARY KEY, Version INTEGER);"
        "INSERT INTO Settings VALUES (3, 100), (1, 216), (2, 300);");
    auto rs = db->OpenRecordset("Settings", dbOpenTable, dbReadOnly);
    rs->SetIndex("PrimaryKey");
    rs->Seek("=", Value::Integer(1));
    ASSERT_FALSE(rs->NoMatch());
    EXPECT_EQ(rs->Fields("Version").AsInt16(), 216);
    rs->Seek("=", Value::Integer(9));
    EXPECT_TRUE(rs->NoMatch());
    EXPECT_EQ(ErrorOf([&] { rs->Fields("Version"); }).Number(), dbErr::NoCurrentRecord);
    rs->Seek("=", Value::Integer(2));
    EXPECT_FALSE(rs->NoMatch());
    EXPECT_EQ(rs->Fields("Version").AsInt16(), 300);
}

TEST_F(TableWalk, SeeksOnTheIndexNamedTablePrimaryKeyAndFindsTheLowestRowid) {
    Make(
        "CREATE TABLE P(TrxNum INTEGER, v TEXT); INSERT INTO P(rowid, TrxNum, v) VALUES (5, 7, 'x'), (9, 8, "
        "'y');"
        "CREATE UNIQUE INDEX P_PrimaryKey ON P(TrxNum);");
    auto rs = db->OpenRecordset("P");
    rs->SetIndex("PrimaryKey");
    rs->Seek("=", Value::Integer(8));
    ASSERT_FALSE(rs->NoMatch());
    EXPECT_EQ(rs->Fields("v"), Value::Text("y"));
}

TEST_F(TableWalk, SeekWithoutAPrimaryKeyFailsClearly) {
    Make(
        "CREATE TABLE Settings(ID INTEGER, Version INTEGER); INSERT INTO Settings VALUES (1, 216);"
        "CREATE INDEX Settings_ByID ON Settings(ID);");
    auto rs = db->OpenRecordset("Settings", dbOpenTable, dbReadOnly);
    rs->SetIndex("PrimaryKey");
    DbError e = ErrorOf([&] { rs->Seek("=", Value::Integer(1)); });
    EXPECT_EQ(e.Number(), dbErr::NoIndex);
    EXPECT_EQ(e.Description(), "The table \"Settings\" has no index \"PrimaryKey\" (it has no primary key).");
    EXPECT_EQ(ErrorOf([&] { rs->Seek("<", Value::Integer(1)); }).Number(), dbErr::BadArgument);
}

struct NotATableCase {
    const char* tag;
    const char* sql;
    const char* says;
};

// Failure output names the case by its tag.
void PrintTo(const NotATableCase& c, std::ostream* os) {
    *os << c.tag;
}

const NotATableCase kNotTables[] = {
    {"View", "CREATE TABLE B(a); CREATE VIEW T AS SELECT a FROM B;", "is a view"},
    {"WithoutRowid", "CREATE TABLE T(a INTEGER PRIMARY KEY, b) WITHOUT ROWID;", "WITHOUT ROWID"},
    {"Virtual", "CREATE VIRTUAL TABLE T USING fts5(a);", "virtual table"},
    {"RowNumbersHidden", "CREATE TABLE T(rowid TEXT, _rowid_ TEXT, oid TEXT, a);",
     "The table \"T\" has columns named rowid, _rowid_ and oid, which hide its row numbers, so this program "
     "cannot walk through it safely."},
};

class NotATable : public DbFixture, public ::testing::WithParamInterface<NotATableCase> {};

TEST_P(NotATable, IsRefusedAsATable) {
    Make(GetParam().sql);
    DbError e = ErrorOf([&] { db->OpenRecordset("T"); });
    EXPECT_EQ(e.Number(), dbErr::NotATable);
    EXPECT_NE(e.Description().find(GetParam().says), std::string::npos) << e.Description();
}

INSTANTIATE_TEST_SUITE_P(Objects, NotATable, ::testing::ValuesIn(kNotTables),
                         [](const auto& p) { return std::string(p.param.tag); });

TEST_F(TableWalk, MissingTableIsNotFound) {
    Make("CREATE TABLE T(a);");
    DbError e = ErrorOf([&] { db->OpenRecordset("Matters"); });
    EXPECT_EQ(e.Number(), dbErr::ItemNotFound);
    EXPECT_EQ(e.Description(), "There is no table named \"Matters\" in the database.");
}

TEST_F(TableWalk, TableWithAColumnNamedRowidIsWalkedByItsRealRowid) {
    Make(
        "CREATE TABLE T(rowid INTEGER, v TEXT); INSERT INTO T(_rowid_, rowid, v) VALUES (1, 50, 'a'), (2, "
        "10, 'b');");
    auto rs = db->OpenRecordset("T");
    EXPECT_EQ(rs->Fields("v"), Value::Text("a"));
    rs->Edit();
    rs->Collect("v", Value::Text("A"));
    rs->Update();
    rs->MoveNext();
    EXPECT_EQ(rs->Fields("rowid").AsInt32(), 10);
    rs->Close();
    EXPECT_EQ(One("SELECT v FROM T WHERE rowid = 50"), "A");
}

TEST_F(TableWalk, RecordsetOutlivingItsDatabaseSaysNotOpen) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1), (2);");
    auto rs = db->OpenRecordset("T");
    rs->Edit();
    rs->Collect("a", Value::Integer(5));
    rs->Update();
    db->Close();
    EXPECT_EQ(One("SELECT a FROM T WHERE rowid = 1"), "5") << "Close did not commit";
    EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }).Number(), dbErr::NotOpen);
    EXPECT_EQ(ErrorOf([&] { rs->Fields("a"); }).Number(), dbErr::NotOpen);
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset("T"); }).Number(), dbErr::NotOpen);
    db.reset();
    EXPECT_EQ(ErrorOf([&] { rs->Eof(); }).Number(), dbErr::NotOpen);
    rs.reset();  // no crash, no throw
}

TEST_F(TableWalk, ClosedRecordsetSaysNotOpen) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1);");
    auto rs = db->OpenRecordset("T");
    rs->Close();
    EXPECT_EQ(ErrorOf([&] { rs->Eof(); }).Number(), dbErr::NotOpen);
    EXPECT_EQ(ErrorOf([&] { rs->Close(); }).Number(), dbErr::NotOpen);
}

}  // namespace

namespace {

class StoredForm : public DbFixture {};

// A value that SQLite stores in another form than it was written (an integer into a REAL column, a
// whole double into a NUMERIC one) must show in that form while the record stays current, and must not
// make the walk read its whole batch again: one row is read back, the rest of the batch stays.
TEST_F(StoredForm, AWriteStoredInAnotherFormRereadsOnlyThatRow) {
    Make(
        "CREATE TABLE T(k INTEGER, pct DOUBLE, amt CURRENCY);"
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 3000) "
        "INSERT INTO T(k, pct, amt) SELECT i, CASE WHEN i % 10 = 0 THEN NULL ELSE 1.5 END, 2 FROM s;");
    auto rs = db->OpenRecordset("T");
    const int pct = rs->FieldIndex("pct");
    const int amt = rs->FieldIndex("amt");
    int reads = 0;
    sqlite3_trace_v2(db->Handle(), SQLITE_TRACE_ROW, CountReadsOfT, &reads);
    int rewritten = 0;
    for (; !rs->Eof(); rs->MoveNext()) {
        if (!rs->Fields(pct).IsNull())
            continue;
        rs->Edit();
        rs->Collect(pct, Value::Integer(0));
        rs->Collect(amt, Value::Double(3.0));
        rs->Update();
        ++rewritten;
        EXPECT_EQ(rs->Fields(pct), Value::Double(0.0)) << "the record shows what the file holds";
        EXPECT_EQ(rs->Fields(amt).AsAmount(), Amount{30000});
    }
    sqlite3_trace_v2(db->Handle(), 0, nullptr, nullptr);
    rs->Close();
    EXPECT_EQ(rewritten, 300);
    // Every row once, and each rewritten row once more.
    EXPECT_LE(reads, 3000 + rewritten) << "the walk read its batch again after a rewritten row";
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE pct IS NULL"), "0");
    EXPECT_EQ(One("SELECT typeof(pct) || ' ' || typeof(amt) FROM T WHERE k = 10"), "real integer");
}

}  // namespace
