// A power cut after a commit returned. A real command runs in-process with every operation on the
// database, its journal and its log recorded (FileRecord.h) and the end of each write transaction
// marked in the record. From the record, the states a power cut can leave are built at many points:
// what a file held at its last completed sync is kept; its later writes are kept all, none, as a prefix,
// as a random subset of pages or as torn sectors; a name created or deleted after the folder's last sync
// is kept or lost. Each state is opened as a later start of the program would open it (a hot journal
// rolled back) and must pass integrity_check and hold the table as one of the command's commits left it,
// never older than the last commit that had returned before the cut. The same record replayed as if no
// sync had done anything, and as if the folder had not been synced after a journal was deleted, must
// give states the check refuses, so the check is shown to see damage and undone commits.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/FIX122.h"
#include "db/Database.h"
#include "repair/RepairPass.h"
#include "tests/faults/FaultSupport.h"
#include "tests/faults/FileRecord.h"
#include "tests/support/PlainSql.h"
#include "tests/support/TestSupport.h"

using namespace faults;
using filerecord::Event;

namespace {

constexpr const char* kDbName = "Corvane.mdb";
constexpr size_t kSector = 512;

// The record read as files: the contents each file (each inode: a name deleted and created again is a
// new one) had, the changes and syncs made to it, and the names of the folder pointing at them.
class Timeline {
  public:
    Timeline(const std::vector<Event>& events, const std::string& initialDb) : events_(events) {
        inodes_.push_back({initialDb, {}, {}});
        std::map<std::string, int> current{{kDbName, 0}};
        initialEntries_ = current;
        for (size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            switch (e.kind) {
                case Event::Kind::Create:
                    inodes_.push_back({});
                    current[e.file] = static_cast<int>(inodes_.size()) - 1;
                    entryOps_[e.file].push_back({i, current[e.file]});
                    break;
                case Event::Kind::Delete:
                    current.erase(e.file);
                    entryOps_[e.file].push_back({i, -1});
                    break;
                case Event::Kind::Write:
                case Event::Kind::Truncate:
                case Event::Kind::Sync:
                    if (auto at = current.find(e.file); at != current.end()) {
                        Inode& inode = inodes_[static_cast<size_t>(at->second)];
                        (e.kind == Event::Kind::Sync ? inode.syncs : inode.changes).push_back(i);
                    } else {
                        unbound_ = true;
                    }
                    break;
                case Event::Kind::FolderSync:
                    folderSyncs_.push_back(i);
                    break;
                case Event::Kind::Committed:
                    commits_.push_back(i);
                    break;
            }
        }
    }

    // Changes made to a file that the record does not name as existing (the record is incomplete).
    bool Unbound() const { return unbound_; }
    size_t Size() const { return events_.size(); }
    const std::vector<size_t>& Commits() const { return commits_; }
    const Event& At(size_t i) const { return events_[i]; }

    // The number of commits that had returned when the power failed before event cut.
    int ReturnedBefore(size_t cut) const {
        return static_cast<int>(std::lower_bound(commits_.begin(), commits_.end(), cut) - commits_.begin());
    }

