// Start-up, the load of the main window: the globals, the title, the database path in the program's
// folder, the open of gDb and the version gate.
#pragma once

#include <QString>

class Convert;

// The program's folder as gAppPath holds it: with the platform's separator appended unless it already
// ends in one ("/opt/billing" gives "/opt/billing/", "/" stays "/").
QString AppPathOf(const QString& programFolder);

// Runs start-up on form for the program in programFolder: gBaseDate, gTitle and the caption, Line2
// below Line1, gAppPath, form.DbPath, the open of gDb and CheckDbVersion(205, 216). Sets the
// before-message hook that commits gDb's pending changes. A failed open shows "Error opening
// database:", the path and the engine's description on three lines; a failed open or a refusal of the
// gate ends the program with programStatus::Refused. Any other error goes to the default error report.
// Gives true when the window may be shown (false only where an ending returned by unwinding, in tests).
bool StartUp(Convert& form, const QString& programFolder);
