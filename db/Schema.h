// The tables and fields of the billing database that this program reads and writes, in one place.
// No other code spells a billing table or field name by hand. The kinds say how each field is handled
// (and which column type the demo database gives it).
#pragma once

#include <span>

namespace schema {

enum class FieldKind { Amount, Date, YesNo, Number, Text, Key };

struct FieldDef {
    const char* name;
    FieldKind kind;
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

// Every field of each table, with its kind, in the order the demo database declares them.
inline constexpr FieldDef kSettingsFields[] = {
    {Settings::ID, FieldKind::Key},
    {Settings::Version, FieldKind::Number},
};
inline constexpr FieldDef kMattersFields[] = {
    {Matters::ClientID, FieldKind::Key},     {Matters::CaseID, FieldKind::Key},
    {Matters::MatterName, FieldKind::Text},  {Matters::MinRet, FieldKind::Number},
    {Matters::LastBillDate, FieldKind::Date}, {Matters::IntType, FieldKind::Number},
    {Matters::IntPct, FieldKind::Number},    {Matters::LastIntType, FieldKind::Number},
    {Matters::LastIntPct, FieldKind::Number}, {Matters::NextInt, FieldKind::Date},
    {Matters::DiscPct, FieldKind::Number},   {Matters::TaxCode, FieldKind::Text},
    {Matters::TaxDue, FieldKind::Amount},    {Matters::FullRet, FieldKind::Number},
    {Matters::MinFee, FieldKind::Number},    {Matters::MinExp, FieldKind::Number},
    {Matters::MinTot, FieldKind::Number},    {Matters::StdMin, FieldKind::YesNo},
    {Matters::Notes, FieldKind::Text},       {Matters::FeeDue, FieldKind::Amount},
    {Matters::ExpDue, FieldKind::Amount},    {Matters::IntDue, FieldKind::Amount},
    {Matters::RetBal, FieldKind::Amount},
};
inline constexpr FieldDef kPmtTrxFields[] = {
    {PmtTrx::TrxNum, FieldKind::Key},    {PmtTrx::ClientID, FieldKind::Key},
    {PmtTrx::FeeAmt, FieldKind::Amount}, {PmtTrx::ExpAmt, FieldKind::Amount},
    {PmtTrx::IntAmt, FieldKind::Amount}, {PmtTrx::TaxAmt, FieldKind::Amount},
    {PmtTrx::InUse, FieldKind::Number},  {PmtTrx::RetAcct, FieldKind::Number},
};
inline constexpr FieldDef kTimeTrxFields[] = {
    {TimeTrx::TrxNum, FieldKind::Key},        {TimeTrx::ClientID, FieldKind::Key},
    {TimeTrx::TaxCode, FieldKind::Text},      {TimeTrx::Repeat, FieldKind::Number},
    {TimeTrx::InUse, FieldKind::Number},      {TimeTrx::TaskCode, FieldKind::Text},
    {TimeTrx::ActivityCode, FieldKind::Text},
};
inline constexpr FieldDef kTrustFields[] = {
    {Trust::RetBal, FieldKind::Amount},
    {Trust::MinRet, FieldKind::Amount},
    {Trust::FullRet, FieldKind::Amount},
};
inline constexpr FieldDef kClientsFields[] = {
    {Clients::ClientID, FieldKind::Key},
};

inline constexpr TableDefinition kTables[] = {
    {Settings::Table, kSettingsFields}, {Matters::Table, kMattersFields}, {PmtTrx::Table, kPmtTrxFields},
    {TimeTrx::Table, kTimeTrxFields},   {Trust::Table, kTrustFields},     {Clients::Table, kClientsFields},
};

}  // namespace schema
