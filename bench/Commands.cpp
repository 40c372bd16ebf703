// The commands the benchmark measures (see Commands.h).
#include "bench/Commands.h"

#include <stdexcept>
#include <string_view>

#include "bench/PeerSql.h"
#include "db/Schema.h"

namespace bench {

namespace {

// The benchmark's part of each command, by name. counted nullptr: the table the command walks.
struct PeerRow {
    const char* name;
    std::vector<std::string> (*peer)(PeerForm);
    Start start;
    const char* counted;
    std::vector<const char*> menuKeys;
    const char* commandKey;
};

// The File menu's access keys choose the Fix commands; in the Special menu "Delete Null Client
// Numbers" and "Remove Duplicate Payments and Adjustments" share theirs (D), so those two are chosen
// by the arrow keys and Return.
const PeerRow kPeers[] = {
    {"FixMatters", FixMattersSql, Start::Sample, nullptr, {"alt+f"}, "m"},
    {"FixPayments", FixPaymentsSql, Start::Sample, nullptr, {"alt+f"}, "p"},
    {"FixFees", FixFeesSql, Start::Sample, nullptr, {"alt+f"}, "f"},
    {"FixRetainers", FixRetainersSql, Start::Sample, nullptr, {"alt+f"}, "r"},
    {"RemoveDuplicatePayments",
     RemoveDuplicatePaymentsSql,
     Start::Sample,
     nullptr,
     {"alt+f", "s", "Down"},
     "Return"},
    {"DeleteNullClientNumbers",
     DeleteNullClientNumbersSql,
     Start::Sample,
     schema::PmtTrx::Table,
     {"alt+f", "s"},
     "Return"},
    {"RestorePrimaryKeys",
     RestorePrimaryKeysSql,
     Start::KeysClean,
     schema::Matters::Table,
     {"alt+f", "s"},
     "r"},
};

Report ReportOf(testsupport::CommandKind kind) {
    switch (kind) {
        case testsupport::CommandKind::Fix:
            return Report::FixStatus;
        case testsupport::CommandKind::RemoveDuplicates:
            return Report::Duplicates;
        case testsupport::CommandKind::RestoreKeys:
        case testsupport::CommandKind::DeleteNulls:
            return Report::Done;
    }
    throw std::logic_error("a command of an unknown kind");
}

BenchCommand Measured(const testsupport::Command& command) {
    for (const PeerRow& p : kPeers)
        if (std::string_view(p.name) == command.name)
            return {command,
                    p.peer,
                    p.start,
                    p.counted ? p.counted : command.table,
                    ReportOf(command.kind),
                    p.menuKeys,
                    p.commandKey};
    throw std::logic_error(std::string("no peer SQL for the command ") + command.name);
}

}  // namespace

const std::vector<BenchCommand>& Commands() {
    static const std::vector<BenchCommand> commands = [] {
        std::vector<BenchCommand> out;
        for (const testsupport::Command& c : testsupport::kCommands)
            out.push_back(Measured(c));
        return out;
    }();
    return commands;
}

const BenchCommand* FindCommand(const std::string& name) {
    for (const BenchCommand& c : Commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

}  // namespace bench
