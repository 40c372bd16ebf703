// The amount test and the amount normalisation of the repair passes: whether a money value is a whole
// number of cents, and the value brought to whole cents, half a cent going away from zero.
#pragma once

#include "db/Value.h"

// True when value is Null or is not a whole number of cents (its third or fourth decimal place is not
// 0). A value that is not an amount is first converted with Value::AsAmount, whose errors (DbError
// TypeMismatch, Overflow) pass to the caller. Changes nothing.
bool BadCurr(const Value& value);

// The amount 0 for a Null; otherwise the value rounded to whole cents, a value exactly halfway between
// two cents going away from zero (12.3450 gives 12.35, -12.3450 gives -12.35, 0.0049 gives 0). Exact
// over the whole 64-bit range of ten-thousandths: the rounded value of every amount is representable.
// A value that is not an amount is first converted as for BadCurr, with the same errors.
Amount FixCurr2(const Value& value);

// The rounding of FixCurr2 on a count of ten-thousandths, in integer arithmetic.
std::int64_t RoundToCents(std::int64_t tenThousandths);
