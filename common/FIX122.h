// The shared globals of the program: the title, the program's folder, the base date, the open database
// and the recordset handles of the commands. All are empty until start-up sets them.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "db/Database.h"

extern QString gTitle;    // "Fix Corvane Database", set at start-up
extern QString gAppPath;  // the program's folder, always ending in the separator
extern Date gBaseDate;    // 1 January 1990, the default date of Fix Matters

extern std::unique_ptr<Database> gDb;  // the open database, from start-up to shutdown

// gDb, for a command to work through. Throws DbError (NotOpen, "The database is not open.") when no
// database is open, so that a command never goes on without one.
Database& RequireDb();

// Recordset handles: each opened and closed within the one command that uses it.
extern std::unique_ptr<Recordset> rsMatters;
extern std::unique_ptr<Recordset> rsPmt;
extern std::unique_ptr<Recordset> rsTime;
extern std::unique_ptr<Recordset> rsTrust;
extern std::unique_ptr<Recordset> rsSettings;

// The version gate: reads the Settings row of key 1 through rsSettings (table-type, read-only, index
// PrimaryKey) and gives true when its Version lies within lowest to highest, bounds included.
// Otherwise shows a warning ("Could not read Settings", or the wrong-version text with the version
// divided by 100 in the "Fixed" format) and gives false. rsSettings is closed again before it returns
// normally. Throws DbError (no Settings table, no PrimaryKey index, a Null Version or one that does not
// fit 16 bits); the caller routes that to the default error report.
bool CheckDbVersion(std::int16_t lowest, std::int16_t highest);

// The "Fixed" format: at least one digit before the separator, exactly two after it, no grouping
// ("2.17", "10.00", "0.00", "-0.05"); decimalSeparator stands in place of the point.
QString FormatFixed(double value, const QString& decimalSeparator);
