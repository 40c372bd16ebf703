// Tests of File > Special > Restore Primary Keys: the two questions and their answers, the indexes
// built, go-on mode for the transaction tables (a warning for every failed step), stop mode for the
// matters table (one warning, no "Done"), and a second run refused without a change.
#include <gtest/gtest.h>

#include "db/DbError.h"
#include "special/SpecialCommands.h"
#include "tests/special/SpecialFixture.h"

namespace specialtest {
namespace {

const std::string kPrompt1 =
    "question: You are about to change the database structure.  Do not proceed unless you have been "
    "asked to do so by Ostrel.\r\n\r\nDo you want to restore the primary keys for the transaction tables?";
const std::string kPrompt2 = "question: Do you want to restore the primary key for the matters table?";
const std::string kTimeHeading = "warning: Error adding a primary index to TimeTrx table:";
const std::string kPmtHeading = "warning: Error adding a primary index to PmtTrx table:";
const std::string kMattersHeading = "warning: Error adding a primary index to Matters table:";
const std::string kTimeIndex = "TimeTrx.TimeTrx_PrimaryKey(TrxNum) unique";
const std::string kPmtIndex = "PmtTrx.PmtTrx_PrimaryKey(TrxNum) unique";
const std::string kMattersIndex = "Matters.Matters_PrimaryKey(ClientID;CaseID) unique";

class RestoreKeysTest : public SpecialFixture {
  protected:
    // Keys that a unique index accepts, in every table.
    void SetUp() override {
        SpecialFixture::SetUp();
        Sql("INSERT INTO TimeTrx (TrxNum, ClientID) VALUES (1, 5), (2, 5), (3, 6);"
            "INSERT INTO PmtTrx (TrxNum, ClientID) VALUES (1, 5), (2, 6);"
            "INSERT INTO Matters (ClientID, CaseID, MatterName) VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, "
            "'c');");
    }

    // Every index of the database: "table.name(fields) unique|not unique", in name order.
    std::vector<std::string> Indexes() {
        std::vector<std::string> out;
        for (const auto& ix :
             Rows("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' ORDER BY name")) {
            const std::string fields =
                One("SELECT group_concat(name, ';') FROM (SELECT name FROM pragma_index_info('" + ix[1] +
                    "') ORDER BY seqno)");
            const std::string unique =
                One("SELECT \"unique\" FROM pragma_index_list('" + ix[0] + "') WHERE name = '" + ix[1] + "'");
            out.push_back(ix[0] + "." + ix[1] + "(" + fields + ")" +
                          (unique == "1" ? " unique" : " not unique"));
        }
        return out;
    }

    // The boxes with each warning cut to its heading; the descriptions go to descriptions.
    std::vector<std::string> Headings(const testsupport::ScriptedMessages& messages) {
        std::vector<std::string> out;
        descriptions.clear();
        for (std::string line : Boxes(messages)) {
            const auto breakAt = line.find("\r\n");
            if (line.rfind("warning: ", 0) == 0 && breakAt != std::string::npos) {
                descriptions.push_back(line.substr(breakAt + 2));
                line.erase(breakAt);
            }
            out.push_back(line);
        }
        return out;
    }

    // The description of a refused look-up, as the engine gives it.
    static std::string LookupError(const std::string& table) {
        try {
            gDb->TableDefs(table);
        } catch (const DbError& e) {
            return e.Description();
        }
        ADD_FAILURE() << table << " was found";
        return {};
    }

    std::vector<std::string> descriptions;
};

struct AnswerCase {
    const char* tag;
    bool first, second;
    std::vector<std::string> indexes;
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.tag; }
};

class RestoreKeysAnswers : public RestoreKeysTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RestoreKeysAnswers, BuildsTheConfirmedIndexesAndSaysDone) {
    const AnswerCase& c = GetParam();
    OpenDb();
    window.SetStatusText(QStringLiteral("3 matters read"));
    window.events.clear();
    std::vector<std::string> eventsAtFirstBox;
    ProbingMessages messages({c.first, c.second}, [&](const ShownBox&) {
        if (eventsAtFirstBox.empty())
            eventsAtFirstBox = window.events;
    });

    RestorePrimaryKeys(window);

    EXPECT_EQ(Boxes(messages), (std::vector<std::string>{kPrompt1, kPrompt2, "info: Done"}));
    EXPECT_EQ(eventsAtFirstBox, (std::vector<std::string>{"status:", "repaint"}));
    EXPECT_EQ(window.events, (std::vector<std::string>{"status:", "repaint"}));
    EXPECT_EQ(window.StatusText(), QString());
    gDb->Close();
    EXPECT_EQ(Indexes(), c.indexes);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RestoreKeysAnswers,
    ::testing::Values(AnswerCase{"NoNo", false, false, {}}, AnswerCase{"NoYes", false, true, {kMattersIndex}},
                      AnswerCase{"YesNo", true, false, {kPmtIndex, kTimeIndex}},
                      AnswerCase{"YesYes", true, true, {kMattersIndex, kPmtIndex, kTimeIndex}}),
    TagName());

