// The amount test BadCurr and the amount normalisation FixCurr2, in integer arithmetic on the count of
// ten-thousandths of an amount.
#include "repair/Amounts.h"

#include <cstdint>

namespace {
constexpr std::int64_t kCent = 100;  // ten-thousandths in one cent
constexpr std::int64_t kHalfCent = 50;
}  // namespace

std::int64_t RoundToCents(std::int64_t tenThousandths) {
    // The remainder takes the sign of the value (C++ division truncates toward zero), so the whole cents
    // below it lie toward zero and subtracting cannot overflow. Adding a cent to the magnitude cannot
    // overflow either: the ends of the range, 922337203685477.5807 and -922337203685477.5808, end in
    // fewer than 50 ten-thousandths, so every value that rounds away from zero lies at least 8
    // ten-thousandths inside the range, and its rounded value within it.
    const std::int64_t rest = tenThousandths % kCent;
    const std::int64_t wholeCents = tenThousandths - rest;
    if (rest >= kHalfCent)
        return wholeCents + kCent;
    if (rest <= -kHalfCent)
        return wholeCents - kCent;
    return wholeCents;
}

bool BadCurr(const Value& value) {
    if (value.IsNull())
        return true;
    return value.AsAmount().tenThousandths % kCent != 0;
}

Amount FixCurr2(const Value& value) {
    if (value.IsNull())
        return Amount{0};
    return Amount{RoundToCents(value.AsAmount().tenThousandths)};
}
