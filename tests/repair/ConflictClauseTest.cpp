// A table's own conflict clause (UNIQUE ... ON CONFLICT REPLACE, IGNORE, ROLLBACK, FAIL or ABORT, as a
// table constraint or on the column) meets a Fix command's write that the table refuses. Whatever the
// clause, on the path by record and on the batch path alike: no record is deleted or skipped, the
// records stored before the refused one stay stored, the refused record and those after it stay as
// they were, and the command ends in the default error report, which tells of no lost work.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "repair/FixCommands.h"
#include "tests/repair/CommandRun.h"

namespace {

using testsupport::Rows;

// A table, its rows and the state the command must leave, around one refused write.
struct ConflictFixture {
    const char* tag;
    void (*command)(WindowServices&);
    const char* table;
    const char* field;    // the UNIQUE field
    const char* columns;  // the columns compared, in the order of each row of rows and expected
    std::vector<std::string> inserts;
    Rows expected;        // every row, in rowid order
    const char* refusal;  // SQLite's message, which the report must carry
};

// Matters: the null pass gives the first matter the empty Notes; the second matter's empty Notes is
// refused by UNIQUE (Notes); the third (a Null MinRet) is never reached.
const char* const kMatterColumns = "Notes, MinFee, StdMin, MinRet";
std::string Matter(int id, const char* notes, const char* minRet) {
    return "INSERT INTO Matters (ClientID, CaseID, MatterName, MinRet, LastBillDate, IntType, IntPct, "
           "LastIntType, LastIntPct, NextInt, DiscPct, TaxCode, TaxDue, FullRet, MinFee, MinExp, MinTot, "
           "StdMin, Notes, FeeDue, ExpDue, IntDue, RetBal) VALUES (7, " +
           std::to_string(id) + ", 'm', " + minRet +
           ", '2020-05-01 00:00:00', 2, 5, 1, 3, '2020-06-01 00:00:00', 10, 'A', 12.5, 2, 3, 4, 7, 0, " +
           notes + ", 100.25, 7.5, 0, -3.1);";
}

// Trust: the amount pass brings 5.005 to 5.01, then 1.005 to 1.01, which the third retainer holds.
const char* const kTrustColumns = "RetBal, MinRet";

const ConflictFixture kFixtures[] = {
    {"MattersNotes",
     FixMatters,
     "Matters",
     "Notes",
     kMatterColumns,
     {Matter(1, "NULL", "1"), Matter(2, "NULL", "1"), Matter(3, "'third'", "NULL")},
     {{"", "0", "1", "1"}, {"NULL", "3", "0", "1"}, {"third", "3", "0", "NULL"}},
     "UNIQUE constraint failed: Matters.Notes"},
    {"TrustRetBal",
     FixRetainers,
     "Trust",
     "RetBal",
     kTrustColumns,
     {"INSERT INTO Trust (RetBal, MinRet, FullRet) VALUES (5.005, 1, 2), (1.005, 1, 2), (1.01, 1, 2), "
      "(7.005, 1, 2);"},
     {{"5.01", "1"}, {"1.005", "1"}, {"1.01", "1"}, {"7.005", "1"}},
     "UNIQUE constraint failed: Trust.RetBal"},
};

// The clause, and whether it stands on the column instead of in a table constraint.
struct Clause {
    const char* name;
    bool onColumn;
};
const Clause kClauses[] = {{"REPLACE", false}, {"IGNORE", false}, {"ROLLBACK", false}, {"FAIL", false},
                           {"ABORT", false},   {"REPLACE", true}, {"IGNORE", true},    {"ROLLBACK", true}};

void PrintTo(const ConflictFixture& f, std::ostream* os) {
    *os << f.tag;
}
void PrintTo(const Clause& c, std::ostream* os) {
    *os << c.name << (c.onColumn ? " on the column" : "");
}

using ConflictCase = std::tuple<ConflictFixture, Clause, bool>;  // ..., in batches

// Gives the table its UNIQUE clause: the table made again from its own definition, before any row.
void AddClause(const std::string& path, const ConflictFixture& f, const Clause& c) {
    std::string sql = testsupport::QueryOne(
        path, std::string("SELECT sql FROM sqlite_schema WHERE name = '") + f.table + "'");
    const std::string conflict = std::string(" ON CONFLICT ") + c.name;
    if (c.onColumn) {
        const std::string column = std::string("\"") + f.field + "\" ";
        const size_t at = sql.find(column);
        ASSERT_NE(at, std::string::npos) << sql;
        const size_t end = sql.find_first_of(",)", at);
        sql.insert(end, " UNIQUE" + conflict);
    } else {
        sql.insert(sql.rfind(')'), std::string(", UNIQUE (\"") + f.field + "\")" + conflict);
    }
    testsupport::ExecSql(path, std::string("DROP TABLE \"") + f.table + "\"; " + sql + ";");
}

class ConflictClause : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(ConflictClause, RefusesTheWriteAndKeepsWhatWasStoredBefore) {
    const auto& [f, clause, inBatches] = GetParam();
    testsupport::TempDir dir;
    const std::string path = testsupport::MakeBillingDb(dir.File("Corvane.mdb"));
    AddClause(path, f, clause);
    if (HasFatalFailure())
        return;
    for (const std::string& insert : f.inserts)
        testsupport::ExecSql(path, insert);

    const repairtest::CommandRun run = repairtest::RunFixCommand(f.command, path, inBatches);
    const std::vector<ShownBox>& boxes = run.boxes;
    const std::vector<int>& ended = run.ended;

    EXPECT_EQ(testsupport::Query(
                  path, std::string("SELECT ") + f.columns + " FROM \"" + f.table + "\" ORDER BY rowid"),
              f.expected);
    ASSERT_EQ(boxes.size(), 1u) << "one box, the default error report, and no \"Done\"";
    EXPECT_EQ(boxes[0].kind, BoxKind::DefaultError);
    const std::string text = boxes[0].text.toStdString();
    EXPECT_NE(text.find(f.refusal), std::string::npos) << text;
    EXPECT_NE(text.find("refused by the table"), std::string::npos) << text;
    EXPECT_EQ(text.find("not stored"), std::string::npos) << "nothing stored was lost: " << text;
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_NE(ended[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Clauses, ConflictClause,
                         ::testing::Combine(::testing::ValuesIn(kFixtures), ::testing::ValuesIn(kClauses),
                                            ::testing::Bool()),
                         [](const auto& p) {
                             const Clause& c = std::get<1>(p.param);
                             return std::string(std::get<0>(p.param).tag) + "_" + c.name +
                                    (c.onColumn ? "OnTheColumn" : "") +
                                    (std::get<2>(p.param) ? "_InBatches" : "_ByRecord");
                         });

}  // namespace
