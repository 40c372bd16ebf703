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
    std::vector<std::string> (*peer)();
    Start start;
    const char* counted;
};

const PeerRow kPeers[] = {
    {"FixMatters", FixMattersSql, Start::Sample, nullptr},
    {"FixPayments", FixPaymentsSql, Start::Sample, nullptr},
    {"FixFees", FixFeesSql, Start::Sample, nullptr},
    {"FixRetainers", FixRetainersSql, Start::Sample, nullptr},
    {"RemoveDuplicatePayments", RemoveDuplicatePaymentsSql, Start::Sample, nullptr},
    {"DeleteNullClientNumbers", DeleteNullClientNumbersSql, Start::Sample, schema::PmtTrx::Table},
    {"RestorePrimaryKeys", RestorePrimaryKeysSql, Start::KeysClean, schema::Matters::Table},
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
            return {command, p.peer, p.start, p.counted ? p.counted : command.table, ReportOf(command.kind)};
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
