// The check of the whole file before the first write, in a worker thread on a read-only connection.
#include "db/IntactCheck.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "db/Sqlite.h"

namespace {
constexpr std::chrono::milliseconds kWorkerWait{3000};
// The piece of the file read at a time by the read-ahead.
constexpr int kReadAheadBytes = 1 << 20;

// Which pages of the file (of the system's page size) the system holds in its cache: empty when that
// cannot be told. It maps the file through a descriptor the process holds already (SQLite's own): a
// descriptor opened here would, when closed, release every lock the program holds on the file. The
// mapping is never touched, so it reads nothing and takes no memory.
std::vector<unsigned char> CachedPages(const std::string& path, sqlite3_int64 size) {
    struct stat want {};
    if (size <= 0 || stat(path.c_str(), &want) != 0)
        return {};
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return {};
    int fd = -1;
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        struct stat st {};
        if (end != e->d_name && *end == '\0' && n != dirfd(dir) && fstat(static_cast<int>(n), &st) == 0 &&
            S_ISREG(st.st_mode) && st.st_dev == want.st_dev && st.st_ino == want.st_ino) {
            fd = static_cast<int>(n);
            break;
        }
    }
    closedir(dir);
    if (fd < 0)
        return {};
    const auto length = static_cast<std::size_t>(size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return {};
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> cached((length + page - 1) / page);
    const bool told = mincore(map, length, cached.data()) == 0;
    munmap(map, length);
    if (!told)
        return {};
    return cached;
}
}  // namespace

IntactCheck::IntactCheck(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}

IntactCheck::~IntactCheck() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (sqlite3* db : dbs_)
            sqlite3_interrupt(db);
    }
    if (thread_.joinable())
        thread_.join();
}

void IntactCheck::Run() {
    Result r = Check();  // its connection is closed before the result is given
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = std::move(r);
    done_ = true;
    cv_.notify_all();
}

IntactCheck::Result IntactCheck::Check() {
    Result r;
    sqlite3* raw = nullptr;
    // The worker waits only briefly for a file that another program holds: when it gives up, the check
    // runs on the program's own connection, whose wait the running command shows.
    dbsql::BusyWait wait;
    wait.limit = std::min(dbsql::BusyLimit(), kWorkerWait);
    // Read-only, one thread, the same guards as the program's own connection: a damaged or hostile
    // schema can do nothing but be read.
    dbsql::ConfigureProcess();
    const int rc = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const dbsql::Connection db(raw);
    if (rc == SQLITE_OK) {
        // Its synchronous setting does not matter: it never writes. A file it cannot read fails the
        // check below as well.
        static_cast<void>(dbsql::GuardConnection(raw, wait));
        if (Enter(raw)) {
            r = CheckOn(raw);
            Leave(raw);
        } else {
            r.finding = "The check was stopped.";
        }
    } else {
        r.finding = dbsql::OwnMessage(raw, rc);
    }
    return r;
}

IntactCheck::Result IntactCheck::CheckOn(sqlite3* db) {
    Result r;
    ReadAhead(db);
    // The connection's read transaction holds the file still while the parts run on connections of
    // their own: no other program can commit before it ends.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
        const bool sound = sqlite3_exec(db, "SELECT count(*) FROM main.sqlite_schema", nullptr, nullptr,
                                        nullptr) == SQLITE_OK &&
                           checkparts::SoundInParts(db, path_, *this);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (sound) {
            r.outcome = Outcome::Sound;
            r.inParts = true;
            return r;
        }
    }
    if (Stopping()) {
        r.finding = "The check was stopped.";
        return r;
    }
    const dbsql::QuickCheckResult check = dbsql::QuickCheck(db);
    r.outcome = check.outcome == dbsql::QuickCheckResult::Outcome::Sound     ? Outcome::Sound
                : check.outcome == dbsql::QuickCheckResult::Outcome::Damaged ? Outcome::Damaged
                                                                             : Outcome::NotChecked;
    r.finding = check.finding;
    return r;
}

bool IntactCheck::Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

bool IntactCheck::Enter(sqlite3* db) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return false;
    dbs_.push_back(db);
    return true;
}

void IntactCheck::Leave(sqlite3* db) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    dbs_.erase(std::remove(dbs_.begin(), dbs_.end(), db), dbs_.end());
}

void IntactCheck::ReadAhead(sqlite3* db) {
    // Through the connection's own handle of the file: a handle of this process's own would release the
    // program's locks on the file when it is closed. The read takes no lock: what it reads is thrown
    // away, only the copy in the system's cache stays.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods)
        return;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return;
    const std::vector<unsigned char> cached = CachedPages(path_, size);
    const auto page = static_cast<sqlite3_int64>(sysconf(_SC_PAGESIZE));
    const auto buffer = std::make_unique<char[]>(kReadAheadBytes);
    for (sqlite3_int64 at = 0; at < size; at += kReadAheadBytes) {
        if (Stopping())
            return;
        const int n = static_cast<int>(std::min<sqlite3_int64>(kReadAheadBytes, size - at));
        const auto first = cached.begin() + at / page;
        if (!cached.empty() &&
            std::all_of(first, first + (n + page - 1) / page, [](unsigned char c) { return c & 1; }))
            continue;  // the whole piece is in the system's cache
        if (file->pMethods->xRead(file, buffer.get(), n, at) != SQLITE_OK)
            return;  // the check reads the file itself and says what it finds
    }
}
