// The four Fix commands and their passes on small temporary billing databases: what each record looks
// like afterwards (the whole row), which fields each Update wrote (logged by triggers), the status texts,
// the window events and the "Done" box, errors that stop a command part way, and counters at their limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/ErrorReport.h"
#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/Database.h"
#include "db/DbError.h"
#include "db/Schema.h"
#include "repair/FixCommands.h"
#include "repair/RepairPass.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ExecSql;
using testsupport::Query;
using testsupport::Rows;

// Stored values as testsupport::Query prints them.
const std::string kBaseDateText = "1990-01-01 00:00:00";
const std::string kTrueText = "1";

// Field name to an SQL literal (rows to insert) or to the text Query prints (expected values).
using FieldValues = std::map<std::string, std::string>;
using Command = std::function<void(WindowServices&)>;

// Rows in which every field holds a well-formed value; the cases below change a few fields of them.
const FieldValues kCleanMatter = {
    {"ClientID", "7"},
    {"CaseID", "3"},
    {"MatterName", "'Estate of Hale'"},
    {"MinRet", "1"},
    {"LastBillDate", "'2020-05-01 00:00:00'"},
    {"IntType", "2"},
    {"IntPct", "5"},
    {"LastIntType", "1"},
    {"LastIntPct", "3"},
    {"NextInt", "'2020-06-01 00:00:00'"},
    {"DiscPct", "10"},
    {"TaxCode", "'A'"},
    {"TaxDue", "12.5"},
    {"FullRet", "2"},
    {"MinFee", "3"},
    {"MinExp", "4"},
    {"MinTot", "7"},
    {"StdMin", "0"},
    {"Notes", "'Call first'"},
    {"FeeDue", "100.25"},
    {"ExpDue", "7.5"},
    {"IntDue", "0"},
    {"RetBal", "-3.1"},
};
const FieldValues kCleanPayment = {
    {"TrxNum", "11"}, {"ClientID", "7"},  {"FeeAmt", "50.25"}, {"ExpAmt", "3.1"},
    {"IntAmt", "0"},  {"TaxAmt", "1.75"}, {"InUse", "1"},      {"RetAcct", "2"},
};
const FieldValues kCleanFee = {
    {"TrxNum", "21"}, {"ClientID", "7"},     {"TaxCode", "'T'"},        {"Repeat", "1"},
    {"InUse", "1"},   {"TaskCode", "'RES'"}, {"ActivityCode", "'A10'"},
};
const FieldValues kCleanRetainer = {{"RetBal", "500"}, {"MinRet", "100.5"}, {"FullRet", "1000"}};

std::vector<std::string> Columns(const std::string& table) {
    for (const auto& t : schema::kTables) {
        if (table != t.name)
            continue;
        std::vector<std::string> names;
        for (const auto& f : t.fields)
            names.emplace_back(f.name);
        return names;
    }
    ADD_FAILURE() << "no table " << table;
    return {};
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "\"" : ", \"") + p + "\"";
    return out;
}

std::string InsertSql(const std::string& table, FieldValues row, const FieldValues& changes) {
    for (const auto& [field, literal] : changes)
        row[field] = literal;
    std::vector<std::string> names;
    std::string values;
    for (const auto& [field, literal] : row) {
        names.push_back(field);
        values += (values.empty() ? "" : ", ") + literal;
    }
    return "INSERT INTO \"" + table + "\" (" + Joined(names) + ") VALUES (" + values + ");";
}

// Triggers that log every UPDATE of a row ("*") and every field named in its SET list.
std::string WriteLogSql(const std::string& table, const std::vector<std::string>& columns) {
    std::string sql =
        "CREATE TABLE IF NOT EXISTS WriteLog (Seq INTEGER PRIMARY KEY, Tbl TEXT, Rid INTEGER, Col TEXT);";
    sql += "CREATE TRIGGER \"log_" + table + "\" AFTER UPDATE ON \"" + table +
           "\" BEGIN INSERT INTO WriteLog (Tbl, Rid, Col) VALUES ('" + table + "', new.rowid, '*'); END;";
    for (const auto& c : columns)
        sql += "CREATE TRIGGER \"log_" + table + "_" + c + "\" AFTER UPDATE OF \"" + c + "\" ON \"" + table +
               "\" BEGIN INSERT INTO WriteLog (Tbl, Rid, Col) VALUES ('" + table + "', new.rowid, '" + c +
               "'); END;";
    return sql;
}