    enum class Keep { All, None, Prefix, Pages, Sectors };
    static const char* Name(Keep keep) {
        return std::array{"all kept", "none kept", "a prefix kept", "some pages kept",
                          "torn sectors"}[static_cast<size_t>(keep)];
    }
    // What the syncs of the record do: what they did; nothing (a disk that never syncs); what they did
    // but for the folder's sync after a deletion (a commit that deletes its journal without syncing the
    // folder: the old setting of the program).
    enum class Syncs { Hold, Nothing, NoneAfterDelete };
    // The files of the folder after a power cut before event cut: name -> bytes.
    std::map<std::string, std::string> StateAt(size_t cut, Keep keep, std::mt19937_64& rng,
                                               Syncs syncs) const {
        auto coin = [&] { return (rng() & 1) != 0; };
        std::vector<std::string> contents;
        for (const Inode& inode : inodes_) {
            std::string bytes = inode.initial;
            size_t durable = 0;  // changes before this index are on the disk
            if (syncs != Syncs::Nothing)
                for (size_t s : inode.syncs)
                    if (s < cut)
                        durable = s;
            std::vector<size_t> later;
            for (size_t c : inode.changes) {
                if (c < durable)
                    Apply(bytes, events_[c], nullptr);
                else if (c < cut)
                    later.push_back(c);
            }
            const size_t prefix = keep == Keep::Prefix ? rng() % (later.size() + 1) : 0;
            for (size_t n = 0; n < later.size(); ++n) {
                const Event& e = events_[later[n]];
                switch (keep) {
                    case Keep::All:
                        Apply(bytes, e, nullptr);
                        break;
                    case Keep::None:
                        break;
                    case Keep::Prefix:
                        if (n < prefix)
                            Apply(bytes, e, nullptr);
                        break;
                    case Keep::Pages:
                        if (coin())
                            Apply(bytes, e, nullptr);
                        break;
                    case Keep::Sectors: {
                        std::vector<bool> sectors((e.bytes.size() + kSector - 1) / kSector);
                        for (size_t s = 0; s < sectors.size(); ++s)
                            sectors[s] = coin();
                        if (e.kind == Event::Kind::Write || coin())
                            Apply(bytes, e, &sectors);
                        break;
                    }
                }
            }
            contents.push_back(std::move(bytes));
        }

        size_t folderDurable = 0;
        if (syncs != Syncs::Nothing)
            for (size_t s : folderSyncs_)
                if (s < cut &&
                    !(syncs == Syncs::NoneAfterDelete && s > 0 && events_[s - 1].kind == Event::Kind::Delete))
                    folderDurable = s;
        std::map<std::string, int> entries = initialEntries_;
        for (const auto& [name, ops] : entryOps_) {
            std::vector<std::pair<size_t, int>> later;
            for (const auto& op : ops) {
                if (op.first < folderDurable)
                    Bind(entries, name, op.second);
                else if (op.first < cut)
                    later.push_back(op);
            }
            const size_t prefix = keep == Keep::Prefix ? rng() % (later.size() + 1) : 0;
            for (size_t n = 0; n < later.size(); ++n) {
                const bool kept = keep == Keep::All || (keep == Keep::Prefix && n < prefix) ||
                                  ((keep == Keep::Pages || keep == Keep::Sectors) && coin());
                if (kept)
                    Bind(entries, name, later[n].second);
            }
        }
        std::map<std::string, std::string> files;
        for (const auto& [name, inode] : entries)
            files[name] = contents[static_cast<size_t>(inode)];
        return files;
    }

  private:
    struct Inode {
        std::string initial;
        std::vector<size_t> changes;  // Write and Truncate events
        std::vector<size_t> syncs;
    };
    static void Bind(std::map<std::string, int>& entries, const std::string& name, int inode) {
        if (inode < 0)
            entries.erase(name);
        else
            entries[name] = inode;
    }
    // A write (only the sectors marked, when sectors is given) or a truncation applied to bytes; the
    // file grows with zeros where a write lands past its end.
    static void Apply(std::string& bytes, const Event& e, const std::vector<bool>* sectors) {
        if (e.kind == Event::Kind::Truncate) {
            bytes.resize(static_cast<size_t>(e.offset), '\0');
            return;
        }
        const size_t offset = static_cast<size_t>(e.offset);
        for (size_t s = 0; s * kSector < e.bytes.size(); ++s) {
            if (sectors && !(*sectors)[s])
                continue;
            const size_t n = std::min(kSector, e.bytes.size() - s * kSector);
            if (bytes.size() < offset + s * kSector + n)
                bytes.resize(offset + s * kSector + n, '\0');
            bytes.replace(offset + s * kSector, n, e.bytes, s * kSector, n);
        }
    }

