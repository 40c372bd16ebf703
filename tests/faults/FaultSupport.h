// What the fault tests share, one subject a header: the commands by name (the shared table of
// tests/support/Commands.h); snapshots of the billing tables read through a connection of their own,
// bypassing the fault VFS (Snapshot.h); an independent model of what each command does to a row, from
// which the tests judge every state a fault can leave (CommandModel.h); the program's start-up played
// in-process (InProcess.h); the runner child process and the boxes it prints (Runner.h, with the codec
// of tests/support/BoxLines.h); whole files and seeds (Files.h).
#pragma once

#include <ostream>

#include "tests/faults/CommandModel.h"
#include "tests/faults/Files.h"
#include "tests/faults/InProcess.h"
#include "tests/faults/Runner.h"
#include "tests/faults/Snapshot.h"
#include "tests/support/BoxLines.h"
#include "tests/support/Commands.h"
#include "tests/support/StandIns.h"

namespace faults {

// The commands by name: the shared table of tests/support/Commands.h.
using testsupport::Command;
using testsupport::CommandKind;
using testsupport::FindCommand;  // throws std::invalid_argument for an unknown name
using testsupport::kCommands;

// The base of a case in a table of cases: its name, which is how gtest prints the case in a failure
// (through this operator, found for every case derived from it).
struct NamedCase {
    const char* name;
};
inline std::ostream& operator<<(std::ostream& os, const NamedCase& c) {
    return os << c.name;
}

}  // namespace faults
