// A light reader of the one query shape whose rows the engine layer can delete: a SELECT of plain
// columns (or *) from one table, with an optional WHERE and ORDER BY. Anything else is left to SQLite
// as a read-only query, a value in the select list among it (SELECT a, 1 FROM T; NULL, TRUE, FALSE and
// CURRENT_DATE, _TIME and _TIMESTAMP are values too).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbsql {

struct SimpleSelect {
    std::string table;                 // the table's name, unquoted
    std::vector<std::string> columns;  // unquoted names; empty for *
    std::string where;                 // the text after WHERE, as written (empty when none)
    std::string orderBy;               // the text after ORDER BY, as written (empty when none)
};

// The parts of sql when it has exactly the shape SELECT cols FROM table [WHERE ...] [ORDER BY ...]
// (one statement, an optional ";" at the end), otherwise nothing. Never throws for odd text.
std::optional<SimpleSelect> ParseSimpleSelect(std::string_view sql);

// The ORDER BY text with each term that names a result column by its position ("2 DESC") given that
// column's quoted name instead ("\"b\" DESC"), so that the order means the same over another select
// list. names: the result columns in order. Nothing when a term is a position out of range or a number
// whose meaning cannot be told here (a signed or hexadecimal one).
std::optional<std::string> OrderByWithNames(std::string_view orderBy, const std::vector<std::string>& names);

// The one term of an ORDER BY that is a single name or a whole number, with ASC or nothing after it: the
// name unquoted ("Trx Num" for [Trx Num]), or the number as written ("2"). Nothing for any other ORDER
// BY (two terms, DESC, COLLATE, an expression, a signed number).
std::optional<std::string> SingleOrderTerm(std::string_view orderBy);

// The first keyword of a statement, lower case, after blanks and comments ("" when there is none).
std::string FirstKeyword(std::string_view sql);

}  // namespace dbsql
