// Execute, TableDefs and the building of primary-key indexes with each of their refusals.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/db/DbFixture.h"

namespace {

class Structure : public DbFixture {
  protected:
    static Index PrimaryKey(const std::string& fields) { return Index{"PrimaryKey", fields, true, true}; }
    std::string IndexList(const std::string& table) {
        std::string out;
        for (const auto& row : Rows("SELECT name FROM pragma_index_list('" + table + "') ORDER BY name"))
            out += row[0] + ";";
        return out;
    }
};

TEST_F(Structure, ExecuteRunsOneStatementAndTriggersRun) {
    Make(
        "CREATE TABLE Clients(ClientID INTEGER); CREATE TABLE Log(n INTEGER);"
        "INSERT INTO Clients VALUES (1), (NULL), (2), (NULL);"
        "CREATE TRIGGER Counted AFTER DELETE ON Clients BEGIN INSERT INTO Log VALUES (1); END;");
    db->Execute("DELETE FROM Clients WHERE ClientID IS NULL");
    db->CommitPending();
    EXPECT_EQ(One("SELECT count(*) FROM Clients"), "2");
    EXPECT_EQ(One("SELECT count(*) FROM Log"), "2");
}

TEST_F(Structure, ExecuteRefusesTwoStatementsAndRunsNeither) {
    Make("CREATE TABLE Clients(ClientID INTEGER); INSERT INTO Clients VALUES (1), (NULL);");
    DbError e =
        ErrorOf([&] { db->Execute("DELETE FROM Clients WHERE ClientID IS NULL; DELETE FROM Clients"); });
    EXPECT_EQ(e.Number(), dbErr::BadArgument);
    EXPECT_EQ(e.Description(), "Execute runs one SQL statement at a time; the text holds more.");
    EXPECT_EQ(One("SELECT count(*) FROM Clients"), "2");
    // A trailing semicolon or comment is one statement still.
    db->Execute("DELETE FROM Clients WHERE ClientID IS NULL; -- the empty ones");
    db->CommitPending();
    EXPECT_EQ(One("SELECT count(*) FROM Clients"), "1");
    EXPECT_EQ(ErrorOf([&] { db->Execute("BEGIN"); }).Number(), dbErr::BadArgument);
    EXPECT_EQ(ErrorOf([&] { db->Execute("  "); }).Number(), dbErr::BadArgument);
}

// A statement that changes the schema and fails as it runs: the error carries SQLite's own message of
// that failure, though the schema's version is read after it.
TEST_F(Structure, ExecuteOfASchemaChangeThatFailsGivesSqlitesMessage) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1), (1);");
    const DbError e = ErrorOf([&] { db->Execute("CREATE UNIQUE INDEX T_a ON T (a)"); });
    EXPECT_EQ(e.Number(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(
        e.Description(),
        "The statement could not be run. The value was refused by the table. (UNIQUE constraint failed: "
        "T.a)");
    EXPECT_EQ(IndexList("T"), "");
}

TEST_F(Structure, ExecuteOfARowChangeJoinsThePendingBatch) {
    Make("CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1);");
    auto rs = db->OpenRecordset("T");
    rs->Edit();
    rs->Collect("a", Value::Integer(2));
    rs->Update();
    db->Execute("UPDATE T SET a = a * 10");
    // The recordset sees the change Execute made on the recordset's own; both are stored with the batch.
    EXPECT_EQ(rs->Fields("a").AsInt32(), 20);
    EXPECT_EQ(One("SELECT a FROM T"), "1");
    db->CommitPending();
    EXPECT_EQ(One("SELECT a FROM T"), "20");
}

// A failed statement undoes only its own changes: the earlier ones of the batch are stored with it, unless
// SQLite rolled the whole batch back, which the error says. A statement that is not a change of rows
// commits the batch before it runs.
TEST_F(Structure, ExecuteFailureKeepsOrSaysWhatTheBatchLost) {
    struct Case {
        const char* raise;
        bool batchKept;
    };
    for (const Case c : {Case{"ABORT", true}, Case{"ROLLBACK", false}}) {
        SCOPED_TRACE(c.raise);
        db.reset();
        Make(std::string("DROP TABLE IF EXISTS T; CREATE TABLE T(k INTEGER, v INTEGER); INSERT INTO T VALUES "
                         "(1, 0), (2, 0);"
                         "CREATE TRIGGER NoTwo BEFORE UPDATE ON T WHEN new.k = 2 BEGIN SELECT RAISE(") +
             c.raise + ", 'two'); END;");
        db->Execute("UPDATE T SET v = 1 WHERE k = 1");
        const DbError e = ErrorOf([&] { db->Execute("UPDATE T SET v = 2"); });
        EXPECT_EQ(e.Number() & 0xff, SQLITE_CONSTRAINT);
        EXPECT_EQ(e.Description().find("(since the last commit) were not stored") != std::string::npos,
                  !c.batchKept)
            << e.Description();
        db->CommitPending();
        EXPECT_EQ(Rows("SELECT k, v FROM T ORDER BY k"),
                  (testsupport::Rows{{"1", c.batchKept ? "1" : "0"}, {"2", "0"}}));
    }
    db.reset();
    Make("DROP TABLE T; CREATE TABLE T(a INTEGER); INSERT INTO T VALUES (1);");
    db->Execute("UPDATE T SET a = 5");
    db->Execute("CREATE TABLE U(b)");
    EXPECT_EQ(One("SELECT a FROM T"), "5");
}

TEST_F(Structure, ExecuteErrorKeepsSqlitesMessage) {
    Make("CREATE TABLE T(a INTEGER);");
    DbError e = ErrorOf([&] { db->Execute("DELETE FROM Missing"); });
    EXPECT_EQ(e.Number(), SQLITE_ERROR);
    EXPECT_NE(e.Description().find("(no such table: Missing)"), std::string::npos) << e.Description();
}

TEST_F(Structure, TableDefsOfAMissingTableIsNotFound) {
    Make("CREATE TABLE T(a INTEGER);");
    DbError e = ErrorOf([&] { db->TableDefs("TimeTrx"); });
    EXPECT_EQ(e.Number(), dbErr::ItemNotFound);
    EXPECT_EQ(e.Description(), "There is no table named \"TimeTrx\" in the database.");
    EXPECT_EQ(db->TableDefs("t").Name(), "T");
}

TEST_F(Structure, AppendBuildsTheUniqueIndexThatSeekThenUses) {
    Make(
        "CREATE TABLE Matters(ClientID INTEGER, CaseID INTEGER, MatterName TEXT);"
        "INSERT INTO Matters VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c');");
    db->TableDefs("Matters").Indexes().Append(PrimaryKey("ClientID;CaseID"));
    EXPECT_EQ(IndexList("Matters"), "Matters_PrimaryKey;");
    EXPECT_EQ(Rows("SELECT name FROM pragma_index_info('Matters_PrimaryKey') ORDER BY seqno"),
              (testsupport::Rows{{"ClientID"}, {"CaseID"}}));
    EXPECT_EQ(One("SELECT \"unique\" FROM pragma_index_list('Matters')"), "1");
    auto rs = db->OpenRecordset("Matters");
    rs->SetIndex("PrimaryKey");
    rs->Seek("=", Value::Integer(2));
    EXPECT_FALSE(rs->NoMatch());
    EXPECT_EQ(rs->Fields("MatterName"), Value::Text("c"));
}

TEST_F(Structure, AppendCommitsThePendingBatchFirst) {
    Make("CREATE TABLE T(TrxNum INTEGER); INSERT INTO T VALUES (1), (1);");
    auto rs = db->OpenRecordset("T");
    rs->MoveNext();
    rs->Edit();
    rs->Collect("TrxNum", Value::Integer(2));
    rs->Update();
    db->TableDefs("T").Indexes().Append(PrimaryKey("TrxNum"));
    EXPECT_EQ(IndexList("T"), "T_PrimaryKey;");
}

struct RefusalCase {
    const char* tag;
    const char* sql;
    const char* fields;
    int number;
    const char* description;  // exact, or a part when partial is set
    bool partial;
};

// Failure output names the case by its tag.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.tag;
}

