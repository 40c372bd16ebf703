// The four Fix commands of the File menu. Each runs to its end against the window's services, shows
// "Done" and throws (DbError) whatever it does not trap: the caller routes that to the default error
// report.
#pragma once

#include "common/WindowServices.h"

void FixMatters(WindowServices& window);    // File > Fix Matters
void FixPayments(WindowServices& window);   // File > Fix Payments and Adjustments
void FixFees(WindowServices& window);       // File > Fix Fees and Expenses
void FixRetainers(WindowServices& window);  // File > Fix Retainers
