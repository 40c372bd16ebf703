// The check of the whole file before the first write, in a worker thread on a read-only connection.
#include "db/IntactCheck.h"

#include <algorithm>
#include <memory>

#include "db/Sqlite.h"

namespace {
constexpr std::chrono::milliseconds kWorkerWait{3000};
// The piece of the file read at a time by the read-ahead.
constexpr int kReadAheadBytes = 1 << 20;
}  // namespace

IntactCheck::IntactCheck(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}

IntactCheck::~IntactCheck() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (db_)
            sqlite3_interrupt(db_);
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
    const int rc = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const dbsql::Connection db(raw);
    if (rc == SQLITE_OK) {
        // Its synchronous setting does not matter: it never writes. A file it cannot read fails the
        // check below as well.
        static_cast<void>(dbsql::GuardConnection(raw, wait));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            db_ = raw;
            if (stopping_)
                sqlite3_interrupt(raw);
        }
        ReadAhead(raw);
        const dbsql::QuickCheckResult check = dbsql::QuickCheck(raw);
        r.outcome = check.outcome == dbsql::QuickCheckResult::Outcome::Sound     ? Outcome::Sound
                    : check.outcome == dbsql::QuickCheckResult::Outcome::Damaged ? Outcome::Damaged
                                                                                 : Outcome::NotChecked;
        r.finding = check.finding;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            db_ = nullptr;
        }
    } else {
        r.finding = dbsql::OwnMessage(raw, rc);
    }
    return r;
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
    const auto buffer = std::make_unique<char[]>(kReadAheadBytes);
    for (sqlite3_int64 at = 0; at < size; at += kReadAheadBytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
        }
        const int n = static_cast<int>(std::min<sqlite3_int64>(kReadAheadBytes, size - at));
        if (file->pMethods->xRead(file, buffer.get(), n, at) != SQLITE_OK)
            return;  // the check reads the file itself and says what it finds
    }
}
