// The field value type: construction, explicit conversions and the ISO text of dates.
#include "db/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "db/DbError.h"

namespace {

constexpr std::int64_t kUnit = 10000;  // ten-thousandths in one currency unit
// 2^63 as a double: the first value that does not fit an int64.
constexpr double kTwo63 = 9223372036854775808.0;

[[noreturn]] void ThrowNull() {
    throw DbError(dbErr::InvalidUseOfNull, "Invalid use of Null: the field holds no value.");
}
[[noreturn]] void ThrowMismatch(const Value& v, const char* wanted) {
    throw DbError(dbErr::TypeMismatch, "Type mismatch: " + v.Describe() + " is not " + wanted + ".");
}
[[noreturn]] void ThrowOverflow(const Value& v, const char* target) {
    throw DbError(dbErr::Overflow, "Overflow: " + v.Describe() + " does not fit " + target + ".");
}

// Rounds a count of ten-thousandths to whole units, half to even.
std::int64_t UnitsHalfEven(std::int64_t tenThousandths) {
    std::int64_t q = tenThousandths / kUnit;
    std::int64_t r = tenThousandths % kUnit;  // same sign as the dividend
    if (r > kUnit / 2 || (r == kUnit / 2 && (q % 2 != 0)))
        ++q;
    if (r < -kUnit / 2 || (r == -kUnit / 2 && (q % 2 != 0)))
        --q;
    return q;
}

// A double rounded half to even to an int64, or nothing when it does not fit (or is not a number).
std::optional<std::int64_t> RoundHalfEven(double x) {
    if (!std::isfinite(x))
        return std::nullopt;
    const double r = std::nearbyint(x);  // the default rounding mode rounds half to even
    if (r < -kTwo63 || r >= kTwo63)
        return std::nullopt;
    return static_cast<std::int64_t>(r);
}

// 10^n for n from 0 to 19, as unsigned 64-bit integers.
constexpr std::uint64_t kPow10[] = {1ULL,
                                    10ULL,
                                    100ULL,
                                    1000ULL,
                                    10000ULL,
                                    100000ULL,
                                    1000000ULL,
                                    10000000ULL,
                                    100000000ULL,
                                    1000000000ULL,
                                    10000000000ULL,
                                    100000000000ULL,
                                    1000000000000ULL,
                                    10000000000000ULL,
                                    100000000000000ULL,
                                    1000000000000000ULL,
                                    10000000000000000ULL,
                                    100000000000000000ULL,
                                    1000000000000000000ULL,
                                    10000000000000000000ULL};

std::string DoubleText(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc())
        return "?";
    return std::string(buf, end);
}

std::string AmountText(Amount a) {
    const bool negative = a.tenThousandths < 0;
    // The magnitude as unsigned, so that INT64_MIN has one too.
    const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(a.tenThousandths)
                                       : static_cast<std::uint64_t>(a.tenThousandths);
    std::string text = negative ? "-" : "";
    text += std::to_string(mag / kUnit);
    std::uint64_t frac = mag % kUnit;
    if (frac != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(frac));
        std::string f(digits);
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        text += '.' + f;
    }
    return text;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int DaysIn(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at text[pos]; false when they are not all digits.
bool Digits(std::string_view text, size_t pos, size_t n, int& out) {
    if (pos + n > text.size())
        return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

namespace {

// The common case: a double that is the one nearest to a count of ten-thousandths below 2^51 (as every
// amount this program writes is). No other decimal of at most four places lies that near it, so that
// count is the shortest decimal's; the digits need not be written out. False when x is not such a double.
bool NearestCount(double x, std::int64_t& count) {
    constexpr double kExactBound = 2251799813685248.0;  // 2^51 ten-thousandths
    const double scaled = x * static_cast<double>(kUnit);
    if (!(scaled > -kExactBound && scaled < kExactBound))
        return false;
    count = std::llround(scaled);
    return static_cast<double>(count) / static_cast<double>(kUnit) == x;
}

// The shortest decimal that reads back as a double: digits x 10^exponent, with its sign.
struct Decimal {
    bool negative = false;
    std::uint64_t digits = 0;
    int exponent = 0;
};

// From the shortest text that reads back as x: "-123.45", "1e+15", "1.2345e-05" (at most 17 digits).
// Nothing when it has more digits than a whole number of 19 (only ever the zeros of a whole number far
// beyond any amount).
std::optional<Decimal> ShortestDecimal(double x) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    if (ec != std::errc())
        return std::nullopt;
    const std::string_view text(buf, static_cast<size_t>(end - buf));
    Decimal d;
    size_t i = 0;
    d.negative = i < text.size() && text[i] == '-';
    if (d.negative)
        ++i;
    bool point = false;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] == '.') {
            point = true;
            continue;
        }
        if (d.digits >= kPow10[18])
            return std::nullopt;
        d.digits = d.digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (point)
            --d.exponent;
    }
    if (i < text.size()) {
        int e = 0;
        const auto parsed =
            std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(), e);
        if (parsed.ec != std::errc())
            return std::nullopt;
        d.exponent += e;
    }
    return d;
}

