// The recording VFS (see FileRecord.h). Every file method forwards to the VFS that was the default when
// it was installed; the database, its journal and its log, when they lie in the armed folder, add what
// they changed to the record. A sync or a deletion is recorded before the call below it, so that a sync
// of the folder made inside that call (the platform VFS's own, seen through its "openDirectory" system
// call) follows it in the record, as it follows it on the disk.
#include "tests/faults/FileRecord.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <type_traits>

#include "tests/faults/VfsRoute.h"

namespace filerecord {
namespace {

struct State {
    std::mutex mutex;
    bool armed = false;
    bool failed = false;
    std::string folder;
    std::vector<Event> events;
};
State& S() {
    static State s;
    return s;
}

sqlite3_vfs* gUnder = nullptr;
sqlite3_vfs gVfs;

// The name of path within the armed folder, or empty when it lies elsewhere (or nothing is armed).
// Called with the mutex held.
std::string InFolder(const State& s, const char* path) {
    if (!s.armed || !path)
        return {};
    const size_t n = s.folder.size();
    if (std::strncmp(path, s.folder.c_str(), n) != 0 || path[n] != '/' || std::strchr(path + n + 1, '/'))
        return {};
    return path + n + 1;
}

void Add(Event e) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.armed)
        s.events.push_back(std::move(e));
}
void Failed() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.armed)
        s.failed = true;
}

struct RecFile {
    sqlite3_file base;
    char* path;          // owned (sqlite3_malloc); nullptr when the file is not recorded
    bool mainDb;         // the database itself: its locks mark the ends of write transactions
    int lockLevel;       // the level this file's connection holds
    sqlite3_file* real;  // the wrapped file, placed right after this struct
};
RecFile* Rec(sqlite3_file* f) {
    return reinterpret_cast<RecFile*>(f);
}
sqlite3_file* Real(sqlite3_file* f) {
    return Rec(f)->real;
}

// The name under which a recorded file's operations are kept (empty when it is not recorded now).
std::string Name(sqlite3_file* f) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return InFolder(s, Rec(f)->path);
}

// Each method M not recorded goes to the wrapped file's.
template <auto M, class... A>
auto Pass(sqlite3_file* f, A... a) {
    return (Real(f)->pMethods->*M)(Real(f), a...);
}

int xClose(sqlite3_file* f) {
    const int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
    sqlite3_free(Rec(f)->path);
    Rec(f)->path = nullptr;
    return rc;
}
int xWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    const int rc = Real(f)->pMethods->xWrite(Real(f), buf, n, off);
    if (std::string name = Name(f); !name.empty()) {
        if (rc == SQLITE_OK)
            Add({Event::Kind::Write, name, off,
                 std::string(static_cast<const char*>(buf), static_cast<size_t>(n))});
        else
            Failed();
    }
    return rc;
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    const int rc = Real(f)->pMethods->xTruncate(Real(f), size);
    if (std::string name = Name(f); !name.empty()) {
        if (rc == SQLITE_OK)
            Add({Event::Kind::Truncate, name, size, {}});
        else
            Failed();
    }
    return rc;
}
int xSync(sqlite3_file* f, int flags) {
    const std::string name = Name(f);
    if (!name.empty())
        Add({Event::Kind::Sync, name, 0, {}});
    const int rc = Real(f)->pMethods->xSync(Real(f), flags);
    if (!name.empty() && rc != SQLITE_OK)
        Failed();
    return rc;
}
int xLock(sqlite3_file* f, int level) {
    const int rc = Real(f)->pMethods->xLock(Real(f), level);
    if (rc == SQLITE_OK)
        Rec(f)->lockLevel = level;
    return rc;
}
// A connection that held the reserved lock or more and goes back to shared or none has ended its write
// transaction: in the rollback-journal mode this is the last step of a commit.
int xUnlock(sqlite3_file* f, int level) {
    const bool ended =
        Rec(f)->mainDb && Rec(f)->lockLevel >= SQLITE_LOCK_RESERVED && level <= SQLITE_LOCK_SHARED;
    const int rc = Real(f)->pMethods->xUnlock(Real(f), level);
    if (rc == SQLITE_OK)
        Rec(f)->lockLevel = level;
    if (ended && rc == SQLITE_OK && !Name(f).empty())
        Add({Event::Kind::Committed, {}, 0, {}});
    return rc;
}
// In the write-ahead-log mode the writer's lock is the first lock of the shared memory: its release
// ends a write transaction.
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    const int rc = Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
    if (rc == SQLITE_OK && offset == 0 && flags == (SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE) &&
        Rec(f)->mainDb && !Name(f).empty())
        Add({Event::Kind::Committed, {}, 0, {}});
    return rc;
}

