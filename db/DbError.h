// The one error type of the engine layer: a number and a description written for the person who reads
// the message box. Numbers below 30000 are SQLite's extended result codes; the layer's own errors use
// the numbers in dbErr.
#pragma once

#include <stdexcept>
#include <string>

namespace dbErr {
inline constexpr int NoCurrentRecord = 30001;   // a record operation with no current record
inline constexpr int InvalidUseOfNull = 30002;  // a Null converted to a number, text or date
inline constexpr int Overflow = 30003;          // a value that does not fit where it must go
inline constexpr int TypeMismatch = 30004;      // a value of the wrong kind (text in an amount column...)
inline constexpr int ItemNotFound = 30005;      // no such table, field or index
inline constexpr int NotUpdatable = 30006;      // a write through a read-only recordset
inline constexpr int NotATable = 30007;  // a view, virtual table or WITHOUT ROWID table opened as a table
inline constexpr int NoIndex = 30008;    // Seek without a usable index
inline constexpr int IndexRefused =
    30009;  // an index append refused (primary key exists, Null or repeated keys)
inline constexpr int NotEditing = 30010;   // Collect or Update without Edit
inline constexpr int BadArgument = 30011;  // a call the layer does not support (Seek "<", two statements...)
inline constexpr int NotOpen = 30012;      // the database or recordset is closed
inline constexpr int OpenRefused =
    30013;  // a file refused at open (zero bytes, read-only, not a regular file)
inline constexpr int RecordChanged = 30014;  // another program changed the data after it was read
inline constexpr int FieldRefused = 30015;   // a field whose type cannot keep what a command would write
}  // namespace dbErr

class DbError : public std::runtime_error {
  public:
    DbError(int number, std::string description)
        : std::runtime_error(description), number_(number), description_(std::move(description)) {}

    int Number() const noexcept { return number_; }
    const std::string& Description() const noexcept { return description_; }

  private:
    int number_;
    std::string description_;
};
