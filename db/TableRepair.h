// The repair of a table made by SQLite a range of rows at a time: one UPDATE over a rowid range writes
// what an Edit, the writes of the applying groups and an Update would write on each record of it.
//
//   TableRepair repair(rs, description);  // once per pass: its statement and SQL functions
//   if (repair.Usable()) {
//       while (!rs.Eof()) {
//           const TableRepair::Range r = repair.RepairNext(1000);
//           if (r.byRecord)
//               ...;  // the r.read records from rs's current one, one at a time
//       }
//   }
//
// The statement gives each record what the record-by-record path would: only the records to which a
// group applies are written (SQLite rewrites a whole row whenever it updates it, and applies the
// columns' affinity to every field of it, as the path by record does); each written field takes the
// value of the last applying group that writes it, converted as Collect converts it; the functions of a
// repair are called on the fields as this layer reads them. Every test of every record of the range is
// evaluated (one call judges all the tests that call a function, none short-circuited), so a field that
// cannot be read as an amount fails the range as reading it would fail the walk. A group that alone
// writes several fields evaluates its test once for all of them where that costs less than once for
// each (always where a test calls a function, which may fail). The statement says OR ABORT, as the path
// by record does, so that no conflict clause of the table (REPLACE, IGNORE, ROLLBACK, FAIL) decides
// what a refused write does: the statement fails alone and the records of the range go one at a time
// to the refused one. It walks the rows in rowid order (NOT INDEXED), the order in which the path by
// record writes them, so that a UNIQUE constraint meets the rows as the path by record would. A table
// with triggers is not repaired this way: their effects per row could differ.
//
// A repair may hold the passes of a command, each its own statement: RepairNext then runs them one
// after the other over the same range, in the same batch of changes, so that each page of the range is
// journaled and written once for all of them. That leaves each row as the passes one after the other
// over the whole table would only where no write of one row can meet another row's: Together() says
// whether the table allows it (no UNIQUE index or key, no foreign key, over a field that a pass writes);
// RepairNext(rows, pass) runs one pass alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/Database.h"
#include "db/Value.h"

class RecordsetImpl;
struct DatabaseState;

class TableRepair {
  public:
    // A function of one field's value as this layer reads it: a test gives a yes/no value, a write the
    // value to store (converted as Collect converts it). It may throw DbError, which fails the range.
    using Function = Value (*)(const Value&);

    // What a pass repairs, by field name. A null pass: groups, each applying to a record when one of its
    // fields is Null, then writing its values in order (a later group's write to the same field wins).
    // An amount pass: one group whose tests are test of each amount field and whose writes are fix of
    // each field's own value.
    struct Group {
        std::vector<std::string> nullTests;
        std::vector<std::pair<std::string, Value>> writes;
    };
    struct Description {
        std::vector<Group> groups;
        std::vector<std::string> amounts;
        Function test = nullptr, fix = nullptr;
    };

    // What RepairNext did: the records of the range (from the rowid `first`) and how many of them the
    // passes it stored rewrote, added up. byRecord: a pass's statement failed and stored nothing of that
    // pass; the passes before it (passesDone of them) are stored. When no pass is stored, the recordset
    // stays on the range's first record and its `read` records must go one at a time; when some are,
    // it is moved past the range, and the later passes are left to be made from `first` on.
    struct Range {
        std::int64_t read = 0;
        std::int64_t changed = 0;
        bool byRecord = false;
        std::size_t passesDone = 0;
        std::int64_t first = 0;
    };

    // Builds the repair for the table of rs, an updatable table-type recordset with no triggers; for
    // any other, Usable() is false and nothing is built. A repair that cannot be made by one statement
    // (a value that its field's kind refuses, a statement that cannot be prepared) hands back every
    // range to go record by record, where the same failure is reported at the record it concerns.
    // Throws DbError when the table's definition cannot be read. rs must outlive the repair.
    TableRepair(Recordset& rs, const Description& description);
    // The same for the passes of a command, in their order; Together() read from the table's indexes
    // and foreign keys.
    TableRepair(Recordset& rs, const std::vector<Description>& passes);
    ~TableRepair();  // unregisters its SQL functions; never throws
    TableRepair(const TableRepair&) = delete;
    TableRepair& operator=(const TableRepair&) = delete;

    bool Usable() const noexcept { return usable_; }
    // Whether the passes may be made together range by range (see above); true for one pass.
    bool Together() const noexcept { return together_; }

    // Repairs the records of the next `rows` rowids from the recordset's current record's (`rows`
    // records in a table with a row at every rowid, fewer where rows were deleted or at its end) in one
    // statement, inside the open batch of changes, and moves the recordset past them (Eof after
    // the last), then lets the batch's clock commit. When the statement fails (a constraint, a
    // function's error) and the batch of changes is still open, nothing of it is stored, the current
    // record stays where it was and the range comes back byRecord. Other failures throw DbError as a
    // write does. NoCurrentRecord at Eof; NotUpdatable when the repair is not Usable; BadArgument when
    // rows < 1.
    Range RepairNext(int rows);
    // The same with one pass alone (from 0). BadArgument when there is no such pass. RepairNext(rows)
    // runs every pass: NotUpdatable when the passes may not be made together.
    Range RepairNext(int rows, std::size_t pass);

    // Places the walk on the first record at or after the rowid (at its end when there is none), under
    // the write lock: where a later pass goes on after the passes were made together up to that rowid.
    // False when another program has renumbered the rows since the walk began (Recordset::Renumbered):
    // the rowid names no row any more, and the walk stands on the first record (or at its end).
    bool WalkFrom(std::int64_t rowid);

    struct Built;  // the statement and its functions (TableRepair.cpp)

  private:
    static RecordsetImpl* Impl(Recordset& rs);  // NotOpen when rs was moved from
    void Build(const std::vector<Description>& passes);
    // Whether a write of one pass to one row could meet another row: a UNIQUE index (or key) that holds
    // a written field, has an expression or a WHERE clause, or a foreign key of the table.
    bool WritesMeetOtherRows(const std::vector<Description>& passes);
    Range RepairPasses(int rows, std::size_t begin, std::size_t end);
    // Counts the table's rows (SELECT count(*), which adds up the rows of each page without visiting
    // them) and reads its first and last rowid: the table is dense when a row stands at every rowid
    // between them.
    void CountRows();
    // The rows from first to last (rowids), by arithmetic in a dense table, else counted.
    std::int64_t RowsFrom(std::int64_t first, std::int64_t last);
    // The first row at or after the rowid, nothing when there is none.
    std::optional<std::int64_t> FirstFrom(std::int64_t rowid);
    // Runs the repair's UPDATE over the rowids from first to last: true, with the rows it rewrote, when
    // it stored its changes; false when it failed and stored nothing inside the open batch of changes.
    // Other failures throw DbError.
    bool RunUpdate(std::size_t pass, std::int64_t first, std::int64_t last, std::int64_t& changed);

    RecordsetImpl* rs_;  // null when the recordset is not table-type (the repair is not usable)
    std::shared_ptr<DatabaseState> db_;
    std::string table_;
    std::string rowidName_;
    bool usable_ = false;
    bool together_ = true;
    std::unique_ptr<Built> built_;
    // What CountRows found, and DatabaseState::OtherCommits when it counted: only another program's
    // commit can add or delete rows of the table while a pass repairs it.
    std::uint64_t countedAt_ = std::numeric_limits<std::uint64_t>::max();
    bool dense_ = false;
    std::int64_t lastRowid_ = 0;
};
