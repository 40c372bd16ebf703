// I/O errors and a full disk. Through the VFS shim, the N-th write, sync or journal delete of a command
// fails (once, or from then on), for every N the command reaches; a small tmpfs gives a real full disk.
// Each time the command must end on its error path with a clear message, what it had committed when
// the message opened must still be there after the file is reopened without the shim (a hot journal
// rolled back), the file must pass integrity_check, and every row must be as before or as one whole
// store of the command left it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QRegularExpression>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "tests/faults/FaultSupport.h"
#include "tests/faults/FaultVfs.h"
#include "tests/support/TestSupport.h"

using namespace faults;

namespace {

struct SweepCase {
    const char* name;
    const char* command;
    unsigned ops;  // faultvfs::Op mask
    bool sticky;
    int errorCode;          // 0: the operation's usual I/O error; SQLITE_FULL: a full disk
    bool midCommand;        // sleep at the second repaint point so that a batch commits inside the command
    int maxRuns;            // N is swept with a stride that keeps to about this many runs
    const char* prep = "";  // SQL run on the database first
};
void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

// The database of the sweeps: a generated one with a few hundred rows a table. Restore primary keys
// gets one whose three keys can all be built, so that each append writes.
std::string MakeBase(const testsupport::TempDir& dir, const Command& command, const char* prep) {
    std::string base = dir.File("base.mdb");
    MakeSample(base, {"--rows", "300"});
    if (*prep)
        testsupport::ExecSql(base, prep);
    if (command.kind == CommandKind::RestoreKeys)
        testsupport::ExecSql(
            base,
            "DELETE FROM PmtTrx WHERE rowid NOT IN (SELECT min(rowid) FROM PmtTrx GROUP BY TrxNum);"
            "DELETE FROM Matters WHERE ClientID IS NULL;");
    return base;
}

class IoFaultSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(IoFaultSweep, EndsOnTheErrorPathAndKeepsWhatWasCommitted) {
    const SweepCase& c = GetParam();
    const Command& command = FindCommand(c.command);
    testsupport::TempDir dir;
    std::string base = MakeBase(dir, command, c.prep);
    std::string work = dir.File("Corvane.mdb");
    DbSnapshot before = ReadDb(base);
    faultvfs::Plan plan{c.ops, 0, c.sticky, c.errorCode};

    // Commits completed when the amount pass begins (its repaint point is the second); the null pass's
    // last batch is committed once the sleep there has run the batch clock out.
    std::int64_t commitsBeforeAmountPass = -1;
    auto window = [&] {
        QuietWindow w;
        if (c.midCommand) {
            w.sleepFromRepaint = 2;
            w.sleepMs = 300;
            w.onRepaint = [&](int n) {
                if (n == 2)
                    commitsBeforeAmountPass = faultvfs::Get().journalDeletes;
            };
        }
        return w;
    };

    // A run without faults: how many operations the command makes, and what a whole run leaves.
    CopyFile(base, work);
    faultvfs::Arm(plan, dir.Path());
    QuietWindow cleanWindow = window();
    Outcome clean = RunInProcess(command, work, &cleanWindow);
    faultvfs::Disarm();
    const std::int64_t total = faultvfs::Get().counted;
    ASSERT_TRUE(clean.completed && clean.ShowedDone()) << clean.Describe();
    ASSERT_GT(total, 0) << "the command made none of the operations this case fails";
    DbSnapshot whole = ReadDb(work);
    std::printf("[faults] %s: %lld operations to fail\n", c.name, static_cast<long long>(total));