// Repeated transaction numbers in PmtTrx: its append is refused with a warning; the TimeTrx index
// built before it stays, prompt 2 is asked and the Matters index is built.
TEST_F(RestoreKeysTest, RepeatedPmtTrxKeysWarnAndTheOtherIndexesStay) {
    Sql("INSERT INTO PmtTrx (TrxNum, ClientID) VALUES (2, 9);");
    OpenDb();
    testsupport::ScriptedMessages messages({true, true});

    RestorePrimaryKeys(window);

    EXPECT_EQ(Headings(messages), (std::vector<std::string>{kPrompt1, kPmtHeading, kPrompt2, "info: Done"}));
    ASSERT_EQ(descriptions.size(), 1u);
    EXPECT_NE(descriptions[0].find("PmtTrx"), std::string::npos) << descriptions[0];
    gDb->Close();
    EXPECT_EQ(Indexes(), (std::vector<std::string>{kMattersIndex, kTimeIndex}));
}

// TimeTrx is missing: its look-up fails and so does the append that has no table definition, two
// warnings; the PmtTrx steps run all the same.
TEST_F(RestoreKeysTest, MissingTimeTrxGivesTwoWarningsThenPmtTrxIsWorked) {
    Sql("DROP TABLE TimeTrx;");
    OpenDb();
    const std::string lookupError = LookupError("TimeTrx");
    testsupport::ScriptedMessages messages({true, false});

    RestorePrimaryKeys(window);

    EXPECT_EQ(Headings(messages),
              (std::vector<std::string>{kPrompt1, kTimeHeading, kTimeHeading, kPrompt2, "info: Done"}));
    EXPECT_EQ(descriptions,
              (std::vector<std::string>{lookupError, "There is no table definition to add the index to."}));
    gDb->Close();
    EXPECT_EQ(Indexes(), (std::vector<std::string>{kPmtIndex}));
}

struct MattersFailureCase {
    const char* tag;
    const char* setup;
    const char* reason;  // a word of the engine's description that names the cause
    friend void PrintTo(const MattersFailureCase& c, std::ostream* os) { *os << c.tag; }
};

class RestoreKeysMattersFailure : public RestoreKeysTest,
                                  public ::testing::WithParamInterface<MattersFailureCase> {};

// Stop mode: the first failed Matters step gives exactly one warning and the command ends without
// "Done"; the transaction indexes built before stay.
TEST_P(RestoreKeysMattersFailure, GivesExactlyOneWarningAndNoDone) {
    Sql(GetParam().setup);
    OpenDb();
    testsupport::ScriptedMessages messages({true, true});

    RestorePrimaryKeys(window);

    EXPECT_EQ(Headings(messages), (std::vector<std::string>{kPrompt1, kPrompt2, kMattersHeading}));
    ASSERT_EQ(descriptions.size(), 1u);
    EXPECT_NE(descriptions[0].find(GetParam().reason), std::string::npos) << descriptions[0];
    EXPECT_NE(descriptions[0].find("Matters"), std::string::npos) << descriptions[0];
    EXPECT_EQ(messages.unexpectedQuestions, 0);
    gDb->Close();
    EXPECT_EQ(Indexes(), (std::vector<std::string>{kPmtIndex, kTimeIndex}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RestoreKeysMattersFailure,
    ::testing::Values(
        MattersFailureCase{"RepeatedKey", "INSERT INTO Matters (ClientID, CaseID) VALUES (1, 2);", "repeat"},
        MattersFailureCase{"NullKey", "INSERT INTO Matters (ClientID, CaseID) VALUES (NULL, 7);", "Null"},
        // The look-up fails; in stop mode no append follows it, so no second warning.
        MattersFailureCase{"MissingTable", "DROP TABLE Matters;", "no table"}),
    TagName());

TEST_F(RestoreKeysTest, AllThreeRefusedGiveThreeWarningsAndNoDone) {
    Sql("INSERT INTO TimeTrx (TrxNum) VALUES (1); INSERT INTO PmtTrx (TrxNum) VALUES (1);"
        "INSERT INTO Matters (ClientID, CaseID) VALUES (2, 1);");
    const std::string before = Snapshot();
    OpenDb();
    testsupport::ScriptedMessages messages({true, true});

    RestorePrimaryKeys(window);

    EXPECT_EQ(Headings(messages),
              (std::vector<std::string>{kPrompt1, kTimeHeading, kPmtHeading, kPrompt2, kMattersHeading}));
    gDb->Close();
    EXPECT_EQ(Snapshot(), before);
}

// A second run finds every primary key in place: each append is refused, nothing changes.
TEST_F(RestoreKeysTest, SecondRunIsRefusedAndChangesNothing) {
    OpenDb();
    {
        testsupport::ScriptedMessages first({true, true});
        RestorePrimaryKeys(window);
        ASSERT_EQ(Boxes(first), (std::vector<std::string>{kPrompt1, kPrompt2, "info: Done"}));
    }
    const std::string afterFirst = Snapshot();
    testsupport::ScriptedMessages second({true, true});

    RestorePrimaryKeys(window);

    EXPECT_EQ(Headings(second),
              (std::vector<std::string>{kPrompt1, kTimeHeading, kPmtHeading, kPrompt2, kMattersHeading}));
    ASSERT_EQ(descriptions.size(), 3u);
    for (const std::string& d : descriptions)
        EXPECT_NE(QString::fromStdString(d).indexOf(QStringLiteral("primary key"), 0, Qt::CaseInsensitive),
                  -1)
            << d;
    gDb->Close();
    EXPECT_EQ(Snapshot(), afterFirst);
    EXPECT_EQ(Indexes(), (std::vector<std::string>{kMattersIndex, kPmtIndex, kTimeIndex}));
}

}  // namespace
}  // namespace specialtest
