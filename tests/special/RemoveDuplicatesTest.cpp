// Tests of File > Special > Remove Duplicate Payments and Adjustments: the question, the rows that
// stay of each group (the lowest rowid, other fields intact), the counts in the result box, the busy
// pointer, and the warning path with the deletions made before a failure kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "db/DbError.h"
#include "db/Value.h"
#include "special/SpecialCommands.h"
#include "tests/special/SpecialFixture.h"

namespace specialtest {
namespace {

const std::string kPrompt =
    "question: You are about to delete transactions from the database.  Do not proceed unless you have "
    "been asked to do so by Ostrel.\r\n\r\nDo you want to delete duplicate payment/adjustment transactions?";

// A payment row: its rowid and its TrxNum as an SQL literal ("7", "NULL", "5.5").
using PmtRow = std::pair<int, std::string>;

class RemoveDuplicatesTest : public SpecialFixture {
  protected:
    // Each row also carries a ClientID and a FeeAmt of its own, so a kept row can be told from the
    // rows of its group and checked whole.
    void Fill(const std::vector<PmtRow>& rows) {
        std::string sql = "BEGIN;";
        for (const auto& [rowid, trxNum] : rows) {
            const std::string id = std::to_string(rowid);
            sql += "INSERT INTO PmtTrx (rowid, TrxNum, ClientID, FeeAmt, InUse) VALUES (" + id + ", " +
                   trxNum + ", " + id + "0, " + id + ".25, " + id + ");";
        }
        Sql(sql + "COMMIT;");
    }
    // "rowid:TrxNum:ClientID:FeeAmt:InUse" of every row left, in rowid order.
    std::vector<std::string> Left() {
        std::vector<std::string> out;
        for (const auto& r : Rows("SELECT rowid, TrxNum, ClientID, FeeAmt, InUse FROM PmtTrx ORDER BY rowid"))
            out.push_back(r[0] + ":" + r[1] + ":" + r[2] + ":" + r[3] + ":" + r[4]);
        return out;
    }
    // The same text for rows as Fill stores them.
    static std::vector<std::string> Expected(const std::vector<PmtRow>& rows) {
        std::vector<std::string> out;
        for (const auto& [rowid, trxNum] : rows) {
            const std::string id = std::to_string(rowid);
            out.push_back(id + ":" + trxNum + ":" + id + "0:" + id + ".25:" + id);
        }
        return out;
    }
};

struct SequenceCase {
    const char* tag;
    std::vector<PmtRow> rows;  // inserted in this order
    std::vector<PmtRow> kept;  // in rowid order
    const char* result;
    friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.tag; }
};

class RemoveDuplicatesSequences : public RemoveDuplicatesTest,
                                  public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(RemoveDuplicatesSequences, KeepsTheLowestRowidOfEachGroupAndCountsEveryRecord) {
    const SequenceCase& c = GetParam();
    Fill(c.rows);
    OpenDb();
    window.SetStatusText(QStringLiteral("8 payments read"));
    window.events.clear();
    std::vector<std::string> eventsAtResult;
    ProbingMessages messages({true}, [&](const ShownBox& box) {
        if (box.kind == BoxKind::Info)
            eventsAtResult = window.events;
    });

    RemoveDuplicatePayments(window);

    EXPECT_EQ(Boxes(messages), (std::vector<std::string>{kPrompt, std::string("info: ") + c.result}));
    // The pointer is back to the default before the result box opens; the label is not touched.
    EXPECT_EQ(eventsAtResult, (std::vector<std::string>{"screenBusy:1", "screenBusy:0"}));
    EXPECT_EQ(window.events, (std::vector<std::string>{"screenBusy:1", "screenBusy:0"}));
    EXPECT_EQ(window.StatusText(), QStringLiteral("8 payments read"));
    gDb->Close();
    EXPECT_EQ(Left(), Expected(c.kept));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RemoveDuplicatesSequences,
    ::testing::Values(SequenceCase{"Empty", {}, {}, "Done\r\n0 records\r\n0 duplicates"},
                      SequenceCase{"OneRow", {{4, "12"}}, {{4, "12"}}, "Done\r\n1 record\r\n0 duplicates"},
                      // The lowest rowid stays, not the row inserted first.
                      SequenceCase{"SevenSevenSeven",
                                   {{30, "7"}, {10, "7"}, {20, "7"}},
                                   {{10, "7"}},
                                   "Done\r\n3 records\r\n2 duplicates"},
                      SequenceCase{"FiveFiveSixSixSixNine",
                                   {{1, "6"}, {2, "5"}, {3, "9"}, {4, "6"}, {5, "5"}, {6, "6"}},
                                   {{1, "6"}, {2, "5"}, {3, "9"}},
                                   "Done\r\n6 records\r\n3 duplicates"},
                      SequenceCase{"NoRepeats",
                                   {{1, "3"}, {2, "1"}, {3, "2"}},
                                   {{1, "3"}, {2, "1"}, {3, "2"}},
                                   "Done\r\n3 records\r\n0 duplicates"},
                      SequenceCase{"NegativeZeroAndTheEndsOfTheRange",
                                   {{1, "0"},
                                    {2, "-3"},
                                    {3, "2147483647"},
                                    {4, "-2147483648"},
                                    {5, "-3"},
                                    {6, "0"},
                                    {7, "2147483647"}},
                                   {{1, "0"}, {2, "-3"}, {3, "2147483647"}, {4, "-2147483648"}},
                                   "Done\r\n7 records\r\n3 duplicates"}),
    TagName());

TEST_F(RemoveDuplicatesTest, NoChangesNothingAndShowsNothingMore) {
    Fill({{1, "7"}, {2, "7"}});
    const std::string before = Snapshot();
    OpenDb();
    window.SetStatusText(QStringLiteral("1 bad payment"));
    window.events.clear();
    testsupport::ScriptedMessages messages({false});

    RemoveDuplicatePayments(window);

    EXPECT_EQ(Boxes(messages), (std::vector<std::string>{kPrompt}));
    EXPECT_TRUE(window.events.empty());
    EXPECT_EQ(window.StatusText(), QStringLiteral("1 bad payment"));
    gDb->Close();
    EXPECT_EQ(Snapshot(), before);
}

// The description the engine gives for a conversion, as the warning must show it.
std::string DescriptionOf(const std::function<void()>& conversion) {
    try {
        conversion();
    } catch (const DbError& e) {
        return e.Description();
    }
    ADD_FAILURE() << "the conversion did not fail";
    return {};
}

struct FailureCase {
    const char* tag;
    std::vector<PmtRow> rows;
    std::vector<PmtRow> kept;  // as stored when the warning opens, and afterwards
    std::function<std::string()> description;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.tag; }
};

