// The walk of a read-only dynaset on any query other than the one shape that a keyset walks (see
// KeysetWalk.h): it steps through its own statement, which stays pending between records, and holds
// the current row's fields as SQLite gives them. Its rows have no rowid, so they cannot be changed,
// deleted or read again by bookmark.
//
//     auto rs = QueryWalk::Open(state, sql, std::move(prepared), fields);  // the first record current
//     for (; !rs->Eof(); rs->MoveNext())
//         total += rs->Fields(0).AsInt64();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/RecordWalk.h"

class QueryWalk final : public RecordWalk {
  public:
    // query: the prepared query, not yet stepped, whose columns are the fields; sql its text, by which
    // the recordset is named.
    static std::unique_ptr<QueryWalk> Open(std::shared_ptr<DatabaseState> db, const std::string& sql,
                                           dbsql::Statement query, std::vector<Column> fields);
    ~QueryWalk() override;

    Value Fields(int ordinal) override;
    void ReleaseStatements() noexcept override;

  private:
    explicit QueryWalk(std::shared_ptr<DatabaseState> db) : RecordWalk(std::move(db)) {}

    void First() override;
    void Next() override;
    // Steps to the next row and reads its fields; eof_ at the end (the statement reset, so the walk can
    // start again) and when the step fails.
    void Step();

    dbsql::Statement query_;
    std::vector<Value> row_;  // the current row's fields, raw
};
