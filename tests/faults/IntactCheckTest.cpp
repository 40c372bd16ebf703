// The check of the whole file at the open: it reads the file once from start to end before the check
// walks its trees, unless the system holds the file already (a VFS of this test, installed as the
// default one, which the check's connections use, records every read of the database file, in the order
// they were made); and, run in parts, it refuses every damaged file the whole check refuses, with the
// whole check's finding.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "db/IntactCheck.h"
#include "db/Sqlite.h"
#include "tests/faults/VfsRoute.h"
#include "tests/support/PlainSql.h"
#include "tests/support/TestSupport.h"

namespace {

struct Read {
    sqlite3_int64 offset;
    int bytes;
};
std::mutex gMutex;
std::vector<Read> gReads;
sqlite3_vfs* gUnder = nullptr;
sqlite3_vfs gVfs;

struct ReadFile {
    sqlite3_file base;
    bool mainDb;
    sqlite3_file* real;  // the wrapped file, placed right after this struct
};
sqlite3_file* Real(sqlite3_file* f) {
    return reinterpret_cast<ReadFile*>(f)->real;
}
template <auto M, class... A>
auto Pass(sqlite3_file* f, A... a) {
    return (Real(f)->pMethods->*M)(Real(f), a...);
}
int xRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    if (reinterpret_cast<ReadFile*>(f)->mainDb) {
        std::lock_guard<std::mutex> lock(gMutex);
        gReads.push_back({off, n});
    }
    return Real(f)->pMethods->xRead(Real(f), buf, n, off);
}
int xClose(sqlite3_file* f) {
    return Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
}
using M = sqlite3_io_methods;
// clang-format off
const sqlite3_io_methods kMethods = {
    3, xClose, xRead, Pass<&M::xWrite>, Pass<&M::xTruncate>, Pass<&M::xSync>, Pass<&M::xFileSize>,
    Pass<&M::xLock>, Pass<&M::xUnlock>, Pass<&M::xCheckReservedLock>, Pass<&M::xFileControl>, Pass<&M::xSectorSize>,
    Pass<&M::xDeviceCharacteristics>, Pass<&M::xShmMap>, Pass<&M::xShmLock>, Pass<&M::xShmBarrier>,
    Pass<&M::xShmUnmap>, Pass<&M::xFetch>, Pass<&M::xUnfetch>};
// clang-format on
int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* file = reinterpret_cast<ReadFile*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->real->pMethods = nullptr;
    file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = gUnder->xOpen(gUnder, name, file->real, flags, outFlags);
    f->pMethods = file->real->pMethods ? &kMethods : nullptr;
    return rc;
}
void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        gUnder = sqlite3_vfs_find(nullptr);
        gVfs = *gUnder;
        gVfs.pNext = nullptr;
        gVfs.zName = "readrecord";
        gVfs.szOsFile = static_cast<int>(sizeof(ReadFile)) + gUnder->szOsFile;
        gVfs.xOpen = vOpen;
        using V = sqlite3_vfs;
        vfsroute::Route<&gUnder, &V::xDelete, &V::xAccess, &V::xFullPathname, &V::xDlOpen, &V::xDlError,
                        &V::xDlSym, &V::xDlClose, &V::xRandomness, &V::xSleep, &V::xCurrentTime,
                        &V::xGetLastError, &V::xCurrentTimeInt64, &V::xSetSystemCall, &V::xGetSystemCall,
                        &V::xNextSystemCall>(gVfs);
        sqlite3_vfs_register(&gVfs, 1);
    });
}

// How far the reads, in the order made, went through the file in order from its first byte before the
// first read that skipped ahead of what was read so far: the whole file when it was read once in order
// before anything was read out of that order.
sqlite3_int64 ReadInOrder(const std::vector<Read>& reads) {
    sqlite3_int64 reached = 0;
    for (const Read& r : reads) {
        if (r.offset > reached)
            break;
        reached = std::max(reached, r.offset + r.bytes);
    }
    return reached;
}

