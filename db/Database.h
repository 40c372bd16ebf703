// The engine layer over SQLite: DBEngine opens a Database; a Database opens Recordsets (table-type or a
// dynaset on SQL text), executes statements and gives TableDefs whose Indexes can be appended.
//
//     std::unique_ptr<Database> db = DBEngine::OpenDatabase(path);   // checked, guarded, sound to write
//     std::unique_ptr<Recordset> rs = db->OpenRecordset("PmtTrx", dbOpenTable);
//     const int amount = rs->FieldIndex("Amount");
//     for (; !rs->Eof(); rs->MoveNext()) {
//         if (!rs->Fields(amount).IsNull())
//             continue;
//         rs->Edit();
//         rs->Collect(amount, Value::Integer(0));
//         rs->Update();   // stored in the open batch of changes; the record stays current
//     }
//     rs->Close();        // commits the batch
//     db->Close();
//
// Inside, the Database is a DatabaseState (DatabaseState.h: the connection, its batches of changes and
// the schema look-ups), and each Recordset hands its calls to one walk (RecordWalk.h): the table walk
// (RecordsetImpl.h), the keyset walk of a query of one table (KeysetWalk.h, RepeatsWalk.h for
// dbRepeatsOnly) or the read-only query walk (QueryWalk.h). Every statement steps through
// dbsql::Statement (Sqlite.h), which turns a failed step into a DbError.
//
// Durability: every change is stored when it is made, in the sense the callers rely on: changes are
// grouped into one SQLite transaction per batch, and the batch is committed when 250 ms have passed
// since it began (checked at every write and every MoveNext), before every message box (through
// CommitPending, which the message-box choke point calls), at Recordset::Close and Database::Close,
// before an Execute that does not change rows and before an index is built. A crash leaves every row as
// before or as one whole Update left it. Every failure throws DbError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/DbError.h"
#include "db/Value.h"
#include "db/WaitObserver.h"

struct sqlite3;

// Recordset types and options.
inline constexpr int dbOpenTable = 1;
inline constexpr int dbOpenDynaset = 2;
inline constexpr int dbReadOnly = 4;
// A dynaset of one table ordered by one field (SELECT ... FROM T [WHERE ...] ORDER BY f): it holds only
// the records that a walk looking for repeated values of f must see (see Recordset::RecordBefore).
inline constexpr int dbRepeatsOnly = 8;
// Update types.
inline constexpr int dbUpdateRegular = 1;

class Database;
struct DatabaseState;
// Names a record of a recordset for as long as the recordset is open (its row number in the table).
struct Bookmark {
    std::int64_t row = 0;
    bool operator==(const Bookmark&) const = default;
};  // shared by a Database and its recordsets
class RecordWalk;

class Recordset {
  public:
    ~Recordset();  // closes; never throws (an error of the final commit is lost: call Close to see it)
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // True once the last record is passed (or the recordset is empty). Named so because EOF is a macro.
    bool Eof() const;
    void MoveFirst();  // NoCurrentRecord when the recordset is empty
    void MoveNext();   // NoCurrentRecord at Eof

    // The position of a field, resolved once; ItemNotFound (naming table and field) when there is none,
    // FieldRefused when it is a generated column of the table (computed by the table, never written).
    int FieldIndex(std::string_view name);
    // The value of a field of the current record. NoCurrentRecord at Eof. An amount column holding
    // text or a blob gives TypeMismatch, one outside the 64-bit range of ten-thousandths Overflow.
    Value Fields(std::string_view name);
    Value Fields(int ordinal);

    // Edit ... Collect ... Update: the record is stored in one UPDATE of only the fields collected and
    // stays current. A write the table refuses (a constraint, whatever conflict clause the table
    // declares) fails that UPDATE alone: the earlier changes of the batch stay pending. Collect converts the
    // value to the column's kind. A second Edit, a MoveNext, MoveFirst or Close discards a pending edit.
    void Edit();
    void Collect(std::string_view name, const Value& value);
    void Collect(int ordinal, const Value& value);
    void Update(int type = dbUpdateRegular, bool force = false);

    // Before a command's first write: refuses (FieldRefused, naming the table, the field and its
    // declared type) a field into which a value of this kind would be stored in a form this layer
    // cannot read back as the field is meant: a number into a field meant for amounts, numbers or
    // yes/no values whose type SQLite gives TEXT affinity ("CURRENCY VARCHAR"), where SQLite keeps it
    // as text. Refuses as well, for a table-type recordset, the field that is the table's rowid
    // (declared INTEGER PRIMARY KEY): a write into it would move the record. Writes nothing.
    void RequireStorable(int ordinal, const Value& value);

