// An independent model of what each command does to the rows of a snapshot, from which the fault
// tests judge every state a fault can leave: the whole run's result, and whether a state is one the
// command can leave when stopped at any moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/MessageBoxes.h"
#include "tests/faults/Snapshot.h"
#include "tests/support/Commands.h"

namespace faults {

using testsupport::Command;
using testsupport::CommandKind;

// A value a pass writes, before the column's kind converts it.
struct Written {
    enum class Kind { Integer, Text, True, BaseDate } kind;
    std::int64_t integer = 0;
    std::string text;
};
struct GroupModel {
    std::vector<const char*> tests;                       // fields tested for Null
    std::vector<std::pair<const char*, Written>> writes;  // in order
};
struct PassModel {
    std::vector<GroupModel> groups;    // a null pass
    std::vector<const char*> amounts;  // an amount pass (groups empty)
};
struct FixModel {
    const char* table;
    std::vector<PassModel> passes;
};
const FixModel& ModelOf(const Command& fix);  // the Fix commands only

std::int64_t FixCurr2(std::int64_t tenThousandths);  // whole cents, half away from zero

// The states a row goes through: stages[0] as it was, stages[k] after pass k (equal to stages[k-1]
// where pass k leaves the row alone). failPass: the 1-based pass that cannot read the row (the engine
// stops there), or 0.
struct RowStages {
    std::vector<std::vector<Cell>> stages;
    int failPass = 0;
};
RowStages Stages(const FixModel& model, const TableSnapshot& table, const std::vector<Cell>& row);

// The table as a whole run of the command leaves it: every pass in order, stopping at the first row
// that a pass cannot read (that row and all after it as the previous pass left them). failRowid: that
// row, if any; failPass its pass.
TableSnapshot PredictFix(const FixModel& model, const TableSnapshot& original,
                         std::optional<std::int64_t>* failRowid = nullptr, int* failPass = nullptr);

// Empty when final is a state the command can leave when stopped at any moment: the same rows, each
// row exactly at one of its stages, the rows of the pass under way a prefix in rowid order (rows
// before it at that pass's stage, rows after it at the stage before); for a command of two passes,
// which it may make together range by range, also both passes on a prefix, then the first pass alone
// on a further one and the rest as before (in rowid order, no row at a later stage than the one before
// it). Otherwise the problems.
std::string CheckFixState(const FixModel& model, const TableSnapshot& original, const TableSnapshot& final);

// Remove duplicates: the walk in TrxNum order (ties by rowid), keeping the first of each run of equal
// numbers. PredictDedup gives the table after a whole run (stopping at the first number it cannot read,
// failRowid); CheckDedupState is empty when final is what the walk leaves when stopped at any moment:
// no row changed, no row but a repeat deleted, the first (lowest rowid) of each group kept, and the
// deleted rows the repeats of a prefix of the walk.
TableSnapshot PredictDedup(const TableSnapshot& original, std::optional<std::int64_t>* failRowid = nullptr);
std::string CheckDedupState(const TableSnapshot& original, const TableSnapshot& final);

// Delete null client numbers (both answers Yes): empty when each of the four tables, in the command's
// order, has either lost exactly its rows with a Null ClientID or is unchanged, the changed tables
// a prefix of that order.
std::string CheckDeleteNullsState(const DbSnapshot& original, const DbSnapshot& final);
DbSnapshot PredictDeleteNulls(const DbSnapshot& original);  // both statements pairs run

// Any command: empty when after is a state the command can leave when stopped at any moment (the
// checks above for its table), every table it does not touch unchanged. Restore primary keys changes
// no row, and a table may have gained its key index only when no warning about it was shown.
std::string CheckAnyStop(const Command& command, const DbSnapshot& before, const DbSnapshot& after,
                         const std::vector<ShownBox>& boxes);

}  // namespace faults
