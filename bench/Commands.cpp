// The table of the commands the benchmark measures (see Commands.h).
#include "bench/Commands.h"

#include "bench/PeerSql.h"
#include "db/Schema.h"
#include "repair/FixCommands.h"
#include "special/SpecialCommands.h"

namespace bench {

const std::vector<BenchCommand>& Commands() {
    static const std::vector<BenchCommand> commands = {
        {"FixMatters", FixMatters, FixMattersSql, schema::Matters::Table, Start::Sample, Report::FixStatus, 2,
         "matter"},
        {"FixPayments", FixPayments, FixPaymentsSql, schema::PmtTrx::Table, Start::Sample, Report::FixStatus,
         2, "payment"},
        {"FixFees", FixFees, FixFeesSql, schema::TimeTrx::Table, Start::Sample, Report::FixStatus, 1, "fee"},
        {"FixRetainers", FixRetainers, FixRetainersSql, schema::Trust::Table, Start::Sample,
         Report::FixStatus, 1, "retainer"},
        {"RemoveDuplicatePayments", RemoveDuplicatePayments, RemoveDuplicatePaymentsSql,
         schema::PmtTrx::Table, Start::Sample, Report::Duplicates, 0, "", 1},
        {"DeleteNullClientNumbers", DeleteNullClientNumbers, DeleteNullClientNumbersSql,
         schema::PmtTrx::Table, Start::Sample, Report::Done, 0, "", 2},
        {"RestorePrimaryKeys", RestorePrimaryKeys, RestorePrimaryKeysSql, schema::Matters::Table,
         Start::KeysClean, Report::Done, 0, "", 2},
    };
    return commands;
}

const BenchCommand* FindCommand(const std::string& name) {
    for (const BenchCommand& c : Commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

}  // namespace bench
