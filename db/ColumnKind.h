// How the engine layer reads and writes a column: the kind of a column follows from its declared type,
// and the kind decides how a stored SQLite value is read into a Value and how a Value is written.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "db/Value.h"

namespace dbsql {

enum class ColumnKind { Untyped, Amount, Date, YesNo, Number, Text };

// The kind of a declared column type, by its first word, case-insensitive: CURRENCY, MONEY: amount;
// DATETIME, DATE, TIMESTAMP: date; BOOLEAN, BIT, YESNO: yes/no; MEMO, STRING and any type of SQLite's
// TEXT affinity: text; blank or BLOB: untyped; any other (INTEGER, REAL or NUMERIC affinity): number.
ColumnKind KindOfDeclaredType(std::string_view declared);

// SQLite's column affinity of a declared type, by SQLite's own rules in their order: 'i' INTEGER (the
// type contains INT), 't' TEXT (CHAR, CLOB or TEXT), 'b' BLOB (BLOB, or no type), 'r' REAL (REAL, FLOA
// or DOUB), else 'n' NUMERIC.
char AffinityOf(std::string_view declared);

// The kind that the first word of a declared type names on its own (CURRENCY: amount, BOOLEAN: yes/no,
// DOUBLE: number, VARCHAR: text...): what the field is meant to hold, where the whole type gives SQLite
// another affinity ("CURRENCY VARCHAR" is meant to hold amounts, but SQLite keeps it as text).
ColumnKind MeantKind(std::string_view declared);

// Whether a value of this kind, written into a field of this declared type, would be kept by SQLite as
// something this layer cannot read back as the field is meant: a number (an integer, a double, an
// amount or a yes/no value) in a field meant for amounts, numbers or yes/no values whose type has TEXT
// affinity is stored as text.
bool StoredAsTextInstead(std::string_view declared, Value::Kind written);

// The stored value of column i of a statement's current row, as it is (Integer, Double, Text, Blob or
// Null); RawValue the same of an argument that SQLite hands a function of the program.
Value RawColumn(sqlite3_stmt* st, int i);
Value RawValue(sqlite3_value* v);

// Where a value comes from or goes to, for the descriptions of conversion errors.
struct FieldPlace {
    std::string_view table;
    std::string_view field;
    long long rowid;
    bool hasRowid;
};

// A stored value read as its column's kind. An amount column: INTEGER n gives n x 10000, REAL x as
// AmountOfDouble reads it; Overflow outside the 64-bit range, TypeMismatch for text or a blob.
// A date column: ISO text gives a date; a yes/no column: a number gives True when non-zero. Anything
// else is passed on as stored.
Value ReadAs(ColumnKind kind, const Value& stored, const FieldPlace& place);

// A value converted for writing into a column of the kind, as the raw value to bind (Integer, Double,
// Text, Blob or Null). An amount is written as INTEGER units when whole, otherwise as the double
// nearest to it; a non-whole amount of 2^51 ten-thousandths or more is refused (Overflow), because
// the double could not hold it exactly. Conversion errors name the table and field.
Value WriteAs(ColumnKind kind, const Value& value, const FieldPlace& place);

// Binds a raw value (as WriteAs gives) to parameter i. Throws DbError on failure.
void BindRaw(sqlite3* db, sqlite3_stmt* st, int i, const Value& raw);
// Makes a raw value the result of a function of the program that SQLite calls.
void ResultRaw(sqlite3_context* ctx, const Value& raw);

// The largest magnitude of a non-whole amount that is written exactly: 2^51 ten-thousandths.
inline constexpr long long kExactAmountBound = 2251799813685248LL;

}  // namespace dbsql