    std::vector<Event> events_;
    std::vector<Inode> inodes_;
    std::map<std::string, int> initialEntries_;
    std::map<std::string, std::vector<std::pair<size_t, int>>> entryOps_;  // (event, inode or -1)
    std::vector<size_t> folderSyncs_;
    std::vector<size_t> commits_;
    bool unbound_ = false;
};

// Writes the files of a state into folder (emptied first) and gives the database's path.
std::string WriteState(const std::string& folder, const std::map<std::string, std::string>& files) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    for (const auto& [name, bytes] : files)
        WriteBytes(folder + "/" + name, bytes);
    return folder + "/" + kDbName;
}

// What a later start finds in the database at path: it is opened for reading and writing through the
// platform VFS (a hot journal is rolled back, a log read), checked with PRAGMA integrity_check, and the
// table read whole in rowid order, each value by its type and its exact bytes. problem is empty when the
// file is sound and the table could be read.
struct Look {
    std::string problem;
    std::string rows;
};
Look LookAt(const std::string& path, const std::string& table) {
    Look look;
    try {
        const plainsql::Connection db = plainsql::Open(path, SQLITE_OPEN_READWRITE, 0, "unix");
        const plainsql::Statement check = plainsql::Prepare(db.get(), "PRAGMA integrity_check");
        int rc;
        while ((rc = sqlite3_step(check.get())) == SQLITE_ROW)
            if (std::string line = plainsql::ColumnText(check.get(), 0); line != "ok")
                return {"damaged: " + line, {}};
        if (rc != SQLITE_DONE)
            return {std::string("damaged: ") + sqlite3_errmsg(db.get()), {}};
        const plainsql::Statement read =
            plainsql::Prepare(db.get(), "SELECT rowid, * FROM " + plainsql::Quote(table) + " ORDER BY rowid");
        sqlite3_stmt* st = read.get();
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const int type = sqlite3_column_type(st, i);
                look.rows += static_cast<char>('0' + type);
                if (type == SQLITE_INTEGER) {
                    look.rows += std::to_string(sqlite3_column_int64(st, i));
                } else if (type == SQLITE_FLOAT) {
                    const double v = sqlite3_column_double(st, i);
                    look.rows.append(reinterpret_cast<const char*>(&v), sizeof v);
                } else if (type != SQLITE_NULL) {
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st, i));
                    const int n = sqlite3_column_bytes(st, i);
                    look.rows += std::to_string(n) + ':';
                    look.rows.append(bytes ? bytes : "", static_cast<size_t>(n));
                }
                look.rows += ';';
            }
            look.rows += '\n';
        }
        if (rc != SQLITE_DONE)
            return {std::string("unreadable: ") + sqlite3_errmsg(db.get()), {}};
    } catch (const std::exception& e) {
        return {std::string("unreadable: ") + e.what(), {}};
    }
    return look;
}

// Empty when the database at path is sound and its table is tables[j] for some j >= returned (the
// table at the start and after each commit: the last returned one or a later one), else what is wrong.
std::string Judge(const std::string& path, const std::string& table, const std::vector<std::string>& tables,
                  int returned) {
    const Look look = LookAt(path, table);
    if (!look.problem.empty())
        return look.problem;
    for (int j = static_cast<int>(tables.size()) - 1; j >= 0; --j) {
        if (tables[static_cast<size_t>(j)] != look.rows)
            continue;
        if (j >= returned)
            return {};
        // An equal table of a later commit was tried first: this one is truly older.
        return "the table as after commit " + std::to_string(j) + ", but commit " + std::to_string(returned) +
               " had returned";
    }
    return "the table matches no commit of the command";
}