// The number of the DbError that work throws (and its description), or 0 when it runs to its end.
int ThrownNumber(const std::function<void()>& work, std::string* description = nullptr) {
    try {
        work();
    } catch (const DbError& e) {
        if (description)
            *description = e.Description();
        return e.Number();
    }
    return 0;
}

class RepairTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = testsupport::MakeBillingDb(dir_.File("Corvane.mdb"));
        gTitle = QStringLiteral("Fix Corvane Database");
        gBaseDate = Date{1990, 1, 1};
    }
    void TearDown() override { testsupport::ReleaseDatabase(); }

    void OpenDb() { gDb = DBEngine::OpenDatabase(path_); }
    void Sql(const std::string& sql) { ExecSql(path_, sql); }
    void Insert(const std::string& table, const FieldValues& clean, const FieldValues& changes) {
        Sql(InsertSql(table, clean, changes));
    }
    void LogWrites(const std::string& table, const std::vector<std::string>& columns) {
        Sql(WriteLogSql(table, columns));
    }
    Rows Table(const std::string& table, const std::vector<std::string>& columns) {
        return Query(path_, "SELECT " + Joined(columns) + " FROM \"" + table + "\" ORDER BY rowid");
    }
    std::set<std::string> WrittenFields(const std::string& table, int rowid) {
        std::set<std::string> out;
        for (const auto& r : Query(path_, "SELECT Col FROM WriteLog WHERE Col <> '*' AND Tbl = '" + table +
                                              "' AND Rid = " + std::to_string(rowid)))
            out.insert(r[0]);
        return out;
    }
    int Updates(const std::string& table, int rowid) {
        return std::stoi(
            testsupport::QueryOne(path_, "SELECT count(*) FROM WriteLog WHERE Col = '*' AND Tbl = '" + table +
                                             "' AND Rid = " + std::to_string(rowid)));
    }
    std::vector<QString> InfoBoxes() const {
        std::vector<QString> texts;
        for (const auto& b : messages_.shown) {
            EXPECT_EQ(b.kind, BoxKind::Info);
            EXPECT_EQ(b.caption, QStringLiteral("Fix Corvane Database"));
            texts.push_back(b.text);
        }
        return texts;
    }

    testsupport::TempDir dir_;
    std::string path_;
    testsupport::RecordingWindow window_;
    testsupport::ScriptedMessages messages_;
};

// ---- What each record looks like after its command --------------------------------------------------------

// One record of a table: how it differs from the clean row, and what the command leaves in it.
struct RowCase {
    const char* tag;
    FieldValues setup;              // changes to the clean row, as SQL literals
    FieldValues expected;           // the fields that change, as Query prints them afterwards
    std::set<std::string> written;  // the fields the command writes, over all its passes
    int updates;                    // Updates on the record, which is what it adds to the bad count
};

struct TableCase {
    const char* tag;
    Command command;
    const char* table;
    const FieldValues* clean;
    std::vector<RowCase> rows;
    QString status;
};
void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.tag;
}

const std::set<std::string> kMatterGroup2 = {"LastBillDate", "NextInt",     "IntType",
                                             "IntPct",       "LastIntType", "LastIntPct"};
const std::set<std::string> kMatterGroup3 = {"DiscPct", "TaxCode", "TaxDue"};
const std::set<std::string> kMatterGroup5 = {"MinFee", "MinExp", "MinTot", "StdMin", "Notes"};
const std::set<std::string> kMatterAmounts = {"FeeDue", "ExpDue", "IntDue", "RetBal", "TaxDue"};
const std::set<std::string> kPmtAmounts = {"FeeAmt", "ExpAmt", "IntAmt", "TaxAmt"};
const std::set<std::string> kTrustAmounts = {"RetBal", "MinRet", "FullRet"};

