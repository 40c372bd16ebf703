// The write-out hint VFS (see WriteOutHint.h). Every VFS and file method forwards to the wrapped VFS;
// the file's xWrite, once the wrapped write has succeeded, counts the bytes and starts the write-out of
// the range written since the last hint. The hint goes through a read-only descriptor of the file's own,
// opened after the wrapped open. After the wrapped close that descriptor waits for the journal's
// deletion (xDelete), and is closed on a thread of its own once the name is gone.
#include "db/WriteOutHint.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace writeouthint {

#ifdef __linux__
namespace {

constexpr const char* kName = "writeouthint";

std::atomic<HintFunction> gHint{StartWriteOut};
sqlite3_vfs gVfs;
// Only rollback journals are hinted. The hint needs a descriptor of its own, and closing any descriptor
// of a file drops every POSIX lock this process holds on it: for the database file that would free the
// locks of the program's other connections to it (the file check's). SQLite never locks a journal.
constexpr int kHinted = SQLITE_OPEN_MAIN_JOURNAL;

struct HintFile {
    sqlite3_file base;           // base.pMethods points at methods
    sqlite3_io_methods methods;  // kMethods, with the version of the wrapped file's methods
    sqlite3_file* real;          // the wrapped file, placed right after this struct
    const char* name;            // the journal's name (SQLite's, valid until the close)
    int fd;                      // the hint's descriptor of the file; -1: none
    bool refused;                // a hint failed: no more hints for this file
    std::int64_t pending;        // bytes written since the last hint, and the range they lie in
    std::int64_t lo, hi;
};

// The descriptors of journals that SQLite has closed, by name, until SQLite deletes them. A commit
// deletes its journal: with a descriptor still open, the unlink only takes the name away (the commit
// point, synced as before), and the kernel frees the file's blocks and cached pages once that
// descriptor closes, on a closer thread, beside the next batch. A journal closed and not deleted (one
// read to see whether it is hot, a journal mode that keeps it) is closed at its next open or close.
std::mutex gClosedMutex;
std::vector<std::pair<std::string, int>> gClosed;
std::atomic<int> gClosing{0};  // descriptors handed to closer threads and not yet closed

void CloseBeside(int fd) {
    gClosing.fetch_add(1);
    const auto release = [fd] {
        close(fd);
        gClosing.fetch_sub(1);
        gClosing.notify_all();
    };
    try {
        std::thread(release).detach();
    } catch (const std::system_error&) {
        release();  // no thread to be had: closed here, as before
    }
}

// Takes every descriptor kept for the journal of that name out of gClosed and hands each to closer.
void CloseKept(const char* name, void (*closer)(int)) {
    for (;;) {
        int fd = -1;
        {
            const std::lock_guard<std::mutex> lock(gClosedMutex);
            const auto kept =
                std::find_if(gClosed.begin(), gClosed.end(), [&](const auto& k) { return k.first == name; });
            if (kept == gClosed.end())
                return;
            fd = kept->second;
            gClosed.erase(kept);
        }
        closer(fd);
    }
}

void CloseHere(int fd) {
    close(fd);
}

HintFile* Hint(sqlite3_file* f) {
    return reinterpret_cast<HintFile*>(f);
}
sqlite3_file* Real(sqlite3_file* f) {
    return Hint(f)->real;
}
sqlite3_vfs* Under(sqlite3_vfs* v) {
    return static_cast<sqlite3_vfs*>(v->pAppData);
}

template <auto M, class... A>
auto Pass(sqlite3_file* f, A... a) {
    return (Real(f)->pMethods->*M)(Real(f), a...);
}
template <auto M, class... A>
auto VPass(sqlite3_vfs* v, A... a) {
    return (Under(v)->*M)(Under(v), a...);
}
// Each VFS method M goes to the wrapped VFS's, where that has one.
template <auto... M>
void Route(sqlite3_vfs& v, const sqlite3_vfs& under) {
    ((v.*M = under.*M ? static_cast<std::remove_reference_t<decltype(v.*M)>>(VPass<M>) : nullptr), ...);
}

void NoteWrite(HintFile* h, std::int64_t offset, int n) {
    h->lo = h->pending ? std::min(h->lo, offset) : offset;
    h->hi = h->pending ? std::max(h->hi, offset + n) : offset + n;
    h->pending += n;
    if (h->pending < kHintBytes)
        return;
    h->pending = 0;
    if (gHint.load(std::memory_order_relaxed)(h->fd, h->lo, h->hi - h->lo) != 0)
        h->refused = true;
}

int Close(sqlite3_file* f) {
    HintFile* h = Hint(f);
    const int rc = Real(f)->pMethods->xClose(Real(f));
    if (h->fd >= 0) {
        // Kept until the journal's deletion; one kept before under the same name is closed now (its
        // file still has the name, or another deletion was not seen: nothing to wait for either way).
        CloseKept(h->name, CloseHere);
        try {
            const std::lock_guard<std::mutex> lock(gClosedMutex);
            gClosed.emplace_back(h->name, h->fd);
        } catch (...) {
            close(h->fd);  // no room to keep it: closed here, as before
        }
    }
    return rc;
}
int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 offset) {
    const int rc = Real(f)->pMethods->xWrite(Real(f), buf, n, offset);
    if (rc == SQLITE_OK && Hint(f)->fd >= 0 && !Hint(f)->refused)
        NoteWrite(Hint(f), offset, n);
    return rc;
}
// The name of the VFS stack, outermost first, as SQLite's own shims give it.
int FileControl(sqlite3_file* f, int op, void* arg) {
    const int rc = Real(f)->pMethods->xFileControl(Real(f), op, arg);
    if (op == SQLITE_FCNTL_VFSNAME && rc == SQLITE_OK) {
        char** name = static_cast<char**>(arg);
        *name = *name ? sqlite3_mprintf("%s/%z", kName, *name) : sqlite3_mprintf("%s", kName);
    }
    return rc;
}

