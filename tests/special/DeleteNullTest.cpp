// Tests of File > Special > Delete Null Client Numbers: the two questions and their answers, the rows
// deleted from each table, and an error that reaches the default error report with the statements
// run before it keeping their effect.
#include <gtest/gtest.h>

#include "common/ErrorReport.h"
#include "db/DbError.h"
#include "special/SpecialCommands.h"
#include "tests/special/SpecialFixture.h"

namespace specialtest {
namespace {

const std::string kPrompt1 =
    "question: You are about to delete transactions from the database.  Do not proceed unless you have "
    "been asked to do so by Ostrel.\r\n\r\nDo you want to delete transactions with null client numbers?";
const std::string kPrompt2 = "question: Do you want to delete clients and matters with null client numbers?";

class DeleteNullTest : public SpecialFixture {
  protected:
    // A Null ClientID in each table, next to rows whose ClientID is 0, the empty text or a number:
    // only the Null rows may go.
    void SetUp() override {
        SpecialFixture::SetUp();
        Sql("INSERT INTO TimeTrx (rowid, TrxNum, ClientID, TaskCode) VALUES "
            "(1, 11, NULL, 'a'), (2, 12, 5, 'b'), (3, 13, 0, 'c');"
            "INSERT INTO PmtTrx (rowid, TrxNum, ClientID, FeeAmt) VALUES "
            "(1, 21, 7, 1.5), (2, 22, NULL, 2.5), (3, 23, NULL, 3.5);"
            "INSERT INTO Clients (rowid, ClientID) VALUES (1, 5), (2, NULL), (3, '');"
            "INSERT INTO Matters (rowid, ClientID, CaseID, MatterName) VALUES "
            "(1, NULL, 1, 'orphan'), (2, 5, 1, 'kept'), (3, 5, 2, 'kept too');");
        OpenDb();
    }
    std::string RowIds(const std::string& table) {
        return One("SELECT coalesce(group_concat(rowid), '') FROM (SELECT rowid FROM " + table +
                   " ORDER BY rowid)");
    }
};

struct AnswerCase {
    const char* tag;
    bool first, second;
    const char *timeRows, *pmtRows, *clientRows, *matterRows;
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.tag; }
};

class DeleteNullAnswers : public DeleteNullTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DeleteNullAnswers, DeletesOnlyTheConfirmedNullRowsAndSaysDone) {
    const AnswerCase& c = GetParam();
    window.SetStatusText(QStringLiteral("8 payments read"));
    window.events.clear();
    std::vector<std::string> eventsAtFirstBox;
    std::string transactionsAtPrompt2;
    ProbingMessages messages({c.first, c.second}, [&](const ShownBox& box) {
        if (eventsAtFirstBox.empty())
            eventsAtFirstBox = window.events;
        if (BoxLine(box) == kPrompt2)
            transactionsAtPrompt2 = RowIds("TimeTrx") + "/" + RowIds("PmtTrx");
    });

    DeleteNullClientNumbers(window);

    EXPECT_EQ(Boxes(messages), (std::vector<std::string>{kPrompt1, kPrompt2, "info: Done"}));
    EXPECT_EQ(eventsAtFirstBox, (std::vector<std::string>{"status:", "repaint"}));
    EXPECT_EQ(window.events, (std::vector<std::string>{"status:", "repaint"}));
    EXPECT_EQ(window.StatusText(), QString());
    // The transactions are gone (and stored) before the second question is asked.
    EXPECT_EQ(transactionsAtPrompt2, std::string(c.timeRows) + "/" + c.pmtRows);
    gDb->Close();
    EXPECT_EQ(RowIds("TimeTrx"), c.timeRows);
    EXPECT_EQ(RowIds("PmtTrx"), c.pmtRows);
    EXPECT_EQ(RowIds("Clients"), c.clientRows);
    EXPECT_EQ(RowIds("Matters"), c.matterRows);
    // The rows that stay are untouched.
    EXPECT_EQ(One("SELECT group_concat(TaskCode) FROM TimeTrx WHERE ClientID IS NOT NULL"), "b,c");
    EXPECT_EQ(One("SELECT group_concat(MatterName, ';') FROM Matters WHERE ClientID IS NOT NULL"),
              "kept;kept too");
}

INSTANTIATE_TEST_SUITE_P(Answers, DeleteNullAnswers,
                         ::testing::Values(AnswerCase{"NoNo", false, false, "1,2,3", "1,2,3", "1,2,3",
                                                      "1,2,3"},
                                           AnswerCase{"NoYes", false, true, "1,2,3", "1,2,3", "1,3", "2,3"},
                                           AnswerCase{"YesNo", true, false, "2,3", "1", "1,2,3", "1,2,3"},
                                           AnswerCase{"YesYes", true, true, "2,3", "1", "1,3", "2,3"}),
                         TagName());

TEST_F(DeleteNullTest, TablesWithoutNullClientsLoseNothing) {
    gDb->Close();
    Sql("DELETE FROM TimeTrx WHERE ClientID IS NULL; DELETE FROM PmtTrx WHERE ClientID IS NULL;"
        "DELETE FROM Clients WHERE ClientID IS NULL; DELETE FROM Matters WHERE ClientID IS NULL;");
    const std::string before = Snapshot();
    OpenDb();
    testsupport::ScriptedMessages messages({true, true});

    DeleteNullClientNumbers(window);

    EXPECT_EQ(Boxes(messages), (std::vector<std::string>{kPrompt1, kPrompt2, "info: Done"}));
    gDb->Close();
    EXPECT_EQ(Snapshot(), before);
}

// Clients is missing: the third statement fails. The error reaches the default error report, which
// ends the program; the two transaction statements have run, the Matters statement never runs and no
// "Done" follows.
TEST_F(DeleteNullTest, MissingTableReachesTheDefaultReportAndEarlierDeletionsStay) {
    gDb->Close();
    Sql("DROP TABLE Clients;");
    OpenDb();
    QString reported;  // the error the statement gives, as the default error report shows it
    try {
        gDb->Execute("DELETE FROM Clients WHERE ClientID Is Null");
    } catch (const DbError& e) {
        reported = QStringLiteral("Error number: %1\r\nDescription: %2")
                       .arg(e.Number())
                       .arg(QString::fromStdString(e.Description()));
    }
    ASSERT_FALSE(reported.isEmpty());
    testsupport::ScriptedMessages messages({true, true});
    testsupport::ProgramEndRecorder ending;

    EXPECT_FALSE(RunGuarded([&] { DeleteNullClientNumbers(window); }));

    ASSERT_EQ(ending.statuses.size(), 1u);
    EXPECT_NE(ending.statuses[0], 0);
    const std::vector<std::string> boxes = Boxes(messages);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], kPrompt1);
    EXPECT_EQ(boxes[1], kPrompt2);
    EXPECT_EQ(messages.shown[2].kind, BoxKind::DefaultError);
    EXPECT_TRUE(messages.shown[2].text.endsWith(reported)) << boxes[2];
    gDb.reset();
    EXPECT_EQ(RowIds("TimeTrx"), "2,3");
    EXPECT_EQ(RowIds("PmtTrx"), "1");
    EXPECT_EQ(RowIds("Matters"), "1,2,3");
}

}  // namespace
}  // namespace specialtest