std::set<std::string> Union(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

const FieldValues kMatterGroup2Defaults = {{"LastBillDate", kBaseDateText},
                                           {"NextInt", kBaseDateText},
                                           {"IntType", "4"},
                                           {"IntPct", "0"},
                                           {"LastIntType", "0"},
                                           {"LastIntPct", "0"}};
const FieldValues kMatterGroup5Defaults = {
    {"MinFee", "0"}, {"MinExp", "0"}, {"MinTot", "0"}, {"StdMin", kTrueText}, {"Notes", ""}};

FieldValues AllNull(const std::set<std::string>& fields) {
    FieldValues out;
    for (const auto& f : fields)
        out[f] = "NULL";
    return out;
}

FieldValues Merged(std::initializer_list<FieldValues> parts) {
    FieldValues out;
    for (const auto& p : parts)
        out.insert(p.begin(), p.end());
    return out;
}

const std::set<std::string> kMatterNullTested =
    Union(Union(Union(kMatterGroup2, kMatterGroup3), kMatterGroup5), {"MinRet", "FullRet", "MatterName"});

const TableCase kTableCases[] = {
    {"FixMatters",
     FixMatters,
     "Matters",
     &kCleanMatter,
     {
         {"NoFault", {}, {}, {}, 0},
         {"OnlyIntTypeNull", {{"IntType", "NULL"}}, kMatterGroup2Defaults, kMatterGroup2, 1},
         {"OnlyNextIntNull", {{"NextInt", "NULL"}}, kMatterGroup2Defaults, kMatterGroup2, 1},
         {"OnlyNotesNull", {{"Notes", "NULL"}}, kMatterGroup5Defaults, kMatterGroup5, 1},
         {"OnlyStdMinNull", {{"StdMin", "NULL"}}, kMatterGroup5Defaults, kMatterGroup5, 1},
         {"OnlyMinRetNull", {{"MinRet", "NULL"}}, {{"MinRet", "0"}}, {"MinRet"}, 1},
         {"OnlyFullRetNull", {{"FullRet", "NULL"}}, {{"FullRet", "0"}}, {"FullRet"}, 1},
         // The group writes TaxDue 0 over the amount it held; the amount pass then finds it well formed.
         {"OnlyTaxCodeNull",
          {{"TaxCode", "NULL"}},
          {{"DiscPct", "0"}, {"TaxCode", "D"}, {"TaxDue", "0"}},
          kMatterGroup3,
          1},
         {"DiscPctNullAndTaxDueOffCent",
          {{"DiscPct", "NULL"}, {"TaxDue", "12.3456"}},
          {{"DiscPct", "0"}, {"TaxCode", "D"}, {"TaxDue", "0"}},
          kMatterGroup3,
          1},
         {"FeeDueHalfCent", {{"FeeDue", "1.005"}}, {{"FeeDue", "1.01"}}, kMatterAmounts, 1},
         {"NegativeRetBalHalfCent", {{"RetBal", "-3.105"}}, {{"RetBal", "-3.11"}}, kMatterAmounts, 1},
         {"MatterNameNullAndRetBalNull",
          {{"MatterName", "NULL"}, {"RetBal", "NULL"}},
          {{"MatterName", ""}, {"RetBal", "0"}},
          Union(kMatterAmounts, {"MatterName"}),
          2},
         {"EveryTestedFieldNullAndIntDueOffCent",
          Merged({AllNull(kMatterNullTested), {{"IntDue", "0.0049"}}}),
          Merged({kMatterGroup2Defaults,
                  kMatterGroup5Defaults,
                  {{"MinRet", "0"},
                   {"FullRet", "0"},
                   {"MatterName", ""},
                   {"DiscPct", "0"},
                   {"TaxCode", "D"},
                   {"TaxDue", "0"},
                   {"IntDue", "0"}}}),
          Union(kMatterNullTested, kMatterAmounts), 2},
     },
     "26 matters read\r\n14 bad matters"},
    {"FixPayments",
     FixPayments,
     "PmtTrx",
     &kCleanPayment,
     {
         {"NoFault", {}, {}, {}, 0},
         {"OnlyInUseNull", {{"InUse", "NULL"}}, {{"InUse", "0"}}, {"InUse"}, 1},
         {"OnlyIntAmtNull", {{"IntAmt", "NULL"}}, {{"IntAmt", "0"}}, {"IntAmt"}, 1},
         {"OnlyExpAmtNull", {{"ExpAmt", "NULL"}}, {{"ExpAmt", "0"}}, kPmtAmounts, 1},
         {"RetAcctNullAndTaxAmtHalfCent",
          {{"RetAcct", "NULL"}, {"TaxAmt", "0.005"}},
          {{"RetAcct", "0"}, {"TaxAmt", "0.01"}},
          Union(kPmtAmounts, {"RetAcct"}),
          2},
         {"FeeAmtHalfCent", {{"FeeAmt", "10.125"}}, {{"FeeAmt", "10.13"}}, kPmtAmounts, 1},
         {"NegativeFeeAmtHalfCent", {{"FeeAmt", "-10.125"}}, {{"FeeAmt", "-10.13"}}, kPmtAmounts, 1},
         {"EveryFieldNull",
          {{"FeeAmt", "NULL"},
           {"ExpAmt", "NULL"},
           {"IntAmt", "NULL"},
           {"TaxAmt", "NULL"},
           {"InUse", "NULL"},
           {"RetAcct", "NULL"}},
          {{"FeeAmt", "0"},
           {"ExpAmt", "0"},
           {"IntAmt", "0"},
           {"TaxAmt", "0"},
           {"InUse", "0"},
           {"RetAcct", "0"}},
          Union(kPmtAmounts, {"InUse", "RetAcct"}),
          2},
     },
     "16 payments read\r\n9 bad payments"},
    {"FixFees",
     FixFees,
     "TimeTrx",
     &kCleanFee,
     {
         {"NoFault", {}, {}, {}, 0},
         {"OnlyRepeatNull", {{"Repeat", "NULL"}}, {{"Repeat", "0"}, {"InUse", "0"}}, {"Repeat", "InUse"}, 1},
         {"OnlyInUseNull", {{"InUse", "NULL"}}, {{"Repeat", "0"}, {"InUse", "0"}}, {"Repeat", "InUse"}, 1},
         {"OnlyTaxCodeNull", {{"TaxCode", "NULL"}}, {{"TaxCode", "D"}}, {"TaxCode"}, 1},
         {"TaskCodeAndActivityCodeNull",
          {{"TaskCode", "NULL"}, {"ActivityCode", "NULL"}},
          {{"TaskCode", ""}, {"ActivityCode", ""}},
          {"TaskCode", "ActivityCode"},
          1},
         {"EveryTestedFieldNull",
          {{"TaxCode", "NULL"},
           {"Repeat", "NULL"},
           {"InUse", "NULL"},
           {"TaskCode", "NULL"},
           {"ActivityCode", "NULL"}},
          {{"TaxCode", "D"}, {"Repeat", "0"}, {"InUse", "0"}, {"TaskCode", ""}, {"ActivityCode", ""}},
          {"TaxCode", "Repeat", "InUse", "TaskCode", "ActivityCode"},
          1},
     },
     "6 fees read\r\n5 bad fees"},
    {"FixRetainers",
     FixRetainers,
     "Trust",
     &kCleanRetainer,
     {
         {"NoFault", {}, {}, {}, 0},
         {"RetBalJustBelowHalfCent", {{"RetBal", "100.0049"}}, {{"RetBal", "100"}}, kTrustAmounts, 1},
         {"OnlyMinRetNull", {{"MinRet", "NULL"}}, {{"MinRet", "0"}}, kTrustAmounts, 1},
         {"NegativeFullRetHalfCent", {{"FullRet", "-25.005"}}, {{"FullRet", "-25.01"}}, kTrustAmounts, 1},
         {"NoFaultAgain", {{"RetBal", "-0.5"}}, {}, {}, 0},
     },
     "5 retainers read\r\n3 bad retainers"},
};

class TableTest : public RepairTest, public ::testing::WithParamInterface<TableCase> {
  protected:
    // Inserts the case's rows, runs its command (with triggers logging every write when logged) and
    // checks the status text, the one "Done" box and each row as a whole: no other field changed.
    void RunAndCheckRows(bool logged) {
        const TableCase& c = GetParam();
        const std::vector<std::string> columns = Columns(c.table);
        for (const RowCase& row : c.rows)
            Insert(c.table, *c.clean, row.setup);
        const Rows before = Table(c.table, columns);
        if (logged)
            LogWrites(c.table, columns);
        OpenDb();

        c.command(window_);

        EXPECT_EQ(window_.StatusText(), c.status);
        EXPECT_EQ(InfoBoxes(), std::vector<QString>{QStringLiteral("Done")});
        const Rows after = Table(c.table, columns);
        ASSERT_EQ(after.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const RowCase& row = c.rows[i];
            SCOPED_TRACE(row.tag);
            std::vector<std::string> expected = before[i];
            for (std::size_t k = 0; k < columns.size(); ++k) {
                auto it = row.expected.find(columns[k]);
                if (it != row.expected.end())
                    expected[k] = it->second;
            }
            EXPECT_EQ(after[i], expected);
        }
    }
};

TEST_P(TableTest, RewritesExactlyTheFaultyFieldsOfEachRecord) {
    const TableCase& c = GetParam();
    RunAndCheckRows(true);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const RowCase& row = c.rows[i];
        SCOPED_TRACE(row.tag);
        const int rowid = static_cast<int>(i) + 1;
        EXPECT_EQ(WrittenFields(c.table, rowid), row.written);
        EXPECT_EQ(Updates(c.table, rowid), row.updates);
    }
}

