// The three commands of the File > Special submenu. DeleteNullClientNumbers throws what it does not
// trap (the caller routes it to the default error report); the other two report their own failures.
#pragma once

#include "common/WindowServices.h"

void DeleteNullClientNumbers(WindowServices& window);  // File > Special > Delete Null Client Numbers
void RemoveDuplicatePayments(WindowServices& window);  // File > Special > Remove Duplicate Payments...
void RestorePrimaryKeys(WindowServices& window);       // File > Special > Restore Primary Keys
