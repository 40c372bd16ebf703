// Placeholder until the special commands are built.
#include "special/SpecialCommands.h"

#include "db/DbError.h"

static void NotBuilt() { throw DbError(dbErr::BadArgument, "This command is not built yet."); }
void DeleteNullClientNumbers(WindowServices&) { NotBuilt(); }
void RemoveDuplicatePayments(WindowServices&) { NotBuilt(); }
void RestorePrimaryKeys(WindowServices&) { NotBuilt(); }