const RefusalCase kRefusals[] = {
    {"DeclaredPrimaryKey", "CREATE TABLE T(TrxNum INTEGER, v, PRIMARY KEY (TrxNum));", "TrxNum",
     dbErr::IndexRefused, "The table \"T\" already has a primary key: a second one cannot be added.", false},
    {"IntegerPrimaryKey", "CREATE TABLE T(TrxNum INTEGER PRIMARY KEY, v);", "v", dbErr::IndexRefused,
     "The table \"T\" already has a primary key: a second one cannot be added.", false},
    {"IndexNamedPrimaryKey",
     "CREATE TABLE T(TrxNum INTEGER, v); CREATE UNIQUE INDEX T_PrimaryKey ON T(TrxNum);", "v",
     dbErr::IndexRefused, "The table \"T\" already has a primary key: a second one cannot be added.", false},
    {"NullKey", "CREATE TABLE T(TrxNum INTEGER, v); INSERT INTO T VALUES (1, 1), (NULL, 2), (3, 3);",
     "TrxNum", dbErr::IndexRefused,
     "The field \"TrxNum\" of the table \"T\" is empty (Null) in at least one row, so it cannot be part of "
     "the "
     "primary key.",
     false},
    {"NullInFirstKeyField", "CREATE TABLE T(a INTEGER, b INTEGER); INSERT INTO T VALUES (1, 1), (NULL, 2);",
     "a;b", dbErr::IndexRefused, "The field \"a\" of the table \"T\" is empty (Null)", true},
    {"NullInSecondKeyField", "CREATE TABLE T(a INTEGER, b INTEGER); INSERT INTO T VALUES (1, 1), (1, NULL);",
     "a;b", dbErr::IndexRefused, "The field \"b\" of the table \"T\" is empty (Null)", true},
    {"RepeatedKey", "CREATE TABLE T(a INTEGER, b INTEGER); INSERT INTO T VALUES (1, 1), (2, 1), (1, 1);",
     "a; b", dbErr::IndexRefused,
     "The key values repeat: two or more rows of the table \"T\" have the same \"a\" and \"b\", so the index "
     "\"PrimaryKey\" cannot be built. (UNIQUE constraint failed: T.a, T.b)",
     false},
    {"MissingField", "CREATE TABLE T(TrxNum INTEGER);", "TrxNum;Nope", dbErr::ItemNotFound,
     "The table \"T\" has no field named \"Nope\" for the new index.", false},
    {"EmptyFieldName", "CREATE TABLE T(TrxNum INTEGER);", "TrxNum;", dbErr::BadArgument, "has an empty name",
     true},
};

