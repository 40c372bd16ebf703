// The write-out hint VFS: the program's connection goes through it; which files it hints, and where;
// that neither a hint nor a failing one changes a byte of what is written; and that the descriptor it
// keeps of a journal until the journal's deletion never outlives the file's name for long, nor piles up.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "db/WriteOutHint.h"
#include "tests/db/DbFixture.h"
#include "tests/support/PlainSql.h"

#ifdef __linux__
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

struct HintCall {
    std::int64_t offset, bytes;
    bool operator==(const HintCall&) const = default;
};
void PrintTo(const HintCall& c, std::ostream* os) {
    *os << "[" << c.offset << ", +" << c.bytes << ")";
}

std::vector<HintCall> gCalls;
int gFailures = 0;  // the hints of the real call that failed

int RecordAndHint(int fd, std::int64_t offset, std::int64_t bytes) {
    gCalls.push_back({offset, bytes});
    const int rc = writeouthint::StartWriteOut(fd, offset, bytes);
    gFailures += rc != 0;
    return rc;
}
int RecordAndFail(int, std::int64_t offset, std::int64_t bytes) {
    gCalls.push_back({offset, bytes});
    errno = EIO;
    return -1;
}

// Skipped where there is no hint. Each test routes the hints to a recording function; TearDown puts
// the real one back.
class WriteOutHintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!writeouthint::VfsName())
            GTEST_SKIP() << "no write-out hint on this system";
        gCalls.clear();
        gFailures = 0;
    }
    void TearDown() override { writeouthint::SetHintForTest(nullptr); }

    testsupport::TempDir dir;
};

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::int64_t kMiB = writeouthint::kHintBytes;
constexpr int kChunk = 64 * 1024;  // the largest page; SQLite never writes more at once
constexpr int kPerMiB = kMiB / kChunk;

// The chunk numbers from first on, step apart, n of them.
std::vector<int> Chunks(int first, int n, int step = 1) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        out.push_back(first + i * step);
    return out;
}

struct FileCase {
    const char* tag;
    int flags;         // the kind of file, as SQLite opens it
    const char* name;  // nullptr: a temporary file without a name
    bool hinted;
};
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.tag;
}

const FileCase kFiles[] = {
    {"MainJournal", SQLITE_OPEN_MAIN_JOURNAL, "x.db-journal", true},
    {"MainDb", SQLITE_OPEN_MAIN_DB, "x.db", false},
    {"TempJournal", SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_DELETEONCLOSE, nullptr, false},
    {"TempDb", SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_DELETEONCLOSE, nullptr, false},
};

class HintedFiles : public WriteOutHintTest, public ::testing::WithParamInterface<FileCase> {
  protected:
    // Writes chunks of kChunk bytes at the offsets (in chunks) through a file of the VFS opened as the
    // case says, reads every chunk back, and closes the file.
    void WriteChunks(const std::vector<int>& at) {
        const FileCase& c = GetParam();
        std::ofstream(dir.File("x.db"), std::ios::app).flush();  // a journal is opened beside its database
        sqlite3_vfs* vfs = sqlite3_vfs_find(writeouthint::VfsName());
        ASSERT_NE(vfs, nullptr);
        std::vector<std::max_align_t> space(vfs->szOsFile / sizeof(std::max_align_t) + 1);
        auto* file = reinterpret_cast<sqlite3_file*>(space.data());
        const std::string name = c.name ? dir.File(c.name) : "";
        const int flags = c.flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        int outFlags = 0;
        ASSERT_EQ(vfs->xOpen(vfs, c.name ? name.c_str() : nullptr, file, flags, &outFlags), SQLITE_OK);
        std::string chunk(kChunk, '\0');
        for (int i : at) {
            chunk.assign(kChunk, static_cast<char>('a' + i % 26));
            EXPECT_EQ(file->pMethods->xWrite(file, chunk.data(), kChunk, std::int64_t{i} * kChunk),
                      SQLITE_OK);
        }
        for (int i : at) {
            std::string back(kChunk, '\0');
            EXPECT_EQ(file->pMethods->xRead(file, back.data(), kChunk, std::int64_t{i} * kChunk), SQLITE_OK);
            EXPECT_TRUE(back == std::string(kChunk, static_cast<char>('a' + i % 26))) << "chunk " << i;
        }
        EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
    }
};

// Each MiB written starts the write-out of the range it was written in: two hints for two MiB and a
// half, none for the last half; written backwards and with gaps, the range spans every chunk written
// since the last hint.
TEST_P(HintedFiles, HintEveryMiBOfTheFilesThatAreHinted) {
    writeouthint::SetHintForTest(RecordAndHint);
    WriteChunks(Chunks(0, 2 * kPerMiB + kPerMiB / 2));
    WriteChunks(Chunks(4 * kPerMiB - 1, kPerMiB, -2));
    const std::vector<HintCall> expected = {
        {0, kMiB}, {kMiB, kMiB}, {(2 * kPerMiB + 1) * kChunk, (2 * kPerMiB - 1) * kChunk}};
    EXPECT_EQ(gCalls, GetParam().hinted ? expected : std::vector<HintCall>{});
    EXPECT_EQ(gFailures, 0) << "the kernel refused sync_file_range on the read-only descriptor";
}

