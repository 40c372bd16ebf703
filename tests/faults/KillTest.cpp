// Killed mid-command: each Fix command and Remove duplicates runs as a child process (faults-runner) on
// a generated database of some thousands of rows, stretched so that it takes about a second, and is
// killed with SIGKILL at random moments. After each kill the file must pass integrity_check, every
// row must be as before or as one whole store left it (the rows a pass has stored a prefix of its
// walk), Remove duplicates must have deleted only repeats of a prefix of its walk, and a second run
// must leave exactly what one whole run leaves.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "tests/faults/FaultSupport.h"
#include "tests/support/TestSupport.h"

using namespace faults;

namespace {

constexpr int kKills = 24;

class KillMidCommand : public testing::TestWithParam<const char*> {};

TEST_P(KillMidCommand, LeavesEveryRowWholeAndASecondRunFinishesTheWork) {
    const Command& command = FindCommand(GetParam());
    testsupport::TempDir dir;
    std::string base = dir.File("base.mdb");
    MakeSample(base, {"--rows", "3000"});
    DbSnapshot before = ReadDb(base);
    const QString runner = QString::fromStdString(RunnerPath());

    // One whole run, stretched to about 1.5 s: how long it takes, and what it leaves, which the model
    // must predict.
    std::filesystem::create_directory(dir.File("clean"));
    std::filesystem::create_directory(dir.File("work"));
    std::string cleanPath = dir.File("clean/Corvane.mdb");
    CopyFile(base, cleanPath);
    const QStringList stretch = StretchArgs(command, cleanPath, 1500);
    CopyFile(base, cleanPath);
    QElapsedTimer timer;
    timer.start();
    ChildResult clean =
        RunChild(runner, QStringList{command.name, QString::fromStdString(cleanPath)} + stretch, 600000);
    const qint64 duration = timer.elapsed();
    ASSERT_TRUE(clean.finished && clean.exitCode == 0) << clean.Describe();
    ASSERT_TRUE(!clean.boxes.empty() && clean.boxes.back().text.startsWith("Done")) << clean.Describe();
    DbSnapshot whole = ReadDb(cleanPath);
    const TableSnapshot& table = before.tables.at(command.table);
    TableSnapshot predicted =
        command.kind == CommandKind::Fix ? PredictFix(ModelOf(command), table) : PredictDedup(table);
    ASSERT_EQ(Diff(predicted, whole.tables.at(command.table)), "")
        << "one whole run does not do what the rules say";

    std::mt19937_64 rng(Seed(0x6b696c6c ^ std::hash<std::string>{}(command.name), command.name));
    std::uniform_int_distribution<qint64> when(0, duration + duration / 10);
    int untouched = 0, partial = 0, complete = 0;
    for (int i = 0; i < kKills; ++i) {
        qint64 delay = when(rng);
        SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay) + " ms");
        std::string work = dir.File("work/Corvane.mdb");
        std::filesystem::remove(work + "-journal");
        CopyFile(base, work);
        QProcess child;
        child.setProcessEnvironment(ChildEnvironment());
        child.start(runner, QStringList{command.name, QString::fromStdString(work)} + stretch);
        ASSERT_TRUE(child.waitForStarted(10000));
        if (!child.waitForFinished(static_cast<int>(std::max<qint64>(delay, 1)))) {
            child.kill();  // SIGKILL
            child.waitForFinished(10000);
        }
        ASSERT_EQ(IntegrityCheck(work), std::vector<std::string>{"ok"});
        DbSnapshot after = ReadDb(work);
        ASSERT_EQ(CheckAnyStop(command, before, after, {}), "");
        const TableSnapshot& now = after.tables.at(command.table);
        if (Diff(table, now).empty())
            ++untouched;
        else if (Diff(predicted, now).empty())
            ++complete;
        else
            ++partial;

        ChildResult second = RunChild(runner, {command.name, QString::fromStdString(work)}, 600000);
        ASSERT_TRUE(second.finished && second.exitCode == 0) << second.Describe();
        ASSERT_EQ(Diff(whole, ReadDb(work)), "") << "the second run did not complete the repair";
    }
    std::printf("[faults] %s: whole run %lld ms; after %d kills: %d untouched, %d part-way, %d complete\n",
                command.name, static_cast<long long>(duration), kKills, untouched, partial, complete);
}

INSTANTIATE_TEST_SUITE_P(Commands, KillMidCommand,
                         testing::Values("FixMatters", "FixPayments", "FixFees", "FixRetainers",
                                         "RemoveDuplicatePayments"),
                         [](const auto& tc) { return std::string(tc.param); });

}  // namespace
