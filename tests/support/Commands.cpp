// The table of the program's commands (see Commands.h).
#include "tests/support/Commands.h"

#include <stdexcept>
#include <string>

#include "db/Schema.h"
#include "repair/FixCommands.h"
#include "special/SpecialCommands.h"

namespace testsupport {

// Ties each command's name to its entry point and to the figures its callers check a run against,
// in one constant table that FindCommand searches from the top.
const std::vector<Command> kCommands = {
    {"FixMatters", FixMatters, CommandKind::Fix, schema::Matters::Table, 2, "matter"},
    {"FixPayments", FixPayments, CommandKind::Fix, schema::PmtTrx::Table, 2, "payment"},
    {"FixFees", FixFees, CommandKind::Fix, schema::TimeTrx::Table, 1, "fee"},
    {"FixRetainers", FixRetainers, CommandKind::Fix, schema::Trust::Table, 1, "retainer"},
    {"RemoveDuplicatePayments", RemoveDuplicatePayments, CommandKind::RemoveDuplicates, schema::PmtTrx::Table,
     0, "", 1},
    {"RestorePrimaryKeys", RestorePrimaryKeys, CommandKind::RestoreKeys, nullptr, 0, "", 2},
    {"DeleteNullClientNumbers", DeleteNullClientNumbers, CommandKind::DeleteNulls, nullptr, 0, "", 2},
};

// The match is exact, case included. The reference points into kCommands, so it stays good as long
// as the table does and needs no copy.
const Command& FindCommand(std::string_view name) {
    for (const auto& c : kCommands)
        if (name == c.name)
            return c;
    // Throwing here means a mistyped name cannot come back as some other command.
    throw std::invalid_argument("no command named " + std::string(name));
}

}  // namespace testsupport