// Makes the system forget the file's pages (they are on disk already) and tells whether it did: a
// file system that keeps its files in memory cannot.
bool DropFromCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool dropped =
        fstat(fd, &st) == 0 && fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    if (dropped) {
        void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> cached((static_cast<std::size_t>(st.st_size) + page - 1) / page);
        dropped = map != MAP_FAILED &&
                  mincore(map, static_cast<std::size_t>(st.st_size), cached.data()) == 0 &&
                  std::count_if(cached.begin(), cached.end(), [](unsigned char c) { return c & 1; }) == 0;
        if (map != MAP_FAILED)
            munmap(map, static_cast<std::size_t>(st.st_size));
    }
    ::close(fd);
    return dropped;
}

struct CacheCase {
    const char* tag;
    bool cold;
};

// A case of a table, by its tag.
template <class Case>
requires requires(const Case& c) {
    c.tag;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.tag;
}

class ReadAhead : public ::testing::TestWithParam<CacheCase> {};

// From a cold cache the file is read once in order before the check walks its trees; when the system
// holds the whole file already, it is not read again ahead of the check (no read larger than a page).
TEST_P(ReadAhead, ReadsTheFileInOrderOnceUnlessTheSystemHoldsItAlready) {
    testsupport::TempDir dir;
    const std::string path = dir.File("Corvane.mdb");
    {
        // Two tables filled in turns, so that the pages of each lie all over the file, as in a file that
        // has grown over years: walking one table's tree jumps about the file.
        const plainsql::Connection db = plainsql::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        plainsql::Exec(db.get(), "CREATE TABLE A(x); CREATE TABLE B(y); BEGIN;");
        for (int i = 0; i < 100; ++i)
            plainsql::Exec(db.get(),
                           "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 40)"
                           " INSERT INTO A SELECT randomblob(300) FROM s;"
                           "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 40)"
                           " INSERT INTO B SELECT randomblob(300) FROM s;");
        plainsql::Exec(db.get(), "COMMIT");
    }
    const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    ASSERT_GT(size, std::int64_t{2} << 20) << "the file must span several pieces of the read-ahead";
    if (GetParam().cold) {
        if (!DropFromCache(path))
            GTEST_SKIP() << "the system keeps this file in memory: it has no cold cache to test";
    } else {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> all(static_cast<std::size_t>(size));
        ASSERT_TRUE(in.read(all.data(), size));
    }
    Install();
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gReads.clear();
    }
    IntactCheck check(path);
    const IntactCheck::Result result = check.Wait();
    EXPECT_EQ(result.outcome, IntactCheck::Outcome::Sound) << result.finding;
    std::lock_guard<std::mutex> lock(gMutex);
    ASSERT_FALSE(gReads.empty());
    if (GetParam().cold) {
        EXPECT_EQ(ReadInOrder(gReads), size) << gReads.size() << " reads";
    } else {
        const auto largest = std::max_element(gReads.begin(), gReads.end(),
                                              [](const Read& a, const Read& b) { return a.bytes < b.bytes; });
        EXPECT_LE(largest->bytes, 4096) << "a piece read ahead at " << largest->offset;
    }
}

INSTANTIATE_TEST_SUITE_P(IntactCheckAtTheOpen, ReadAhead,
                         ::testing::Values(CacheCase{"Cold", true}, CacheCase{"Warm", false}),
                         [](const auto& p) { return std::string(p.param.tag); });

// The whole check of the file, as the program runs it on a connection with its own guards.
dbsql::QuickCheckResult WholeCheck(const std::string& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const dbsql::Connection db(raw);
    dbsql::BusyWait wait;
    static_cast<void>(dbsql::GuardConnection(raw, wait));
    return dbsql::QuickCheck(raw);
}

