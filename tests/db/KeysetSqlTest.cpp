// The SQL text of the keyset walk, where it can go wrong: a WHERE or an ORDER BY ending in a comment,
// an ORDER BY by position (which the keyset's select list of the rowid alone must spell by name), and a
// table whose columns take the name rowid. Each case also runs the statements on a small table in
// memory: the rows walked through the keyset, two at a time, must be the caller's query's rows in its
// order.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/KeysetSql.h"
#include "db/Sqlite.h"

namespace {

struct KeysetCase {
    const char* tag;
    const char* table;                 // the definition of T and its rows (no two tie in the orders below)
    std::vector<std::string> columns;  // T's columns
    dbsql::SimpleSelect select;        // the parts of sql (the WHERE and ORDER BY with their comments)
    const char* sql;
    const char* rowid;
    const char* query;  // KeysetQuery::query
    const char* rows;   // KeysetQuery::rows
};

void PrintTo(const KeysetCase& c, std::ostream* os) {
    *os << c.tag;
}

constexpr const char* kTable =
    "CREATE TABLE T (a, b); INSERT INTO T VALUES (3, 'x'), (1, 'z'), (2, 'y'), (4, NULL)";

const KeysetCase kCases[] = {
    {"WhereEndingInAComment",
     kTable,
     {"a", "b"},
     {"T", {"a"}, "a > 1 -- the big ones", ""},
     "SELECT a FROM T WHERE a > 1 -- the big ones",
     "rowid",
     "SELECT \"a\", rowid FROM main.\"T\" WHERE a > 1 -- the big ones\n ORDER BY rowid",
     "SELECT rowid FROM main.\"T\" WHERE a > 1 -- the big ones\n ORDER BY rowid"},
    {"OrderByPosition",
     kTable,
     {"a", "b"},
     {"T", {"a", "b"}, "", "2 DESC -- last"},
     "SELECT a, b FROM T ORDER BY 2 DESC -- last",
     "rowid",
     "SELECT \"a\", \"b\", rowid FROM main.\"T\" ORDER BY 2 DESC -- last\n, rowid",
     "SELECT rowid FROM main.\"T\" ORDER BY \"b\" DESC -- last\n, rowid"},
    {"ColumnNamedRowid",
     "CREATE TABLE T (rowid, a); INSERT INTO T VALUES (10, 'b'), (30, 'a'), (20, 'c')",
     {"rowid", "a"},
     {"T", {}, "rowid > 0", "1"},
     "SELECT * FROM T WHERE rowid > 0 ORDER BY 1",
     "_rowid_",
     "SELECT \"rowid\", \"a\", _rowid_ FROM main.\"T\" WHERE rowid > 0\n ORDER BY 1\n, _rowid_",
     "SELECT _rowid_ FROM main.\"T\" WHERE rowid > 0\n ORDER BY \"rowid\"\n, _rowid_"},
};

// Every row of st, its fields as text joined by "|", rows by ";" (the fields from first, count of them).
std::string RowsOf(sqlite3_stmt* st, int first, int count) {
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = first; i < first + count; ++i)
            out += dbsql::ColumnText(st, i) + (i + 1 < first + count ? "|" : ";");
    }
    return out;
}

class Keyset : public ::testing::TestWithParam<KeysetCase> {};

TEST_P(Keyset, WalksTheQuerysRowsInItsOrder) {
    const KeysetCase& c = GetParam();
    ASSERT_EQ(dbsql::RowidName(c.columns), c.rowid);
    const auto keyset = dbsql::KeysetQueryOf(c.select, "T", c.columns, c.rowid);
    ASSERT_TRUE(keyset);
    EXPECT_EQ(keyset->query, c.query);
    EXPECT_EQ(keyset->rows, c.rows);

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    dbsql::Connection db(raw);
    sqlite3_exec(raw, c.table, nullptr, nullptr, nullptr);
    dbsql::Statement query = dbsql::Prepare(raw, keyset->query);
    const int fields = sqlite3_column_count(query.get()) - 1;
    std::vector<std::string> names;
    for (int i = 0; i < fields; ++i)
        names.push_back(sqlite3_column_name(query.get(), i));
    dbsql::Run(raw, dbsql::KeysetCreateSql("keyset_1"));
    dbsql::Run(raw, dbsql::KeysetFillSql("keyset_1", keyset->rows));
    dbsql::Statement batch = dbsql::Prepare(raw, dbsql::KeysetBatchSql("keyset_1", "T", names, c.rowid, 2));
    std::string walked;
    for (int from = 1, before = -1; static_cast<int>(walked.size()) != before; from += 2) {
        before = static_cast<int>(walked.size());
        sqlite3_bind_int(batch.get(), 1, from);
        walked += RowsOf(batch.get(), 1, fields);
        sqlite3_reset(batch.get());
    }
    dbsql::Statement own = dbsql::Prepare(raw, c.sql);
    const std::string expected = RowsOf(own.get(), 0, fields);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(RowsOf(query.get(), 0, fields), expected);
    dbsql::Run(raw, dbsql::KeysetDropSql("keyset_1"));
}

INSTANTIATE_TEST_SUITE_P(Queries, Keyset, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.tag); });

TEST(KeysetSql, RefusesAnOrderByPositionItCannotName) {
    const auto select = dbsql::ParseSimpleSelect("SELECT a FROM T ORDER BY 2");
    ASSERT_TRUE(select);
    EXPECT_FALSE(dbsql::KeysetQueryOf(*select, "T", {"a", "b"}, "rowid"));
}

TEST(KeysetSql, HasNoRowidNameWhenTheColumnsTakeAllThree) {
    EXPECT_EQ(dbsql::RowidName({"ROWID", "_rowid_", "Oid"}), "");
    EXPECT_EQ(dbsql::RowidName({"Rowid", "oid"}), "_rowid_");
}

}  // namespace
