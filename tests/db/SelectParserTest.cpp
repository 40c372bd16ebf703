// The reader of single-table queries: which texts have the deletable shape, and the parts it takes
// from them.
#include <gtest/gtest.h>

#include <ostream>

#include "db/SelectParser.h"

namespace {

struct ParseCase {
    const char* tag;
    const char* sql;
    bool simple;
    const char* table;
    const char* columns;  // joined by "|"
    const char* where;
    const char* orderBy;
};

// Failure output names the case by its tag.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.tag;
}

const ParseCase kCases[] = {
    {"Plain", "SELECT TrxNum FROM PmtTrx ORDER BY TrxNum", true, "PmtTrx", "TrxNum", "", "TrxNum"},
    {"LowerCaseAndSemicolon", "select TrxNum from PmtTrx order by TrxNum;", true, "PmtTrx", "TrxNum", "",
     "TrxNum"},
    {"Star", "SELECT * FROM T", true, "T", "", "", ""},
    {"QuotedNames", "SELECT \"a\"\"b\", [c d], `e` FROM \"My Table\"", true, "My Table", "a\"b|c d|e", "",
     ""},
    {"WhereAndOrder", "SELECT a FROM T WHERE b = 'ORDER BY x' AND c > 1 ORDER BY a DESC, b", true, "T", "a",
     "b = 'ORDER BY x' AND c > 1 ", "a DESC, b"},
    {"SubqueryWithLimitInWhere", "SELECT a FROM T WHERE b IN (SELECT b FROM U LIMIT 3)", true, "T", "a",
     "b IN (SELECT b FROM U LIMIT 3)", ""},
    {"CommentInWhere", "SELECT a FROM T WHERE b = 1 -- ORDER BY\n", true, "T", "a", "b = 1", ""},
    {"Join", "SELECT a FROM T JOIN U ON T.x = U.x", false, "", "", "", ""},
    {"TwoTables", "SELECT a FROM T, U", false, "", "", "", ""},
    {"Alias", "SELECT a FROM T AS t", false, "", "", "", ""},
    {"QualifiedTable", "SELECT a FROM main.T", false, "", "", "", ""},
    {"QualifiedColumn", "SELECT T.a FROM T", false, "", "", "", ""},
    {"Expression", "SELECT a + 1 FROM T", false, "", "", "", ""},
    {"Function", "SELECT count(a) FROM T", false, "", "", "", ""},
    {"NumberInTheList", "SELECT a, 1 FROM T", false, "", "", "", ""},
    {"HexNumberFirst", "SELECT 0x1F, a FROM T", false, "", "", "", ""},
    {"NullInTheList", "SELECT a, null FROM T", false, "", "", "", ""},
    {"TrueInTheList", "SELECT TRUE FROM T", false, "", "", "", ""},
    {"CurrentTimestampInTheList", "SELECT a, Current_Timestamp FROM T", false, "", "", "", ""},
    {"QuotedNumberIsAName", "SELECT \"1\", [2] FROM T", true, "T", "1|2", "", ""},
    {"NumberInWhereOnly", "SELECT a FROM T WHERE b = 1 ORDER BY 1", true, "T", "a", "b = 1 ", "1"},
    {"Distinct", "SELECT DISTINCT a FROM T", false, "", "", "", ""},
    {"GroupBy", "SELECT a FROM T GROUP BY a", false, "", "", "", ""},
    {"Limit", "SELECT a FROM T ORDER BY a LIMIT 1", false, "", "", "", ""},
    {"Union", "SELECT a FROM T UNION SELECT a FROM U", false, "", "", "", ""},
    {"TwoStatements", "SELECT a FROM T; DELETE FROM T", false, "", "", "", ""},
    {"WithClause", "WITH x AS (SELECT 1) SELECT a FROM T", false, "", "", "", ""},
    {"EmptyWhere", "SELECT a FROM T WHERE ORDER BY a", false, "", "", "", ""},
    {"UnclosedQuote", "SELECT a FROM T WHERE b = 'x", false, "", "", "", ""},
    {"UnbalancedParenthesis", "SELECT a FROM T WHERE (b = 1", false, "", "", "", ""},
    {"Delete", "DELETE FROM T", false, "", "", "", ""},
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, FindsTheShapeAndItsParts) {
    const ParseCase& c = GetParam();
    const auto parsed = dbsql::ParseSimpleSelect(c.sql);
    ASSERT_EQ(parsed.has_value(), c.simple);
    if (!parsed)
        return;
    EXPECT_EQ(parsed->table, c.table);
    std::string columns;
    for (const std::string& name : parsed->columns)
        columns += (columns.empty() ? "" : "|") + name;
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(parsed->where, c.where);
    EXPECT_EQ(parsed->orderBy, c.orderBy);
}

INSTANTIATE_TEST_SUITE_P(Queries, Parse, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.tag); });

TEST(FirstKeyword, SkipsBlanksAndComments) {
    EXPECT_EQ(dbsql::FirstKeyword("  -- note\n /* x */ Begin TRANSACTION"), "begin");
    EXPECT_EQ(dbsql::FirstKeyword("DELETE FROM T"), "delete");
    EXPECT_EQ(dbsql::FirstKeyword("   "), "");
}

}  // namespace
