// Tests of program end and of the default error report: the status, the one DefaultError box with the
// error's number and description, the commit hook that runs first, and RunGuarded as the edge that
// lets nothing through.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/ErrorReport.h"
#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "common/ProgramEnd.h"
#include "tests/support/TestSupport.h"

using testsupport::ProgramEndRecorder;
using testsupport::ScriptedMessages;

namespace {

TEST(ProgramEndTest, TheHandlerSeesTheStatusThenTheProgramExitsWithIt) {
    EXPECT_EXIT(
        {
            SetProgramEndHandler([](int status) { std::fprintf(stderr, "handler %d\n", status); });
            EndProgram(3);
        },
        ::testing::ExitedWithCode(3), "handler 3");
}

TEST(ProgramEndTest, WithoutAHandlerTheProgramExits) {
    EXPECT_EXIT(EndProgram(0), ::testing::ExitedWithCode(0), "");
}

class ErrorReportTest : public ::testing::Test {
  protected:
    void SetUp() override { gTitle = QStringLiteral("Fix Corvane Database"); }
    void TearDown() override {
        SetBeforeMessageHook({});
        gTitle.clear();
    }

    // The one box shown, which must be the default error report's.
    const ShownBox& OnlyReport() {
        EXPECT_EQ(boxes.shown.size(), 1u);
        if (boxes.shown.empty()) {
            static const ShownBox none{BoxKind::Info, {}, {}};
            return none;
        }
        EXPECT_EQ(boxes.shown[0].kind, BoxKind::DefaultError);
        EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("Fix Corvane Database"));
        return boxes.shown[0];
    }

    ScriptedMessages boxes;
    ProgramEndRecorder ending;
};

TEST_F(ErrorReportTest, GivesNumberAndDescriptionThenEndsWithAnErrorStatus) {
    try {
        DefaultErrorReport(30002, QStringLiteral("A field that holds no value (Null) was used as a number."));
        ADD_FAILURE() << "the report returned";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.status, programStatus::ErrorReported);
    }
    EXPECT_EQ(ending.statuses, std::vector<int>{programStatus::ErrorReported});
    EXPECT_NE(programStatus::ErrorReported, 0);
    EXPECT_EQ(OnlyReport().text,
              QStringLiteral("The program met an error it cannot recover from and will close now.\r\n\r\n"
                             "Error number: 30002\r\n"
                             "Description: A field that holds no value (Null) was used as a number."));
}

TEST_F(ErrorReportTest, CommitsBeforeTheBoxOpens) {
    std::vector<size_t> shownWhenHookRan;
    SetBeforeMessageHook([&] { shownWhenHookRan.push_back(boxes.shown.size()); });
    EXPECT_THROW(DefaultErrorReport(1, QStringLiteral("x")), ProgramEnded);
    EXPECT_EQ(shownWhenHookRan, std::vector<size_t>{0});
    OnlyReport();
}

TEST_F(ErrorReportTest, AFailedCommitIsAddedToTheReport) {
    SetBeforeMessageHook([] { throw DbError(1544, "The database file cannot be written."); });
    EXPECT_THROW(DefaultErrorReport(30003, QStringLiteral("A value is too large for its field.")),
                 ProgramEnded);
    EXPECT_EQ(ending.statuses, std::vector<int>{programStatus::ErrorReported});
    EXPECT_EQ(OnlyReport().text,
              QStringLiteral("The program met an error it cannot recover from and will close now.\r\n\r\n"
                             "Error number: 30003\r\n"
                             "Description: A value is too large for its field.\r\n\r\n"
                             "Writing the pending changes to the database failed as well:\r\n"
                             "Error number: 1544\r\n"
                             "Description: The database file cannot be written."));
}

TEST_F(ErrorReportTest, RunGuardedRunsWorkToItsEnd) {
    bool ran = false;
    EXPECT_TRUE(RunGuarded([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(ending.statuses.empty());
}

// Whatever the work throws becomes one report with its number and description.
TEST_F(ErrorReportTest, RunGuardedReportsEveryKindOfError) {
    struct Case {
        const char* tag;
        void (*work)();
        int number;
        const char* description;
    };
    const Case cases[] = {
        {"engine", [] { throw DbError(dbErr::ItemNotFound, "The table Settings is not in the database."); },
         dbErr::ItemNotFound, "The table Settings is not in the database."},
        {"standard", [] { throw std::logic_error("bad state"); }, errNumber::Internal,
         "Internal error: bad state"},
        {"memory", [] { throw std::bad_alloc(); }, errNumber::OutOfMemory,
         "There is not enough memory to go on."},
        {"unknown", [] { throw 42; }, errNumber::Internal, "Internal error of an unknown kind."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        boxes.shown.clear();
        ending.statuses.clear();
        EXPECT_FALSE(RunGuarded(c.work));
        EXPECT_EQ(ending.statuses, std::vector<int>{programStatus::ErrorReported});
        const QString text = OnlyReport().text;
        EXPECT_TRUE(text.endsWith(QStringLiteral("Error number: ") + QString::number(c.number) +
                                  QStringLiteral("\r\nDescription: ") + QString::fromUtf8(c.description)))
            << text.toStdString();
    }
}

TEST_F(ErrorReportTest, AnEndingInsideTheWorkStopsAtTheEdgeWithoutAReport) {
    bool after = false;
    EXPECT_FALSE(RunGuarded([&] {
        EndProgram(programStatus::Refused);
        after = true;
    }));
    EXPECT_FALSE(after);
    EXPECT_EQ(ending.statuses, std::vector<int>{programStatus::Refused});
    EXPECT_TRUE(boxes.shown.empty());
}

// The ending unwinds through the inner edge too: nothing after the failing step runs.
TEST_F(ErrorReportTest, NestedEdgesReportOnceAndStopAtTheOutermost) {
    bool afterInner = false;
    EXPECT_FALSE(RunGuarded([&] {
        RunGuarded([] { throw DbError(7, "x"); });
        afterInner = true;
    }));
    EXPECT_FALSE(afterInner);
    EXPECT_EQ(ending.statuses, std::vector<int>{programStatus::ErrorReported});
    OnlyReport();
}

}  // namespace
