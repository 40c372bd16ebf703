// The tables and fields of the billing database that this program reads and writes, in one place.
// No other code spells a billing table or field name by hand. The kinds say how each field is handled;
// the types are the column types a billing file declares, from which the demo database and the tests'
// files are made.
#pragma once

#include <span>

namespace schema {

enum class FieldKind { Amount, Date, YesNo, Number, Text, Key };

// The declared column types of a billing file.
namespace Type {
inline constexpr const char* Currency = "CURRENCY";
inline constexpr const char* DateTime = "DATETIME";
inline constexpr const char* YesNo = "YESNO";
inline constexpr const char* Integer = "INTEGER";
inline constexpr const char* Double = "DOUBLE";  // the numbers that hold fractions (the percentages)
inline constexpr const char* Text = "TEXT";
}  // namespace Type

struct FieldDef {
    const char* name;
    FieldKind kind;
    const char* type;  // one of Type's
};

struct TableDefinition {
    const char* name;
    std::span<const FieldDef> fields;
};

namespace Settings {
inline constexpr const char* Table = "Settings";
inline constexpr const char* ID = "ID";  // the key of the settings row (1)
inline constexpr const char* Version = "Version";
inline constexpr short SettingsKey = 1;
}  // namespace Settings

namespace Matters {
inline constexpr const char* Table = "Matters";
inline constexpr const char* MinRet = "MinRet";
inline constexpr const char* LastBillDate = "LastBillDate";
inline constexpr const char* IntType = "IntType";
inline constexpr const char* IntPct = "IntPct";
inline constexpr const char* LastIntType = "LastIntType";
inline constexpr const char* LastIntPct = "LastIntPct";
inline constexpr const char* NextInt = "NextInt";
inline constexpr const char* DiscPct = "DiscPct";
inline constexpr const char* TaxCode = "TaxCode";
inline constexpr const char* TaxDue = "TaxDue";
inline constexpr const char* FullRet = "FullRet";
inline constexpr const char* MinFee = "MinFee";
inline constexpr const char* MinExp = "MinExp";
inline constexpr const char* MinTot = "MinTot";
inline constexpr const char* StdMin = "StdMin";
inline constexpr const char* Notes = "Notes";
inline constexpr const char* MatterName = "MatterName";
inline constexpr const char* FeeDue = "FeeDue";
inline constexpr const char* ExpDue = "ExpDue";
inline constexpr const char* IntDue = "IntDue";
inline constexpr const char* RetBal = "RetBal";
inline constexpr const char* ClientID = "ClientID";
inline constexpr const char* CaseID = "CaseID";
}  // namespace Matters

namespace PmtTrx {
inline constexpr const char* Table = "PmtTrx";
inline constexpr const char* IntAmt = "IntAmt";
inline constexpr const char* TaxAmt = "TaxAmt";
inline constexpr const char* InUse = "InUse";
inline constexpr const char* RetAcct = "RetAcct";
inline constexpr const char* FeeAmt = "FeeAmt";
inline constexpr const char* ExpAmt = "ExpAmt";
inline constexpr const char* TrxNum = "TrxNum";
inline constexpr const char* ClientID = "ClientID";
}  // namespace PmtTrx

namespace TimeTrx {
inline constexpr const char* Table = "TimeTrx";
inline constexpr const char* TaxCode = "TaxCode";
inline constexpr const char* Repeat = "Repeat";
inline constexpr const char* InUse = "InUse";
inline constexpr const char* TaskCode = "TaskCode";
inline constexpr const char* ActivityCode = "ActivityCode";
inline constexpr const char* TrxNum = "TrxNum";
inline constexpr const char* ClientID = "ClientID";
}  // namespace TimeTrx

namespace Trust {
inline constexpr const char* Table = "Trust";
inline constexpr const char* RetBal = "RetBal";
inline constexpr const char* MinRet = "MinRet";
inline constexpr const char* FullRet = "FullRet";
}  // namespace Trust

namespace Clients {
inline constexpr const char* Table = "Clients";
inline constexpr const char* ClientID = "ClientID";
}  // namespace Clients

// The name of the primary-key index, as the program's commands use it.
inline constexpr const char* PrimaryKey = "PrimaryKey";

// Every field of each table, with its kind and declared type, in the order a billing file declares them.
inline constexpr FieldDef kSettingsFields[] = {
    {Settings::ID, FieldKind::Key, Type::Integer},
    {Settings::Version, FieldKind::Number, Type::Integer},
};
inline constexpr FieldDef kMattersFields[] = {
    {Matters::ClientID, FieldKind::Key, Type::Integer},
    {Matters::CaseID, FieldKind::Key, Type::Integer},
    {Matters::MatterName, FieldKind::Text, Type::Text},
    {Matters::MinRet, FieldKind::Number, Type::Integer},
    {Matters::LastBillDate, FieldKind::Date, Type::DateTime},
    {Matters::IntType, FieldKind::Number, Type::Integer},
    {Matters::IntPct, FieldKind::Number, Type::Double},
    {Matters::LastIntType, FieldKind::Number, Type::Integer},
    {Matters::LastIntPct, FieldKind::Number, Type::Double},
    {Matters::NextInt, FieldKind::Date, Type::DateTime},
    {Matters::DiscPct, FieldKind::Number, Type::Double},
    {Matters::TaxCode, FieldKind::Text, Type::Text},
    {Matters::TaxDue, FieldKind::Amount, Type::Currency},
    {Matters::FullRet, FieldKind::Number, Type::Integer},
    {Matters::MinFee, FieldKind::Number, Type::Integer},
    {Matters::MinExp, FieldKind::Number, Type::Integer},
    {Matters::MinTot, FieldKind::Number, Type::Integer},
    {Matters::StdMin, FieldKind::YesNo, Type::YesNo},
    {Matters::Notes, FieldKind::Text, Type::Text},
    {Matters::FeeDue, FieldKind::Amount, Type::Currency},
    {Matters::ExpDue, FieldKind::Amount, Type::Currency},
    {Matters::IntDue, FieldKind::Amount, Type::Currency},
    {Matters::RetBal, FieldKind::Amount, Type::Currency},
};
inline constexpr FieldDef kPmtTrxFields[] = {
    {PmtTrx::TrxNum, FieldKind::Key, Type::Integer},     {PmtTrx::ClientID, FieldKind::Key, Type::Integer},
    {PmtTrx::FeeAmt, FieldKind::Amount, Type::Currency}, {PmtTrx::ExpAmt, FieldKind::Amount, Type::Currency},
    {PmtTrx::IntAmt, FieldKind::Amount, Type::Currency}, {PmtTrx::TaxAmt, FieldKind::Amount, Type::Currency},
    {PmtTrx::InUse, FieldKind::Number, Type::Integer},   {PmtTrx::RetAcct, FieldKind::Number, Type::Integer},
};
inline constexpr FieldDef kTimeTrxFields[] = {
    {TimeTrx::TrxNum, FieldKind::Key, Type::Integer},     {TimeTrx::ClientID, FieldKind::Key, Type::Integer},
    {TimeTrx::TaxCode, FieldKind::Text, Type::Text},      {TimeTrx::Repeat, FieldKind::Number, Type::Integer},
    {TimeTrx::InUse, FieldKind::Number, Type::Integer},   {TimeTrx::TaskCode, FieldKind::Text, Type::Text},
    {TimeTrx::ActivityCode, FieldKind::Text, Type::Text},
};
inline constexpr FieldDef kTrustFields[] = {
    {Trust::RetBal, FieldKind::Amount, Type::Currency},
    {Trust::MinRet, FieldKind::Amount, Type::Currency},
    {Trust::FullRet, FieldKind::Amount, Type::Currency},
};
inline constexpr FieldDef kClientsFields[] = {
    {Clients::ClientID, FieldKind::Key, Type::Integer},
};

inline constexpr TableDefinition kTables[] = {
    {Settings::Table, kSettingsFields}, {Matters::Table, kMattersFields}, {PmtTrx::Table, kPmtTrxFields},
    {TimeTrx::Table, kTimeTrxFields},   {Trust::Table, kTrustFields},     {Clients::Table, kClientsFields},
};

// Each declared type fits its field's kind: the amounts are CURRENCY, the dates DATETIME, the yes/no
// fields YESNO, the texts TEXT, the keys INTEGER and the other numbers INTEGER or DOUBLE.
namespace detail {
constexpr bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
constexpr bool TypeFitsKind(const FieldDef& f) {
    switch (f.kind) {
        case FieldKind::Amount:
            return SameText(f.type, Type::Currency);
        case FieldKind::Date:
            return SameText(f.type, Type::DateTime);
        case FieldKind::YesNo:
            return SameText(f.type, Type::YesNo);
        case FieldKind::Text:
            return SameText(f.type, Type::Text);
        case FieldKind::Key:
            return SameText(f.type, Type::Integer);
        case FieldKind::Number:
            return SameText(f.type, Type::Integer) || SameText(f.type, Type::Double);
    }
    return false;
}
constexpr bool EveryTypeFitsItsKind() {
    for (const auto& table : kTables)
        for (const auto& field : table.fields)
            if (!TypeFitsKind(field))
                return false;
    return true;
}
}  // namespace detail
static_assert(detail::EveryTypeFitsItsKind(), "a field's declared type does not fit its kind");

}  // namespace schema