class RemoveDuplicatesFailures : public RemoveDuplicatesTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

// A number that cannot be compared ends the command with the warning; the repeats deleted before it
// are stored by the time the warning opens and stay deleted; no result box follows.
TEST_P(RemoveDuplicatesFailures, WarnsEndsAndKeepsEarlierDeletions) {
    const FailureCase& c = GetParam();
    Fill(c.rows);
    OpenDb();
    std::vector<std::string> eventsAtWarning, storedAtWarning;
    ProbingMessages messages({true}, [&](const ShownBox& box) {
        if (box.kind != BoxKind::Warning)
            return;
        eventsAtWarning = window.events;
        storedAtWarning = Left();
    });

    RemoveDuplicatePayments(window);

    EXPECT_EQ(Boxes(messages), (std::vector<std::string>{
                                   kPrompt, "warning: Error deleting duplicates:\r\n" + c.description()}));
    EXPECT_EQ(eventsAtWarning, (std::vector<std::string>{"screenBusy:1", "screenBusy:0"}));
    EXPECT_EQ(window.events, (std::vector<std::string>{"screenBusy:1", "screenBusy:0"}));
    EXPECT_EQ(storedAtWarning, Expected(c.kept));
    gDb->Close();
    EXPECT_EQ(Left(), Expected(c.kept));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RemoveDuplicatesFailures,
    ::testing::Values(
        // Null sorts first: the very first record fails and nothing is deleted.
        FailureCase{"NullTrxNum",
                    {{1, "7"}, {2, "7"}, {3, "NULL"}},
                    {{1, "7"}, {2, "7"}, {3, "NULL"}},
                    [] { return DescriptionOf([] { (void)Value::Null().AsInt32(); }); }},
        FailureCase{"AboveTheIntegerRange",
                    {{1, "5"}, {2, "5"}, {3, "2147483648"}, {4, "2147483648"}},
                    {{1, "5"}, {3, "2147483648"}, {4, "2147483648"}},
                    [] { return DescriptionOf([] { (void)Value::Integer(2147483648LL).AsInt32(); }); }},
        FailureCase{"BelowTheIntegerRange",
                    {{1, "-2147483649"}, {2, "1"}, {3, "1"}},
                    {{1, "-2147483649"}, {2, "1"}, {3, "1"}},
                    [] { return DescriptionOf([] { (void)Value::Integer(-2147483649LL).AsInt32(); }); }},
        // Rounded, 5.5 would be 6 and the distinct transaction 6 would be deleted as its repeat.
        FailureCase{
            "FractionalTrxNum",
            {{1, "5"}, {2, "5"}, {3, "5.5"}, {4, "6"}},
            {{1, "5"}, {3, "5.5"}, {4, "6"}},
            [] { return std::string("The transaction number 5.5 in PmtTrx is not a whole number."); }},
        FailureCase{"TextTrxNum",
                    {{1, "4"}, {2, "4"}, {3, "'x'"}},
                    {{1, "4"}, {3, "x"}},
                    [] { return DescriptionOf([] { (void)Value::Text("x").AsInt32(); }); }}),
    TagName());

