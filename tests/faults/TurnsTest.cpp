// Who may be waiting for the file: OtherOpeners says so while another process holds the file open,
// whenever it opened it, and not once it has closed it; handles of this process's own do not count, and
// a file it cannot look at counts as held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "db/Turns.h"
#include "tests/support/TestSupport.h"

namespace {

struct HolderCase {
    const char* name;
    enum class Other { None, OpenBefore, OpenAfter, Ended } other;  // another process and the file
    bool ownSecondHandle;  // this process holds the file open once more
    bool missing;          // the file is not there when it is noted
    bool mayWait;
};
void PrintTo(const HolderCase& c, std::ostream* os) {
    *os << c.name;
}

class Holders : public testing::TestWithParam<HolderCase> {};

// Another process holding the file open and doing nothing with it: `sleep` with the file as its input.
std::unique_ptr<QProcess> HoldOpen(const std::string& path) {
    auto p = std::make_unique<QProcess>();
    p->setStandardInputFile(QString::fromStdString(path));
    p->start("sleep", {"60"});
    EXPECT_TRUE(p->waitForStarted(10000));
    return p;
}

TEST_P(Holders, MayWaitWhileAnotherProcessHoldsTheFileOpen) {
    const HolderCase& c = GetParam();
    // Run by another user, processes of root cannot be looked at, so every file counts as held.
    if (!c.mayWait && ::geteuid() != 0)
        GTEST_SKIP() << "the open files of other users' processes cannot be seen";
    testsupport::TempDir dir;
    const std::string path = dir.File("Corvane.mdb");
    if (!c.missing)
        std::ofstream(path) << "some bytes";
    std::unique_ptr<QProcess> other;
    if (c.other == HolderCase::Other::OpenBefore || c.other == HolderCase::Other::Ended)
        other = HoldOpen(path);
    const OtherOpeners others(path);
    if (c.other == HolderCase::Other::OpenAfter)
        other = HoldOpen(path);
    if (c.other == HolderCase::Other::Ended) {
        other->kill();
        ASSERT_TRUE(other->waitForFinished(10000));
    }
    std::ifstream second;
    if (c.ownSecondHandle)
        second.open(path);
    EXPECT_EQ(others.MayWait(), c.mayWait);
    if (other && other->state() != QProcess::NotRunning) {
        other->kill();
        other->waitForFinished(10000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Holders,
    testing::Values(HolderCase{"NobodyElse", HolderCase::Other::None, false, false, false},
                    HolderCase{"AnotherProcessHadItOpen", HolderCase::Other::OpenBefore, false, false, true},
                    HolderCase{"AnotherProcessOpenedItLater", HolderCase::Other::OpenAfter, false, false,
                               true},
                    HolderCase{"TheOtherProcessEnded", HolderCase::Other::Ended, false, false, false},
                    HolderCase{"ASecondHandleOfThisProcess", HolderCase::Other::None, true, false, false},
                    HolderCase{"TheFileCouldNotBeLookedAt", HolderCase::Other::None, false, true, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
