// Another program writes while a command runs: each Fix command and Remove duplicates runs as a child
// process on some thousands of rows, stretched to several seconds, while a second process (the runner's
// --other-program mode) takes the write lock whenever the command leaves it free and changes rows just
// ahead of, at and behind the walk: a value fixed by it, a value broken by it, a value changed, a row
// deleted; a duplicate renumbered, a kept row renumbered. Afterwards every change of the other program
// must still be there, or be what the command's own rules make of the other program's version of the
// row (where the walk reached it later); no row the other program made unique may be deleted; every row
// it left alone must be as one whole run of the command leaves it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "db/Schema.h"
#include "tests/faults/FaultSupport.h"
#include "tests/faults/Files.h"
#include "tests/support/PlainSql.h"
#include "tests/support/TestSupport.h"

using namespace faults;

namespace {

// The last state in which the other program left each row it touched: its kind of change and the row
// (empty for a row it deleted).
struct Left {
    std::string kind;
    std::vector<Cell> row;
};

std::map<std::int64_t, Left> ReadLog(const std::string& logPath, const TableSnapshot& table) {
    const TableSnapshot log = ReadTable(logPath, "V");
    EXPECT_TRUE(log.exists) << "the other program logged nothing";
    std::map<std::int64_t, Left> out;
    if (!log.exists)
        return out;
    EXPECT_EQ(std::vector<std::string>(log.columns.begin() + 3, log.columns.end()), table.columns);
    for (const auto& [seq, cells] : log.rows) {  // in the order the rows were logged
        const auto rid = static_cast<std::int64_t>(cells[1].number);
        Left left{cells[2].bytes, {}};
        if (left.kind != "deleted")
            left.row.assign(cells.begin() + 3, cells.end());
        out[rid] = std::move(left);
    }
    return out;
}

// Every state in which a row that the other program left as `row` may end: passes k..n of the command
// applied to it, for every k (the walk may have reached the row in any pass after the change, or never).
std::vector<std::vector<Cell>> Endings(const FixModel& model, const TableSnapshot& table,
                                       const std::vector<Cell>& row) {
    std::vector<std::vector<Cell>> out;
    for (size_t k = 0; k <= model.passes.size(); ++k) {
        FixModel rest{model.table, std::vector<PassModel>(model.passes.begin() + static_cast<long>(k),
                                                          model.passes.end())};
        out.push_back(Stages(rest, table, row).stages.back());
    }
    return out;
}

// A command, and whether its Fix passes go record by record (each record judged from the walk's buffer:
// the case where rows read ahead go stale) or a batch of records in one statement.
struct WriterCase {
    const char* command;
    bool byRecord;
};
void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.command << (c.byRecord ? " by record" : "");
}

class AnotherProgramWrites : public testing::TestWithParam<WriterCase> {};

