// The check of the whole file at the open reads the file once from start to end before the check walks
// its trees: a VFS of this test, installed as the default one (which the check's connection uses),
// records every read of the database file, in the order they were made.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "db/IntactCheck.h"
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

TEST(IntactCheckAtTheOpen, ReadsTheFileInOrderOnceBeforeTheCheckWalksItsTrees) {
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
    EXPECT_EQ(ReadInOrder(gReads), size) << gReads.size() << " reads";
}

}  // namespace