// Without the logging triggers each Update changes its one row, as in a user's file: the walk keeps
// its batch and takes back the stored form of only that row where SQLite stored a written value in
// another form (the 0 written into a DOUBLE percentage is stored as 0.0), and the amount pass after
// it reads what the null pass stored.
TEST_P(TableTest, LeavesTheSameRowsWhenEachUpdateChangesOnlyItsRow) {
    RunAndCheckRows(false);
}

INSTANTIATE_TEST_SUITE_P(Commands, TableTest, ::testing::ValuesIn(kTableCases),
                         [](const auto& tc) { return std::string(tc.param.tag); });

// ---- The shape of each command: window events, status text, "Done", the recordset global ---------------

struct ShapeCase {
    const char* tag;
    Command command;
    const char* table;
    const FieldValues* clean;
    FieldValues fault;  // one change that makes the clean row faulty
    std::unique_ptr<Recordset>* global;
    std::vector<std::string> events;  // before the status text
    bool twoSteps;                    // writes the first line of its status text, then the whole text
    QString statusEmpty;
    QString statusOneClean;
    QString statusOneFaulty;
};
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.tag;
}

const std::vector<std::string> kTwoPassEvents = {"windowBusy:1", "status:", "repaint", "windowBusy:0",
                                                 "windowBusy:1", "status:", "repaint", "windowBusy:0"};

