// This file contains the engine's hook for the progress of a long command: SQLite's progress handler
// on the connection.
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
        // The waits without a statement (for the check of the file, through another program's turn)
        // beat as a long statement does.
        state_->SetWhileWaiting([handler] { handler->Beat(); });
    } else {
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        state_->SetWhileWaiting({});
    }
}
