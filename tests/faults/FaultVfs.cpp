// The fault-injecting VFS (see FaultVfs.h): every file method forwards to the wrapped "unix" VFS; the
// write, sync and delete paths first ask the plan whether this call is the one that fails.
#include "tests/faults/FaultVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace faultvfs {
namespace {

struct State {
    std::mutex mutex;
    bool armed = false;
    Plan plan;
    std::string folder;
    Counts counts;
    bool failing = false;  // a sticky plan has struck
};
State& S() {
    static State s;
    return s;
}

sqlite3_vfs* gReal = nullptr;
sqlite3_vfs gShim;

struct ShimFile {
    sqlite3_file base;
    char* path;          // owned (sqlite3_malloc), or nullptr for a temporary file
    sqlite3_file* real;  // the wrapped file, placed right after this struct
};

ShimFile* Shim(sqlite3_file* f) {
    return reinterpret_cast<ShimFile*>(f);
}
sqlite3_file* Real(sqlite3_file* f) {
    return Shim(f)->real;
}

bool Under(const char* path, const std::string& folder) {
    return path && !folder.empty() && std::strncmp(path, folder.c_str(), folder.size()) == 0;
}

// Counts one operation on a file at path and gives the error code it must fail with, or SQLITE_OK.
int Decide(Op op, const char* path) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.armed || !Under(path, s.folder))
        return SQLITE_OK;
    switch (op) {
        case Write:
            ++s.counts.writes;
            break;
        case Sync:
            ++s.counts.syncs;
            break;
        case Delete:
            ++s.counts.deletes;
            break;
    }
    if (!(s.plan.ops & op))
        return SQLITE_OK;
    ++s.counts.counted;
    bool fail = s.failing || (s.plan.failAt > 0 && s.counts.counted == s.plan.failAt);
    if (!fail)
        return SQLITE_OK;
    if (s.plan.sticky)
        s.failing = true;
    ++s.counts.injected;
    if (s.plan.errorCode)
        return s.plan.errorCode;
    switch (op) {
        case Write:
            return SQLITE_IOERR_WRITE;
        case Sync:
            return SQLITE_IOERR_FSYNC;
        case Delete:
            return SQLITE_IOERR_DELETE;
    }
    return SQLITE_IOERR;
}

void NoteJournalDeleted(const char* path) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.armed || !Under(path, s.folder) || s.counts.injected > 0)
        return;
    size_t n = std::strlen(path);
    if (n > 8 && std::strcmp(path + n - 8, "-journal") == 0)
        ++s.counts.journalDeletes;
}

int xClose(sqlite3_file* f) {
    int rc = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
    sqlite3_free(Shim(f)->path);
    Shim(f)->path = nullptr;
    return rc;
}
int xRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    return Real(f)->pMethods->xRead(Real(f), buf, n, off);
}
int xWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    if (int rc = Decide(Write, Shim(f)->path))
        return rc;
    return Real(f)->pMethods->xWrite(Real(f), buf, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int xSync(sqlite3_file* f, int flags) {
    if (int rc = Decide(Sync, Shim(f)->path))
        return rc;
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int xLock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xLock(Real(f), level);
}
int xUnlock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xUnlock(Real(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
    if (Real(f)->pMethods->iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return Real(f)->pMethods->xFetch(Real(f), off, n, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    if (Real(f)->pMethods->iVersion < 3)
        return SQLITE_OK;
    return Real(f)->pMethods->xUnfetch(Real(f), off, p);
}

const sqlite3_io_methods kMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    ShimFile* shim = Shim(f);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->path = nullptr;
    shim->real->pMethods = nullptr;
    if (name) {
        size_t n = std::strlen(name);
        shim->path = static_cast<char*>(sqlite3_malloc64(n + 1));
        if (!shim->path) {
            f->pMethods = nullptr;
            return SQLITE_NOMEM;
        }
        std::memcpy(shim->path, name, n + 1);
    }
    int rc = gReal->xOpen(gReal, name, shim->real, flags, outFlags);
    if (shim->real->pMethods) {
        f->pMethods = &kMethods;
    } else {
        f->pMethods = nullptr;
        sqlite3_free(shim->path);
        shim->path = nullptr;
    }
    return rc;
}
int vDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (int rc = Decide(Delete, name))
        return rc;
    int rc = gReal->xDelete(gReal, name, syncDir);
    if (rc == SQLITE_OK)
        NoteJournalDeleted(name);
    return rc;
}
int vAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return gReal->xAccess(gReal, name, flags, out);
}
int vFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return gReal->xFullPathname(gReal, name, n, out);
}
void* vDlOpen(sqlite3_vfs*, const char* name) {
    return gReal->xDlOpen(gReal, name);
}
void vDlError(sqlite3_vfs*, int n, char* msg) {
    gReal->xDlError(gReal, n, msg);
}
void (*vDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return gReal->xDlSym(gReal, h, sym);
}
void vDlClose(sqlite3_vfs*, void* h) {
    gReal->xDlClose(gReal, h);
}
int vRandomness(sqlite3_vfs*, int n, char* out) {
    return gReal->xRandomness(gReal, n, out);
}
int vSleep(sqlite3_vfs*, int us) {
    return gReal->xSleep(gReal, us);
}
int vCurrentTime(sqlite3_vfs*, double* out) {
    return gReal->xCurrentTime(gReal, out);
}
int vGetLastError(sqlite3_vfs*, int n, char* out) {
    return gReal->xGetLastError ? gReal->xGetLastError(gReal, n, out) : 0;
}
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return gReal->xCurrentTimeInt64(gReal, out);
}

}  // namespace

void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        gReal = sqlite3_vfs_find("unix");
        gShim = sqlite3_vfs{};
        gShim.iVersion = 2;
        gShim.szOsFile = static_cast<int>(sizeof(ShimFile)) + gReal->szOsFile;
        gShim.mxPathname = gReal->mxPathname;
        gShim.zName = "faultvfs";
        gShim.xOpen = vOpen;
        gShim.xDelete = vDelete;
        gShim.xAccess = vAccess;
        gShim.xFullPathname = vFullPathname;
        gShim.xDlOpen = vDlOpen;
        gShim.xDlError = vDlError;
        gShim.xDlSym = vDlSym;
        gShim.xDlClose = vDlClose;
        gShim.xRandomness = vRandomness;
        gShim.xSleep = vSleep;
        gShim.xCurrentTime = vCurrentTime;
        gShim.xGetLastError = vGetLastError;
        gShim.xCurrentTimeInt64 = vCurrentTimeInt64;
        sqlite3_vfs_register(&gShim, 1);
    });
}

void Arm(const Plan& plan, const std::string& folder) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = true;
    s.plan = plan;
    s.folder = folder;
    s.counts = Counts{};
    s.failing = false;
}

void Disarm() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = false;
    s.failing = false;
}

Counts Get() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.counts;
}

}  // namespace faultvfs