const ShapeCase kShapeCases[] = {
    {"FixMatters",
     FixMatters,
     "Matters",
     &kCleanMatter,
     {{"MinRet", "NULL"}},
     &rsMatters,
     kTwoPassEvents,
     false,
     "0 matters read\r\n0 bad matters",
     "2 matters read\r\n0 bad matters",
     "2 matters read\r\n1 bad matter"},
    {"FixPayments",
     FixPayments,
     "PmtTrx",
     &kCleanPayment,
     {{"FeeAmt", "0.001"}},
     &rsPmt,
     kTwoPassEvents,
     true,
     "0 payments read\r\n0 bad payments",
     "2 payments read\r\n0 bad payments",
     "2 payments read\r\n1 bad payment"},
    // The command clears the label and takes the repaint point before its table opens; its pass does not.
    {"FixFees",
     FixFees,
     "TimeTrx",
     &kCleanFee,
     {{"TaskCode", "NULL"}},
     &rsTime,
     {"status:", "repaint", "windowBusy:1", "windowBusy:0"},
     false,
     "0 fees read\r\n0 bad fees",
     "1 fee read\r\n0 bad fees",
     "1 fee read\r\n1 bad fee"},
    {"FixRetainers",
     FixRetainers,
     "Trust",
     &kCleanRetainer,
     {{"FullRet", "NULL"}},
     &rsTrust,
     {"windowBusy:1", "status:", "repaint", "windowBusy:0"},
     false,
     "0 retainers read\r\n0 bad retainers",
     "1 retainer read\r\n0 bad retainers",
     "1 retainer read\r\n1 bad retainer"},
};

