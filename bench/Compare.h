// Compares two database files row by row: the same tables and indexes, and in every table the same
// rows (by rowid) with the same values of the same storage class, byte for byte.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Gives "" when the two files hold the same schema objects (tables and indexes by name, table, key
// columns and uniqueness) and the same rows in every table; otherwise a description of the first
// difference found. Throws std::runtime_error when a file cannot be read.
std::string CompareDatabases(const std::string& ours, const std::string& peer);

// The number of rows in a table of the file. Throws std::runtime_error.
std::int64_t CountRows(const std::string& path, const std::string& table);

}  // namespace bench