class Refusal : public Structure, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, LeavesNothingHalfBuilt) {
    const RefusalCase& c = GetParam();
    Make(c.sql);
    const std::string before = IndexList("T");
    const std::string schemaBefore = One("SELECT group_concat(name || ':' || sql, '|') FROM sqlite_schema");
    DbError e = ErrorOf([&] { db->TableDefs("T").Indexes().Append(PrimaryKey(c.fields)); });
    EXPECT_EQ(e.Number(), c.number);
    if (c.partial) {
        EXPECT_NE(e.Description().find(c.description), std::string::npos) << e.Description();
    } else {
        EXPECT_EQ(e.Description(), c.description);
    }
    EXPECT_EQ(IndexList("T"), before);
    EXPECT_EQ(One("SELECT group_concat(name || ':' || sql, '|') FROM sqlite_schema"), schemaBefore);
    // The connection is left usable, outside any transaction.
    EXPECT_NE(sqlite3_get_autocommit(db->Handle()), 0);
    db->Execute("CREATE TABLE After(x)");
}

INSTANTIATE_TEST_SUITE_P(Indexes, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.tag); });

// A table far larger than the sorter's memory: the build sorts it in parts, in helper threads, and merges
// them. A repeat or a Null in the last row lies in another part than the row it repeats; either is still
// refused, and a clean table gets an index the integrity check finds whole. Whatever the outcome, the
// connection's page cache and its limit of helper threads are back as they were before the build.
struct LargeCase {
    const char* tag;
    const char* lastRow;      // appended after the rows (7920, 0), (15839, 1) .. (1, 199999)
    const char* description;  // the refusal, or nullptr when the index is built
};

void PrintTo(const LargeCase& c, std::ostream* os) {
    *os << c.tag;
}

const LargeCase kLarge[] = {
    {"Clean", "(200001, 1)", nullptr},
    {"RepeatOfTheFirstRow", "(7920, 0)",
     "The key values repeat: two or more rows of the table \"T\" have the same \"a\" and \"b\", so the index "
     "\"PrimaryKey\" cannot be built. (UNIQUE constraint failed: T.a, T.b)"},
    {"NullInTheSecondField", "(200001, NULL)",
     "The field \"b\" of the table \"T\" is empty (Null) in at least one row, so it cannot be part of the "
     "primary key."},
};

class LargeTable : public Structure, public ::testing::WithParamInterface<LargeCase> {
  protected:
    std::string CacheSize() {
        dbsql::Statement s = dbsql::Prepare(db->Handle(), "PRAGMA main.cache_size");
        EXPECT_TRUE(s.Step("cache_size"));
        return s.Text(0);
    }
    int Helpers() { return sqlite3_limit(db->Handle(), SQLITE_LIMIT_WORKER_THREADS, -1); }
};

TEST_P(LargeTable, IsSortedInPartsAndJudgedWhole) {
    const LargeCase& c = GetParam();
    Make(std::string("CREATE TABLE T(a INTEGER, b INTEGER);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                     "INSERT INTO T SELECT (i * 7919) % 200000 + 1, i - 1 FROM n;"
                     "INSERT INTO T VALUES ") +
         c.lastRow + ";");
    const std::string cacheBefore = CacheSize();
    const int helpersBefore = Helpers();
    if (c.description) {
        DbError e = ErrorOf([&] { db->TableDefs("T").Indexes().Append(PrimaryKey("a;b")); });
        EXPECT_EQ(e.Number(), dbErr::IndexRefused);
        EXPECT_EQ(e.Description(), c.description);
        EXPECT_EQ(IndexList("T"), "");
    } else {
        db->TableDefs("T").Indexes().Append(PrimaryKey("a;b"));
        EXPECT_EQ(IndexList("T"), "T_PrimaryKey;");
        EXPECT_EQ(One("SELECT count(*) FROM T INDEXED BY T_PrimaryKey WHERE a > 0"), "200001");
        EXPECT_EQ(One("PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(CacheSize(), cacheBefore);
    EXPECT_EQ(Helpers(), helpersBefore);
}

INSTANTIATE_TEST_SUITE_P(Indexes, LargeTable, ::testing::ValuesIn(kLarge),
                         [](const auto& p) { return std::string(p.param.tag); });

}  // namespace
