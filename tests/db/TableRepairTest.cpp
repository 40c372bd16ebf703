// The table repair: the records of each range counted as they stand when the range is repaired, in a
// table with a row at every rowid and in one with gaps, and again after another program added or
// deleted rows between two ranges; a range whose statement fails comes back to go record by record,
// having stored nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/TableRepair.h"
#include "tests/db/DbFixture.h"

namespace {

// A null pass of one group: a Null in a becomes 0.
TableRepair::Description FillA() {
    TableRepair::Description d;
    d.groups.push_back({{"a"}, {{"a", Value::Integer(0)}}});
    return d;
}

struct Totals {
    std::int64_t read = 0, changed = 0;
};

class TableRepairTest : public DbFixture {
  protected:
    // Repairs the whole table in ranges of `rows` rowids; between(n) runs after the nth range.
    Totals RepairAll(int rows, const std::function<void(int)>& between = {}) {
        auto rs = db->OpenRecordset("T", dbOpenTable);
        TableRepair repair(*rs, FillA());
        EXPECT_TRUE(repair.Usable());
        Totals t;
        for (int n = 1; !rs->Eof(); ++n) {
            const TableRepair::Range r = repair.RepairNext(rows);
            EXPECT_FALSE(r.byRecord);
            t.read += r.read;
            t.changed += r.changed;
            if (between)
                between(n);
        }
        rs->Close();
        return t;
    }
    // T with a row at each rowid from first to last, a Null in a at every seventh; then `more` SQL.
    void MakeTable(long long first, long long last, const std::string& more = "") {
        Make("CREATE TABLE T (k INTEGER, a INTEGER); WITH RECURSIVE n(i) AS (SELECT " +
             std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
             ") INSERT INTO T (rowid, k, a) SELECT i, i, CASE WHEN i % 7 = 0 THEN NULL ELSE 1 END FROM n;" +
             more);
    }
};

// Two passes that write a go together range by range only where no write of one row can meet another
// row: the table's foreign keys and UNIQUE indexes (declared keys and UNIQUE clauses among them) tell.
TEST_F(TableRepairTest, PassesGoTogetherOnlyWhereNoWriteCanMeetAnotherRow) {
    struct Case {
        const char* tag;
        const char* schema;  // T (k, a) with its keys and indexes
        bool together;
    };
    const Case cases[] = {
        {"NoIndex", "CREATE TABLE T (k INTEGER, a INTEGER);", true},
        {"IndexOfTheWrittenField", "CREATE TABLE T (k INTEGER, a INTEGER); CREATE INDEX I ON T (a);", true},
        {"UniqueIndexOfAnotherField",
         "CREATE TABLE T (k INTEGER, a INTEGER); CREATE UNIQUE INDEX U ON T (k);", true},
        {"UniqueIndexWithTheWrittenField",
         "CREATE TABLE T (k INTEGER, a INTEGER); CREATE UNIQUE INDEX U ON T (k, a);", false},
        {"UniqueClauseOfTheWrittenField", "CREATE TABLE T (k INTEGER, a INTEGER UNIQUE);", false},
        {"KeyOfTheWrittenField", "CREATE TABLE T (k INTEGER, a INTEGER, PRIMARY KEY (a, k));", false},
        {"UniqueIndexOnAnExpression",
         "CREATE TABLE T (k INTEGER, a INTEGER); CREATE UNIQUE INDEX U ON T (k + 0);", false},
        {"UniqueIndexWithAWhereClause",
         "CREATE TABLE T (k INTEGER, a INTEGER); CREATE UNIQUE INDEX U ON T (k) WHERE k > 0;", false},
        {"ForeignKeyOfAnotherField",
         "CREATE TABLE P (n INTEGER PRIMARY KEY); CREATE TABLE T (k INTEGER REFERENCES P (n), a INTEGER);",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        db.reset();
        std::filesystem::remove(path);
        Make(std::string(c.schema) + "INSERT INTO T (k, a) VALUES (1, NULL), (2, 1);");
        auto rs = db->OpenRecordset("T", dbOpenTable);
        const TableRepair repair(*rs, std::vector<TableRepair::Description>{FillA(), FillA()});
        ASSERT_TRUE(repair.Usable());
        EXPECT_EQ(repair.Together(), c.together);
        rs->Close();
    }
}

TEST_F(TableRepairTest, CountsTheRecordsOfEveryRangeWithOrWithoutGaps) {
    struct Case {
        const char* tag;
        long long first, last;
        const char* more;
    } const cases[] = {
        {"a row at every rowid", 1, 2500, ""},
        {"every rowid, far from 1", 1000000000001LL, 1000000002500LL, ""},
        {"every rowid, across 0", -1200, 1300, ""},
        {"gaps", 1, 2500, "DELETE FROM T WHERE rowid % 3 = 0 OR rowid BETWEEN 1200 AND 1900;"},
        {"one row left", 1, 2500, "DELETE FROM T WHERE rowid <> 1400;"},
        {"a gap at the start only", 1, 2500, "DELETE FROM T WHERE rowid < 10;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        db.reset();
        std::filesystem::remove(path);
        MakeTable(c.first, c.last, c.more);
        const std::int64_t rows = std::stoll(One("SELECT count(*) FROM T"));
        const std::int64_t nulls = std::stoll(One("SELECT count(*) FROM T WHERE a IS NULL"));
        const Totals t = RepairAll(1000);
        EXPECT_EQ(t.read, rows);
        EXPECT_EQ(t.changed, nulls);
        EXPECT_EQ(One("SELECT count(*) FROM T WHERE a IS NULL"), "0");
    }
}

// Another program adds and deletes rows after the first range: the records counted are those the walk
// meets, as a walk record by record would count them.
TEST_F(TableRepairTest, CountsTheRowsAsAnotherProgramLeftThem) {
    struct Case {
        const char* tag;
        const char* other;
        std::int64_t read;
    } const cases[] = {
        {"deletes rows ahead", "DELETE FROM T WHERE rowid BETWEEN 1500 AND 1599", 2900},
        {"deletes rows behind", "DELETE FROM T WHERE rowid BETWEEN 100 AND 199", 3000},
        {"adds rows at the end", "INSERT INTO T (rowid, k, a) VALUES (3001, 0, NULL), (9000, 0, 1)", 3002},
        {"deletes ahead and adds at the end",
         "DELETE FROM T WHERE rowid BETWEEN 2990 AND 3000; INSERT INTO T (rowid, k) VALUES (4000, 0)", 2990},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        db.reset();
        std::filesystem::remove(path);
        MakeTable(1, 3000);
        const Totals t = RepairAll(1000, [&](int n) {
            if (n != 1)
                return;
            db->CommitPending();
            testsupport::ExecSql(path, c.other);
        });
        EXPECT_EQ(t.read, c.read);
        EXPECT_EQ(One("SELECT count(*) FROM T WHERE a IS NULL"), "0");
    }
}

// A write the table refuses in the second range: that range stores nothing and comes back with its
// records, to go one at a time; the first range's repair stays.
TEST_F(TableRepairTest, ARangeThatFailsComesBackWithItsRecords) {
    Make(
        "CREATE TABLE T (k INTEGER, a INTEGER CHECK (a IS NULL OR a <> 0 OR k < 1500)); WITH RECURSIVE n(i) "
        "AS "
        "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO T (rowid, k, a) SELECT i, i, "
        "CASE WHEN i % 7 = 0 THEN NULL ELSE 1 END FROM n;");
    auto rs = db->OpenRecordset("T", dbOpenTable);
    TableRepair repair(*rs, FillA());
    const TableRepair::Range first = repair.RepairNext(1000);
    EXPECT_FALSE(first.byRecord);
    EXPECT_EQ(first.read, 1000);
    EXPECT_EQ(first.changed, 142);
    const TableRepair::Range second = repair.RepairNext(1000);
    EXPECT_TRUE(second.byRecord);
    EXPECT_EQ(second.read, 1000);
    EXPECT_EQ(rs->GetBookmark().row, 1001);  // the range's first record stays current
    rs->Close();
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE a IS NULL AND rowid <= 1000"), "0");
    EXPECT_EQ(One("SELECT count(*) FROM T WHERE a IS NULL AND rowid BETWEEN 1001 AND 2000"), "143");
}

// A table with a trigger, or a recordset that cannot write, is not repaired this way.
TEST_F(TableRepairTest, IsNotUsableWhereItsStatementCouldDifferOrCannotWrite) {
    Make("CREATE TABLE T (k INTEGER, a INTEGER); INSERT INTO T VALUES (1, NULL); CREATE TABLE L (n);");
    {
        auto rs = db->OpenRecordset("T", dbOpenTable, dbReadOnly);
        EXPECT_FALSE(TableRepair(*rs, FillA()).Usable());
    }
    db.reset();
    testsupport::ExecSql(path, "CREATE TRIGGER G AFTER UPDATE ON T BEGIN INSERT INTO L VALUES (1); END;");
    Open();
    auto rs = db->OpenRecordset("T", dbOpenTable);
    TableRepair repair(*rs, FillA());
    EXPECT_FALSE(repair.Usable());
    EXPECT_EQ(ErrorOf([&] { repair.RepairNext(1000); }).Number(), dbErr::NotUpdatable);
}

// A repair's SQL functions hold pointers into it: when it ends, none of them is left registered on the
// connection, whatever the number of fields it judges (an amount test of several fields among them).
TEST_F(TableRepairTest, LeavesNoneOfItsFunctionsRegisteredWhenItEnds) {
    Make(
        "CREATE TABLE T (k INTEGER, a INTEGER, x CURRENCY, y CURRENCY); INSERT INTO T VALUES (1, NULL, "
        "1.005, 2);");
    const auto registered = [&] {
        dbsql::Statement st = dbsql::Prepare(
            db->Handle(), "SELECT count(*) FROM pragma_function_list WHERE name LIKE 'corvane_repair_%'");
        return st.OneInt64([] { return std::string("pragma_function_list"); }).value_or(-1);
    };
    ASSERT_EQ(registered(), 0);
    auto rs = db->OpenRecordset("T", dbOpenTable);
    {
        TableRepair::Description amounts;
        amounts.amounts = {"x", "y"};
        amounts.test = [](const Value& v) { return Value::YesNo(v.IsNull()); };
        amounts.fix = [](const Value& v) { return v; };
        TableRepair repair(*rs, std::vector<TableRepair::Description>{FillA(), amounts});
        ASSERT_TRUE(repair.Usable());
        EXPECT_GT(registered(), 0);
    }
    EXPECT_EQ(registered(), 0);
    rs->Close();
}

}  // namespace