struct CutCase {
    const char* name;
    const char* prep;      // SQL run on the database before the command (its journal mode)
    bool byRecord;         // the record-by-record path of the passes, not the batch path
    int rows;              // rows a table of the demo database
    bool deletesJournals;  // each commit deletes a journal: the folder's sync after it is what keeps it
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerCut : public testing::TestWithParam<CutCase> {};

// A pause at each statement of an open batch, so that the batch clock commits several times inside a
// command on a small table; the statements are counted, so that a first run can measure the pause.
int gPauseUs = 0;
long long gStatements = 0;
int PauseAtStatement(unsigned, void* context, void*, void*) {
    sqlite3* db = static_cast<sqlite3*>(context);
    if (sqlite3_get_autocommit(db)) {
        return 0;
    }
    ++gStatements;
    if (gPauseUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(gPauseUs));
    return 0;
}

TEST_P(PowerCut, NoStateUndoesACommitThatReturned) {
    const CutCase& c = GetParam();
    filerecord::Install();
    const Command& command = FindCommand("FixMatters");
    testsupport::TempDir dir;
    const std::string base = dir.File("base.mdb");
    MakeSample(base, {"--rows", QString::number(c.rows)});
    // Only the table of the command is kept full: the states are smaller and quicker to check.
    testsupport::ExecSql(base, "DELETE FROM PmtTrx; DELETE FROM TimeTrx; DELETE FROM Trust; VACUUM;");
    if (*c.prep)
        testsupport::ExecSql(base, c.prep);
    const std::string folder = dir.File("run");
    std::filesystem::create_directory(folder);
    const std::string work = folder + "/" + kDbName;
    const std::string initial = ReadBytes(base);

    QuietWindow window;
    const auto run = [&] {
        CopyFile(base, work);
        gStatements = 0;
        window.repaints = 0;
        return RunInProcess(command, work, &window);
    };
    window.onRepaint = [&](int n) {
        if (n != 1)
            return;
        sqlite3* db = gDb->Handle();
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, PauseAtStatement, db);
    };
    SetBatchRepairs(!c.byRecord);
    // The command stretched to about two seconds, eight batches or so.
    gPauseUs = 0;
    ASSERT_TRUE(run().completed);
    gPauseUs = static_cast<int>(2'000'000 / std::max<long long>(1, gStatements));
    filerecord::Arm(folder);
    const Outcome o = run();
    bool failed = false;
    const std::vector<Event> events = filerecord::Disarm(&failed);
    SetBatchRepairs(true);
    ASSERT_TRUE(o.completed && o.ShowedDone()) << o.Describe();
    ASSERT_FALSE(failed) << "an operation failed below the record, or the folder's syncs cannot be seen";
    const Timeline timeline(events, initial);
    ASSERT_FALSE(timeline.Unbound()) << "the record changes a file it never saw created";

    // The table at its start and after each commit, from the record with nothing lost; the record with
    // nothing lost is the file the run left.
    std::mt19937_64 rng(Seed(18, "power cut"));
    // The states are written to memory where the system offers a folder there: each open that rolls back
    // a journal syncs the file, which on a disk costs more than the rest of the check.
    QTemporaryDir memory(QStringLiteral("/dev/shm/powercut-XXXXXX"));
    const std::string stateFolder = (memory.isValid() ? memory.path().toStdString() : dir.Path()) + "/state";
    std::vector<std::string> tables{LookAt(base, command.table).rows};
    for (size_t at : timeline.Commits()) {
        const Look look = LookAt(WriteState(stateFolder, timeline.StateAt(at + 1, Timeline::Keep::All, rng,
                                                                          Timeline::Syncs::Hold)),
                                 command.table);
        ASSERT_EQ(look.problem, "") << "the state after commit " << tables.size();
        tables.push_back(look.rows);
    }
    ASSERT_GE(timeline.Commits().size(), 4u) << "the command committed too few times to cut between commits";
    EXPECT_EQ(timeline.StateAt(timeline.Size(), Timeline::Keep::All, rng, Timeline::Syncs::Hold).at(kDbName),
              ReadBytes(work))
        << "the record does not give the file the run left";
    EXPECT_EQ(
        Diff(PredictFix(ModelOf(command), ReadTable(base, command.table)), ReadTable(work, command.table)),
        "");
    EXPECT_NE(tables.front(), tables.back()) << "the command changed nothing";

