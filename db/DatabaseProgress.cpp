// This file contains the engine's hook for the progress of a long command: SQLite's progress handler
// on the connection.
#include "db/Database.h"
#include "db/DatabaseState.h"

namespace {

int CallBeat(void* arg) {
    auto* state = static_cast<DatabaseState*>(arg);
    // The statement runs its instructions, so any wait for a lock in it is over.
    state->WaitEnded();
    state->Beat();
    return 0;  // never interrupts the statement
}

}  // namespace

void Database::SetProgressHandler(ProgressHandler* handler, int steps) {
    sqlite3* db = state_->Db();
    if (handler && steps > 0) {
        sqlite3_progress_handler(db, steps, &CallBeat, state_.get());
        // The waits without a statement (for the check of the file, through another program's turn)
        // beat as a long statement does.
        state_->SetWhileWaiting([handler] { handler->Beat(); });
    } else {
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        state_->SetWhileWaiting({});
    }
}

void Database::SetWaitObserver(WaitObserver* observer) {
    state_->Db();
    state_->SetWaitObserver(observer);
}