class ShapeTest : public RepairTest, public ::testing::WithParamInterface<ShapeCase> {
  protected:
    // The window events of one run, its status text and its one "Done" box; then ready for another run.
    void ExpectRun(const QString& status) {
        const ShapeCase& c = GetParam();
        std::vector<std::string> events = c.events;
        if (c.twoSteps)
            events.push_back("status:" + status.section(QStringLiteral("\r\n"), 0, 0).toStdString());
        events.push_back("status:" + status.toStdString());
        EXPECT_EQ(window_.events, events);
        EXPECT_EQ(window_.StatusText(), status);
        EXPECT_EQ(InfoBoxes(), std::vector<QString>{QStringLiteral("Done")});
        EXPECT_EQ(*c.global, nullptr) << "the recordset is closed before the report";
        window_.events.clear();
        messages_.shown.clear();
    }
};

// An empty table: nothing is read, and no move to the first record is made (on an empty recordset that
// would raise NoCurrentRecord).
TEST_P(ShapeTest, EmptyTable) {
    OpenDb();
    GetParam().command(window_);
    ExpectRun(GetParam().statusEmpty);
}

TEST_P(ShapeTest, OneCleanRecord) {
    const ShapeCase& c = GetParam();
    Insert(c.table, *c.clean, {});
    OpenDb();
    c.command(window_);
    ExpectRun(c.statusOneClean);
}

// A second run starts its counters at 0 again and finds the repaired record clean.
TEST_P(ShapeTest, OneFaultyRecordThenARunAfterIt) {
    const ShapeCase& c = GetParam();
    Insert(c.table, *c.clean, c.fault);
    OpenDb();
    c.command(window_);
    ExpectRun(c.statusOneFaulty);
    c.command(window_);
    ExpectRun(c.statusOneClean);
}

INSTANTIATE_TEST_SUITE_P(Commands, ShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const auto& tc) { return std::string(tc.param.tag); });

// ---- Errors that stop a command part way ------------------------------------------------------------------

struct ErrorCase {
    const char* tag;
    Command command;
    const char* table;
    std::unique_ptr<Recordset>* global;
    std::string schemaSql;  // replaces the table's definition
    std::vector<std::string> columns;
    const FieldValues* clean;
    std::vector<FieldValues> rows;      // changes to the clean row, one record each
    int number;                         // of the error that stops the command
    std::vector<FieldValues> expected;  // fields that change in each record before the error
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.tag;
}

