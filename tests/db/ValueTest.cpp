// The field value type: explicit conversions, their errors, and the ISO text of dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <random>

#include "db/ColumnKind.h"
#include "db/DbError.h"
#include "db/Value.h"
#include "tests/db/DbFixture.h"

namespace {

struct ConversionCase {
    const char* tag;
    Value value;
    std::function<std::int64_t(const Value&)> convert;
    std::int64_t expected;  // when error == 0
    int error;              // the DbError number expected, or 0
    const char* says = "";  // with an error: what its description tells the user (the value, the target)
};

// Failure output names the case by its tag.
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.tag;
}

const auto kInt16 = [](const Value& v) -> std::int64_t { return v.AsInt16(); };
const auto kInt32 = [](const Value& v) -> std::int64_t { return v.AsInt32(); };
const auto kInt64 = [](const Value& v) -> std::int64_t { return v.AsInt64(); };
const auto kAmount = [](const Value& v) -> std::int64_t { return v.AsAmount().tenThousandths; };

const ConversionCase kConversions[] = {
    {"Int16FromInteger", Value::Integer(216), kInt16, 216, 0},
    {"Int16TopEnd", Value::Integer(32767), kInt16, 32767, 0},
    {"Int16BottomEnd", Value::Integer(-32768), kInt16, -32768, 0},
    {"Int16Overflow", Value::Integer(32768), kInt16, 0, dbErr::Overflow,
     "Overflow: 32768 does not fit a 16-bit integer."},
    {"Int16OverflowBelow", Value::Integer(-32769), kInt16, 0, dbErr::Overflow,
     "-32769 does not fit a 16-bit integer"},
    {"Int16FromNull", Value::Null(), kInt16, 0, dbErr::InvalidUseOfNull,
     "Invalid use of Null: the field holds no value."},
    {"Int16FromText", Value::Text("216"), kInt16, 0, dbErr::TypeMismatch,
     "Type mismatch: '216' is not a number."},
    {"Int16FromDoubleHalfToEven", Value::Double(2.5), kInt16, 2, 0},
    {"Int16FromDoubleHalfToEvenUp", Value::Double(3.5), kInt16, 4, 0},
    {"Int16FromYesNo", Value::YesNo(true), kInt16, 1, 0},
    {"Int32TopEnd", Value::Integer(2147483647), kInt32, 2147483647, 0},
    {"Int32Overflow", Value::Integer(2147483648LL), kInt32, 0, dbErr::Overflow,
     "2147483648 does not fit a 32-bit integer"},
    {"Int32FromAmountHalfToEven", Value::FromAmount({25000}), kInt32, 2, 0},
    {"Int32FromNegativeAmountHalfToEven", Value::FromAmount({-35000}), kInt32, -4, 0},
    {"Int32FromAmountBelowHalf", Value::FromAmount({-14999}), kInt32, -1, 0},
    {"Int64FromHugeDouble", Value::Double(1e19), kInt64, 0, dbErr::Overflow, "does not fit a 64-bit integer"},
    {"Int64FromNaN", Value::Double(std::numeric_limits<double>::quiet_NaN()), kInt64, 0, dbErr::Overflow,
     "does not fit a 64-bit integer"},
    {"Int64FromDate", Value::FromDate({}), kInt64, 0, dbErr::TypeMismatch, "is not a number."},
    {"AmountFromInteger", Value::Integer(12), kAmount, 120000, 0},
    {"AmountFromIntegerTopEnd", Value::Integer(922337203685477LL), kAmount, 9223372036854770000LL, 0},
    {"AmountFromIntegerOverflow", Value::Integer(922337203685478LL), kAmount, 0, dbErr::Overflow,
     "922337203685478 does not fit an amount"},
    {"AmountFromDoubleRounded", Value::Double(12.34567), kAmount, 123457, 0},
    {"AmountFromNegativeDouble", Value::Double(-0.015), kAmount, -150, 0},
    {"AmountFromDoubleOverflow", Value::Double(922337203685478.0), kAmount, 0, dbErr::Overflow,
     "does not fit an amount"},
    // A double is read as the shortest decimal that reads back as it, then taken to ten-thousandths (half
    // away from zero): whole amounts stay whole however large, and digits past the fourth decimal round
    // as written, not as the binary fraction times 10000 would.
    {"AmountFromWholeDoubleAbove2To51TenThousandths", Value::Double(123456789012345.0), kAmount,
     1234567890123450000LL, 0},
    {"AmountFromLargestWholeDouble", Value::Double(922337203685477.0), kAmount, 9223372036854770000LL, 0},
    {"AmountFromMostNegativeWholeDouble", Value::Double(-922337203685477.0), kAmount, -9223372036854770000LL,
     0},
    {"AmountFrom2To53TenThousandths", Value::Double(900719925474.0992), kAmount, 9007199254740992LL, 0},
    {"AmountFrom2To53Units", Value::Double(9007199254740992.0), kAmount, 0, dbErr::Overflow,
     "does not fit an amount"},
    {"AmountFrom10To15PlusACent", Value::Double(1e15 + 0.01), kAmount, 0, dbErr::Overflow,
     "does not fit an amount"},
    // The double nearest to 10^14 + 0.01 is 10^14 + 0.015625, whose shortest decimal is ...0.02.
    {"AmountFrom10To14PlusACent", Value::Double(1e14 + 0.01), kAmount, 1000000000000000200LL, 0},
    {"AmountFromLargestCurrencyValue", Value::Double(922337203685477.5807), kAmount, 0, dbErr::Overflow,
     "does not fit an amount"},
    {"AmountFromHalfAtTheFifthDecimal", Value::Double(0.01495), kAmount, 150, 0},
    {"AmountFromNegativeHalfAtTheFifthDecimal", Value::Double(-0.28495), kAmount, -2850, 0},
    {"AmountFromHalfCentBelowItsDouble", Value::Double(2.675), kAmount, 26750, 0},
    {"AmountFromHalfCentOfOneUnit", Value::Double(1.005), kAmount, 10050, 0},
    {"AmountFromTinyDouble", Value::Double(1e-300), kAmount, 0, 0},
    {"AmountFromNegativeHalfTenThousandth", Value::Double(-0.00005), kAmount, -1, 0},
    {"AmountFromInfinity", Value::Double(std::numeric_limits<double>::infinity()), kAmount, 0,
     dbErr::Overflow, "does not fit an amount"},
    {"AmountFromNull", Value::Null(), kAmount, 0, dbErr::InvalidUseOfNull,
     "Invalid use of Null: the field holds no value."},
    {"AmountFromText", Value::Text("1.5"), kAmount, 0, dbErr::TypeMismatch,
     "Type mismatch: '1.5' is not an amount."},
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesTheValueOrTheError) {
    const ConversionCase& c = GetParam();
    if (c.error == 0) {
        EXPECT_EQ(c.convert(c.value), c.expected);
    } else {
        DbError e = ErrorOf([&] { c.convert(c.value); });
        EXPECT_EQ(e.Number(), c.error) << e.Description();
        EXPECT_FALSE(e.Description().empty());
        EXPECT_NE(e.Description().find(c.says), std::string::npos) << e.Description();
    }
}

