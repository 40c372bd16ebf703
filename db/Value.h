// The value of one field: Null, or an integer, double, amount, text, yes/no, date or blob, with explicit
// conversions that throw DbError (Overflow, InvalidUseOfNull, TypeMismatch) when they cannot be made.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

// A money amount: a signed count of ten-thousandths of a currency unit (four decimal places).
struct Amount {
    std::int64_t tenThousandths = 0;
    friend auto operator<=>(const Amount&, const Amount&) = default;
};

// The amount a stored double stands for: the shortest decimal that reads back as the same double (the
// decimal it was written as, as SQLite's text of it gives it), taken to the nearest ten-thousandth, a
// value exactly halfway going away from zero. So 123456789012345.0 gives exactly 123456789012345 and
// 2.675 gives 2.675, where x x 10000 in floating point would give 123456789012345.0112 and 2.67499...;
// 0.01495 gives 0.015. Nothing when the double is not finite or the amount does not fit 64 bits of
// ten-thousandths (922337203685477.5807 is stored as the double 922337203685477.625). Exact: integer
// arithmetic on the digits.
std::optional<Amount> AmountOfDouble(double x);

// A date with a time of day, as stored in date columns ("YYYY-MM-DD HH:MM:SS").
struct Date {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    friend auto operator<=>(const Date&, const Date&) = default;

    std::string ToIso() const;                                  // "1990-01-01 00:00:00"
    static std::optional<Date> FromIso(std::string_view text);  // also accepts "YYYY-MM-DD"
};

class Value {
  public:
    enum class Kind { Null, Integer, Double, Amount, Text, YesNo, Date, Blob };

    Value() = default;  // Null
    static Value Null() { return Value(); }
    static Value Integer(std::int64_t v);
    static Value Double(double v);
    static Value FromAmount(Amount v);
    static Value Text(std::string v);
    static Value YesNo(bool v);
    static Value FromDate(Date v);
    static Value Blob(std::string bytes);

    Kind GetKind() const;
    bool IsNull() const { return GetKind() == Kind::Null; }

    // Whole numbers. Integer as is; Double and Amount rounded half to even; YesNo 1 or 0.
    // Null: InvalidUseOfNull. Out of range: Overflow. Text, Date, Blob: TypeMismatch.
    std::int16_t AsInt16() const;
    std::int32_t AsInt32() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    // Integer n gives n x 10000; Double x as AmountOfDouble reads it; Overflow outside int64.
    Amount AsAmount() const;
    std::string AsText() const;  // numbers in plain digits, dates as ISO text; Null: InvalidUseOfNull
    bool AsYesNo() const;        // true when non-zero
    Date AsDate() const;
    std::string AsBlob() const;  // the bytes of a Blob; Null: InvalidUseOfNull; any other kind: TypeMismatch

    // For tests and messages: "Null", "12", "12.3456", "'abc'", "True", "1990-01-01 00:00:00".
    std::string Describe() const;

    friend bool operator==(const Value&, const Value&) = default;

  private:
    struct BlobBytes {
        std::string bytes;
        friend bool operator==(const BlobBytes&, const BlobBytes&) = default;
    };
    using Storage =
        std::variant<std::monostate, std::int64_t, double, ::Amount, std::string, bool, ::Date, BlobBytes>;
    // GetKind is the index of the alternative held, so Storage lists its alternatives in the order of Kind.
    template <Kind k>
    using Held = std::variant_alternative_t<static_cast<std::size_t>(k), Storage>;
    static_assert(std::variant_size_v<Storage> == static_cast<std::size_t>(Kind::Blob) + 1 &&
                  std::is_same_v<Held<Kind::Null>, std::monostate> &&
                  std::is_same_v<Held<Kind::Integer>, std::int64_t> &&
                  std::is_same_v<Held<Kind::Double>, double> &&
                  std::is_same_v<Held<Kind::Amount>, ::Amount> &&
                  std::is_same_v<Held<Kind::Text>, std::string> && std::is_same_v<Held<Kind::YesNo>, bool> &&
                  std::is_same_v<Held<Kind::Date>, ::Date> && std::is_same_v<Held<Kind::Blob>, BlobBytes>);
    explicit Value(Storage s) : v_(std::move(s)) {}
    Storage v_;
};