    // The points of the cut: before and after each operation other than a write, and every few writes.
    std::vector<size_t> cuts;
    const size_t stride = std::max<size_t>(1, timeline.Size() / 100);
    for (size_t k = 0; k <= timeline.Size(); ++k) {
        const bool nearStep = (k < timeline.Size() && timeline.At(k).kind != Event::Kind::Write) ||
                              (k > 0 && timeline.At(k - 1).kind != Event::Kind::Write);
        if (nearStep || k % stride == 0)
            cuts.push_back(k);
    }

    // Every kind of loss at each point: all, none, then prefixes, subsets of pages and torn sectors in
    // turn, as many as keep the states to about 1,000 (4 at least).
    const size_t draws = std::max<size_t>(4, 1000 / cuts.size());
    std::vector<Timeline::Keep> losses{Timeline::Keep::All, Timeline::Keep::None};
    for (size_t d = 0; d < draws; ++d)
        losses.push_back(
            std::array{Timeline::Keep::Prefix, Timeline::Keep::Pages, Timeline::Keep::Sectors}[d % 3]);
    // every: 1 sweeps every point; the controls, which need only show that states are refused, take every
    // third.
    auto sweep = [&](Timeline::Syncs syncs, size_t every, std::string* firstProblem) {
        int states = 0, refused = 0;
        for (size_t n = 0; n < cuts.size(); n += every) {
            const size_t cut = cuts[n];
            const int returned = timeline.ReturnedBefore(cut);
            for (Timeline::Keep keep : losses) {
                ++states;
                const std::string path = WriteState(stateFolder, timeline.StateAt(cut, keep, rng, syncs));
                if (std::string problem = Judge(path, command.table, tables, returned); !problem.empty()) {
                    ++refused;
                    if (firstProblem->empty())
                        *firstProblem = "cut before operation " + std::to_string(cut) + " of " +
                                        std::to_string(timeline.Size()) + ", " + Timeline::Name(keep) + ": " +
                                        problem;
                }
            }
        }
        return std::pair{states, refused};
    };
    // The record as it is: no state may be refused. The controls: the same record on a disk that never
    // syncs, and (where commits delete journals) on one whose folder is not synced after a deletion, as
    // the old setting of the program left it: the check must refuse some of their states.
    std::string problem, noSyncProblem, noFolderSyncProblem;
    const auto [states, refused] = sweep(Timeline::Syncs::Hold, 1, &problem);
    const auto [noSyncStates, noSyncRefused] = sweep(Timeline::Syncs::Nothing, 3, &noSyncProblem);
    std::printf(
        "[faults] %s: %zu operations, %zu commits; %d states at %zu points, %d refused; on a disk "
        "that never syncs %d of %d refused\n",
        c.name, timeline.Size(), timeline.Commits().size(), states, cuts.size(), refused, noSyncRefused,
        noSyncStates);
    EXPECT_GE(states, 500) << "too few states were checked to say anything";
    EXPECT_EQ(refused, 0) << problem;
    EXPECT_GT(noSyncRefused, 0) << "the check refused no state of a disk that never syncs";
    std::printf("[faults] %s, never synced, e.g.: %s\n", c.name, noSyncProblem.c_str());
    if (c.deletesJournals) {
        const auto [noFolderSyncStates, noFolderSyncRefused] =
            sweep(Timeline::Syncs::NoneAfterDelete, 3, &noFolderSyncProblem);
        std::printf("[faults] %s: without the folder's sync after a deletion %d of %d refused, e.g.: %s\n",
                    c.name, noFolderSyncRefused, noFolderSyncStates, noFolderSyncProblem.c_str());
        EXPECT_GT(noFolderSyncRefused, 0)
            << "a journal that comes back after its commit returned undid nothing the check could see";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, PowerCut,
    testing::Values(
        // Both passes of a range go in one batch: six ranges give the batches room to commit apart.
        CutCase{"RollbackJournal", "", false, 6000, true},
        CutCase{"RollbackJournalByRecord", "", true, 240, true},
        // A database the billing application keeps in write-ahead-log mode (the engine leaves it).
        CutCase{"WriteAheadLogByRecord", "PRAGMA journal_mode = WAL;", true, 240, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