const ErrorCase kErrorCases[] = {
    // The second record's Update is refused: its writes of both groups are lost together, the first
    // record stays repaired and the third is never reached.
    {"WriteRefusedMidTable",
     FixMatters,
     "Matters",
     &rsMatters,
     "DROP TABLE Matters; CREATE TABLE Matters (ClientID INTEGER, CaseID INTEGER, MatterName TEXT, MinRet "
     "INTEGER,"
     " LastBillDate DATETIME, IntType INTEGER, IntPct INTEGER, LastIntType INTEGER, LastIntPct INTEGER,"
     " NextInt DATETIME, DiscPct INTEGER, TaxCode TEXT, TaxDue CURRENCY, FullRet INTEGER, MinFee INTEGER,"
     " MinExp INTEGER, MinTot INTEGER, StdMin YESNO, Notes TEXT CHECK (Notes <> ''), FeeDue CURRENCY,"
     " ExpDue CURRENCY, IntDue CURRENCY, RetBal CURRENCY);",
     Columns("Matters"),
     &kCleanMatter,
     {{{"MatterName", "NULL"}}, {{"MinRet", "NULL"}, {"Notes", "NULL"}}, {{"MatterName", "NULL"}}},
     275,  // SQLITE_CONSTRAINT_CHECK
     {{{"MatterName", ""}}, {}, {}}},
    // Text where an amount belongs: the amount pass stops at the second retainer.
    {"TextInAmountField",
     FixRetainers,
     "Trust",
     &rsTrust,
     "",
     Columns("Trust"),
     &kCleanRetainer,
     {{{"RetBal", "1.005"}}, {{"MinRet", "'abc'"}}, {{"FullRet", "2.005"}}},
     dbErr::TypeMismatch,
     {{{"RetBal", "1.01"}}, {}, {}}},
    // A field of the pass is missing: found before the sweep, so no record is touched.
    {"MissingField",
     FixRetainers,
     "Trust",
     &rsTrust,
     "DROP TABLE Trust; CREATE TABLE Trust (RetBal CURRENCY, MinRet CURRENCY);",
     {"RetBal", "MinRet"},
     nullptr,
     {{{"RetBal", "1.005"}, {"MinRet", "1"}}},
     dbErr::ItemNotFound,
     {{}}},
};

class ErrorTest : public RepairTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTest, StoredRowsStayAndTheErrorReachesTheDefaultReport) {
    const ErrorCase& c = GetParam();
    if (!c.schemaSql.empty())
        Sql(c.schemaSql);
    for (const FieldValues& r : c.rows)
        Insert(c.table, c.clean ? *c.clean : FieldValues{}, r);
    const Rows before = Table(c.table, c.columns);
    OpenDb();

    std::string description;
    const int number = ThrownNumber([&] { c.command(window_); }, &description);
    EXPECT_EQ(number, c.number);
    EXPECT_FALSE(description.empty());
    EXPECT_TRUE(messages_.shown.empty()) << "no Done box";
    EXPECT_EQ(window_.StatusText(), QString()) << "no status text";
    // The busy pointer is back to the default, or was never set (an error found before the first pass).
    if (!window_.events.empty()) {
        EXPECT_EQ(window_.events.back(), "windowBusy:0");
    }
    EXPECT_EQ(*c.global, nullptr) << "the recordset global is released";

    const Rows after = Table(c.table, c.columns);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        std::vector<std::string> expected = before[i];
        for (std::size_t k = 0; k < c.columns.size(); ++k) {
            auto it = c.expected[i].find(c.columns[k]);
            if (it != c.expected[i].end())
                expected[k] = it->second;
        }
        EXPECT_EQ(after[i], expected);
    }

    // Run again at a handler's edge: the same error, now shown by the default error report, which ends
    // the program. The earlier failure left nothing open that stands in the way.
    testsupport::ProgramEndRecorder ended;
    EXPECT_FALSE(RunGuarded([&] { c.command(window_); }));
    ASSERT_EQ(ended.statuses.size(), 1u);
    EXPECT_NE(ended.statuses[0], 0);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].kind, BoxKind::DefaultError);
    EXPECT_EQ(messages_.shown[0].caption, QStringLiteral("Fix Corvane Database"));
    EXPECT_TRUE(messages_.shown[0].text.contains(QString::number(c.number)))
        << messages_.shown[0].text.toStdString();
    EXPECT_TRUE(messages_.shown[0].text.contains(QString::fromStdString(description)))
        << messages_.shown[0].text.toStdString();
    EXPECT_EQ(Table(c.table, c.columns), after);
}

INSTANTIATE_TEST_SUITE_P(Commands, ErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& tc) { return std::string(tc.param.tag); });

// The label is cleared and painted before the table opens, so it is blank when the open fails.
TEST_F(RepairTest, FixFeesClearsTheLabelBeforeItOpensItsTable) {
    Sql("DROP TABLE TimeTrx;");
    OpenDb();
    window_.SetStatusText(QStringLiteral("6 matters read\r\n0 bad matters"));
    window_.events.clear();
    EXPECT_EQ(ThrownNumber([&] { FixFees(window_); }), dbErr::ItemNotFound);
    EXPECT_EQ(window_.events, (std::vector<std::string>{"status:", "repaint"}));
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(rsTime, nullptr);
}

