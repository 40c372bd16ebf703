// The seven commands the benchmark measures: each with our entry point, its peer SQL, the database it
// starts from, and what its report must say for the run to count.
#pragma once

#include <string>
#include <vector>

#include "common/WindowServices.h"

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

struct BenchCommand {
    const char* name;                    // as printed and as given to the child process
    void (*ours)(WindowServices&);       // our command's entry point
    std::vector<std::string> (*peer)();  // the peer's statements, run in one transaction
    const char* table;                   // the table whose rows the report counts
    Start start;
    Report report;
    int passes = 0;         // Fix commands: the number of passes (read count / rows)
    const char* noun = "";  // Fix commands: the status text's noun
    int questions = 0;      // Special commands: the questions asked (all answered Yes)
};

const std::vector<BenchCommand>& Commands();
const BenchCommand* FindCommand(const std::string& name);

}  // namespace bench
