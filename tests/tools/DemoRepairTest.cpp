// End to end on the demo databases: every command of the program, run in the order the README gives,
// finds work in what corvane-sample writes and leaves no fault behind: no Null in a tested field, every
// amount in whole cents, no row without a client number, no repeated payment number, and the three
// primary keys built, all without a warning. A second run of each Fix command then finds nothing.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/Database.h"
#include "db/Schema.h"
#include "repair/FixCommands.h"
#include "special/SpecialCommands.h"
#include "tests/support/TestSupport.h"

namespace {

using schema::FieldKind;
using testsupport::Query;
using testsupport::QueryOne;

struct DemoCase {
    const char* tag;
    QStringList options;  // after the path
};

class DemoRepair : public ::testing::TestWithParam<DemoCase> {
  protected:
    void SetUp() override {
        path_ = dir_.File("Corvane.mdb");
        QProcess process;
        process.start(QStringLiteral(CORVANE_SAMPLE_PATH),
                      QStringList{QString::fromStdString(path_)} + GetParam().options);
        ASSERT_TRUE(process.waitForFinished(300000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        gTitle = QStringLiteral("Fix Corvane Database");
        gBaseDate = Date{1990, 1, 1, 0, 0, 0};
        SetBeforeMessageHook([] {
            if (gDb)
                gDb->CommitPending();
        });
        gDb = DBEngine::OpenDatabase(path_);
    }
    void TearDown() override {
        SetBeforeMessageHook({});
        gDb.reset();
    }

    // Runs a command with the answers given; fails the test on any box but questions and information.
    void Run(const std::function<void(WindowServices&)>& command, std::deque<bool> answers = {}) {
        testsupport::ScriptedMessages messages(std::move(answers));
        command(window_);
        for (const ShownBox& box : messages.shown)
            EXPECT_TRUE(box.kind == BoxKind::Info || box.kind == BoxKind::Question) << box.text.toStdString();
        EXPECT_EQ(messages.unexpectedQuestions, 0);
        EXPECT_TRUE(messages.answers.empty()) << "a question was not asked";
    }

    // The bad count of a Fix command's status text ("20 matters read" CRLF "5 bad matters").
    int BadCount() const {
        const QString text = window_.StatusText();
        const qsizetype crlf = text.indexOf(QStringLiteral("\r\n"));
        EXPECT_GE(crlf, 0) << text.toStdString();
        return text.mid(crlf + 2).section(QLatin1Char(' '), 0, 0).toInt();
    }

    long long Count(const std::string& sql) const { return std::stoll(QueryOne(path_, sql)); }

    testsupport::TempDir dir_;
    std::string path_;
    testsupport::RecordingWindow window_;
};

TEST_P(DemoRepair, EveryCommandFindsWorkAndTogetherTheyLeaveNoFault) {
    const std::vector<std::function<void(WindowServices&)>> fixes = {FixMatters, FixPayments, FixFees,
                                                                     FixRetainers};
    for (const auto& fix : fixes) {
        Run(fix);
        EXPECT_GT(BadCount(), 0) << window_.StatusText().toStdString();
    }
    Run(DeleteNullClientNumbers, {true, true});
    Run(RemoveDuplicatePayments, {true});
    Run(RestorePrimaryKeys, {true, true});
    for (const auto& fix : fixes) {
        Run(fix);
        EXPECT_EQ(BadCount(), 0) << window_.StatusText().toStdString();
    }
    gDb->Close();
    gDb.reset();

    EXPECT_EQ(QueryOne(path_, "PRAGMA integrity_check"), "ok");
    for (const auto& t : schema::kTables) {
        for (const auto& f : t.fields) {
            const std::string where = std::string(" FROM \"") + t.name + "\" WHERE \"" + f.name + "\"";
            if (f.kind == FieldKind::Key && std::string(f.name) != schema::Clients::ClientID)
                continue;
            EXPECT_EQ(Count("SELECT count(*)" + where + " IS NULL"), 0) << t.name << "." << f.name;
            if (f.kind != FieldKind::Amount)
                continue;
            for (const auto& row :
                 Query(path_, "SELECT \"" + std::string(f.name) + "\" FROM \"" + t.name + "\""))
                EXPECT_EQ(std::llround(std::strtod(row[0].c_str(), nullptr) * 10000.0) % 100, 0)
                    << t.name << "." << f.name << " = " << row[0];
        }
    }
    EXPECT_EQ(Count("SELECT count(*) - count(DISTINCT TrxNum) FROM PmtTrx"), 0);
    EXPECT_EQ(Query(path_, "SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name"),
              (testsupport::Rows{{"Matters_PrimaryKey"}, {"PmtTrx_PrimaryKey"}, {"TimeTrx_PrimaryKey"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, DemoRepair, ::testing::Values(DemoCase{"Default", {}}, DemoCase{"Generated", {"--rows", "2000"}}),
    [](const ::testing::TestParamInfo<DemoCase>& row) { return std::string(row.param.tag); });

}  // namespace
