// This file contains the engine's hooks for the progress of a long command: SQLite's progress handler
// on the connection, and the row count of a table.
#include <string>

#include "db/Database.h"
#include "db/DatabaseState.h"

namespace {

int CallBeat(void* handler) {
    static_cast<ProgressHandler*>(handler)->Beat();
    return 0;  // never interrupts the statement
}

}  // namespace

void Database::SetProgressHandler(ProgressHandler* handler, int steps) {
    sqlite3* db = state_->Db();
    if (handler && steps > 0) {
        sqlite3_progress_handler(db, steps, &CallBeat, handler);
        // The wait for the check of the file begun at the open beats as a long statement does.
        state_->whileChecking = [handler] { handler->Beat(); };
    } else {
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        state_->whileChecking = nullptr;
    }
}

std::int64_t Database::RecordCount(const std::string& table) {
    sqlite3* db = state_->Db();
    const dbsql::Statement st = dbsql::Prepare(db, "SELECT count(*) FROM main." + dbsql::Quote(table));
    const int rc = sqlite3_step(st.get());
    // Failure, not a plain error: a failed read inside the open batch may have rolled it back, and
    // the description must then say what was lost.
    if (rc != SQLITE_ROW)
        throw state_->Failure(rc, "The records of the table \"" + table + "\" could not be counted.");
    return sqlite3_column_int64(st.get(), 0);
}
