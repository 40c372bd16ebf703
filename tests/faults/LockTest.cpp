// Another program holds the lock: a second process (faults-runner --hold-lock) holds a write
// transaction on the file while a command runs in the runner. Held longer than the engine's busy wait,
// the command must end on its error path with the in-use message and change nothing; released within
// the wait, the command must complete as if nothing had happened.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "common/ProgramEnd.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/TestSupport.h"

using namespace faults;

namespace {

struct LockCase {
    const char* name;
    const char* command;
    const char* mode;  // "exclusive": readers wait too; "immediate": a pending write, readers go on
    int holdSeconds;   // 0: until the command has ended
};
void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.name;
}

class LockHeld : public testing::TestWithParam<LockCase> {};

TEST_P(LockHeld, GivesTheInUseMessageOrCompletesOnceReleased) {
    const LockCase& c = GetParam();
    const Command& command = FindCommand(c.command);
    testsupport::TempDir dir;
    std::string work = dir.File("Corvane.mdb");
    MakeSample(work);
    DbSnapshot before = ReadDb(work);
    const QString runner = QString::fromStdString(RunnerPath());
    std::string go = dir.File("go");

    QProcess child;
    child.setProcessEnvironment(ChildEnvironment());
    child.start(runner,
                {command.name, QString::fromStdString(work), "--wait-for", QString::fromStdString(go)});
    std::string out;
    ASSERT_TRUE(WaitForLine(child, "opened", out, 30000)) << out;

    QProcess holder;
    holder.setProcessEnvironment(ChildEnvironment());
    holder.start(runner, {"--hold-lock", c.mode, QString::number(c.holdSeconds ? c.holdSeconds : 120),
                          QString::fromStdString(work)});
    std::string held;
    ASSERT_TRUE(WaitForLine(holder, "locked", held, 30000)) << held;

    Touch(go);
    ASSERT_TRUE(child.waitForFinished(120000)) << "the command did not end";
    out += child.readAllStandardOutput().toStdString();
    Touch(work + ".release");
    ASSERT_TRUE(holder.waitForFinished(120000));
    std::vector<ShownBox> boxes = ParseBoxes(out);

    EXPECT_EQ(IntegrityCheck(work), std::vector<std::string>{"ok"});
    DbSnapshot after = ReadDb(work);
    if (c.holdSeconds == 0) {
        EXPECT_EQ(ErrorPathProblems(command, boxes), "") << out;
        // The default report ends the program with a non-zero status; the two commands that report
        // their own failures end normally.
        bool ownWarnings =
            command.kind == CommandKind::RemoveDuplicates || command.kind == CommandKind::RestoreKeys;
        EXPECT_EQ(child.exitCode(), ownWarnings ? programStatus::Normal : programStatus::ErrorReported)
            << out;
        bool named = false;
        for (const auto& b : boxes)
            if ((b.kind == BoxKind::DefaultError || b.kind == BoxKind::Warning) &&
                b.text.contains(
                    QRegularExpression("in use|another program", QRegularExpression::CaseInsensitiveOption)))
                named = true;
        EXPECT_TRUE(named) << "the message must say that another program has the file:\n" << out;
        EXPECT_EQ(Diff(before, after), "") << "nothing may be half-done";
    } else {
        EXPECT_EQ(child.exitCode(), 0) << out;
        ASSERT_FALSE(boxes.empty()) << out;
        EXPECT_TRUE(boxes.back().text.startsWith("Done")) << out;
        EXPECT_EQ(CheckAnyStop(command, before, after, boxes), "");
        const TableSnapshot& t = before.tables.at(command.table);
        TableSnapshot whole =
            command.kind == CommandKind::Fix ? PredictFix(ModelOf(command), t) : PredictDedup(t);
        EXPECT_EQ(Diff(whole, after.tables.at(command.table)), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LockHeld,
    testing::Values(LockCase{"FixMattersPastTheWaitExclusive", "FixMatters", "exclusive", 0},
                    LockCase{"FixPaymentsPastTheWait", "FixPayments", "immediate", 0},
                    LockCase{"RemoveDuplicatesPastTheWait", "RemoveDuplicatePayments", "immediate", 0},
                    LockCase{"RestoreKeysPastTheWait", "RestorePrimaryKeys", "immediate", 0},
                    LockCase{"DeleteNullsPastTheWait", "DeleteNullClientNumbers", "immediate", 0},
                    LockCase{"FixPaymentsWithinTheWaitExclusive", "FixPayments", "exclusive", 1},
                    LockCase{"RemoveDuplicatesWithinTheWait", "RemoveDuplicatePayments", "immediate", 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The other way round: a long command holds the write lock one batch at a time and leaves it free for
// a moment once a second, so another program that wants to store a change while it runs gets its
// turn within its busy wait.
TEST(LockBetweenBatches, AnotherProgramStoresAChangeWhileALongCommandRuns) {
    const Command& command = FindCommand("FixMatters");
    testsupport::TempDir dir;
    std::string base = dir.File("base.mdb");
    MakeSample(base, {"--rows", "3000"});
    DbSnapshot before = ReadDb(base);
    std::filesystem::create_directory(dir.File("app"));
    std::string work = dir.File("app/Corvane.mdb");
    QProcess child;
    std::string out;
    ASSERT_TRUE(StartStretched(child, command, base, work, 6000, {}, out)) << out;
    const QString runner = QString::fromStdString(RunnerPath());
    QThread::msleep(1000);  // well inside the command's walk
    ChildResult other = RunChild(runner, {"--write-once", "2500", QString::fromStdString(work)}, 60000);
    ASSERT_TRUE(child.state() != QProcess::NotRunning) << "the command ended before the other program tried";
    ASSERT_TRUE(child.waitForFinished(120000));
    out += child.readAllStandardOutput().toStdString();
    std::printf("[faults] the other program: %s", other.out.c_str());
    EXPECT_EQ(other.exitCode, 0) << "the other program waited 2.5 s (ten batches) in vain:\n" << other.out;
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_EQ(Diff(PredictFix(ModelOf(command), before.tables.at("Matters")), ReadTable(work, "Matters")),
              "");
}

}  // namespace