    // Deletes the current record's row; MoveNext then reaches the next record.
    void Delete();

    // The current record's bookmark. NoCurrentRecord at Eof.
    Bookmark GetBookmark() const;
    // A field of the record with that bookmark as it is stored now (read under the same lock as the
    // current record's fields, so a write decided on it is stored before another program can change
    // it); nothing when that record no longer exists. Not for a read-only query's records.
    std::optional<Value> StoredField(const Bookmark& record, int ordinal);

    // A dynaset that can delete (a query of one table): the current record's position in the query's
    // whole order, from 0, as the order stood when the dynaset was opened. BadArgument otherwise.
    std::int64_t AbsolutePosition();
    // A dynaset that can delete (a query of one table): how many records its query's whole order held
    // when the dynaset was opened (whatever another program deleted since). BadArgument otherwise.
    std::int64_t OrderSize();
    // Whether the walk may have passed over records because another program renumbered the rows (its
    // VACUUM renumbers the rows of a table without an INTEGER PRIMARY KEY; every other change of the
    // file's schema by another program is taken the same way) since the walk began: the open, or for a
    // table-type recordset its last MoveFirst. Known as of the last move or read (each begins a batch
    // when the lock was free). Then a table-type walk must begin again at MoveFirst, and a dynaset,
    // whose order names rows by their old numbers, must be opened again. Always false for a read-only
    // query that is not of one table.
    bool Renumbered();
    // A dbRepeatsOnly dynaset holds, of its query's records, only: each record whose field (the one the
    // query is ordered by) equals the one of the record before it (as SQL's IS compares them); each
    // record whose field or the one before it is not an integer from -2^31 to 2^31 - 1 (the Long
    // range: Null, a fraction, text and larger numbers are left to the caller to judge); and the last
    // record. So a walk that judges every record by the one before it skips only records that start a
    // group of whole numbers; AbsolutePosition tells where the walk passed some over. RecordBefore gives
    // the record before the current one in the whole order as it stood at the open, its bookmark and
    // field (read as the field's kind), nothing for the first record; BadArgument for other recordsets.
    struct OrderedRecord {
        Bookmark record;
        Value field;
    };
    std::optional<OrderedRecord> RecordBefore();
    // A dbRepeatsOnly dynaset that can delete, whose field is a number: deletes, from the current record
    // on, each record whose field is a Long equal to the one of the record before it, as the order stood
    // at the open (so the first of each run of equal values stays), a range of the order at a time in
    // the order's own sequence, each range in a batch of changes. It decides on the values read at the
    // open, so it stops before the range in whose batch it finds that another program committed since
    // (or that this dynaset is renumbered), and it stops at the first record that is not such a repeat:
    // each record it leaves is for the caller to judge as MoveNext reaches it. It leaves out nothing
    // else; it deletes nothing when the table has triggers or the connection enforces foreign keys (a
    // deletion might change other rows), or the field is read as anything but a number. records: told
    // the records of the order done after each range. Gives the count deleted, and, where the current
    // record follows a record deleted here, the record that stays of that run (its bookmark and field);
    // nothing then when the record before the current one is still there (RecordBefore names it) or the
    // walk is at its end. BadArgument for other recordsets; DbError when a statement fails, with what was
    // deleted in the ranges before stored as a batch of changes is.
    struct RepeatsDeleted {
        std::int64_t deleted = 0;
        std::optional<OrderedRecord> kept;
    };
    RepeatsDeleted DeleteRepeats(const std::function<void(std::int64_t records)>& records);

    // For the progress of a walk, read from the ends of its order and never by counting rows. KnownSize:
    // the number of records of a dynaset of one table (for a dbRepeatsOnly dynaset, of its query's whole
    // order), -1 for other recordsets. ShareDone: the share of the walk before the current record, from
    // 0 to 1 (1 at Eof): for a table-type recordset the share of its rowid range as it stood when first
    // asked, for a dynaset of one table its position over its size; -1 for other recordsets. Both read
    // the ends once; DbError when that read fails.
    std::int64_t KnownSize();
    double ShareDone();

    // Table-type only: choose the index for Seek ("PrimaryKey"), then seek the first record whose key
    // equals the value (comparison "="). NoMatch tells whether one was found; on a match that record
    // is current.
    void SetIndex(std::string_view indexName);
    void Seek(std::string_view comparison, const Value& key);
    bool NoMatch() const;

    // Commits the pending batch and releases the recordset. Further calls give NotOpen.
    void Close();

    const std::string& TableName() const;

  private:
    friend class Database;
    friend class TableRepair;  // repairs the table of a table-type recordset, a range of rows at a time
    explicit Recordset(std::unique_ptr<RecordWalk> impl);
    std::unique_ptr<RecordWalk> impl_;
};

