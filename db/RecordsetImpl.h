// The inside of a Recordset. A table-type recordset walks its table by rowid keys, a batch of rows at
// a time, reading only the fields that were asked for. A dynaset on a query of one table keeps the
// rowids of its rows, in the query's order, in a table of the connection's temporary database and
// walks that keyset a batch at a time, by position, reading every field. Both walks read their batches
// into one RowBuffer; they differ only in the statement that fills it and in what the key is. Any other
// dynaset steps through its query, read-only. All write through statements by rowid, inside the batch
// of changes of their database.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/DatabaseState.h"
#include "db/QueryWalk.h"
#include "db/RowBuffer.h"
#include "db/Value.h"

class RecordsetImpl final : public StatementHolder {
  public:
    static std::unique_ptr<RecordsetImpl> OpenTable(std::shared_ptr<DatabaseState> db,
                                                    const std::string& table, bool readOnly);
    static std::unique_ptr<RecordsetImpl> OpenDynaset(std::shared_ptr<DatabaseState> db,
                                                      const std::string& sql, bool readOnly,
                                                      bool repeatsOnly = false);
    ~RecordsetImpl();
    RecordsetImpl(const RecordsetImpl&) = delete;
    RecordsetImpl& operator=(const RecordsetImpl&) = delete;

    bool Eof() const;
    void MoveFirst();
    void MoveNext();
    int FieldIndex(std::string_view name);
    Value Fields(int ordinal);
    void Edit();
    void Collect(int ordinal, const Value& value);
    void RequireStorable(int ordinal, const Value& value);
    void Update();
    void Delete();
    std::int64_t GetBookmark() const;
    std::int64_t AbsolutePosition();
    // The walk's progress (DatabaseProgress.cpp).
    std::int64_t KnownSize();
    double ShareDone();
    std::int64_t OrderSize();
    bool Renumbered();
    // The bookmark and the ordering field of the record before the current one (dbRepeatsOnly).
    std::optional<Recordset::OrderedRecord> RecordBefore();
    std::optional<Value> StoredField(std::int64_t bookmark, int ordinal);
    void SetIndex(std::string_view name);
    void Seek(std::string_view comparison, const Value& key);
    bool NoMatch() const;
    void Close();
    const std::string& TableName() const { return table_; }

    void ReleaseStatements() noexcept override;

    // The table walk's side of a table repair (TableRepair.cpp). RepairState: the connection of an
    // updatable table-type recordset, null for any other (NotOpen when closed). HoldForRepair: before a
    // range of rows is repaired, the current record's rowid (NoCurrentRecord at Eof), the pending edit
    // discarded and the write lock held. WalkAt: the walk placed on that stored row, or at its end
    // (nothing), its buffer stale (the repair may have rewritten the rows it held).
    std::shared_ptr<DatabaseState> RepairState();
    std::int64_t HoldForRepair();
    void WalkAt(std::optional<std::int64_t> rowid);