// The decimal in ten-thousandths: digits x 10^(exponent + 4), rounded half away from zero where that
// drops digits; nothing outside the 64-bit range.
std::optional<Amount> TenThousandths(const Decimal& d) {
    const int shift = d.exponent + 4;
    std::uint64_t magnitude;
    if (shift >= 0) {
        if (d.digits != 0 &&
            (shift > 19 || d.digits > std::numeric_limits<std::uint64_t>::max() / kPow10[shift]))
            return std::nullopt;
        magnitude = d.digits * kPow10[shift];
    } else if (-shift > 19) {
        magnitude = 0;  // digits (below 10^19) is less than half of 10^-shift
    } else {
        const std::uint64_t unit = kPow10[-shift];
        magnitude = d.digits / unit + (d.digits % unit >= unit / 2 ? 1 : 0);
    }
    // The magnitude of INT64_MIN is one more than that of INT64_MAX.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (d.negative ? 1 : 0);
    if (magnitude > limit)
        return std::nullopt;
    return Amount{d.negative ? static_cast<std::int64_t>(0 - magnitude)
                             : static_cast<std::int64_t>(magnitude)};
}

}  // namespace

std::optional<Amount> AmountOfDouble(double x) {
    if (!std::isfinite(x))
        return std::nullopt;
    if (std::int64_t count = 0; NearestCount(x, count))
        return Amount{count};
    const std::optional<Decimal> decimal = ShortestDecimal(x);
    return decimal ? TenThousandths(*decimal) : std::nullopt;
}

std::string Date::ToIso() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
}

std::optional<Date> Date::FromIso(std::string_view text) {
    // "YYYY-MM-DD", optionally followed by " HH:MM" or " HH:MM:SS" (a "T" may stand for the blank),
    // optionally with fractions of a second, which are dropped.
    Date d;
    if (!Digits(text, 0, 4, d.year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, d.month) ||
        text[7] != '-' || !Digits(text, 8, 2, d.day))
        return std::nullopt;
    d.hour = d.minute = d.second = 0;
    size_t pos = 10;
    if (pos < text.size()) {
        if ((text[pos] != ' ' && text[pos] != 'T') || !Digits(text, pos + 1, 2, d.hour) ||
            pos + 3 >= text.size() || text[pos + 3] != ':' || !Digits(text, pos + 4, 2, d.minute))
            return std::nullopt;
        pos += 6;
        if (pos < text.size()) {
            if (text[pos] != ':' || !Digits(text, pos + 1, 2, d.second))
                return std::nullopt;
            pos += 3;
            if (pos < text.size()) {
                if (text[pos] != '.' || pos + 1 == text.size())
                    return std::nullopt;
                for (size_t i = pos + 1; i < text.size(); ++i) {
                    if (text[i] < '0' || text[i] > '9')
                        return std::nullopt;
                }
            }
        }
    }
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysIn(d.year, d.month) || d.hour > 23 ||
        d.minute > 59 || d.second > 59)
        return std::nullopt;
    return d;
}

Value Value::Integer(std::int64_t v) {
    Value out;
    out.v_.emplace<std::int64_t>(v);
    return out;
}
Value Value::Double(double v) {
    Value out;
    out.v_.emplace<double>(v);
    return out;
}
Value Value::FromAmount(::Amount v) {
    Value out;
    out.v_.emplace<::Amount>(v);
    return out;
}
Value Value::Text(std::string v) {
    Value out;
    out.v_.emplace<std::string>(std::move(v));
    return out;
}
Value Value::YesNo(bool v) {
    Value out;
    out.v_.emplace<bool>(v);
    return out;
}
Value Value::FromDate(::Date v) {
    Value out;
    out.v_.emplace<::Date>(v);
    return out;
}
Value Value::Blob(std::string bytes) {
    Value out;
    out.v_.emplace<BlobBytes>(BlobBytes{std::move(bytes)});
    return out;
}

Value::Kind Value::GetKind() const {
    return static_cast<Kind>(v_.index());
}