// An index definition: Fields is the field names in key order joined by ";" ("ClientID;CaseID").
struct Index {
    std::string Name;
    std::string Fields;
    bool Primary = false;
    bool Unique = false;
};

class TableDef;

class IndexCollection {
  public:
    // Builds and stores the index. Primary: refused (IndexRefused) when the table already has its
    // primary key (a declared PRIMARY KEY or the index "<Table>_PrimaryKey"), when a key field holds
    // Null or when key values repeat. The index named N on table T is the SQLite index "T_N". Commits
    // the pending batch first; nothing is left half-built after a refusal.
    void Append(const Index& index);

  private:
    friend class TableDef;
    IndexCollection(std::shared_ptr<DatabaseState> db, std::string table);
    std::shared_ptr<DatabaseState> db_;
    std::string table_;
};

class TableDef {
  public:
    const std::string& Name() const { return name_; }
    IndexCollection Indexes() const;

  private:
    friend class Database;
    TableDef(std::shared_ptr<DatabaseState> db, std::string name);
    std::shared_ptr<DatabaseState> db_;
    std::string name_;
};

class Database {
  public:
    ~Database();  // closes; never throws
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // dbOpenTable with a table name: every row in rowid order, updatable unless dbReadOnly, the first
    // record current. A view, virtual or WITHOUT ROWID table gives NotATable; a missing one
    // ItemNotFound. dbOpenDynaset with SQL text: the rows in the order the SQL gives, ties in rowid
    // order; a single-table SELECT ... FROM T [WHERE ...] [ORDER BY ...] is updatable (Delete removes
    // the underlying row), other shapes read-only.
    std::unique_ptr<Recordset> OpenRecordset(const std::string& source, int type = dbOpenTable,
                                             int options = 0);

    // Runs one SQL statement on the stored tables. An INSERT, UPDATE, DELETE or REPLACE runs inside the
    // batch of changes (begun when none is open) and is committed with it, as a recordset's writes are;
    // when it fails, what it changed is undone and the batch's earlier changes stay pending, unless
    // SQLite rolled the whole batch back, which the error then says. Any other statement runs as its
    // own transaction after the pending batch is committed. Triggers run as usual (unsafe functions
    // stay refused).
    void Execute(const std::string& sql);

    // Deletes the rows of the stored table for which condition (SQL text, as after WHERE) holds, in
    // ranges of rowids (each begins at a row and spans a number of rowids; no range is found by counting
    // rows off), each one DELETE inside the batch of changes (begun when none is open, committed by its
    // clock), sized so that each takes some tens of milliseconds: no batch holds the file for much more
    // than a quarter of a second, however many rows go. Each range is judged as it is deleted, under the
    // lock. When another program renumbers the rows meanwhile (its VACUUM), the ranges begin again at the
    // first row. Gives the rows deleted. A failure throws DbError as Execute's would; what the ranges
    // before deleted stays pending in the batch or stored.
    std::int64_t DeleteInRanges(const std::string& table, const std::string& condition);

    // The definition of a stored table; ItemNotFound when there is none.
    TableDef TableDefs(const std::string& name);

    // Commits the open batch, if any. Throws DbError when the commit fails.
    void CommitPending();

    // From now on the observer hears of every wait of this connection for a lock that another program
    // holds (a wait lasts up to a minute, then the statement fails with the busy error); nullptr: none
    // hears. It is called inside SQLite on the thread that runs the statement and must outlive its
    // setting. Changes nothing in the file; throws DbError NotOpen when the database is closed.
    void SetWaitObserver(WaitObserver* observer);

    // Commits and closes. Further calls give NotOpen.
    void Close();

    const std::string& Path() const;

    // The underlying connection, for tests and benchmarks of this layer only.
    sqlite3* Handle() const;

  private:
    friend class DBEngine;
    explicit Database(std::shared_ptr<DatabaseState> state);
    std::shared_ptr<DatabaseState> state_;
};

class DBEngine {
  public:
    // Opens an existing SQLite database file by path, shared, read and write. Fails (DbError) for a
    // missing file, a folder, a zero-byte file, a file that is not a database or whose schema cannot
    // be read, a read-only file, a file in a folder in which this process cannot create a file (where
    // the journal of the first write could not be made: the message names the folder), and a file
    // locked by another program beyond the busy wait (a minute, of which duringOpen, when given, hears
    // as Database::SetWaitObserver says). Never changes the file or one it refuses; the only file it
    // creates is the folder's probe, a file of a name of its own removed at once.
    static std::unique_ptr<Database> OpenDatabase(const std::string& path,
                                                  WaitObserver* duringOpen = nullptr);
};