    // Every N up to the last operation (with a stride for the slow cases), the last one, and one past
    // it (the fault never strikes).
    std::vector<std::int64_t> points;
    std::int64_t stride = std::max<std::int64_t>(1, total / c.maxRuns);
    for (std::int64_t n = 1; n < total; n += stride)
        points.push_back(n);
    points.push_back(total);
    points.push_back(total + 1);
    int runs = 0, committedBefore = 0, hotJournals = 0;
    for (std::int64_t n : points) {
        SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
        ++runs;
        for (const char* extra : {"-journal", "-wal", "-shm"})
            std::filesystem::remove(work + extra);
        CopyFile(base, work);
        std::optional<DbSnapshot> told;
        std::string toldError;
        std::int64_t injectedAtLastBox = 0;
        auto onBox = [&](const ShownBox& b) {
            injectedAtLastBox = faultvfs::Get().injected;
            if (told || !toldError.empty())
                return;
            if (b.kind != BoxKind::DefaultError && b.kind != BoxKind::Warning)
                return;
            try {
                told = ReadDb(work, 500);
            } catch (const std::exception& e) {
                toldError = e.what();
            }
        };
        plan.failAt = n;
        commitsBeforeAmountPass = -1;
        faultvfs::Arm(plan, dir.Path());
        QuietWindow w = window();
        Outcome o = RunInProcess(command, work, &w, onBox);
        faultvfs::Disarm();
        faultvfs::Counts counts = faultvfs::Get();

        if (std::filesystem::exists(work + "-journal"))
            ++hotJournals;  // rolled back by the check's open
        EXPECT_EQ(IntegrityCheck(work), std::vector<std::string>{"ok"});
        DbSnapshot after = ReadDb(work);
        if (injectedAtLastBox == 0 && o.ShowedDone()) {
            // No fault before the command's last message (at most one in the final close, after "Done",
            // which SQLite passes over: a write-ahead log keeps the work for the next open).
            EXPECT_TRUE(o.completed) << o.Describe();
            EXPECT_EQ(Diff(whole, after), "")
                << "a run whose faults came after \"Done\" must keep the whole work";
            continue;
        }
        ASSERT_GT(counts.injected, 0) << o.Describe();
        EXPECT_EQ(ErrorPathProblems(command, o.boxes), "") << o.Describe();
        EXPECT_EQ(CheckAnyStop(command, before, after, o.boxes), "") << o.Describe();
        const bool wal = std::string(c.prep).find("WAL") != std::string::npos;
        if (told && wal && command.kind != CommandKind::RestoreKeys) {
            // A sync that fails after the log's commit frame was written leaves that batch in the log, and
            // the next open keeps it: what was told stays, possibly with the one batch more.
            EXPECT_EQ(CheckAnyStop(command, *told, after, o.boxes), "")
                << "what was committed when the message opened was lost";
        }
        if (told && !wal && command.kind != CommandKind::RestoreKeys) {
            EXPECT_EQ(Diff(*told, after), "") << "what was committed when the message opened was lost";
        }
        if (told && command.kind == CommandKind::RestoreKeys) {
            // It goes on after a warning: what it had built by then must stay, and rows never change.
            for (const auto& i : told->indexes)
                EXPECT_TRUE(after.HasIndex(i)) << i << " was built, then lost";
        }
        if (!toldError.empty())
            std::printf("[faults] %s, N=%lld: the file was still locked while the message was open: %s\n",
                        c.name, static_cast<long long>(n), toldError.c_str());
        if (c.errorCode == SQLITE_FULL)
            for (const auto& b : o.boxes) {
                if (b.kind == BoxKind::DefaultError || b.kind == BoxKind::Warning) {
                    EXPECT_TRUE(b.text.contains(
                        QRegularExpression("full|space", QRegularExpression::CaseInsensitiveOption)))
                        << "a full disk must be named as such: " << EscapeLine(b.text);
                }
            }
        if (c.midCommand && commitsBeforeAmountPass >= 0 && counts.journalDeletes > commitsBeforeAmountPass) {
            // The whole null pass was committed before the fault: all of it must still be there.
            ++committedBefore;
            const FixModel& model = ModelOf(command);
            const TableSnapshot& t0 = before.tables.at(command.table);
            for (const auto& [rowid, row] : t0.rows) {
                RowStages s = Stages(model, t0, row);
                if (s.stages.size() > 1 && s.stages[1] != s.stages[0] &&
                    after.tables.at(command.table).rows.at(rowid) == s.stages[0]) {
                    ADD_FAILURE() << "rowid " << rowid << " lost the null pass committed before the fault";
                    break;
                }
            }
        }
        if (HasFailure()) {
            std::printf("%s\n", o.Describe().c_str());
            break;
        }
    }
    std::printf("[faults] %s: %d runs, %d left a journal to roll back\n", c.name, runs, hotJournals);
    if (c.midCommand) {
        EXPECT_GT(committedBefore, 0) << "no fault struck after the first batch was committed";
    }
}

using faultvfs::Delete;
using faultvfs::Sync;
using faultvfs::Write;
constexpr unsigned kAny = Write | Sync | Delete;
// The cases that strike after the whole null pass was committed need the passes one after the other:
// a UNIQUE index with a WHERE clause (this one holds no row) makes the command run them so.
const char* const kInOrderMatters = "CREATE UNIQUE INDEX OneAfterTheOther ON Matters (ClientID) WHERE 0;";
const char* const kInOrderPayments = "CREATE UNIQUE INDEX OneAfterTheOther ON PmtTrx (ClientID) WHERE 0;";

INSTANTIATE_TEST_SUITE_P(
    Sweeps, IoFaultSweep,
    testing::Values(
        SweepCase{"FixMattersWriteOnce", "FixMatters", Write, false, 0, false, 400},
        SweepCase{"FixMattersSyncOnce", "FixMatters", Sync, false, 0, false, 400},
        SweepCase{"FixMattersDiskDies", "FixMatters", kAny, true, 0, false, 400},
        SweepCase{"FixMattersWriteAfterACommit", "FixMatters", Write, true, 0, true, 25, kInOrderMatters},
        SweepCase{"FixPaymentsJournalDelete", "FixPayments", Delete, false, 0, false, 400},
        SweepCase{"FixRetainersWriteOnce", "FixRetainers", Write, false, 0, false, 400},
        SweepCase{"RemoveDuplicatesWriteOnce", "RemoveDuplicatePayments", Write, false, 0, false, 400},
        SweepCase{"RemoveDuplicatesDiskDies", "RemoveDuplicatePayments", kAny, true, 0, false, 400},
        SweepCase{"RestoreKeysWriteOnce", "RestorePrimaryKeys", Write, false, 0, false, 400},
        SweepCase{"RestoreKeysDiskDies", "RestorePrimaryKeys", kAny, true, 0, false, 400},
        SweepCase{"DeleteNullsWriteOnce", "DeleteNullClientNumbers", Write, false, 0, false, 400},
        SweepCase{"DeleteNullsDiskDies", "DeleteNullClientNumbers", kAny, true, 0, false, 400},
        SweepCase{"FixMattersDiskFull", "FixMatters", Write, true, SQLITE_FULL, false, 400},
        SweepCase{"FixPaymentsDiskFullAfterACommit", "FixPayments", Write, true, SQLITE_FULL, true, 25,
                  kInOrderPayments},
        SweepCase{"RemoveDuplicatesDiskFull", "RemoveDuplicatePayments", Write, true, SQLITE_FULL, false,
                  400},
        SweepCase{"RestoreKeysDiskFull", "RestorePrimaryKeys", Write, true, SQLITE_FULL, false, 400},
        SweepCase{"DeleteNullsDiskFull", "DeleteNullClientNumbers", Write, true, SQLITE_FULL, false, 400},
        // A database the billing application keeps in write-ahead-log mode (the engine leaves the mode).
        SweepCase{"FixPaymentsWalDiskDies", "FixPayments", kAny, true, 0, false, 200,
                  "PRAGMA journal_mode = WAL;"},
        SweepCase{"RemoveDuplicatesWalWriteOnce", "RemoveDuplicatePayments", Write, false, 0, false, 200,
                  "PRAGMA journal_mode = WAL;"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// ---- A real full disk: a small tmpfs --------------------------------------------------------------

class Tmpfs {
  public:
    Tmpfs(const std::string& dir, long long bytes) : dir_(dir) {
        std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Tmpfs() {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    long long Free() const {
        struct statvfs s {};
        if (::statvfs(dir_.c_str(), &s) != 0)
            return -1;
        return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
    }

  private:
    std::string dir_;
    bool mounted_ = false;
};

TEST(DiskFull, OnASmallTmpfsTheMessageSaysSoAndTheFileStaysSound) {
    testsupport::TempDir dir;
    std::string base = dir.File("base.mdb");
    MakeSample(base, {"--rows", "2000"});
    long long size = static_cast<long long>(std::filesystem::file_size(base));
    std::string mnt = dir.File("disk");
    std::filesystem::create_directory(mnt);
    Tmpfs disk(mnt, size + 4 * 1024 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount)";
    const Command& command = FindCommand("FixMatters");
    DbSnapshot before = ReadDb(base);
    std::string work = mnt + "/Corvane.mdb";
    std::string filler = mnt + "/filler";
    int failures = 0;
    for (long long room : {0LL, 4096LL, 16384LL, 65536LL, 262144LL}) {
        SCOPED_TRACE("free space " + std::to_string(room));
        std::filesystem::remove(filler);
        std::filesystem::remove(work + "-journal");
        CopyFile(base, work);
        long long fill = disk.Free() - room;
        if (fill > 0) {
            std::string zeros(static_cast<size_t>(fill), '\0');
            std::FILE* f = std::fopen(filler.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(zeros.data(), 1, zeros.size(), f);
            std::fclose(f);
        }
        Outcome o = RunInProcess(command, work);
        EXPECT_EQ(IntegrityCheck(work), std::vector<std::string>{"ok"});
        DbSnapshot after = ReadDb(work);
        EXPECT_EQ(CheckAnyStop(command, before, after, o.boxes), "") << o.Describe();
        if (o.completed)
            continue;  // there was room enough after all
        ++failures;
        EXPECT_EQ(ErrorPathProblems(command, o.boxes), "") << o.Describe();
        for (const auto& b : o.boxes) {
            if (b.kind == BoxKind::DefaultError) {
                EXPECT_TRUE(b.text.contains(
                    QRegularExpression("full|space", QRegularExpression::CaseInsensitiveOption)))
                    << "a full disk must be named as such: " << EscapeLine(b.text);
            }
        }
    }
    EXPECT_GT(failures, 0) << "the disk never ran full: the test did not test anything";
    // With room again, a second run completes the repair.
    std::filesystem::remove(filler);
    Outcome again = RunInProcess(command, work);
    EXPECT_TRUE(again.completed && again.ShowedDone()) << again.Describe();
    EXPECT_EQ(Diff(PredictFix(ModelOf(command), before.tables.at("Matters")), ReadTable(work, "Matters")),
              "");
}

// The folder for temporary files for as long as it lives (SQLite's own setting, which it reads each time
// it makes a temporary file).
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& dir) : before_(sqlite3_temp_directory) {
        sqlite3_temp_directory = sqlite3_mprintf("%s", dir.c_str());
    }
    ~TemporaryFolder() {
        sqlite3_free(sqlite3_temp_directory);
        sqlite3_temp_directory = before_;
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  private:
    char* before_;
};

// An index build sorts a large table in temporary files, which lie in the folder for temporary files and
// not beside the database. When that disk has no room, each build fails there: its warning says that
// the disk is full and that the sort needs room in the folder for temporary files, no index is left
// half-built and the file stays sound; with room again, the command builds it.
TEST(DiskFull, NoRoomForTheSortOfAnIndexIsNamedAndLeavesNoIndex) {
    testsupport::TempDir dir;
    const Command& command = FindCommand("RestorePrimaryKeys");
    std::string work = dir.File("Corvane.mdb");
    CopyFile(MakeBase(dir, command, ""), work);
    testsupport::ExecSql(work,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                         "INSERT INTO TimeTrx (TrxNum, ClientID) SELECT 1000000 + i, i % 97 FROM n;");
    std::string tmp = dir.File("tmp");
    std::filesystem::create_directory(tmp);
    Tmpfs disk(tmp, 256 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and the right to mount)";
    {
        const TemporaryFolder sortHere(tmp);
        Outcome o = RunInProcess(command, work);
        EXPECT_EQ(ErrorPathProblems(command, o.boxes), "") << o.Describe();
        int named = 0;
        for (const auto& b : o.boxes) {
            if (b.kind == BoxKind::Warning && b.text.contains("TimeTrx")) {
                EXPECT_TRUE(b.text.contains("the disk is full") &&
                            b.text.contains("room for them in the folder for temporary files"))
                    << EscapeLine(b.text);
                ++named;
            }
        }
        EXPECT_EQ(named, 1) << o.Describe();
        EXPECT_EQ(IntegrityCheck(work), std::vector<std::string>{"ok"});
        EXPECT_FALSE(ReadDb(work).HasIndex("TimeTrx_PrimaryKey"));
    }
    // The other two, built in the first run, are refused as built already.
    Outcome again = RunInProcess(command, work);
    EXPECT_TRUE(again.completed) << again.Describe();
    EXPECT_TRUE(ReadDb(work).HasIndex("TimeTrx_PrimaryKey")) << again.Describe();
}

}  // namespace
