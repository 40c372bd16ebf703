// The peers of each command: the set-based SQL that makes the same repair, in two forms. The passes
// are written here as data (groups of tests and writes), independently of repair/, so that the
// benchmark's comparison of the two results checks our commands as much as it times them.
#pragma once

#include <string>
#include <vector>

namespace bench {

// How a peer is written.
enum class PeerForm {
    // As a support engineer writes it in the sqlite3 shell: one statement per pass, the amounts in
    // whole ten-thousandths as the engine layer reads them, the duplicates as the rows NOT IN the
    // lowest rowid of each number. Right for any amount; its counts are the Fix commands' counts.
    PerPass,
    // The same statements with the amounts judged and rounded by round(x, 2), which gives the same
    // cents on a file whose amounts have at most four decimals (the benchmark's file).
    PerPassRounded,
    // The form rewritten for speed, which leaves the same rows on a file whose amounts have at most
    // four decimals (the benchmark's file): one UPDATE for both passes of a Fix command, round() for
    // the cents, the repeated numbers found by GROUP BY ... HAVING count(*) > 1 and joined back.
    Combined,
};

// SQL that gives the amount column's value as a whole count of ten-thousandths, the way the engine
// layer reads an amount: INTEGER n is n x 10000, REAL x is x x 10000 rounded half away from zero.
std::string TenThousandthsSql(const std::string& quotedColumn);

// SQL that is true when the amount in the column is Null or not a whole number of cents (BadCurr).
std::string BadAmountSql(const std::string& quotedColumn);

// SQL that gives FixCurr2 of the column as the engine layer stores it: Null gives 0; otherwise whole
// cents, a half cent away from zero, in integer arithmetic; INTEGER units when whole, else REAL.
std::string FixedAmountSql(const std::string& quotedColumn);

// The same two tests by round(): right for amounts of at most four decimals, where SQLite's round(x, 2)
// gives the cents of a half cent away from zero and x <> round(x, 2) holds just off whole cents.
std::string RoundedBadAmountSql(const std::string& quotedColumn);
std::string RoundedFixedAmountSql(const std::string& quotedColumn);

// The statements of a Fix command. PerPass (and PerPassRounded, with the round() tests): a null pass is one
// UPDATE whose SET writes each group's values where the group applies and whose WHERE holds when any group
// applies; an amount pass is one UPDATE that writes every amount through FixCurr2 where any amount is bad.
// Combined: one UPDATE whose SET gives each field the value the two passes would leave (an amount the null
// pass fills is not rounded again) and whose WHERE holds where either pass would write.
std::vector<std::string> FixMattersSql(PeerForm form = PeerForm::PerPass);
std::vector<std::string> FixPaymentsSql(PeerForm form = PeerForm::PerPass);
std::vector<std::string> FixFeesSql(PeerForm form = PeerForm::PerPass);
std::vector<std::string> FixRetainersSql(PeerForm form = PeerForm::PerPass);

// Keeps the row of lowest rowid of each TrxNum in PmtTrx.
std::vector<std::string> RemoveDuplicatePaymentsSql(PeerForm form = PeerForm::PerPass);
// The four deletes of rows without a client number, in the command's order (one form).
std::vector<std::string> DeleteNullClientNumbersSql(PeerForm form = PeerForm::PerPass);
// The three primary-key indexes, under the names the engine layer gives them ("T_PrimaryKey") (one form).
std::vector<std::string> RestorePrimaryKeysSql(PeerForm form = PeerForm::PerPass);

}  // namespace bench
