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

// The keyset table named keyset, its filling from KeysetQuery::rows, and its dropping.
std::string KeysetCreateSql(const std::string& keyset);
std::string KeysetFillSql(const std::string& keyset, const std::string& rows);
std::string KeysetDropSql(const std::string& keyset);

// A batch of the walk: the position, the fields and the rowid of the next `rows` rows of the keyset
// from position ?1 on, the rows of the table gone since the keyset was filled passed over. The keyset
// leads (CROSS JOIN), so a batch is a range of positions and a rowid lookup a row. fields: the names of
// the query's fields, in order.
std::string KeysetBatchSql(const std::string& keyset, const std::string& table,
                           const std::vector<std::string>& fields, const std::string& rowid, int rows);

}  // namespace dbsql