std::int64_t Value::AsInt64() const {
    switch (GetKind()) {
        case Kind::Null:
            ThrowNull();
        case Kind::Integer:
            return std::get<std::int64_t>(v_);
        case Kind::Double: {
            auto r = RoundHalfEven(std::get<double>(v_));
            if (!r)
                ThrowOverflow(*this, "a 64-bit integer");
            return *r;
        }
        case Kind::Amount:
            return UnitsHalfEven(std::get<::Amount>(v_).tenThousandths);
        case Kind::YesNo:
            return std::get<bool>(v_) ? 1 : 0;
        default:
            ThrowMismatch(*this, "a number");
    }
}

std::int32_t Value::AsInt32() const {
    const std::int64_t v = AsInt64();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        ThrowOverflow(*this, "a 32-bit integer");
    return static_cast<std::int32_t>(v);
}

std::int16_t Value::AsInt16() const {
    const std::int64_t v = AsInt64();
    if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
        ThrowOverflow(*this, "a 16-bit integer");
    return static_cast<std::int16_t>(v);
}

double Value::AsDouble() const {
    switch (GetKind()) {
        case Kind::Null:
            ThrowNull();
        case Kind::Integer:
            return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::Double:
            return std::get<double>(v_);
        case Kind::Amount:
            return static_cast<double>(std::get<::Amount>(v_).tenThousandths) / static_cast<double>(kUnit);
        case Kind::YesNo:
            return std::get<bool>(v_) ? 1.0 : 0.0;
        default:
            ThrowMismatch(*this, "a number");
    }
}

Amount Value::AsAmount() const {
    switch (GetKind()) {
        case Kind::Null:
            ThrowNull();
        case Kind::Integer: {
            std::int64_t out;
            if (__builtin_mul_overflow(std::get<std::int64_t>(v_), kUnit, &out))
                ThrowOverflow(*this, "an amount");
            return Amount{out};
        }
        case Kind::Double: {
            const std::optional<::Amount> a = AmountOfDouble(std::get<double>(v_));
            if (!a)
                ThrowOverflow(*this, "an amount");
            return *a;
        }
        case Kind::Amount:
            return std::get<::Amount>(v_);
        case Kind::YesNo:
            return Amount{std::get<bool>(v_) ? kUnit : 0};
        default:
            ThrowMismatch(*this, "an amount");
    }
}

std::string Value::AsText() const {
    switch (GetKind()) {
        case Kind::Null:
            ThrowNull();
        case Kind::Integer:
            return std::to_string(std::get<std::int64_t>(v_));
        case Kind::Double:
            return DoubleText(std::get<double>(v_));
        case Kind::Amount:
            return AmountText(std::get<::Amount>(v_));
        case Kind::Text:
            return std::get<std::string>(v_);
        case Kind::YesNo:
            return std::get<bool>(v_) ? "True" : "False";
        case Kind::Date:
            return std::get<::Date>(v_).ToIso();
        case Kind::Blob:
            ThrowMismatch(*this, "a text");
    }
    ThrowMismatch(*this, "a text");
}

bool Value::AsYesNo() const {
    switch (GetKind()) {
        case Kind::Null:
            ThrowNull();
        case Kind::Integer:
            return std::get<std::int64_t>(v_) != 0;
        case Kind::Double:
            return std::get<double>(v_) != 0.0;
        case Kind::Amount:
            return std::get<::Amount>(v_).tenThousandths != 0;
        case Kind::YesNo:
            return std::get<bool>(v_);
        default:
            ThrowMismatch(*this, "a yes/no value");
    }
}

Date Value::AsDate() const {
    switch (GetKind()) {
        case Kind::Null:
            ThrowNull();
        case Kind::Date:
            return std::get<::Date>(v_);
        case Kind::Text: {
            auto d = Date::FromIso(std::get<std::string>(v_));
            if (!d)
                ThrowMismatch(*this, "a date");
            return *d;
        }
        default:
            ThrowMismatch(*this, "a date");
    }
}

std::string Value::AsBlob() const {
    if (IsNull())
        ThrowNull();
    if (GetKind() != Kind::Blob)
        ThrowMismatch(*this, "a blob");
    return std::get<BlobBytes>(v_).bytes;
}

std::string Value::Describe() const {
    switch (GetKind()) {
        case Kind::Null:
            return "Null";
        case Kind::Text:
            return "'" + std::get<std::string>(v_) + "'";
        case Kind::Blob:
            return "a blob of " + std::to_string(std::get<BlobBytes>(v_).bytes.size()) + " bytes";
        default:
            return AsText();
    }
}