IntactCheck::Outcome Expected(const dbsql::QuickCheckResult& whole) {
    return whole.outcome == dbsql::QuickCheckResult::Outcome::Sound     ? IntactCheck::Outcome::Sound
           : whole.outcome == dbsql::QuickCheckResult::Outcome::Damaged ? IntactCheck::Outcome::Damaged
                                                                        : IntactCheck::Outcome::NotChecked;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::uint32_t Get4(const std::string& b, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
           static_cast<unsigned char>(b[at + 3]);
}
void Put4(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}

constexpr std::size_t kPage = 4096;

// Table A over many leaves (and a row with overflow pages) with an index, table B on one page, and a
// freelist: the pages of a dropped table C.
void MakeFile(const std::string& path) {
    testsupport::ExecSql(path,
                         "PRAGMA page_size = 4096; CREATE TABLE A(x); CREATE TABLE B(y); CREATE TABLE C(z);"
                         "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200)"
                         " INSERT INTO A SELECT randomblob(300) FROM s;"
                         "INSERT INTO A VALUES (randomblob(20000)); CREATE INDEX AbyLength ON A(length(x));"
                         "INSERT INTO B VALUES (1), (2);"
                         "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 100)"
                         " INSERT INTO C SELECT randomblob(300) FROM s;"
                         "DROP TABLE C;");
}

std::uint32_t ALeaf(const std::string& path) {
    return static_cast<std::uint32_t>(
        std::stoul(testsupport::QueryOne(path,
                                         "SELECT pageno FROM dbstat WHERE name = 'A' AND pagetype = 'leaf' "
                                         "ORDER BY pageno LIMIT 1 OFFSET 3")));
}

// Each table's own check (its trees and rows) finds nothing.
bool EachTableSound(const std::string& path) {
    for (const auto& row :
         testsupport::Query(path, "SELECT name FROM pragma_table_list WHERE schema = 'main'"))
        if (testsupport::QueryOne(path, "PRAGMA main.quick_check(" + plainsql::Quote(row[0]) + ")") != "ok")
            return false;
    return true;
}

struct CrossCase {
    const char* tag;
    // The damage to the file's bytes, given the page number of a leaf of table A; none: B's root page in
    // the schema is made that leaf.
    std::function<void(std::string& bytes, std::uint32_t aLeaf)> patch;
    bool eachTableSound;  // the damage is one that no table's own check sees
};

const CrossCase kCross[] = {
    {"ATableWhoseRootIsALeafOfAnother", nullptr, true},
    {"APageNoTreeUses",
     [](std::string& b, std::uint32_t) {
         Put4(b, 28, Get4(b, 28) + 1);  // the page count in the header
         b.append(kPage, '\0');
     },
     true},
    // The first leaf that the freelist's first trunk lists.
    {"AFreelistLeafThatATableUses",
     [](std::string& b, std::uint32_t leaf) { Put4(b, (Get4(b, 32) - 1) * kPage + 8, leaf); }, true},
    {"AFreelistTrunkThatATableUses", [](std::string& b, std::uint32_t leaf) { Put4(b, 32, leaf); }, false},
    {"AFreelistCountOneTooMany", [](std::string& b, std::uint32_t) { Put4(b, 36, Get4(b, 36) + 1); }, false},
};

class CrossTree : public ::testing::TestWithParam<CrossCase> {};

// Damage that lies between trees, or between a tree and the freelist: refused with the whole check's own
// finding, as before the check ran in parts.
TEST_P(CrossTree, IsRefusedWithTheWholeChecksFinding) {
    testsupport::TempDir dir;
    const std::string path = dir.File("Corvane.mdb");
    MakeFile(path);
    ASSERT_GT(std::stoi(testsupport::QueryOne(path, "PRAGMA freelist_count")), 2)
        << "the fixture needs its freelist";
    const std::uint32_t leaf = ALeaf(path);
    if (GetParam().patch) {
        std::string bytes = Bytes(path);
        GetParam().patch(bytes, leaf);
        WriteBytes(path, bytes);
    } else {
        testsupport::ExecSql(path, "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = " +
                                       std::to_string(leaf) + " WHERE name = 'B';");
    }
    const dbsql::QuickCheckResult whole = WholeCheck(path);
    ASSERT_EQ(whole.outcome, dbsql::QuickCheckResult::Outcome::Damaged) << "the damage was not made";
    if (GetParam().eachTableSound) {
        ASSERT_TRUE(EachTableSound(path)) << "a table's own check sees this damage: " << whole.finding;
    }
    IntactCheck check(path);
    const IntactCheck::Result result = check.Wait();
    EXPECT_EQ(result.outcome, IntactCheck::Outcome::Damaged) << result.finding;
    EXPECT_EQ(result.finding, whole.finding);
}

INSTANTIATE_TEST_SUITE_P(IntactCheckAtTheOpen, CrossTree, ::testing::ValuesIn(kCross),
                         [](const auto& p) { return std::string(p.param.tag); });

TEST(IntactCheckAtTheOpen, ASoundFileIsShownSoundInParts) {
    testsupport::TempDir dir;
    const std::string path = dir.File("Corvane.mdb");
    MakeFile(path);
    IntactCheck check(path);
    const IntactCheck::Result result = check.Wait();
    EXPECT_EQ(result.outcome, IntactCheck::Outcome::Sound) << result.finding;
    EXPECT_TRUE(result.inParts) << "the parts did not show the sound file sound: it was checked whole";
}

// Seeded damage of every kind to the same small file: the check gives what the whole check gives, the
// same outcome and the same finding, for every copy.
TEST(IntactCheckAtTheOpen, GivesTheWholeChecksOutcomeAndFindingForAnyDamage) {
    testsupport::TempDir dir;
    const std::string original = dir.File("original.mdb");
    MakeFile(original);
    const std::string bytes = Bytes(original);
    const std::size_t pages = bytes.size() / kPage;
    std::mt19937_64 rng(23);
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    int sound = 0, damaged = 0;
    for (int copy = 0; copy < 300; ++copy) {
        std::string b = bytes;
        std::string what;
        switch (copy % 6) {
            case 0:  // a page number anywhere in a page: a pointer may now point elsewhere
                Put4(b, below(pages) * kPage + below(kPage - 4),
                     static_cast<std::uint32_t>(1 + below(pages + 2)));
                what = "a page number written";
                break;
            case 1:  // one page copied over another
                std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(below(pages) * kPage), kPage,
                            b.begin() + static_cast<std::ptrdiff_t>(below(pages) * kPage));
                what = "a page copied";
                break;
            case 2:  // a few random bytes
                for (int i = 0; i < 4; ++i)
                    b[below(b.size())] = static_cast<char>(rng());
                what = "random bytes";
                break;
            case 3:  // the header's page count, freelist trunk or freelist count
                Put4(b, 28 + 4 * below(3), static_cast<std::uint32_t>(below(pages + 3)));
                what = "a header count";
                break;
            case 4:  // a page of zeros
                std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(below(pages) * kPage), kPage, '\0');
                what = "a page zeroed";
                break;
            default:  // a root page in the schema
                WriteBytes(original + "-copy", b);
                testsupport::ExecSql(original + "-copy",
                                     "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET "
                                     "rootpage = " +
                                         std::to_string(2 + below(pages)) +
                                         " WHERE rowid = " + std::to_string(1 + below(3)));
                b = Bytes(original + "-copy");
                what = "a root page moved";
                break;
        }
        const std::string path = dir.File("copy" + std::to_string(copy) + ".mdb");
        WriteBytes(path, b);
        const dbsql::QuickCheckResult whole = WholeCheck(path);
        IntactCheck check(path);
        const IntactCheck::Result result = check.Wait();
        EXPECT_EQ(result.outcome, Expected(whole)) << copy << ": " << what << ": " << whole.finding;
        if (whole.outcome == dbsql::QuickCheckResult::Outcome::Damaged) {
            EXPECT_EQ(result.finding, whole.finding) << copy << ": " << what;
        }
        (result.outcome == IntactCheck::Outcome::Sound ? sound : damaged) += 1;
        std::filesystem::remove(path);
    }
    // Both outcomes must be among the copies, or the comparison shows nothing.
    EXPECT_GT(sound, 0);
    EXPECT_GT(damaged, 0);
}

}  // namespace