// The walk of the repeats alone against the walk of every record, on tables of random numbers with
// long runs and short, and now and then a value that is not a whole 32-bit number (Null, a fraction,
// a whole number stored as a fraction, text, numbers just outside the range, the ends of the range):
// the same rows stay and the same boxes show, whatever the first odd value is and wherever it lies.
TEST_F(RemoveDuplicatesTest, TheWalkOfRepeatsAloneLeavesWhatTheWholeWalkLeaves) {
    const char* odd[] = {"NULL",       "5.5",         "7.0",        "'x'",         "'12'",
                         "2147483648", "-2147483649", "2147483647", "-2147483648", "X'00'"};
    std::mt19937 random(20261218);
    for (int table = 0; table < 60; ++table) {
        SCOPED_TRACE("table " + std::to_string(table));
        const int rows = 1 + static_cast<int>(random() % 400);
        const int spread = 1 + static_cast<int>(random() % 60);  // few numbers: long runs of repeats
        const unsigned oddEvery = table % 3 == 0 ? 0 : 20 + random() % 200;
        std::vector<PmtRow> fill;
        for (int i = 0; i < rows; ++i) {
            const bool isOdd = oddEvery && random() % oddEvery == 0;
            fill.emplace_back(i + 1, isOdd
                                         ? odd[random() % std::size(odd)]
                                         : std::to_string(static_cast<int>(random() % spread) - spread / 3));
        }
        std::shuffle(fill.begin(), fill.end(), random);
        std::vector<std::string> boxes[2], left[2];
        for (const bool repeatsOnly : {false, true}) {
            gDb.reset();
            Sql("DELETE FROM PmtTrx;");
            Fill(fill);
            OpenDb();
            SetRepeatsOnlyWalk(repeatsOnly);
            testsupport::ScriptedMessages messages({true});
            RemoveDuplicatePayments(window);
            SetRepeatsOnlyWalk(true);
            boxes[repeatsOnly] = Boxes(messages);
            gDb->Close();
            left[repeatsOnly] = Left();
        }
        EXPECT_EQ(boxes[1], boxes[0]);
        EXPECT_EQ(left[1], left[0]);
    }
}

TEST_F(RemoveDuplicatesTest, MissingTableGivesTheWarningWithTheEnginesDescription) {
    Sql("DROP TABLE PmtTrx;");
    OpenDb();
    std::string openError;
    try {
        gDb->OpenRecordset("SELECT TrxNum FROM PmtTrx ORDER BY TrxNum", dbOpenDynaset);
    } catch (const DbError& e) {
        openError = e.Description();
    }
    ASSERT_FALSE(openError.empty());
    testsupport::ScriptedMessages messages({true});

    RemoveDuplicatePayments(window);

    EXPECT_EQ(Boxes(messages),
              (std::vector<std::string>{kPrompt, "warning: Error deleting duplicates:\r\n" + openError}));
    EXPECT_EQ(window.events, (std::vector<std::string>{"screenBusy:1", "screenBusy:0"}));
}

}  // namespace
}  // namespace specialtest
