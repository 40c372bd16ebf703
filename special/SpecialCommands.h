// The three commands of the File > Special submenu. DeleteNullClientNumbers throws what it does not
// trap (the caller routes it to the default error report); the other two report their own failures.
#pragma once

#include "common/WindowServices.h"

void DeleteNullClientNumbers(WindowServices& window);  // File > Special > Delete Null Client Numbers
void RemoveDuplicatePayments(WindowServices& window);  // File > Special > Remove Duplicate Payments...
void RestorePrimaryKeys(WindowServices& window);       // File > Special > Restore Primary Keys

// Whether Remove Duplicate Payments walks only the records it must judge (the repeats, what is not a
// whole number, and the records after those; on by default) or every record of the order. Both leave
// the same rows and show the same boxes; the whole walk is the reference the tests compare with.
void SetRepeatsOnlyWalk(bool on);