  private:
    // Table: the table-type walk. Keyset: a dynaset walked through its keyset. Query: a read-only
    // dynaset stepping through its own statement.
    enum class Mode { Table, Keyset, Query };
    struct Column {
        std::string name;
        dbsql::ColumnKind kind;
        char affinity;         // 'i' INTEGER, 'n' NUMERIC, 'r' REAL, 't' TEXT, 'b' BLOB (none)
        std::string declared;  // the declared type as written
    };
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct NameEq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };

    RecordsetImpl(std::shared_ptr<DatabaseState> db, Mode mode);

    sqlite3* Db() const;  // NotOpen when this recordset or its database is closed
    void SetColumns(std::vector<Column> columns);
    // The column of that field number; ItemNotFound (naming the table) when there is none.
    const Column& ColumnAt(int ordinal) const;
    // Steps st (its parameters bound) once and resets it: the first column of its first row, nothing
    // when it gives no row. On failure throws the error "The table "T" could not be <failed>.", built
    // before the reset.
    std::optional<std::int64_t> FirstInt64(sqlite3_stmt* st, const char* failed);
    void CheckCurrent() const;
    // An updatable recordset reads and judges its rows under the write lock: holds the open batch, or
    // begins one (which tells whether another program committed while the lock was free, see
    // DatabaseState::BeginWrite). Read-only recordsets take no lock.
    void HoldLock();
    bool Updatable() const { return canEdit_ || canDelete_; }
    // Before a write decided on values this recordset handed out, inside the batch that stores it:
    // throws DbError (RecordChanged) when another program committed since they were handed out, for
    // they may be stale, so that nothing is stored.
    void RequireNoCommitSinceServed(const char* what);
    void DiscardEdit() noexcept { editing_ = false, pending_.clear(); }
    [[noreturn]] void ThrowNotUpdatable(const char* what) const;

    // The walk by keys (table-type and keyset): the buffer read again from the row of fromKey on; the
    // next row; the current row's cells, read again when the buffer no longer holds them as stored.
    void Refill(std::int64_t fromKey);
    void Advance();
    const Value* CurrentCells();
    // Adds the field to those the walk by keys reads (the table-type walk reads the fields asked for; a
    // keyset walk all of them, from its open on).
    void EnsureProjected(int ordinal);
    // Table-type walk: the buffer brought up to date with an Update of the current row.
    void PatchCurrent(const std::vector<std::pair<int, Value>>& written);
    bool RereadCurrent();  // the current row's projected cells from the file; false when it is gone
    // Steps a bound write statement on the current row (the batch must be open). changed: the rows
    // the statement itself changed; total: with those that triggers and cascades changed.
    struct WriteResult {
        std::int64_t changed, total;
    };
    WriteResult RunWrite(sqlite3_stmt* st, const char* done);

    // Dynaset: the next row of the query walk (eof_ at its end); the keyset's table filled and dropped.
    void StepQuery();
    void BuildKeyset(const std::string& fill);
    void DropKeyset() noexcept;
    // The keyset of a dbRepeatsOnly dynaset, from the rows of KeysetRepeatsRowsSql.
    void FillRepeats(sqlite3_stmt* rows);
    // The records of the whole order it judged.
    std::int64_t FillRepeatsRows(sqlite3_stmt* rows, sqlite3_stmt* insert);

    std::shared_ptr<DatabaseState> db_;
    Mode mode_;
    bool closed_ = false;
    bool canEdit_ = false, canDelete_ = false;
    std::string table_;
    std::string rowidName_;  // the name by which the rowid is reached (rowid, _rowid_ or oid)
    std::string readOnlyWhy_;
    // Table-type only: the field that is the table's rowid (INTEGER PRIMARY KEY), -1 when none, and the
    // table's generated columns, which it computes itself.
    int rowidAlias_ = -1;
    std::vector<std::string> generated_;
    std::vector<Column> columns_;
    std::unordered_map<std::string, int, NameHash, NameEq> ordinals_;

    // The current record.
    bool eof_ = true;
    bool curValid_ = false;  // false once the current record was deleted
    std::int64_t cur_ = 0;   // its rowid
    // Its key in the walk by keys: the rowid again (table-type; whoever sets cur_ sets this too), or
    // its position in the keyset.
    std::int64_t curKey_ = 0;

    // The walk by keys: the buffer of rows from the current one on, with the projected fields only (a
    // keyset walk projects every field, in order), and the statement that fills it.
    std::vector<int> projected_;  // ordinals in the order of the buffer's cells
    std::vector<int> slot_;       // ordinal -> position among projected_, or -1
    RowBuffer buffer_;
    dbsql::Statement fetch_;
    dbsql::Statement reread_;  // the current row alone, after a write stored in another form

    // Dynaset: the walk through the query (Query), or the keyset's table (Keyset).
    std::optional<QueryWalk> query_;
    std::string keyset_;
    // A keyset of the repeats only (dbRepeatsOnly): its rows carry, after the fields, the rowid and the
    // ordering field of the row before them in the whole order; the kind that field is read as.
    bool repeatsOnly_ = false;
    dbsql::ColumnKind repeatsKind_ = dbsql::ColumnKind::Untyped;
    std::string repeatsField_;

    // DatabaseState::SchemaChanges when the walk began (the open, the last MoveFirst), and the records of
    // a keyset's whole order at the open.
    std::uint64_t walkSchema_ = 0;
    std::int64_t orderSize_ = 0;

    // DatabaseState::otherCommits when this recordset last handed out values; a write is stored only
    // while it is unchanged.
    std::uint64_t servedAt_ = 0;
    dbsql::Statement storedField_;  // one field of one row by rowid (StoredField)

    // The first and last key of the walk's order as they stood when first asked (the rowid range of a
    // table; the positions of a keyset), for the walk's progress; last < first: an empty walk.
    std::optional<std::pair<std::int64_t, std::int64_t>> walkEnds_;
    void ReadWalkEnds();
    int storedFieldOrdinal_ = -1;

    // Editing.
    bool editing_ = false;
    std::vector<std::pair<int, Value>> pending_;            // ordinal, raw value to write
    std::vector<std::pair<int, Value>> written_;            // the values of the Update being stored
    std::map<std::vector<int>, dbsql::Statement> updates_;  // by the ordinals written, in order
    std::vector<int> key_, lastKey_;
    sqlite3_stmt* lastUpdate_ = nullptr;  // the statement of lastKey_, owned by updates_
    dbsql::Statement delete_;

    // Seek.
    std::string index_;
    std::string seekColumn_;
    dbsql::ColumnKind seekKind_ = dbsql::ColumnKind::Untyped;
    dbsql::Statement seek_;
    bool noMatch_ = false;
};
