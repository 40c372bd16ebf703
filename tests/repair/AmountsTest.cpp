// BadCurr and FixCurr2 over one table of cases: the documented examples, both ends of the 64-bit range
// of ten-thousandths, and the values one ten-thousandth either side of each half cent.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "db/DbError.h"
#include "repair/Amounts.h"

namespace {

// The last two digits, 07 here and 08 in kMin, lie below a half cent. Both ends therefore round
// toward zero, to kMax - 7 and kMin + 8, and the rounded result still fits in 64 bits.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();  //  922337203685477.5807
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();  // -922337203685477.5808

// Takes the raw count, not currency units: Amt(123400) is 12.34, and one cent is 100.
Value Amt(std::int64_t tenThousandths) {
    return Value::FromAmount(Amount{tenThousandths});
}

struct AmountCase {
    const char* tag;
    Value input;
    bool bad;
    std::int64_t fixed;  // FixCurr2, in ten-thousandths
};
// GoogleTest finds this overload by argument type and prints the tag when a case fails, instead of
// the bytes of the struct.
void PrintTo(const AmountCase& c, std::ostream* os) {
    *os << c.tag;
}

// An amount is bad unless its count is a multiple of 100, and Null is bad and becomes 0. An exact
// half cent goes away from zero: 123450 gives 123500 and -123450 gives -123500. TinyHalfCent tells
// this from rounding to the even cent, which would turn 50 into 0 rather than 100.
const AmountCase kCases[] = {
    {"Null", Value::Null(), true, 0},
    {"Zero", Amt(0), false, 0},
    {"WholeCents", Amt(123400), false, 123400},
    {"NegativeWholeCents", Amt(-75000), false, -75000},
    {"OneTenThousandthOver", Amt(123401), true, 123400},
    {"JustBelowHalfCent", Amt(123449), true, 123400},
    {"ExactHalfCent", Amt(123450), true, 123500},
    {"JustAboveHalfCent", Amt(123451), true, 123500},
    {"NegativeJustBelowHalfCent", Amt(-123449), true, -123400},
    {"NegativeExactHalfCent", Amt(-123450), true, -123500},
    {"NegativeJustAboveHalfCent", Amt(-123451), true, -123500},
    {"NinetyNineTenThousandths", Amt(123499), true, 123500},
    {"TinyBelowHalfCent", Amt(49), true, 0},
    {"TinyHalfCent", Amt(50), true, 100},
    {"TinyAboveHalfCent", Amt(51), true, 100},
    {"NegativeTinyBelowHalfCent", Amt(-49), true, 0},
    {"NegativeTinyHalfCent", Amt(-50), true, -100},
    {"NegativeTinyAboveHalfCent", Amt(-51), true, -100},
    {"HalfCentOnOneCent", Amt(10050), true, 10100},  // 1.005
    {"NegativeHalfCentOnSevenFifty", Amt(-75050), true, -75100},
    {"LargestValue", Amt(kMax), true, kMax - 7},
    {"LargestWholeCents", Amt(kMax - 7), false, kMax - 7},
    {"HalfCentNearLargest", Amt(kMax - 57), true, kMax - 7},
    {"BelowHalfCentNearLargest", Amt(kMax - 58), true, kMax - 107},
    {"AboveHalfCentNearLargest", Amt(kMax - 56), true, kMax - 7},
    {"SmallestValue", Amt(kMin), true, kMin + 8},
    {"SmallestWholeCents", Amt(kMin + 8), false, kMin + 8},
    {"HalfCentNearSmallest", Amt(kMin + 58), true, kMin + 8},
    {"BelowHalfCentNearSmallest", Amt(kMin + 59), true, kMin + 108},
    {"AboveHalfCentNearSmallest", Amt(kMin + 57), true, kMin + 8},
    // Values of other kinds go through the conversion to an amount.
    {"IntegerValue", Value::Integer(12), false, 120000},
    {"DoubleOffCent", Value::Double(12.3449), true, 123400},
    {"DoubleHalfCent", Value::Double(-0.005), true, -100},
};

class AmountTest : public ::testing::TestWithParam<AmountCase> {};

TEST_P(AmountTest, JudgesAndNormalises) {
    const AmountCase& c = GetParam();
    EXPECT_EQ(BadCurr(c.input), c.bad);
    // FixCurr2 runs on good inputs too, which must come back unchanged. The counts are integers,
    // so the comparison needs no tolerance.
    EXPECT_EQ(FixCurr2(c.input).tenThousandths, c.fixed);
    // A normalised value is never bad, and normalising it again changes nothing.
    EXPECT_FALSE(BadCurr(Value::FromAmount(FixCurr2(c.input))));
    EXPECT_EQ(FixCurr2(Value::FromAmount(FixCurr2(c.input))).tenThousandths, c.fixed);
}

// The tag becomes the end of the test name, so each must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AmountTest, ::testing::ValuesIn(kCases),
                         [](const auto& tc) { return std::string(tc.param.tag); });

// Text and dates fail by their kind, while 1e300 is a number but far beyond the largest amount,
// about 9.2e14, hence the different error number.
TEST(AmountConversionTest, ValueThatIsNoAmountRaisesTheConversionError) {
    struct {
        Value input;
        int number;
    } const cases[] = {
        {Value::Text("abc"), dbErr::TypeMismatch},
        {Value::FromDate(Date{1990, 1, 1}), dbErr::TypeMismatch},
        {Value::Double(1e300), dbErr::Overflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.Describe());
        // Each function has its own try, so the throw expected from BadCurr does not keep FixCurr2
        // from being run on the same value.
        for (int which = 0; which < 2; ++which) {
            try {
                if (which == 0)
                    BadCurr(c.input);
                else
                    FixCurr2(c.input);
                // Reached only when the call returned. Without it, a missing error would pass
                // unnoticed, and as the failure is not fatal the remaining values are still tried.
                ADD_FAILURE() << (which == 0 ? "BadCurr" : "FixCurr2") << " gave a result";
            } catch (const DbError& e) {
                EXPECT_EQ(e.Number(), c.number);
                EXPECT_FALSE(e.Description().empty());
            }
        }
    }
}

}  // namespace