using M = sqlite3_io_methods;
// clang-format off
const sqlite3_io_methods kMethods = {
    3, Close, Pass<&M::xRead>, Write, Pass<&M::xTruncate>, Pass<&M::xSync>, Pass<&M::xFileSize>,
    Pass<&M::xLock>, Pass<&M::xUnlock>, Pass<&M::xCheckReservedLock>, FileControl, Pass<&M::xSectorSize>,
    Pass<&M::xDeviceCharacteristics>, Pass<&M::xShmMap>, Pass<&M::xShmLock>, Pass<&M::xShmBarrier>,
    Pass<&M::xShmUnmap>, Pass<&M::xFetch>, Pass<&M::xUnfetch>};
// clang-format on

int Open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    HintFile* h = Hint(f);
    *h = HintFile{};
    h->fd = -1;
    h->real = reinterpret_cast<sqlite3_file*>(h + 1);
    h->real->pMethods = nullptr;
    const int rc = Under(v)->xOpen(Under(v), name, h->real, flags, outFlags);
    if (!h->real->pMethods) {
        f->pMethods = nullptr;
        return rc;
    }
    h->methods = kMethods;
    h->methods.iVersion = h->real->pMethods->iVersion;
    f->pMethods = &h->methods;
    // The file exists once the wrapped open has succeeded. Without a descriptor there is no hint. A
    // descriptor still kept for the name is the last open's, whose file was not deleted.
    if (rc == SQLITE_OK && name && (flags & kHinted)) {
        CloseKept(name, CloseHere);
        h->name = name;
        h->fd = open(name, O_RDONLY | O_CLOEXEC);
    }
    return rc;
}

int Delete(sqlite3_vfs* v, const char* name, int syncDir) {
    const int rc = Under(v)->xDelete(Under(v), name, syncDir);
    if (name)
        CloseKept(name, CloseBeside);
    return rc;
}

// Registers the VFS over the default one; the VFS wrapped, or nullptr when it cannot be registered.
sqlite3_vfs* Register() {
    sqlite3_vfs* under = sqlite3_vfs_find(nullptr);
    if (!under)
        return nullptr;
    using V = sqlite3_vfs;
    gVfs = *under;
    gVfs.pNext = nullptr;
    gVfs.zName = kName;
    gVfs.pAppData = under;
    gVfs.szOsFile = static_cast<int>(sizeof(HintFile)) + under->szOsFile;
    gVfs.xOpen = Open;
    gVfs.xDelete = Delete;
    Route<&V::xAccess, &V::xFullPathname, &V::xDlOpen, &V::xDlError, &V::xDlSym, &V::xDlClose,
          &V::xRandomness, &V::xSleep, &V::xCurrentTime, &V::xGetLastError, &V::xCurrentTimeInt64,
          &V::xSetSystemCall, &V::xGetSystemCall, &V::xNextSystemCall>(gVfs, *under);
    return sqlite3_vfs_register(&gVfs, 0) == SQLITE_OK ? under : nullptr;
}

}  // namespace

const char* VfsName() noexcept {
    static sqlite3_vfs* const under = Register();
    return under && sqlite3_vfs_find(nullptr) == under ? kName : nullptr;
}

int StartWriteOut(int fd, std::int64_t offset, std::int64_t bytes) noexcept {
    return sync_file_range(fd, offset, bytes, SYNC_FILE_RANGE_WRITE);
}

void SetHintForTest(HintFunction hint) noexcept {
    gHint.store(hint ? hint : StartWriteOut, std::memory_order_relaxed);
}

void WaitForClosesForTest() noexcept {
    for (int n = gClosing.load(); n != 0; n = gClosing.load())
        gClosing.wait(n);
}

#else

const char* VfsName() noexcept {
    return nullptr;
}
int StartWriteOut(int, std::int64_t, std::int64_t) noexcept {
    errno = ENOSYS;
    return -1;
}
void SetHintForTest(HintFunction) noexcept {}
void WaitForClosesForTest() noexcept {}

#endif

}  // namespace writeouthint
