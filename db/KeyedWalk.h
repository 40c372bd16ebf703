// The walk by keys that the table walk (RecordsetImpl) and the keyset walks (KeysetWalk, RepeatsWalk)
// share. A batch of rows from the current key on is read into a RowBuffer by the walk's own fetch
// statement (FetchSql) and the statement reset, so no read stays pending while rows are changed or a
// batch of changes begins or commits; the records are served from the buffer, which is read again
// whenever a change through the connection (or another program's commit) may have made it stale.
// The key is the rowid for the table walk, the position in the keyset for a keyset walk; the rowid
// names the row for every write and read by bookmark.
//
//     walk.Refill(kMinKey);          // the first batch; the first row current (eof_ when none)
//     walk.Advance();                // the next row, from the buffer or a new batch
//     const Value* cells = walk.CurrentCells();   // read again when the buffer went stale
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/RecordWalk.h"
#include "db/RowBuffer.h"

class KeyedWalk : public RecordWalk {
  public:
    static constexpr std::int64_t kMinKey = std::numeric_limits<std::int64_t>::min();
    static constexpr std::int64_t kMaxKey = std::numeric_limits<std::int64_t>::max();

    Value Fields(int ordinal) override;
    void Delete() override;
    double ShareDone() override;
    bool Renumbered() override;
    std::optional<Value> StoredField(std::int64_t bookmark, int ordinal) override;
    void ReleaseStatements() noexcept override;

  protected:
    explicit KeyedWalk(std::shared_ptr<DatabaseState> db) : RecordWalk(std::move(db)) {}

    // The statement that reads a batch from the key ?1 on: column 0 the key, then the projected
    // fields, then ExtraCells() more cells, then (unless KeyIsRowid) the rowid.
    virtual std::string FetchSql() const = 0;
    virtual bool KeyIsRowid() const = 0;
    virtual size_t ExtraCells() const { return 0; }
    // The first and last key of the walk's order, for its progress; last < first: an empty walk.
    virtual std::pair<std::int64_t, std::int64_t> ReadWalkEnds() = 0;
    // The fields read changed: what was prepared for the old ones goes.
    virtual void ProjectionChanged() noexcept {}

    void First() override;
    void Next() override;
    // The fields, each read as it is projected.
    void SetColumns(std::vector<Column> columns) {
        RecordWalk::SetColumns(std::move(columns));
        slot_.assign(columns_.size(), -1);
    }

    // The buffer read again from the row of fromKey on; the next row; the current row's cells, read
    // again when the buffer no longer holds them as stored.
    void Refill(std::int64_t fromKey);
    void Advance();
    const Value* CurrentCells();
    // Adds the field to those the walk reads (the table walk reads the fields asked for; a keyset walk
    // all of them, from its open on).
    void EnsureProjected(int ordinal);
    // Before a write decided on values this recordset handed out, inside the batch that stores it:
    // throws DbError (RecordChanged) when another program committed since they were handed out, for
    // they may be stale, so that nothing is stored.
    void RequireNoCommitSinceServed(const char* what);
    // Steps a bound write statement on the current row (the batch must be open). changed: the rows
    // the statement itself changed; total: with those that triggers and cascades changed.
    struct WriteResult {
        std::int64_t changed, total;
    };
    WriteResult RunWrite(dbsql::Statement& st, const char* done);

    std::string rowidName_;  // the name by which the rowid is reached (rowid, _rowid_ or oid)
    // The current record's key: the rowid again (table walk; whoever sets cur_ sets this too), or its
    // position in the keyset.
    std::int64_t curKey_ = 0;
    // The buffer of rows from the current one on, with the projected fields only (a keyset walk
    // projects every field, in order), and the statement that fills it.
    std::vector<int> projected_;  // ordinals in the order of the buffer's cells
    std::vector<int> slot_;       // ordinal -> position among projected_, or -1
    RowBuffer buffer_;
    dbsql::Statement fetch_;
    // DatabaseState::SchemaChanges when the walk began (the open, the last MoveFirst).
    std::uint64_t walkSchema_ = 0;

  private:
    dbsql::Statement delete_;
    dbsql::Statement storedField_;  // one field of one row by rowid (StoredField)
    int storedFieldOrdinal_ = -1;
    // The ends of the walk's order as they stood when first asked (ReadWalkEnds).
    std::optional<std::pair<std::int64_t, std::int64_t>> walkEnds_;
};
