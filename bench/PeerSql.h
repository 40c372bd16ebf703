// The peer of each command: the set-based SQL that a support engineer would run in the sqlite3 shell
// to make the same repair, one statement per pass. The passes are written here as data (groups of
// tests and writes), independently of repair/, so that the benchmark's comparison of the two results
// checks our commands as much as it times them.
#pragma once

#include <string>
#include <vector>

namespace bench {

// SQL that gives the amount column's value as a whole count of ten-thousandths, the way the engine
// layer reads an amount: INTEGER n is n x 10000, REAL x is x x 10000 rounded half away from zero.
std::string TenThousandthsSql(const std::string& quotedColumn);

// SQL that is true when the amount in the column is Null or not a whole number of cents (BadCurr).
std::string BadAmountSql(const std::string& quotedColumn);

// SQL that gives FixCurr2 of the column as the engine layer stores it: Null gives 0; otherwise whole
// cents, a half cent away from zero, in integer arithmetic; INTEGER units when whole, else REAL.
std::string FixedAmountSql(const std::string& quotedColumn);

// The statements of one pass of a Fix command: a null pass is one UPDATE whose SET writes each
// group's values where the group applies and whose WHERE holds when any group applies; an amount
// pass is one UPDATE that writes every amount through FixCurr2 where any amount is bad.
std::vector<std::string> FixMattersSql();
std::vector<std::string> FixPaymentsSql();
std::vector<std::string> FixFeesSql();
std::vector<std::string> FixRetainersSql();

// Keeps the row of lowest rowid of each TrxNum in PmtTrx.
std::vector<std::string> RemoveDuplicatePaymentsSql();
// The four deletes of rows without a client number, in the command's order.
std::vector<std::string> DeleteNullClientNumbersSql();
// The three primary-key indexes, under the names the engine layer gives them ("T_PrimaryKey").
std::vector<std::string> RestorePrimaryKeysSql();

}  // namespace bench
