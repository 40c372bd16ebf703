// A read-only file and a read-only folder, seen by an unprivileged user (the tests run the runner as
// "nobody" when they run as root, since root may write anything). The program must refuse the file at
// the open, before any command, with a message that says what cannot be written, and the file must be
// byte-identical afterwards, with nothing left beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "common/ProgramEnd.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/TestSupport.h"

using namespace faults;
namespace fs = std::filesystem;

namespace {

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// Runs the runner as an unprivileged user: a copy of it in the test's folder (so that the user can
// reach it wherever the build lies), through setpriv when the test runs as root.
ChildResult RunAsUser(const std::string& runnerCopy, const QStringList& args) {
    if (::geteuid() != 0)
        return RunChild(QString::fromStdString(runnerCopy), args, 120000);
    return RunChild("setpriv",
                    QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                QString::fromStdString(runnerCopy)} +
                        args,
                    120000);
}

struct ReadOnlyCase {
    const char* name;
    const char* command;
    bool folderReadOnly;  // false: the file is read-only (in a folder the user may write)
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadOnly : public testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnly, GivesAClearMessageAndLeavesTheFileAsItWas) {
    const ReadOnlyCase& c = GetParam();
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv is not installed";
    const Command& command = FindCommand(c.command);
    testsupport::TempDir dir;
    fs::permissions(dir.Path(), fs::perms(0755));
    std::string runnerCopy = dir.File("faults-runner");
    fs::copy_file(RunnerPath(), runnerCopy);
    fs::permissions(runnerCopy, fs::perms(0755));
    std::string folder = dir.File("app");
    fs::create_directory(folder);
    std::string db = folder + "/Corvane.mdb";
    MakeSample(db);
    if (c.folderReadOnly) {
        fs::permissions(db, fs::perms(0666));
        fs::permissions(folder, fs::perms(0555));
    } else {
        fs::permissions(db, fs::perms(0444));
        fs::permissions(folder, fs::perms(0777));
    }
    const std::string bytes = ReadBytes(db);
    const std::set<std::string> listing = Listing(folder);

    ChildResult r = RunAsUser(runnerCopy, {command.name, QString::fromStdString(db)});
    fs::permissions(folder, fs::perms(0755));

    EXPECT_TRUE(r.finished) << r.Describe();
    // The open refuses both, before the window and before any command runs: the folder too, since
    // the first write needs a journal file beside the database file.
    EXPECT_EQ(r.exitCode, programStatus::Refused) << r.Describe();
    EXPECT_TRUE(ReadBytes(db) == bytes) << "the file changed";
    EXPECT_EQ(Listing(folder), listing) << "something was left beside the file";
    QRegularExpression says(
        c.folderReadOnly ? "The folder \"" + QRegularExpression::escape(QString::fromStdString(folder)) +
                               "\".*create files"
                         : QString("read-only|read only|cannot be written|not writable|write-protected"),
        QRegularExpression::CaseInsensitiveOption);
    // The open-failure box of start-up, and no command runs.
    ASSERT_EQ(r.boxes.size(), 1u) << r.Describe();
    EXPECT_EQ(r.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(r.boxes[0].text.startsWith(QString("Error opening database:\r\n") +
                                           QString::fromStdString(db) + "\r\n"))
        << r.Describe();
    EXPECT_EQ(Unclear(r.boxes[0]), "");
    EXPECT_TRUE(r.boxes[0].text.contains(says)) << r.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnly,
    testing::Values(ReadOnlyCase{"FileFixMatters", "FixMatters", false},
                    ReadOnlyCase{"FileRemoveDuplicates", "RemoveDuplicatePayments", false},
                    ReadOnlyCase{"FolderFixMatters", "FixMatters", true},
                    ReadOnlyCase{"FolderFixPayments", "FixPayments", true},
                    ReadOnlyCase{"FolderFixFees", "FixFees", true},
                    ReadOnlyCase{"FolderFixRetainers", "FixRetainers", true},
                    ReadOnlyCase{"FolderRemoveDuplicates", "RemoveDuplicatePayments", true},
                    ReadOnlyCase{"FolderRestoreKeys", "RestorePrimaryKeys", true},
                    ReadOnlyCase{"FolderDeleteNulls", "DeleteNullClientNumbers", true}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
