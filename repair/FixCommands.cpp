// Placeholder until the Fix commands are built.
#include "repair/FixCommands.h"

#include "db/DbError.h"

static void NotBuilt() { throw DbError(dbErr::BadArgument, "This command is not built yet."); }
void FixMatters(WindowServices&) { NotBuilt(); }
void FixPayments(WindowServices&) { NotBuilt(); }
void FixFees(WindowServices&) { NotBuilt(); }
void FixRetainers(WindowServices&) { NotBuilt(); }
