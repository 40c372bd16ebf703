// Another program holds the lock: a second process (faults-runner --hold-lock) holds a write
// transaction, or a read transaction that keeps a commit waiting, on the file while a command runs in
// the runner. Held longer than the engine's busy wait (shortened for the test), the command must end on
// its error path with the in-use message and change nothing; released within the wait (a minute, far
// longer than any save of the other program), the command must complete as if nothing had happened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/ProgramEnd.h"
#include "tests/faults/FaultSupport.h"
#include "tests/faults/Files.h"
#include "tests/faults/InProcess.h"
#include "tests/support/PlainSql.h"
#include "tests/support/TestSupport.h"

using namespace faults;

namespace {

struct LockCase : NamedCase {
    const char* command;
    // "exclusive": readers wait too; "immediate": a pending write, readers go on; "read": a read
    // transaction, which lets the command write but not commit
    const char* mode;
    int holdSeconds;  // 0: until the command has ended
    int busyWaitMs;   // how long the command waits for the file; 0: as the program does (a minute)
};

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
    QStringList args{command.name, QString::fromStdString(work), "--wait-for", QString::fromStdString(go)};
    if (c.busyWaitMs)
        args << "--busy-wait-ms" << QString::number(c.busyWaitMs);
    child.start(runner, args);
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
        // As the same command leaves the file when nobody else holds it: the same boxes, the same data.
        testsupport::TempDir aloneDir;
        const std::string alone = aloneDir.File("Corvane.mdb");
        MakeSample(alone);
        const ChildResult undisturbed =
            RunChild(runner, {command.name, QString::fromStdString(alone)}, 120000);
        ASSERT_EQ(undisturbed.exitCode, 0) << undisturbed.Describe();
        EXPECT_EQ(child.exitCode(), 0) << out;
        ASSERT_EQ(boxes.size(), undisturbed.boxes.size()) << out;
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i].text, undisturbed.boxes[i].text) << out;
        EXPECT_EQ(Diff(ReadDb(alone), after), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LockHeld,
    testing::Values(LockCase{"FixMattersPastTheWaitExclusive", "FixMatters", "exclusive", 0, 3000},
                    LockCase{"FixPaymentsPastTheWait", "FixPayments", "immediate", 0, 3000},
                    LockCase{"RemoveDuplicatesPastTheWait", "RemoveDuplicatePayments", "immediate", 0, 3000},
                    LockCase{"RestoreKeysPastTheWait", "RestorePrimaryKeys", "immediate", 0, 3000},
                    LockCase{"DeleteNullsPastTheWait", "DeleteNullClientNumbers", "immediate", 0, 3000},
                    LockCase{"FixPaymentsPastTheWaitOfAReader", "FixPayments", "read", 0, 3000},
                    LockCase{"FixPaymentsWithinTheWaitExclusive", "FixPayments", "exclusive", 1, 0},
                    LockCase{"RemoveDuplicatesWithinTheWait", "RemoveDuplicatePayments", "immediate", 1, 0},
                    // A long save of the other program, and a report it prints (a read transaction that
                    // keeps each commit waiting): seconds, waited out.
                    LockCase{"FixMattersThroughALongSave", "FixMatters", "immediate", 6, 0},
                    LockCase{"DeleteNullsThroughALongSave", "DeleteNullClientNumbers", "exclusive", 6, 0},
                    LockCase{"RestoreKeysThroughALongSave", "RestorePrimaryKeys", "immediate", 6, 0},
                    LockCase{"FixPaymentsThroughAReport", "FixPayments", "read", 6, 0},
                    LockCase{"DeleteNullsThroughAReport", "DeleteNullClientNumbers", "read", 6, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A demo file of 3,000 rows a table unless told (base, as written: before) and the path of the program's
// copy of it in a folder of its own (work), for a command that runs long enough to be disturbed.
struct SmallWork {
    std::string base, work;
    DbSnapshot before;
};
SmallWork MakeSmallWork(const testsupport::TempDir& dir, const char* rows = "3000") {
    SmallWork w{dir.File("base.mdb"), dir.File("app/Corvane.mdb"), {}};
    MakeSample(w.base, {"--rows", rows});
    w.before = ReadDb(w.base);
    std::filesystem::create_directory(dir.File("app"));
    return w;
}

// The other way round: a long command holds the write lock one batch at a time and leaves it free for
// a moment once a second while another program may be waiting for it, so another program that wants to
// store a change while it runs gets its turn within its busy wait (SQLite's own, as it waits): one that
// opens the file and writes at once, and one that opened the file as the command began and left it idle
// until it writes part way through the walk.
struct OtherWriterCase : NamedCase {
    int startAfterMs;  // when the other program starts, from the command's start
    const char* mode;  // its runner mode and its arguments before the file
    std::vector<const char*> args;
};
class LockBetweenBatchesOfALongCommand : public testing::TestWithParam<OtherWriterCase> {};

TEST_P(LockBetweenBatchesOfALongCommand, AnotherProgramStoresAChangeWhileItRuns) {
    const OtherWriterCase& c = GetParam();
    const Command& command = FindCommand("FixMatters");
    testsupport::TempDir dir;
    // Rows enough for the stretched statements to leave each range (both passes of 1,000 rows) well
    // under a second.
    const auto [base, work, before] = MakeSmallWork(dir, "16000");
    QProcess child;
    std::string out;
    ASSERT_TRUE(StartStretched(child, command, base, work, 6000, {}, out)) << out;
    const QString runner = QString::fromStdString(RunnerPath());
    QThread::msleep(c.startAfterMs);
    QStringList args{c.mode};
    for (const char* a : c.args)
        args << a;
    ChildResult other = RunChild(runner, args << QString::fromStdString(work), 60000);
    ASSERT_TRUE(child.state() != QProcess::NotRunning) << "the command ended before the other program wrote";
    ASSERT_TRUE(child.waitForFinished(120000));
    out += child.readAllStandardOutput().toStdString();
    std::printf("[faults] the other program: %s", other.out.c_str());
    EXPECT_EQ(other.exitCode, 0) << "the other program waited 2.5 s (ten batches) in vain:\n" << other.out;
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_EQ(Diff(PredictFix(ModelOf(command), before.tables.at("Matters")), ReadTable(work, "Matters")),
              "");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, LockBetweenBatchesOfALongCommand,
    testing::Values(OtherWriterCase{"OpensTheFileAndWritesAtOnce", 1000, "--write-once", {"2500"}},
                    OtherWriterCase{"HoldsTheFileOpenAndWritesLater", 0, "--write-after", {"2000", "2500"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Delete Null Client Numbers on a table with many rows to delete, each deletion slowed down (a trigger
// on the table, paused by the runner at each of its runs, as a slow disk would): the deletions go a
// range of rows at a time, so another program that wants to store a change gets the file within its
// busy wait of 2.5 s, and the command deletes what it deletes undisturbed.
TEST(LockBetweenBatches, AnotherProgramStoresAChangeWhileNullClientRowsAreDeleted) {
    const Command& command = FindCommand("DeleteNullClientNumbers");
    testsupport::TempDir dir;
    const std::string base = dir.File("base.mdb");
    MakeSample(base, {"--rows", "3000"});
    {
        const plainsql::Connection db = plainsql::Open(base, SQLITE_OPEN_READWRITE, 0, "unix");
        plainsql::Exec(db.get(),
                       "UPDATE PmtTrx SET ClientID = NULL WHERE rowid % 3 <> 0; "
                       "CREATE TRIGGER slow AFTER DELETE ON PmtTrx BEGIN SELECT 1; END;");
    }
    const auto [undisturbed, alone, work] = RunAloneBeside(command, base, dir);
    ASSERT_EQ(undisturbed.exitCode, 0) << undisturbed.Describe();
    const QString runner = QString::fromStdString(RunnerPath());

    CopyFile(base, work);
    QProcess child;
    child.setProcessEnvironment(ChildEnvironment());
    child.start(runner, {command.name, QString::fromStdString(work), "--pause-us", "3000"});
    std::string out;
    ASSERT_TRUE(WaitForLine(child, "opened", out, 30000)) << out;
    QThread::msleep(1500);  // inside the deletion of the payments (some seconds of it)
    const ChildResult other = RunChild(runner, {"--write-once", "2500", QString::fromStdString(work)}, 60000);
    ASSERT_TRUE(child.state() != QProcess::NotRunning) << "the command ended before the other program tried";
    ASSERT_TRUE(child.waitForFinished(300000));
    out += child.readAllStandardOutput().toStdString();
    std::printf("[faults] the other program: %s", other.out.c_str());
    EXPECT_EQ(other.exitCode, 0) << "the other program waited 2.5 s in vain:\n" << other.out;
    EXPECT_EQ(child.exitCode(), 0) << out;
    EXPECT_EQ(Diff(ReadDb(alone), ReadDb(work)), "");
}

// Another program that writes back to back (300 ms transactions, the file free for 10 ms between
// them) while a command runs: the command takes the file in one of those moments each time it needs it
// and ends as it would alone, within the minute it may wait.
TEST(LockBetweenBatches, ACommandIsNotStarvedByAWriterBackToBack) {
    const Command& command = FindCommand("FixPayments");
    testsupport::TempDir dir;
    const auto [base, work, before] = MakeSmallWork(dir);
    // Stretched to some seconds alone, so that it needs the file many times over.
    CopyFile(base, work);
    const QStringList stretch = StretchArgs(command, work, 3000);
    CopyFile(base, work);
    const QString runner = QString::fromStdString(RunnerPath());
    const std::string go = dir.File("go");
    QProcess child;
    child.setProcessEnvironment(ChildEnvironment());
    child.start(runner, QStringList{command.name, QString::fromStdString(work), "--wait-for",
                                    QString::fromStdString(go)} +
                            stretch);
    std::string out;
    ASSERT_TRUE(WaitForLine(child, "opened", out, 30000)) << out;
    QProcess writer;
    writer.setProcessEnvironment(ChildEnvironment());
    writer.start(runner, {"--back-to-back", "300", "10", QString::fromStdString(work)});
    std::string wrote;
    ASSERT_TRUE(WaitForLine(writer, "writing", wrote, 30000)) << wrote;
    QElapsedTimer took;
    took.start();
    Touch(go);
    ASSERT_TRUE(child.waitForFinished(120000)) << "the command did not end";
    const qint64 ms = took.elapsed();
    out += child.readAllStandardOutput().toStdString();
    Touch(work + ".release");
    ASSERT_TRUE(writer.waitForFinished(60000));
    wrote += writer.readAllStandardOutput().toStdString();
    std::printf("[faults] against a writer back to back the command took %lld ms; the writer: %s",
                static_cast<long long>(ms), wrote.c_str());
    EXPECT_EQ(child.exitCode(), 0) << out;
    const std::vector<ShownBox> boxes = ParseBoxes(out);
    ASSERT_FALSE(boxes.empty()) << out;
    EXPECT_TRUE(boxes.back().text.startsWith("Done")) << out;
    EXPECT_EQ(
        Diff(PredictFix(ModelOf(command), before.tables.at(command.table)), ReadTable(work, command.table)),
        "");
}

// What a user sees while the program waits for a file that another program holds (in this process, on
// a connection of its own, for 2.5 s): a timer of the test reads the words shown, which it can do only
// while the program's window answers. At start-up, before the main window shows, a window of its
// own says it (the open waits for an exclusive lock); during a command, the main window's label does.
struct SeenCase : NamedCase {
    const char* begin;  // the other program's transaction
    const char* label;  // the object name of the label that says it
    bool labelStays;    // the label shows other words once the wait is over (else it goes)
};
class WaitSeen : public testing::TestWithParam<SeenCase> {};

TEST_P(WaitSeen, TheWordsSayThatTheProgramWaitsAndHowLong) {
    const SeenCase& c = GetParam();
    const Command& command = FindCommand("FixPayments");
    testsupport::TempDir dir;
    const std::string work = dir.File("Corvane.mdb");
    MakeSample(work);
    const DbSnapshot before = ReadDb(work);

    std::promise<void> locked;
    std::thread other([&] {
        const plainsql::Connection db = plainsql::Open(work, SQLITE_OPEN_READWRITE, 0, "unix");
        plainsql::Exec(db.get(), c.begin);
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        plainsql::Exec(db.get(), "ROLLBACK");
    });
    locked.get_future().wait();

    std::vector<QString> seen;  // each text the label showed, once for each run of it
    const auto lookOnce = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            const auto* label =
                w->objectName() == c.label ? qobject_cast<QLabel*>(w) : w->findChild<QLabel*>(c.label);
            // The main window is never shown here; a window of the label's own must be.
            if (label && (label != w || w->isVisible()) && (seen.empty() || seen.back() != label->text()))
                seen.push_back(label->text());
        }
    };
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, lookOnce);
    look.start(50);
    // The label is read once more as each box opens (the Done box among them).
    const Outcome o = RunInProcess(command, work, nullptr, [&](const ShownBox&) { lookOnce(); });
    look.stop();
    other.join();

    EXPECT_TRUE(o.ShowedDone()) << o.Describe();
    std::string shown;
    for (const QString& t : seen)
        shown += "  " + t.toStdString() + "\n";
    const QString words = QStringLiteral("Waiting for another program to finish with the database (waited ");
    for (const char* waited : {"less than a second)", "1 second)", "2 seconds)"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), words + waited), seen.end())
            << "not seen: " << waited << "; seen:\n"
            << shown;
    // Once the file was free the command went on: the words of the wait were not the last ones.
    if (c.labelStays) {
        ASSERT_FALSE(seen.empty());
        EXPECT_FALSE(seen.back().startsWith(words)) << shown;
    }
    EXPECT_EQ(
        Diff(PredictFix(ModelOf(command), before.tables.at(command.table)), ReadTable(work, command.table)),
        "");
}

INSTANTIATE_TEST_SUITE_P(Moments, WaitSeen,
                         testing::Values(SeenCase{"AtStartUp", "BEGIN EXCLUSIVE", "lblOpenWait", false},
                                         SeenCase{"DuringACommand",
                                                  "BEGIN IMMEDIATE; UPDATE Settings SET Version = Version",
                                                  "lblStatus", true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
