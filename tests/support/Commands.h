// The seven commands of the program by name, for the tests, the fault runner and the benchmark: each
// with its entry point, the table it walks and what its report counts. A new command is one more row
// here; the fault tests' model of it (ModelOf) and the benchmark's peer SQL refuse a command they do
// not know.
#pragma once

#include <string_view>
#include <vector>

#include "common/WindowServices.h"

namespace testsupport {

enum class CommandKind { Fix, RemoveDuplicates, RestoreKeys, DeleteNulls };

struct Command {
    const char* name;  // "FixMatters", ... the entry point's own name
    void (*run)(WindowServices&);
    CommandKind kind;
    const char* table;      // the table a Fix command or Remove duplicates walks; nullptr for the others
    int passes = 0;         // a Fix command's passes over its table: it reads passes x rows records
    const char* noun = "";  // a Fix command's noun in its status text ("26 matters read")
    int questions = 0;      // the questions it asks before it changes anything
};

// In the order of the File menu's Fix items, then Remove duplicates, Restore primary keys and Delete
// null client numbers.
extern const std::vector<Command> kCommands;
const Command& FindCommand(std::string_view name);  // throws std::invalid_argument for an unknown name

}  // namespace testsupport
