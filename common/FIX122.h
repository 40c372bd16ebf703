// The shared globals of the program: the title, the program's folder, the base date, the open database
// and the recordset handles of the commands. All are empty until start-up sets them.
#pragma once

#include <memory>

#include <QString>

#include "db/Database.h"

extern QString gTitle;    // "Fix Corvane Database", set at start-up
extern QString gAppPath;  // the program's folder, always ending in the separator
extern Date gBaseDate;    // 1 January 1990, the default date of Fix Matters

extern std::unique_ptr<Database> gDb;  // the open database, from start-up to shutdown

// Recordset handles: each opened and closed within the one command that uses it.
extern std::unique_ptr<Recordset> rsMatters;
extern std::unique_ptr<Recordset> rsPmt;
extern std::unique_ptr<Recordset> rsTime;
extern std::unique_ptr<Recordset> rsTrust;
extern std::unique_ptr<Recordset> rsSettings;
