// The seven commands as the benchmark measures them: each row of the shared table of commands
// (tests/support/Commands.h, whose order it keeps) with its peer SQL, the database it starts from, the
// table whose rows it counts and what its report must say for the run to count.
#pragma once

#include <string>
#include <vector>

#include "bench/PeerSql.h"
#include "tests/support/Commands.h"

namespace bench {

// Which database a command runs on. The raw sample holds every fault. Restore primary keys runs on
// the sample as a support engineer would have left it first, without rows of a Null client number
// and without repeated payment numbers, so that all three of its indexes are built.
enum class Start { Sample, KeysClean };

enum class Report {
    FixStatus,   // the status label shows "<n> <noun>s read" CRLF "<changes> bad <noun>s", then "Done"
    Duplicates,  // "Done" CRLF "<rows> records" CRLF "<changes> duplicates"
    Done,        // just "Done"
};

struct BenchCommand : testsupport::Command {
    std::vector<std::string> (*peer)(PeerForm);  // the peer's statements, run in one transaction
    Start start;
    const char* counted;  // the table whose rows the report counts
    Report report;
    // The keys that choose the command in the window: the menu's, each after a short pause, then
    // the command's own key, from which the black-box run is timed.
    std::vector<const char*> menuKeys;
    const char* commandKey;
};

// Every command of the shared table, in its order. Throws std::logic_error for a command that has no
// peer SQL here.
const std::vector<BenchCommand>& Commands();
const BenchCommand* FindCommand(const std::string& name);  // nullptr for an unknown name

}  // namespace bench