// A failing hint is the last one for its file, and the writes are whole all the same.
TEST_P(HintedFiles, FailingHintStopsHintingThatFileOnly) {
    writeouthint::SetHintForTest(RecordAndFail);
    WriteChunks(Chunks(0, 3 * kPerMiB));
    const std::vector<HintCall> once = {{0, kMiB}};
    EXPECT_EQ(gCalls, GetParam().hinted ? once : std::vector<HintCall>{});
    WriteChunks(Chunks(0, kPerMiB));  // the file opened again is hinted again
    EXPECT_EQ(gCalls.size(), GetParam().hinted ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HintedFiles, ::testing::ValuesIn(kFiles),
                         [](const auto& p) { return std::string(p.param.tag); });

// The program's own connection is opened through the hint VFS, stacked on the platform's, and its
// journal is hinted.
TEST_F(WriteOutHintTest, ProgramConnectionGoesThroughIt) {
    writeouthint::SetHintForTest(RecordAndHint);
    const std::string path = dir.File("Corvane.mdb");
    testsupport::ExecSql(path,
                         "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                         "  INSERT INTO t SELECT i, printf('%0900d', i) FROM n;");
    std::unique_ptr<Database> db = DBEngine::OpenDatabase(path);
    char* name = nullptr;
    ASSERT_EQ(sqlite3_file_control(db->Handle(), "main", SQLITE_FCNTL_VFSNAME, &name), SQLITE_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), std::string(writeouthint::VfsName()) + "/unix");
    sqlite3_free(name);
    db->Execute("UPDATE t SET v = printf('%0900d', id * 7)");  // journals about 3 MiB
    db->Close();
    EXPECT_GE(gCalls.size(), 2u);
    EXPECT_EQ(gFailures, 0);
    EXPECT_EQ(testsupport::QueryOne(path, "SELECT v FROM t WHERE id = 2"), std::string(898, '0') + "14");
}

// This process's descriptors of the file at path: open on the name, and open on the file after its name
// was deleted.
struct Descriptors {
    int named = 0, deleted = 0;
    bool operator==(const Descriptors&) const = default;
};
void PrintTo(const Descriptors& d, std::ostream* os) {
    *os << d.named << " on the name, " << d.deleted << " on the deleted file";
}
Descriptors DescriptorsOf(const std::string& path) {
    Descriptors out;
#ifdef __linux__
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return out;
    while (const dirent* e = readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const std::string t(target, static_cast<size_t>(n));
        out.named += t == path;
        out.deleted += t == path + " (deleted)";
    }
    closedir(fds);
#endif
    return out;
}

bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

const char* const kRows =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
    "  INSERT INTO t SELECT i, printf('%0900d', i) FROM n;";

// Every commit of the program's connection deletes its journal; once the closer is done, neither the
// journal's name nor a descriptor of the deleted file is left (a descriptor left would keep the space
// of every batch's journal taken for as long as the program runs).
TEST_F(WriteOutHintTest, EachDeletedJournalIsLetGo) {
    const std::string path = dir.File("Corvane.mdb"), journal = path + "-journal";
    testsupport::ExecSql(path, kRows);
    std::unique_ptr<Database> db = DBEngine::OpenDatabase(path);
    for (int batch = 1; batch <= 4; ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        db->Execute("UPDATE t SET v = printf('%0900d', id * " + std::to_string(batch + 6) + ")");
        db->CommitPending();
        writeouthint::WaitForClosesForTest();
        EXPECT_FALSE(Exists(journal));
        EXPECT_EQ(DescriptorsOf(journal), Descriptors{});
    }
    db->Close();
    EXPECT_EQ(testsupport::QueryOne(path, "SELECT v FROM t WHERE id = 2"), std::string(898, '0') + "20");
}

// A journal that a killed writer left (hot) is rolled back by the program's open: SQLite opens it once
// to see that it is hot and closes it without deleting it, then opens it again to play it back and
// deletes it. No descriptor of it is left, and the rows are as before the writer's change.
TEST_F(WriteOutHintTest, HotJournalRolledBackLeavesNoDescriptor) {
    const std::string source = dir.File("source.db");
    const std::string path = dir.File("Corvane.mdb"), journal = path + "-journal";
    testsupport::ExecSql(source, kRows);
    {
        // The state a kill leaves in the middle of a batch: the small cache spills, so the journal is
        // synced and the file already holds changed pages; both copied before the transaction ends.
        const plainsql::Connection writer = plainsql::Open(source, SQLITE_OPEN_READWRITE, 0, "unix");
        plainsql::Exec(writer.get(), "PRAGMA cache_size = 20; BEGIN; UPDATE t SET v = 'changed';");
        ASSERT_TRUE(Exists(source + "-journal"));
        std::ofstream(path, std::ios::binary) << Bytes(source);
        std::ofstream(journal, std::ios::binary) << Bytes(source + "-journal");
        plainsql::Exec(writer.get(), "ROLLBACK;");
    }
    std::unique_ptr<Database> db = DBEngine::OpenDatabase(path);
    writeouthint::WaitForClosesForTest();
    EXPECT_FALSE(Exists(journal));
    EXPECT_EQ(DescriptorsOf(journal), Descriptors{});
    db->Close();
    EXPECT_EQ(testsupport::QueryOne(path, "SELECT count(*) FROM t WHERE v = 'changed'"), "0");
    EXPECT_EQ(testsupport::QueryOne(path, "SELECT v FROM t WHERE id = 2"), std::string(899, '0') + "2");
}

// Opened and closed again and again without a deletion (a journal mode that keeps its journal, the look
// at a hot journal), a journal holds at most the descriptor of its last close; its deletion lets that go.
TEST_F(WriteOutHintTest, JournalKeptWithoutDeletionHoldsOneDescriptor) {
    std::ofstream(dir.File("x.db")).flush();
    const std::string journal = dir.File("x.db-journal");
    sqlite3_vfs* vfs = sqlite3_vfs_find(writeouthint::VfsName());
    ASSERT_NE(vfs, nullptr);
    std::vector<std::max_align_t> space(vfs->szOsFile / sizeof(std::max_align_t) + 1);
    auto* file = reinterpret_cast<sqlite3_file*>(space.data());
    const int flags = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    for (int i = 0; i < 5; ++i) {
        int outFlags = 0;
        ASSERT_EQ(vfs->xOpen(vfs, journal.c_str(), file, flags, &outFlags), SQLITE_OK);
        EXPECT_EQ(file->pMethods->xWrite(file, "journal", 7, 0), SQLITE_OK);
        EXPECT_EQ(DescriptorsOf(journal), (Descriptors{2, 0})) << "open " << i << ": SQLite's and the hint's";
        EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
        EXPECT_EQ(DescriptorsOf(journal), (Descriptors{1, 0})) << "closed " << i;
    }
    EXPECT_EQ(vfs->xDelete(vfs, journal.c_str(), 0), SQLITE_OK);
    writeouthint::WaitForClosesForTest();
    EXPECT_FALSE(Exists(journal));
    EXPECT_EQ(DescriptorsOf(journal), Descriptors{});
}

struct SameBytesCase {
    const char* tag;
    writeouthint::HintFunction hint;
    size_t fewestHints, mostHints;  // in the whole work
};
void PrintTo(const SameBytesCase& c, std::ostream* os) {
    *os << c.tag;
}

class SameBytes : public WriteOutHintTest, public ::testing::WithParamInterface<SameBytesCase> {};

// Several MiB inserted, updated in place (journalled) and rolled back after the small cache has spilled
// to the file leave the same bytes through the hint VFS as through the platform's own, hinted or not.
TEST_P(SameBytes, AsThroughThePlatformVfs) {
    writeouthint::SetHintForTest(GetParam().hint);
    const std::string work =
        "PRAGMA cache_size = 200;"
        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)"
        "  INSERT INTO t SELECT i, printf('%0900d', i * 7919) FROM n;"
        "UPDATE t SET v = printf('%0900d', id * 31);"
        "BEGIN; UPDATE t SET v = printf('%0900d', id * 13); DELETE FROM t WHERE id % 3 = 0;"
        "ROLLBACK;"
        "DELETE FROM t WHERE id % 2 = 0;";
    const std::string hinted = dir.File("hinted.db"), plain = dir.File("plain.db");
    plainsql::Exec(
        plainsql::Open(hinted, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0, writeouthint::VfsName()).get(),
        work);
    plainsql::Exec(plainsql::Open(plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0, "unix").get(), work);
    EXPECT_GE(gCalls.size(), GetParam().fewestHints);
    EXPECT_LE(gCalls.size(), GetParam().mostHints);
    EXPECT_EQ(gFailures, 0);
    const std::string a = Bytes(hinted), b = Bytes(plain);
    EXPECT_GT(a.size(), 5 * kMiB);
    EXPECT_TRUE(a == b) << "the files differ (" << a.size() << " and " << b.size() << " bytes)";
    EXPECT_EQ(testsupport::QueryOne(hinted, "SELECT count(*) || ' ' || sum(length(v)) FROM t"),
              "3000 2700000");
}

INSTANTIATE_TEST_SUITE_P(Hints, SameBytes,
                         // The three rewrites journal over 5 MiB each; a failing hint is the only
                         // one of its journal.
                         ::testing::Values(SameBytesCase{"Hinted", RecordAndHint, 15, 100},
                                           SameBytesCase{"HintFailing", RecordAndFail, 3, 3}),
                         [](const auto& p) { return std::string(p.param.tag); });

}  // namespace
