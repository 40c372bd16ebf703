// The benchmark's own billing file: the tables of a billing file with n rows each, written with plain
// SQL, with the faults every command repairs spread through them: Nulls in the fields the Fix
// commands fill, amounts off whole cents (and Null amounts), rows without a client number and
// repeated payment numbers. It shares nothing with the demo database's writer but the schema, so
// that a fault of one does not hide in the other.
#pragma once

#include <string>

namespace bench {

// Writes the file at path (which must not exist) with n rows in each of Matters, PmtTrx, TimeTrx,
// Trust and Clients and the Settings row of version 2.16. Every amount has at most four decimals,
// as the program's amounts have. Throws std::runtime_error.
void WriteBenchFile(const std::string& path, long n);

}  // namespace bench