using M = sqlite3_io_methods;
// clang-format off
const sqlite3_io_methods kMethods = {
    3, xClose, Pass<&M::xRead>, xWrite, xTruncate, xSync, Pass<&M::xFileSize>, xLock, xUnlock,
    Pass<&M::xCheckReservedLock>, Pass<&M::xFileControl>, Pass<&M::xSectorSize>, Pass<&M::xDeviceCharacteristics>,
    Pass<&M::xShmMap>, xShmLock, Pass<&M::xShmBarrier>, Pass<&M::xShmUnmap>, Pass<&M::xFetch>, Pass<&M::xUnfetch>};
// clang-format on

constexpr int kRecorded = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;

int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    RecFile* rec = Rec(f);
    rec->real = reinterpret_cast<sqlite3_file*>(rec + 1);
    rec->real->pMethods = nullptr;
    rec->path = nullptr;
    rec->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    rec->lockLevel = SQLITE_LOCK_NONE;
    struct stat st {};
    const bool existed = name && ::stat(name, &st) == 0;
    const int rc = gUnder->xOpen(gUnder, name, rec->real, flags, outFlags);
    if (!rec->real->pMethods) {
        f->pMethods = nullptr;
        return rc;
    }
    f->pMethods = &kMethods;
    if (name && (flags & kRecorded)) {
        const size_t n = std::strlen(name);
        rec->path = static_cast<char*>(sqlite3_malloc64(n + 1));
        if (rec->path)
            std::memcpy(rec->path, name, n + 1);
        else
            Failed();
        if (std::string in = Name(f); rc == SQLITE_OK && !existed && !in.empty())
            Add({Event::Kind::Create, in, 0, {}});
    }
    return rc;
}
int vDelete(sqlite3_vfs*, const char* name, int syncDir) {
    std::string in;
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        in = InFolder(s, name);
    }
    if (!in.empty())
        Add({Event::Kind::Delete, in, 0, {}});
    const int rc = gUnder->xDelete(gUnder, name, syncDir);
    if (!in.empty() && rc != SQLITE_OK)
        Failed();
    return rc;
}
// The platform VFS opens the folder of a file only to sync it (and ignores a failure to open it).
using OpenDirectory = int (*)(const char*, int*);
OpenDirectory gOpenDirectory = nullptr;
int RecordingOpenDirectory(const char* file, int* fd) {
    const int rc = gOpenDirectory(file, fd);
    bool inFolder;
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        inFolder = !InFolder(s, file).empty();
    }
    if (rc == SQLITE_OK && inFolder)
        Add({Event::Kind::FolderSync, {}, 0, {}});
    return rc;
}

}  // namespace

void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* platform = sqlite3_vfs_find("unix");
        gOpenDirectory = reinterpret_cast<OpenDirectory>(platform->xGetSystemCall(platform, "openDirectory"));
        if (gOpenDirectory)
            platform->xSetSystemCall(platform, "openDirectory",
                                     reinterpret_cast<sqlite3_syscall_ptr>(RecordingOpenDirectory));
        gUnder = sqlite3_vfs_find(nullptr);
        // The wrapped VFS's version and limits, this VFS's own name, file size, open and deletion.
        gVfs = *gUnder;
        gVfs.pNext = nullptr;
        gVfs.pAppData = nullptr;
        gVfs.zName = "filerecord";
        gVfs.szOsFile = static_cast<int>(sizeof(RecFile)) + gUnder->szOsFile;
        gVfs.xOpen = vOpen;
        gVfs.xDelete = vDelete;
        using V = sqlite3_vfs;
        vfsroute::Route<&gUnder, &V::xAccess, &V::xFullPathname, &V::xDlOpen, &V::xDlError, &V::xDlSym,
                        &V::xDlClose, &V::xRandomness, &V::xSleep, &V::xCurrentTime, &V::xGetLastError,
                        &V::xCurrentTimeInt64, &V::xSetSystemCall, &V::xGetSystemCall, &V::xNextSystemCall>(
            gVfs);
        sqlite3_vfs_register(&gVfs, 1);
    });
}

void Arm(const std::string& folder) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = true;
    s.failed = false;
    s.folder = folder;
    s.events.clear();
}

std::vector<Event> Disarm(bool* failed) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = false;
    if (failed)
        *failed = s.failed || !gOpenDirectory;
    return std::move(s.events);
}

}  // namespace filerecord
