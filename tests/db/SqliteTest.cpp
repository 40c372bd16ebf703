// The statement and the transaction of the engine's toolkit over SQLite, on a small database in memory:
// a failed step is an error with the code and SQLite's own message, handed to the connection's state
// when one is given and never left pending; a costly context is built only on failure; a transaction
// rolls back what it did not commit; a raw value keeps its storage class through a parameter, a column,
// a function's argument and its result.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/ColumnKind.h"
#include "db/Sqlite.h"
#include "tests/db/DbFixture.h"

namespace {

class SqliteToolkit : public ::testing::Test {
  protected:
    void SetUp() override {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
        conn.reset(raw);
        sqlite3_extended_result_codes(raw, 1);
        dbsql::Run(db(), "CREATE TABLE T (a INTEGER UNIQUE, b)");
        dbsql::Run(db(), "INSERT INTO T VALUES (1, 'one'), (2, 'two')");
    }
    sqlite3* db() const { return conn.get(); }
    std::string One(const char* sql) {
        dbsql::Statement st = dbsql::Prepare(db(), sql);
        return st.Step() ? st.Text(0) : "(no row)";
    }
    dbsql::Connection conn;
};

// Records the failures handed to it, as the connection's state would build them.
struct RecordingSource final : dbsql::FailureSource {
    DbError Failure(int rc, std::string_view context) override {
        seen.push_back({rc, std::string(context), sqlite3_errmsg(db)});
        return DbError(rc, "state: " + std::string(context));
    }
    struct Seen {
        int rc;
        std::string context;
        std::string message;  // SQLite's message at the moment the state was asked
    };
    sqlite3* db = nullptr;
    std::vector<Seen> seen;
};

TEST_F(SqliteToolkit, AFailedStepGivesTheCodeAndSqlitesMessageAndLeavesNothingPending) {
    dbsql::Statement st = dbsql::Prepare(db(), "INSERT INTO T VALUES (?1, 'again')");
    st.Bind(1, 1);
    const DbError e = ErrorOf([&] { st.Step("The row could not be stored."); });
    EXPECT_EQ(e.Number(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(
        e.Description(),
        "The row could not be stored. The value was refused by the table. (UNIQUE constraint failed: T.a)");
    EXPECT_EQ(sqlite3_stmt_busy(st.get()), 0);
    // Reset with its bindings kept: bound anew, the same statement goes on.
    st.Bind(1, 3);
    EXPECT_FALSE(st.Step());
    EXPECT_EQ(One("SELECT count(*) FROM T"), "3");
}

TEST_F(SqliteToolkit, TheConnectionsStateBuildsTheErrorBeforeTheReset) {
    RecordingSource source;
    source.db = db();
    dbsql::Statement st = dbsql::Prepare(db(), "INSERT INTO T VALUES (2, 'again')", false, &source);
    const DbError e = ErrorOf([&] { st.Run("Row 2 could not be stored."); });
    EXPECT_EQ(e.Number(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(e.Description(), "state: Row 2 could not be stored.");
    ASSERT_EQ(source.seen.size(), 1u);
    EXPECT_EQ(source.seen[0].rc, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(source.seen[0].message, "UNIQUE constraint failed: T.a");
    EXPECT_EQ(sqlite3_stmt_busy(st.get()), 0);
}

TEST_F(SqliteToolkit, AContextGivenAsAFunctionIsBuiltOnlyOnFailure) {
    int built = 0;
    auto context = [&] {
        ++built;
        return std::string("The rows could not be read.");
    };
    dbsql::Statement read = dbsql::Prepare(db(), "SELECT a FROM T ORDER BY a");
    int rows = 0;
    while (read.Step(context))
        ++rows;
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(built, 0);
    dbsql::Statement bad = dbsql::Prepare(db(), "INSERT INTO T VALUES (1, 'again')");
    EXPECT_EQ(
        ErrorOf([&] { bad.Run(context); }).Description(),
        "The rows could not be read. The value was refused by the table. (UNIQUE constraint failed: T.a)");
    EXPECT_EQ(built, 1);
}

TEST_F(SqliteToolkit, OneInt64GivesTheFirstColumnOrNothingAndResets) {
    dbsql::Statement st = dbsql::Prepare(db(), "SELECT a FROM T WHERE a >= ?1 ORDER BY a");
    struct Case {
        std::int64_t from;
        std::optional<std::int64_t> first;
    };
    for (const Case c : {Case{0, 1}, Case{2, 2}, Case{3, std::nullopt}}) {
        st.Bind(1, c.from);
        EXPECT_EQ(st.OneInt64("The table could not be read."), c.first) << "from " << c.from;
        EXPECT_EQ(sqlite3_stmt_busy(st.get()), 0) << "from " << c.from;
    }
}

TEST_F(SqliteToolkit, ATransactionKeepsOnlyWhatItCommitted) {
    struct Case {
        const char* tag;
        bool commit;
        const char* rows;
    };
    for (const Case c : {Case{"Committed", true, "3"}, Case{"LeftWithoutCommit", false, "2"}}) {
        SCOPED_TRACE(c.tag);
        dbsql::Run(db(), "DELETE FROM T WHERE a > 2");
        {
            dbsql::Transaction work(db(), "BEGIN IMMEDIATE");
            dbsql::Run(db(), "INSERT INTO T VALUES (3, 'three')");
            if (c.commit)
                work.Commit();
        }
        EXPECT_EQ(One("SELECT count(*) FROM T"), c.rows);
        EXPECT_EQ(sqlite3_get_autocommit(db()), 1);
    }
}

TEST_F(SqliteToolkit, ATransactionLeftByAnErrorRollsBackAndAReadResetFirstDoesNotHoldIt) {
    dbsql::Statement rows = dbsql::Prepare(db(), "SELECT a FROM T ORDER BY a");
    try {
        dbsql::Transaction work(db());
        const dbsql::ResetAtExit reading(rows);
        ASSERT_TRUE(rows.Step());
        dbsql::Run(db(), "INSERT INTO T VALUES (3, 'three')");
        dbsql::Run(db(), "INSERT INTO T VALUES (1, 'again')");  // refused: the work is left
        work.Commit();
        FAIL() << "the second insert was not refused";
    } catch (const DbError& e) {
        EXPECT_EQ(e.Number(), SQLITE_CONSTRAINT_UNIQUE);
    }
    EXPECT_EQ(sqlite3_stmt_busy(rows.get()), 0);
    EXPECT_EQ(sqlite3_get_autocommit(db()), 1);
    EXPECT_EQ(One("SELECT count(*) FROM T"), "2");
}

// An SQL function of the program's kind: its argument read raw, handed back raw.
void Echo(sqlite3_context* ctx, int, sqlite3_value** argv) {
    dbsql::ResultRaw(ctx, dbsql::RawValue(argv[0]));
}

TEST_F(SqliteToolkit, ARawValueKeepsItsStorageClassEveryWay) {
    ASSERT_EQ(
        sqlite3_create_function_v2(db(), "echo", 1, SQLITE_UTF8, nullptr, Echo, nullptr, nullptr, nullptr),
        SQLITE_OK);
    struct Case {
        const char* tag;
        Value raw;
        const char* type;
    };
    const Case cases[] = {
        {"Null", Value::Null(), "null"},
        {"Integer", Value::Integer(-9007199254740993), "integer"},
        {"Double", Value::Double(12.345), "real"},
        {"Text", Value::Text(std::string("a\0b", 3)), "text"},
        {"Blob", Value::Blob(std::string("\x01\x00\xff", 3)), "blob"},
        {"EmptyText", Value::Text(""), "text"},
    };
    dbsql::Statement st = dbsql::Prepare(db(), "SELECT ?1, typeof(?1), echo(?1), typeof(echo(?1))");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        st.BindRaw(1, c.raw);
        ASSERT_TRUE(st.Step());
        EXPECT_EQ(st.Raw(0), c.raw);
        EXPECT_EQ(st.Text(1), c.type);
        EXPECT_EQ(st.Raw(2), c.raw);
        EXPECT_EQ(st.Text(3), c.type);
        st.Reset();
    }
}

}  // namespace
