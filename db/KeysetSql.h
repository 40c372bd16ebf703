// The SQL text of a dynaset walked through its keyset: a table of the connection's temporary database,
// (pos INTEGER PRIMARY KEY, rid), holding the rowids of the query's rows in the query's order. Pure
// functions of strings, built from the parsed query (SimpleSelect); the recordset prepares and runs them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/SelectParser.h"

namespace dbsql {

// The name by which the rowid of a table with these columns is reached: rowid, _rowid_ or oid, the first
// that no column takes (any case); empty when the columns take all three.
std::string RowidName(const std::vector<std::string>& columns);

struct KeysetQuery {
    // The query with the rowid as its last column and ties in rowid order: it checks the text and names
    // the fields. The rowid comes last so that an ORDER BY by position keeps its meaning.
    std::string query;
    // The rowids of the query's rows, in its order: what fills the keyset (KeysetFillSql). An ORDER BY
    // by position names its column here, for this select list has the rowid alone.
    std::string rows;
};

// The two queries of select over its table. table: the table's name as the schema spells it; columns:
// the table's columns in order (what * selects); rowid: the name of its rowid (RowidName). Nothing when
// the ORDER BY cannot be carried over to the rowids (see OrderByWithNames). Line breaks after the WHERE
// and ORDER BY text keep a comment at the end of the caller's text from swallowing what follows.
std::optional<KeysetQuery> KeysetQueryOf(const SimpleSelect& select, const std::string& table,
                                         const std::vector<std::string>& columns, const std::string& rowid);

// The field by which the query is ordered when its ORDER BY is that one field alone, named or by its
// position, with ASC or nothing after it: its name as columns (the table's) spell it. Nothing otherwise.
std::optional<std::string> OrderField(const SimpleSelect& select, const std::vector<std::string>& columns);

// The keyset table named keyset, its filling from KeysetQuery::rows, and its dropping. withBefore: the
// table also holds, for each row, the rowid and the value of the ordering field of the row before it
// in the whole order (before_rid, before_key), and for a row whose field is a Long equal to the one
// before it, the rowid of the first row of that run of equal values (kept_rid, Null for any other row),
// as KeysetRepeatsInsertSql fills it.
std::string KeysetCreateSql(const std::string& keyset, bool withBefore = false);
std::string KeysetFillSql(const std::string& keyset, const std::string& rows);
std::string KeysetDropSql(const std::string& keyset);

// A keyset of repeats only (dbRepeatsOnly) is filled by the program from the rowids and values of the
// ordering field of the query's rows in the query's order (the field, then the rowid), written at
// their positions in the whole order with the row before each. where: the query's WHERE text (empty
// when none); field: OrderField's result.
// inRowidOrder: the same rows in the order of their rowids (the query's order too while the field
// ascends with the rowid).
std::string KeysetRepeatsRowsSql(const std::string& table, const std::string& where, const std::string& field,
                                 const std::string& rowid, bool inRowidOrder = false);
std::string KeysetRepeatsInsertSql(const std::string& keyset);

// The deletion of the repeats of a keyset of repeats in one range of positions [?1, ?2): the rows of
// table whose keyset rows there have a kept_rid. The position of the first row from ?1 on that has none
// (no row: the keyset has none there). The kept_rid and before_key of the row at position ?1.
std::string KeysetRepeatsDeleteSql(const std::string& keyset, const std::string& table,
                                   const std::string& rowid);
std::string KeysetFirstUnrepeatedSql(const std::string& keyset);
std::string KeysetKeptSql(const std::string& keyset);

// A batch of the walk: the position, the fields (with before_rid and before_key after them when
// withBefore) and the rowid of the next `rows` rows of the keyset from position ?1 on, the rows of the table
// gone since the keyset was filled passed over. The keyset leads (CROSS JOIN), so a batch is a range of
// positions and a rowid lookup a row. fields: the names of the query's fields, in order.
std::string KeysetBatchSql(const std::string& keyset, const std::string& table,
                           const std::vector<std::string>& fields, const std::string& rowid, int rows,
                           bool withBefore = false);

}  // namespace dbsql
