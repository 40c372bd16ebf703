// Snapshots of the billing tables of a database file, read through a connection of the tests' own
// ("unix" VFS, past the fault shim), normalised for comparison, and the differences between two of them;
// SQLite's integrity check of a file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace faults {

// One stored value, normalised for comparison: numbers by value, amount columns as ten-thousandths
// (as the engine reads them), text and blobs by their bytes. Unreadable: an amount column holding a
// value the engine refuses to read (text, a blob, a number beyond the 64-bit range of ten-thousandths).
struct Cell {
    enum class Kind { Null, Number, Amount, Text, Blob, Unreadable };
    Kind kind = Kind::Null;
    long double number = 0;
    std::int64_t amount = 0;
    std::string bytes;  // Text and Blob; Unreadable: how the value was stored

    static Cell Null() { return {}; }
    static Cell Number(long double v) { return {Kind::Number, v, 0, {}}; }
    static Cell Amount(std::int64_t t) { return {Kind::Amount, 0, t, {}}; }
    static Cell Text(std::string s) { return {Kind::Text, 0, 0, std::move(s)}; }
    bool IsNull() const { return kind == Kind::Null; }
    bool operator==(const Cell&) const = default;
    std::string Describe() const;
};

struct TableSnapshot {
    std::string name;
    bool exists = false;
    std::vector<std::string> columns;
    std::vector<bool> amount;  // the column is an amount column (declared CURRENCY or MONEY)
    std::map<std::int64_t, std::vector<Cell>> rows;  // by rowid
    int Column(std::string_view name) const;         // case-insensitive; -1 when there is none
};

// Reads a table (every column, every row) through the "unix" VFS; a missing table gives exists false.
// The open rolls back a hot journal left by a killed or failed writer.
TableSnapshot ReadTable(const std::string& path, const std::string& table);

// The billing tables and the names of the indexes of a database file.
struct DbSnapshot {
    std::map<std::string, TableSnapshot> tables;
    std::vector<std::string> indexes;  // sorted
    bool HasIndex(std::string_view name) const;
};
// busyMs: how long to wait for a lock another connection holds (then it throws std::runtime_error).
DbSnapshot ReadDb(const std::string& path, int busyMs = 5000);

// The row as "column=value, ..." for messages.
std::string RowText(const TableSnapshot& table, const std::vector<Cell>& row);

// Empty when equal, else the first differences, one a line.
std::string Diff(const TableSnapshot& expected, const TableSnapshot& actual);
std::string Diff(const DbSnapshot& expected, const DbSnapshot& actual);

// PRAGMA integrity_check through the "unix" VFS (rolling back a hot journal first): its lines, or one
// line "open: ..." when the file cannot be read at all. {"ok"} for a sound file.
std::vector<std::string> IntegrityCheck(const std::string& path, bool readOnly = false);

}  // namespace faults
