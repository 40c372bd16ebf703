// What every recordset is inside: a walk over records that the Recordset of Database.h hands its calls
// to. Three walks serve the three kinds of recordset, each in files of its own:
//
//     Database::OpenRecordset("PmtTrx", dbOpenTable)       -> RecordsetImpl (RecordsetImpl.h): the table
//         walked by rowid, with the edit buffer, Seek and the batch repairs
//     Database::OpenRecordset("SELECT ... FROM T ...", dbOpenDynaset)
//                                                           -> KeysetWalk (KeysetWalk.h): the rowids of
//         the query's rows kept in a keyset, walked by position; RepeatsWalk (RepeatsWalk.h) for
//         dbRepeatsOnly, which keeps only the rows a walk for repeated values must see
//     any other query                                       -> QueryWalk (QueryWalk.h): read-only, the
//         query's own statement stepped
//
// The table walk and the keyset walks share the walk by keys over a RowBuffer (KeyedWalk.h). This
// class holds what all three have: the connection, the fields and their names, the current record,
// and the refusals of what a walk cannot do (each walk overrides what it can). Every call throws
// NotOpen once the recordset or its database is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/Database.h"
#include "db/DatabaseState.h"
#include "db/Value.h"

class RecordWalk : public StatementHolder {
  public:
    struct Column {
        std::string name;
        dbsql::ColumnKind kind;
        char affinity;         // 'i' INTEGER, 'n' NUMERIC, 'r' REAL, 't' TEXT, 'b' BLOB (none)
        std::string declared;  // the declared type as written
    };

    virtual ~RecordWalk();
    RecordWalk(const RecordWalk&) = delete;
    RecordWalk& operator=(const RecordWalk&) = delete;

    // The calls of Recordset (Database.h says what each does).
    bool Eof() const;
    void MoveFirst();
    void MoveNext();
    virtual int FieldIndex(std::string_view name);
    virtual Value Fields(int ordinal) = 0;
    virtual void Edit();
    virtual void Collect(int ordinal, const Value& value);
    virtual void RequireStorable(int ordinal, const Value& value);
    virtual void Update();
    virtual void Delete();
    std::int64_t GetBookmark() const;
    virtual std::int64_t AbsolutePosition();
    virtual std::int64_t KnownSize();
    virtual double ShareDone();
    virtual std::int64_t OrderSize();
    virtual bool Renumbered();
    virtual std::optional<Recordset::OrderedRecord> RecordBefore();
    virtual Recordset::RepeatsDeleted DeleteRepeats(const std::function<void(std::int64_t)>& records);
    virtual std::optional<Value> StoredField(std::int64_t bookmark, int ordinal);
    virtual void SetIndex(std::string_view name);
    virtual void Seek(std::string_view comparison, const Value& key);
    virtual bool NoMatch() const;
    void Close();
    const std::string& TableName() const { return table_; }

  protected:
    explicit RecordWalk(std::shared_ptr<DatabaseState> db);
    // Closes when the recordset was not closed; never throws (the error of the final commit is lost, as
    // Database.h says). The destructor of each walk calls it, while the walk is whole.
    void CloseQuietly() noexcept;

    // The walk's own part of a move: to the first record (eof_ when there is none), to the next.
    virtual void First() = 0;
    virtual void Next() = 0;
    // What a move, or a delete, lets go of (a pending edit, the last Seek's result).
    virtual void LeaveRecord() noexcept {}
    virtual void DiscardEdit() noexcept {}
    // What goes after the commit at Close (a keyset's table).
    virtual void DropTemporary() noexcept {}

    sqlite3* Db() const;  // NotOpen when this recordset or its database is closed
    void SetColumns(std::vector<Column> columns);
    // The column of that field number; ItemNotFound (naming the table) when there is none.
    const Column& ColumnAt(int ordinal) const;
    // The field of that name (as written, else in any case); ItemNotFound naming the table otherwise,
    // after RefuseField has had its say.
    int FindField(std::string_view name);
    virtual void RefuseField(std::string_view /*name*/) const {}
    void CheckCurrent() const;
    // An updatable recordset reads and judges its rows under the write lock: holds the open batch, or
    // begins one (which tells whether another program committed while the lock was free, see
    // DatabaseState::BeginWrite). Read-only recordsets take no lock.
    void HoldLock();
    bool Updatable() const { return canEdit_ || canDelete_; }
    [[noreturn]] void ThrowNotUpdatable(const char* what) const;
    // Steps st (its parameters bound) once and resets it: the first column of its first row, nothing
    // when it gives no row. On failure throws the error "The table "T" could not be <failed>.".
    std::optional<std::int64_t> FirstInt64(dbsql::Statement& st, const char* failed);

    std::shared_ptr<DatabaseState> db_;
    bool closed_ = false;
    bool canEdit_ = false, canDelete_ = false;
    std::string table_;
    std::string readOnlyWhy_;
    std::vector<Column> columns_;

    // The current record: eof_ once the last is passed, curValid_ false once it was deleted, cur_ its
    // rowid (0 for a query's rows, which have none).
    bool eof_ = true;
    bool curValid_ = false;
    std::int64_t cur_ = 0;

    // DatabaseState::otherCommits when this recordset last handed out values; a write is stored only
    // while it is unchanged.
    std::uint64_t servedAt_ = 0;

  private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct NameEq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    std::unordered_map<std::string, int, NameHash, NameEq> ordinals_;
};