INSTANTIATE_TEST_SUITE_P(Values, Conversion, ::testing::ValuesIn(kConversions),
                         [](const auto& p) { return std::string(p.param.tag); });

// Every amount below 2^51 ten-thousandths, written as the double nearest to it, reads back as itself,
// in every band of sizes and with either sign.
TEST(AmountOfDouble, ReadsBackEveryAmountWrittenAsTheNearestDouble) {
    std::mt19937_64 rng(51);
    constexpr std::int64_t kTop = dbsql::kExactAmountBound - 1;
    for (std::int64_t band = 10; band <= kTop * 10; band *= 10) {
        const std::int64_t most = std::min(band, kTop);
        std::uniform_int_distribution<std::int64_t> pick(-most, most);
        for (int i = 0; i < 20000; ++i) {
            const std::int64_t n = pick(rng);
            const std::optional<Amount> a = AmountOfDouble(static_cast<double>(n) / 10000.0);
            ASSERT_TRUE(a.has_value()) << n;
            ASSERT_EQ(a->tenThousandths, n);
        }
    }
}

TEST(ValueText, DescribesEachKind) {
    EXPECT_EQ(Value::Null().Describe(), "Null");
    EXPECT_EQ(Value::Integer(12).Describe(), "12");
    EXPECT_EQ(Value::FromAmount({123456}).Describe(), "12.3456");
    EXPECT_EQ(Value::FromAmount({-5000}).Describe(), "-0.5");
    EXPECT_EQ(Value::FromAmount({std::numeric_limits<std::int64_t>::min()}).Describe(),
              "-922337203685477.5808");
    EXPECT_EQ(Value::Text("abc").Describe(), "'abc'");
    EXPECT_EQ(Value::YesNo(true).Describe(), "True");
    EXPECT_EQ(Value::FromDate({1990, 1, 1, 0, 0, 0}).Describe(), "1990-01-01 00:00:00");
    EXPECT_EQ(Value::Double(0.1).AsText(), "0.1");
    EXPECT_EQ(Value::Text("").AsText(), "");
    EXPECT_FALSE(Value::Text("").IsNull());
}

TEST(DateText, ReadsTheIsoFormsAndRefusesImpossibleDates) {
    EXPECT_EQ(Date::FromIso("1990-01-01"), (Date{1990, 1, 1, 0, 0, 0}));
    EXPECT_EQ(Date::FromIso("2024-02-29 23:59:58"), (Date{2024, 2, 29, 23, 59, 58}));
    EXPECT_EQ(Date::FromIso("2024-02-29T10:11"), (Date{2024, 2, 29, 10, 11, 0}));
    EXPECT_EQ(Date::FromIso("2024-02-29 10:11:12.250"), (Date{2024, 2, 29, 10, 11, 12}));
    for (const char* bad : {"", "1990", "1990-13-01", "2023-02-29", "1990-01-01 24:00:00", "1990-01-01x",
                            "01/01/1990", "1990-01-01 10:11:12.", "1990-1-1"}) {
        EXPECT_FALSE(Date::FromIso(bad).has_value()) << bad;
    }
    EXPECT_EQ((Date{1990, 1, 1, 0, 0, 0}).ToIso(), "1990-01-01 00:00:00");
}

}  // namespace