// ---- Counters at the limit of 32 bits ---------------------------------------------------------------------

struct CounterCase {
    const char* tag;
    std::int32_t readStart;
    std::int32_t badStart;
    bool faulty;
    bool overflows;
    std::int32_t readEnd;
    std::int32_t badEnd;
};
void PrintTo(const CounterCase& c, std::ostream* os) {
    *os << c.tag;
}

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

const CounterCase kCounterCases[] = {
    {"ReadCountReachesItsLargest", kMax32 - 1, 0, true, false, kMax32, 1},
    {"ReadCountWouldPassItsLargest", kMax32, 0, false, true, kMax32, 0},
    {"ReadCountWouldPassOnAFaultyRecord", kMax32, 0, true, true, kMax32, 0},
    {"BadCountWouldPassItsLargest", 0, kMax32, true, true, 0, kMax32},
    {"BadCountAtItsLargestOnACleanRecord", 0, kMax32, false, false, 1, kMax32},
};

class CounterTest : public RepairTest, public ::testing::WithParamInterface<CounterCase> {};

// A count never wraps: an Overflow error comes before the record is visited or rewritten.
TEST_P(CounterTest, OverflowInsteadOfWrapping) {
    const CounterCase& c = GetParam();
    Insert("PmtTrx", kCleanPayment, c.faulty ? FieldValues{{"InUse", "NULL"}} : FieldValues{});
    const Rows before = Table("PmtTrx", Columns("PmtTrx"));
    OpenDb();
    rsPmt = gDb->OpenRecordset("PmtTrx", dbOpenTable);
    std::int32_t readCount = c.readStart;
    std::int32_t badCount = c.badStart;
    EXPECT_EQ(ThrownNumber([&] { FixPmtNulls(window_, readCount, badCount); }),
              c.overflows ? dbErr::Overflow : 0);
    EXPECT_EQ(readCount, c.readEnd);
    EXPECT_EQ(badCount, c.badEnd);
    rsPmt->Close();
    rsPmt.reset();
    const bool repaired = c.faulty && !c.overflows;
    EXPECT_EQ(Table("PmtTrx", Columns("PmtTrx")) != before, repaired);
}

INSTANTIATE_TEST_SUITE_P(Limits, CounterTest, ::testing::ValuesIn(kCounterCases),
                         [](const auto& tc) { return std::string(tc.param.tag); });

// ---- The passes on their own ------------------------------------------------------------------------------

// An amount pass starts from the first record only when the shared read count says an earlier pass
// walked the recordset; with a count of 0 it starts where the recordset stands.
TEST_F(RepairTest, AmountPassMovesBackOnlyAfterAnEarlierPass) {
    Insert("Trust", kCleanRetainer, {{"RetBal", "0.001"}});
    Insert("Trust", kCleanRetainer, {{"RetBal", "0.002"}});
    OpenDb();
    rsTrust = gDb->OpenRecordset("Trust", dbOpenTable);
    rsTrust->MoveNext();  // stands on the second record

    std::int32_t readCount = 0;
    std::int32_t badCount = 0;
    FixTrustCurr(window_, readCount, badCount);
    EXPECT_EQ(readCount, 1);
    EXPECT_EQ(badCount, 1);
    gDb->CommitPending();
    EXPECT_EQ(Query(path_, "SELECT RetBal FROM Trust ORDER BY rowid"), (Rows{{"0.001"}, {"0"}}));

    FixTrustCurr(window_, readCount, badCount);  // readCount > 0: back to the first record
    EXPECT_EQ(readCount, 3);
    EXPECT_EQ(badCount, 2);
    rsTrust->Close();
    rsTrust.reset();
    EXPECT_EQ(Query(path_, "SELECT RetBal FROM Trust ORDER BY rowid"), (Rows{{"0"}, {"0"}}));
}

}  // namespace