TEST_P(AnotherProgramWrites, EveryChangeOfItSurvivesTheCommand) {
    const Command& command = FindCommand(GetParam().command);
    const QStringList mode = GetParam().byRecord ? QStringList{"--by-record", "1"} : QStringList{};
    testsupport::TempDir dir;
    const std::string base = dir.File("base.mdb");
    MakeSample(base, {"--rows", "3000"});
    const TableSnapshot original = ReadTable(base, command.table);
    std::filesystem::create_directory(dir.File("app"));
    const std::string work = dir.File("app/Corvane.mdb");
    const std::string logPath = dir.File("other-log.db");
    QProcess child;
    std::string out;
    ASSERT_TRUE(StartStretched(child, command, base, work, 6000, mode, out)) << out;
    const QString runner = QString::fromStdString(RunnerPath());
    QProcess other;
    other.setProcessEnvironment(ChildEnvironment());
    other.start(runner, {"--other-program", command.name, QString::fromStdString(work),
                         QString::fromStdString(logPath)});
    ASSERT_TRUE(child.waitForFinished(300000)) << "the command did not end";
    out += child.readAllStandardOutput().toStdString();
    Touch(work + ".stop");
    ASSERT_TRUE(other.waitForFinished(60000));
    const std::string said = other.readAllStandardOutput().toStdString();
    std::printf("[faults] %s: the other program said:\n%s", command.name, said.c_str());
    ASSERT_EQ(other.exitCode(), 0) << said;
    ASSERT_EQ(child.exitCode(), 0) << out;
    const std::vector<ShownBox> boxes = ParseBoxes(out);
    ASSERT_FALSE(boxes.empty()) << out;
    ASSERT_TRUE(boxes.back().text.startsWith("Done")) << out;

    const QRegularExpressionMatch rounds =
        QRegularExpression("rounds (\\d+)").match(QString::fromStdString(said));
    ASSERT_TRUE(rounds.hasMatch()) << said;
    EXPECT_GE(rounds.captured(1).toInt(), 2) << "the other program hardly got a turn while the command ran";

    EXPECT_EQ(IntegrityCheck(work), std::vector<std::string>{"ok"});
    const TableSnapshot final = ReadTable(work, command.table);
    const std::map<std::int64_t, Left> left = ReadLog(logPath, original);
    std::map<std::string, int> kinds;
    for (const auto& [rid, l] : left)
        ++kinds[l.kind.substr(0, l.kind.find(' '))];

    if (command.kind == CommandKind::Fix) {
        for (const char* kind : {"changed", "fixed", "broken", "deleted"})
            EXPECT_GT(kinds[kind], 0) << "no row was " << kind << " by the other program";
        const FixModel& model = ModelOf(command);
        const TableSnapshot whole = PredictFix(model, original);
        int lost = 0;
        for (const auto& [rowid, row] : original.rows) {
            const auto found = final.rows.find(rowid);
            const auto touched = left.find(rowid);
            if (touched == left.end()) {
                ASSERT_NE(found, final.rows.end()) << "row " << rowid << " went missing";
                EXPECT_EQ(found->second, whole.rows.at(rowid))
                    << "row " << rowid << " that nobody else touched";
                continue;
            }
            if (touched->second.kind == "deleted") {
                EXPECT_EQ(found, final.rows.end())
                    << "row " << rowid << " deleted by the other program came back";
                continue;
            }
            ASSERT_NE(found, final.rows.end()) << "row " << rowid << " went missing";
            const auto endings = Endings(model, original, touched->second.row);
            if (std::find(endings.begin(), endings.end(), found->second) == endings.end()) {
                ++lost;
                ADD_FAILURE() << "row " << rowid << " (" << touched->second.kind
                              << "): the other program's change was lost.\n  it left:  "
                              << RowText(original, touched->second.row)
                              << "\n  at last:  " << RowText(final, found->second);
            }
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(final.rows.size(), original.rows.size() - static_cast<size_t>(kinds["deleted"]));
        return;
    }

    // Remove duplicates.
    for (const char* kind : {"renumbered", "renumbered-kept", "deleted"})
        EXPECT_GT(kinds[kind], 0) << "no row was " << kind << " by the other program";
    const int trx = original.Column(schema::PmtTrx::TrxNum);
    ASSERT_GE(trx, 0);
    auto numberOf = [&](const std::vector<Cell>& row) { return row[static_cast<size_t>(trx)]; };
    std::map<std::string, int> finalCount;  // by the TrxNum's description
    for (const auto& [rowid, row] : final.rows)
        ++finalCount[numberOf(row).Describe()];
    std::set<std::string> touchedNumbers;
    for (const auto& [rid, l] : left)
        if (original.rows.count(rid))
            touchedNumbers.insert(numberOf(original.rows.at(rid)).Describe());
    for (const auto& [rid, l] : left) {
        const auto found = final.rows.find(rid);
        if (l.kind == "deleted") {
            EXPECT_EQ(found, final.rows.end()) << "row " << rid << " deleted by the other program came back";
            continue;
        }
        // A row the other program gave a number of its own is nobody's repeat: it must stay, as it left it.
        ASSERT_NE(found, final.rows.end())
            << "row " << rid << " (" << l.kind << "), which the other program made unique, was deleted";
        EXPECT_EQ(found->second, l.row) << "row " << rid;
        if (l.kind.rfind("renumbered-kept ", 0) == 0) {
            // Its group's number must still be held by one of the rows that repeated it.
            const std::string number = numberOf(original.rows.at(rid)).Describe();
            EXPECT_GE(finalCount[number], 1)
                << "every row numbered " << number
                << " was deleted after the other program renumbered its kept row";
        }
    }
    // The groups the other program left alone lose exactly their repeats.
    TableSnapshot untouched = original;
    for (auto it = untouched.rows.begin(); it != untouched.rows.end();)
        it = touchedNumbers.count(numberOf(it->second).Describe()) ? untouched.rows.erase(it) : std::next(it);
    const TableSnapshot expected = PredictDedup(untouched);
    for (const auto& [rowid, row] : untouched.rows) {
        const bool stays = expected.rows.count(rowid) > 0;
        EXPECT_EQ(final.rows.count(rowid) > 0, stays)
            << "row " << rowid << " numbered " << numberOf(row).Describe();
    }
    // The Done box counts the rows this command deleted.
    size_t deletedByOther = 0;
    for (const auto& [rid, l] : left)
        deletedByOther += l.kind == "deleted" && original.rows.count(rid);
    const size_t deletedHere = original.rows.size() - deletedByOther - final.rows.size();
    const QRegularExpressionMatch done = QRegularExpression("(\\d+) duplicates?$").match(boxes.back().text);
    ASSERT_TRUE(done.hasMatch()) << boxes.back().text.toStdString();
    EXPECT_EQ(done.captured(1).toULongLong(), deletedHere);
}

INSTANTIATE_TEST_SUITE_P(Commands, AnotherProgramWrites,
                         testing::Values(WriterCase{"FixMatters", true}, WriterCase{"FixMatters", false},
                                         WriterCase{"FixPayments", true}, WriterCase{"FixPayments", false},
                                         WriterCase{"FixFees", true}, WriterCase{"FixFees", false},
                                         WriterCase{"FixRetainers", true}, WriterCase{"FixRetainers", false},
                                         WriterCase{"RemoveDuplicatePayments", false}),
                         [](const auto& p) {
                             return std::string(p.param.command) + (p.param.byRecord ? "ByRecord" : "");
                         });

// Another program compacts the file (VACUUM) in the middle of a command, after rows at the start of the
// table were deleted: every row after them gets a lower rowid, so the rows the walk had not reached move
// behind it. After "Done" no row may be left that the command repairs or deletes: the rows, whatever
// their new numbers, are those one whole run leaves, and the counts are those of that run.
class AnotherProgramVacuums : public testing::TestWithParam<const char*> {};

// The rows of a table as texts, sorted: what it holds whatever the rows are numbered.
std::vector<std::string> RowsByValue(const TableSnapshot& table) {
    std::vector<std::string> out;
    for (const auto& [rowid, row] : table.rows)
        out.push_back(RowText(table, row));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(AnotherProgramVacuums, NoRowIsLeftUnrepairedAfterDone) {
    const Command& command = FindCommand(GetParam());
    testsupport::TempDir dir;
    const std::string base = dir.File("base.mdb");
    MakeSample(base, {"--rows", "3000"});
    {
        // A third of the rows gone from the start of the table: a VACUUM moves every other row down.
        const plainsql::Connection db = plainsql::Open(base, SQLITE_OPEN_READWRITE, 0, "unix");
        const std::string t = plainsql::Quote(command.table);
        plainsql::Exec(db.get(), "DELETE FROM " + t +
                                     " WHERE rowid <= (SELECT min(rowid) + (max(rowid) - "
                                     "min(rowid)) / 3 FROM " +
                                     t + ")");
    }
    const TableSnapshot original = ReadTable(base, command.table);
    const TableSnapshot whole =
        command.kind == CommandKind::Fix ? PredictFix(ModelOf(command), original) : PredictDedup(original);
    ASSERT_NE(RowsByValue(whole), RowsByValue(original)) << "the command would have nothing to do";
    // The same command undisturbed, for its boxes.
    const auto [undisturbed, alone, work] = RunAloneBeside(command, base, dir);
    ASSERT_EQ(undisturbed.exitCode, 0) << undisturbed.Describe();
    const QString runner = QString::fromStdString(RunnerPath());

    QProcess child;
    std::string out;
    ASSERT_TRUE(StartStretched(child, command, base, work, 5000, {}, out)) << out;
    const ChildResult vacuum =
        RunChild(runner, {"--vacuum-after", "1500", QString::fromStdString(work)}, 120000);
    ASSERT_TRUE(child.waitForFinished(300000)) << "the command did not end";
    out += child.readAllStandardOutput().toStdString();
    std::printf("[faults] %s: the other program: %s", command.name, vacuum.out.c_str());
    ASSERT_EQ(vacuum.exitCode, 0) << vacuum.Describe();
    ASSERT_EQ(child.exitCode(), 0) << out;
    ASSERT_NE(child.state(), QProcess::Running);
    const std::vector<ShownBox> boxes = ParseBoxes(out);
    ASSERT_FALSE(boxes.empty()) << out;
    EXPECT_EQ(boxes.back().text.toStdString(), undisturbed.boxes.back().text.toStdString()) << out;

    EXPECT_EQ(IntegrityCheck(work), std::vector<std::string>{"ok"});
    const TableSnapshot final = ReadTable(work, command.table);
    const std::vector<std::string> expected = RowsByValue(whole), got = RowsByValue(final);
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_EQ(extra.size(), 0u) << "rows left as the command should not leave them, the first:\n  "
                                << (extra.empty() ? "" : extra.front());
    EXPECT_EQ(missing.size(), 0u) << "rows one whole run leaves that are not there, the first:\n  "
                                  << (missing.empty() ? "" : missing.front());
}

// Another program deletes the last rows of the order (the highest transaction numbers) while Remove
// duplicates runs: the "Done" box counts the records of the order as it stood when the command began.
TEST(AnotherProgramDeletes, TheLastRowsOfTheOrderAreStillCounted) {
    const Command& command = FindCommand("RemoveDuplicatePayments");
    testsupport::TempDir dir;
    const std::string base = dir.File("base.mdb");
    MakeSample(base, {"--rows", "3000"});
    const size_t rows = ReadTable(base, command.table).rows.size();
    std::filesystem::create_directory(dir.File("app"));
    const std::string work = dir.File("app/Corvane.mdb");
    QProcess child;
    std::string out;
    ASSERT_TRUE(StartStretched(child, command, base, work, 5000, {}, out)) << out;
    const ChildResult other = RunChild(
        QString::fromStdString(RunnerPath()),
        {"--exec-after", "1500", QString::fromStdString(work),
         "DELETE FROM PmtTrx WHERE rowid IN (SELECT rowid FROM PmtTrx ORDER BY TrxNum DESC LIMIT 5)"},
        120000);
    ASSERT_EQ(other.exitCode, 0) << other.Describe();
    ASSERT_TRUE(child.state() != QProcess::NotRunning)
        << "the command ended before the other program deleted";
    ASSERT_TRUE(child.waitForFinished(300000));
    out += child.readAllStandardOutput().toStdString();
    ASSERT_EQ(child.exitCode(), 0) << out;
    const std::vector<ShownBox> boxes = ParseBoxes(out);
    ASSERT_FALSE(boxes.empty()) << out;
    const QRegularExpressionMatch done = QRegularExpression("(\\d+) records?").match(boxes.back().text);
    ASSERT_TRUE(done.hasMatch()) << boxes.back().text.toStdString();
    EXPECT_EQ(done.captured(1).toULongLong(), rows) << boxes.back().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Commands, AnotherProgramVacuums,
                         testing::Values("FixMatters", "FixPayments", "FixFees", "RemoveDuplicatePayments"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
