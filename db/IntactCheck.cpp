// The check of the whole file before the first write, in a worker thread on a read-only connection.
#include "db/IntactCheck.h"

#include <sqlite3.h>

#include <algorithm>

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
    Result r;
    sqlite3* db = nullptr;
    // Read-only, one thread, the same guards as the program's own connection: a damaged or hostile
    // schema can do nothing but be read.
    int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        int ignored = 0;
        sqlite3_extended_result_codes(db, 1);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
        sqlite3_busy_timeout(db, 3000);
        sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            db_ = db;
            if (stopping_)
                sqlite3_interrupt(db);
        }
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA main.quick_check", -1, &st, nullptr);
        std::string finding;
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                finding = text ? text : "";
                if (finding == "ok")
                    rc = sqlite3_step(st);
            }
        }
        const int primary = rc & 0xff;
        if (rc == SQLITE_DONE && finding == "ok") {
            r.outcome = Outcome::Sound;
        } else if (rc == SQLITE_ROW) {
            r.outcome = Outcome::Damaged;
            r.finding = finding;
        } else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
            r.outcome = Outcome::Damaged;
            r.finding = sqlite3_errmsg(db);
        } else {
            r.finding = sqlite3_errmsg(db);
        }
        sqlite3_finalize(st);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            db_ = nullptr;
        }
    } else {
        r.finding = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    sqlite3_close(db);
    // The check names the database first ("*** in database main ***"); only the finding matters.
    const std::string prefix = "*** in database main ***\n";
    if (r.finding.rfind(prefix, 0) == 0)
        r.finding.erase(0, prefix.size());
    std::replace(r.finding.begin(), r.finding.end(), '\n', ' ');
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = std::move(r);
    done_ = true;
    cv_.notify_all();
}
