// The walk of a read-only dynaset on any query other than the one shape that a keyset walks (see
// SelectParser.h): it steps through its own statement, which stays pending between records, and holds
// the current row's fields as SQLite gives them. Its rows have no rowid, so they cannot be changed,
// deleted or read again by bookmark.
#pragma once

#include <string>
#include <vector>

#include "db/Sqlite.h"
#include "db/Value.h"

struct DatabaseState;

class QueryWalk {
  public:
    // query: the prepared query, not yet stepped; its columns are the fields.
    explicit QueryWalk(dbsql::Statement query);

    // Steps to the next row and reads its fields; false at the end, where the statement is reset (and
    // the walk can start again). On failure throws db.Failure with the context `The rows of "<source>"
    // could not be read.`, the statement reset.
    bool Step(DatabaseState& db, const std::string& source);
    // Back to before the first row.
    void Restart() noexcept;
    // The current row's fields, raw (Step gave true).
    const Value& Field(int ordinal) const noexcept { return row_[static_cast<size_t>(ordinal)]; }

  private:
    dbsql::Statement query_;
    int fields_;
    std::vector<Value> row_;
};
