// The walk of a read-only dynaset through its own query (see QueryWalk.h).
#include "db/QueryWalk.h"

#include <utility>

#include "db/ColumnKind.h"
#include "db/DatabaseState.h"

QueryWalk::QueryWalk(dbsql::Statement query)
    : query_(std::move(query)), fields_(sqlite3_column_count(query_.get())) {}

bool QueryWalk::Step(DatabaseState& db, const std::string& source) {
    sqlite3_stmt* st = query_.get();
    const int rc = sqlite3_step(st);
    db.WaitEnded();
    if (rc == SQLITE_ROW) {
        row_.clear();
        for (int i = 0; i < fields_; ++i)
            row_.push_back(dbsql::RawColumn(st, i));
        return true;
    }
    row_.clear();
    if (rc != SQLITE_DONE) {
        DbError e = db.Failure(rc, "The rows of \"" + source + "\" could not be read.");
        sqlite3_reset(st);
        throw e;
    }
    sqlite3_reset(st);
    return false;
}

void QueryWalk::Restart() noexcept {
    sqlite3_reset(query_.get());
}
