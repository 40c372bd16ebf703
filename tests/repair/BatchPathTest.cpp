// The two ways a Fix command repairs a table: record by record (Edit, writes, Update) and a batch of
// records in one statement. Both are run on copies of the same random tables, with every kind of fault
// the commands meet (Nulls in every tested field, amounts on and beside a half cent, whole amounts as
// REAL, numeric-looking text, text in an amount field at some row of a batch, a trigger that writes
// another row, a CHECK that refuses a written value, a UNIQUE clause that would replace rows): every stored
// value (its storage class and bytes), the status text, every box and the error must be the same.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ErrorReport.h"
#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/Database.h"
#include "db/Schema.h"
#include "repair/FixCommands.h"
#include "repair/RepairPass.h"
#include "tests/repair/CommandRun.h"
#include "tests/support/BoxLines.h"
#include "tests/support/PlainSql.h"
#include "tests/support/TestSupport.h"

namespace {

struct PathCase {
    const char* tag;
    void (*command)(WindowServices&);
    const char* table;
    int rows;
    const char* extraSql;  // run after the rows are in (a trigger, a CHECK through a rebuilt table...)
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.tag;
}

// A value for a column of the declared type: mostly well formed, often Null, sometimes a fault.
std::string RandomValue(std::mt19937_64& rng, const std::string& declared) {
    std::uniform_int_distribution<int> pick(0, 99);
    const int p = pick(rng);
    if (p < 12)
        return "NULL";
    std::string type = declared;
    for (char& ch : type)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::uniform_int_distribution<int> units(-500, 500);
    if (type.rfind("CURRENCY", 0) == 0) {
        static const char* const kTails[] = {"",      ".5",    ".25",   ".005", ".0050",
                                             ".0049", ".0051", ".9950", ".1234"};
        std::uniform_int_distribution<int> tail(0, 8);
        std::string v = std::to_string(units(rng)) + kTails[tail(rng)];
        if (p < 16)
            return v + " * 1.0";  // a whole amount stored as REAL where SQLite keeps it so
        return v;
    }
    if (type.rfind("DATETIME", 0) == 0)
        return p < 20 ? "'soon'"
                      : "'2021-0" + std::to_string(1 + p % 9) + "-1" + std::to_string(p % 10) + " 00:00:00'";
    if (type.rfind("TEXT", 0) == 0)
        return p < 25 ? "'00" + std::to_string(p) + "'" : (p < 30 ? "''" : "'t" + std::to_string(p) + "'");
    if (type.rfind("DOUBLE", 0) == 0)
        return std::to_string(units(rng)) + (p % 2 ? ".5" : ".0");
    return std::to_string(units(rng) / 10);
}

// Every value of the table, with its storage class, REALs to the last bit.
std::string Dump(const std::string& path, const std::string& table) {
    std::string cols;
    for (const auto& c : testsupport::Query(path, "SELECT name FROM pragma_table_info('" + table + "')")) {
        const std::string q = plainsql::Quote(c[0]);
        cols += (cols.empty() ? "" : " || '|' || ") + std::string("typeof(") + q +
                ") || ':' || CASE typeof(" + q + ") WHEN 'real' THEN printf('%!.17g', " + q +
                ") WHEN 'blob' THEN hex(" + q + ") ELSE coalesce(" + q + ", '') END";
    }
    std::string out;
    for (const auto& r : testsupport::Query(
             path, "SELECT rowid || ' ' || " + cols + " FROM " + plainsql::Quote(table) + " ORDER BY rowid"))
        out += r[0] + "\n";
    return out;
}

struct Outcome {
    std::string rows, others, status;
    std::vector<std::string> boxes;
    std::vector<int> ended;
};

Outcome RunCommand(const PathCase& c, const std::string& path, bool inBatches,
                   testsupport::RecordingWindow* window = nullptr) {
    Outcome out;
    const repairtest::CommandRun run = repairtest::RunFixCommand(c.command, path, inBatches, window);
    for (const ShownBox& b : run.boxes)
        out.boxes.push_back(testsupport::BoxLine(b));
    out.ended = run.ended;
    out.status = run.status.toStdString();
    out.rows = Dump(path, c.table);
    out.others = Dump(path, "Clients");
    return out;
}

// Fills the table of the billing database at path with rows of random values and faults (rowids 1 to
// rows), and one client.
void FillRandom(const std::string& path, const char* table, int rows, std::mt19937_64& rng) {
    const testsupport::Rows columns =
        testsupport::Query(path, std::string("SELECT name, type FROM pragma_table_info('") + table + "')");
    std::string sql = "BEGIN;";
    for (int i = 1; i <= rows; ++i) {
        std::string names, values;
        for (const auto& col : columns) {
            names += (names.empty() ? "" : ", ") + plainsql::Quote(col[0]);
            values += (values.empty() ? "" : ", ") + RandomValue(rng, col[1]);
        }
        sql += "INSERT INTO " + plainsql::Quote(table) + " (rowid, " + names + ") VALUES (" +
               std::to_string(i) + ", " + values + ");";
    }
    testsupport::ExecSql(path, sql + "INSERT INTO Clients (ClientID) VALUES (1); COMMIT;");
}

class BatchPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(BatchPath, LeavesEveryValueCountAndBoxAsTheRecordPathDoes) {
    const PathCase& c = GetParam();
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        testsupport::TempDir dir;
        std::filesystem::create_directory(dir.File("a"));
        std::filesystem::create_directory(dir.File("b"));
        const std::string a = testsupport::MakeBillingDb(dir.File("a/Corvane.mdb"));
        std::mt19937_64 rng(seed * 7919 + std::hash<std::string>{}(c.tag));
        FillRandom(a, c.table, c.rows, rng);
        testsupport::ExecSql(a, c.extraSql);
        const std::string b = dir.File("b/Corvane.mdb");
        std::filesystem::copy_file(a, b);

        const Outcome byRecord = RunCommand(c, a, false);
        const Outcome inBatches = RunCommand(c, b, true);
        EXPECT_EQ(inBatches.boxes, byRecord.boxes);
        EXPECT_EQ(inBatches.status, byRecord.status);
        EXPECT_EQ(inBatches.ended, byRecord.ended);
        EXPECT_TRUE(inBatches.rows == byRecord.rows) << "the stored values differ";
        EXPECT_EQ(inBatches.others, byRecord.others);
        if (inBatches.rows != byRecord.rows) {
            // The first rows that differ, to see why.
            std::istringstream x(byRecord.rows), y(inBatches.rows);
            std::string l1, l2;
            for (int shown = 0; std::getline(x, l1) && std::getline(y, l2) && shown < 3;)
                if (l1 != l2) {
                    ADD_FAILURE() << "by record:  " << l1 << "\nin batches: " << l2;
                    ++shown;
                }
        }
    }
}

// Text where an amount must be, at a row inside the second batch.
const char* const kTextAmount = "UPDATE PmtTrx SET FeeAmt = 'x' WHERE rowid = 1500;";
const char* const kTextAmountMatters = "UPDATE Matters SET RetBal = 'x' WHERE rowid = 1777;";
// Each rewritten payment also changes a client: the batch path must leave this table to the records.
const char* const kTrigger =
    "CREATE TRIGGER Touch AFTER UPDATE ON PmtTrx BEGIN UPDATE Clients SET ClientID = ClientID + 1; END;";
// A CHECK that refuses the default the null pass writes into TaxCode, met in the middle of a batch.
const char* const kCheck =
    "BEGIN; UPDATE TimeTrx SET TrxNum = rowid; ALTER TABLE TimeTrx RENAME TO T0; CREATE TABLE TimeTrx "
    "(TrxNum "
    "INTEGER, ClientID INTEGER, TaxCode TEXT CHECK (TaxCode IS NULL OR TaxCode <> 'D' OR TrxNum < 1300), "
    "Repeat "
    "INTEGER, InUse INTEGER, TaskCode TEXT, "
    "ActivityCode TEXT); INSERT INTO TimeTrx (rowid, TrxNum, ClientID, TaxCode, Repeat, InUse, TaskCode, "
    "ActivityCode) SELECT rowid, TrxNum, ClientID, TaxCode, Repeat, InUse, TaskCode, ActivityCode FROM T0; "
    "DROP "
    "TABLE T0; COMMIT;";

// Amounts that must not repeat, under a clause that would delete the other row: the writes that meet a
// repeat are refused at the same record on both paths (the rows repeated at the fill are gone already).
const char* const kUniqueReplace =
    "BEGIN; ALTER TABLE PmtTrx RENAME TO P0; CREATE TABLE PmtTrx (TrxNum INTEGER, ClientID INTEGER, FeeAmt "
    "CURRENCY, ExpAmt CURRENCY, IntAmt CURRENCY, TaxAmt CURRENCY, InUse INTEGER, RetAcct INTEGER, UNIQUE "
    "(FeeAmt, ExpAmt) ON CONFLICT REPLACE); INSERT INTO PmtTrx (rowid, TrxNum, ClientID, FeeAmt, ExpAmt, "
    "IntAmt, TaxAmt, InUse, RetAcct) SELECT rowid, TrxNum, ClientID, FeeAmt, ExpAmt, IntAmt, TaxAmt, InUse, "
    "RetAcct FROM P0; DROP TABLE P0; COMMIT;";

// The second pass cannot read an amount in the first range, the first pass one in the second range:
// the first pass's error, at its record, is the one reported, as when the passes run one after the other.
const char* const kSecondFailsEarlierFirstLater =
    "UPDATE PmtTrx SET FeeAmt = 'x' WHERE rowid = 500; UPDATE PmtTrx SET IntAmt = 'y' WHERE rowid = 1800;";

// A UNIQUE amount that both passes write: the first pass's 0 in row 1500 comes before the second pass's
// rounding of row 10 to 0, which is refused there (made range by range, row 10 would be rounded first
// and the first pass refused at row 1500).
const char* const kUniqueWrittenAmount =
    "BEGIN; ALTER TABLE PmtTrx RENAME TO P0; CREATE TABLE PmtTrx (TrxNum INTEGER, ClientID INTEGER, FeeAmt "
    "CURRENCY, ExpAmt CURRENCY, IntAmt CURRENCY UNIQUE, TaxAmt CURRENCY, InUse INTEGER, RetAcct INTEGER); "
    "INSERT INTO PmtTrx (rowid, TrxNum, ClientID, FeeAmt, ExpAmt, IntAmt, TaxAmt, InUse, RetAcct) SELECT "
    "rowid, TrxNum, ClientID, FeeAmt, ExpAmt, CASE rowid WHEN 10 THEN 0.004 WHEN 1500 THEN NULL ELSE rowid "
    "END, TaxAmt, InUse, RetAcct FROM P0; DROP TABLE P0; COMMIT;";

INSTANTIATE_TEST_SUITE_P(
    Commands, BatchPath,
    ::testing::Values(
        PathCase{"FixMatters", FixMatters, "Matters", 2300, ""},
        PathCase{"FixPayments", FixPayments, "PmtTrx", 2300, ""},
        PathCase{"FixFees", FixFees, "TimeTrx", 2300, ""},
        PathCase{"FixRetainers", FixRetainers, "Trust", 2300, ""},
        PathCase{"FixPaymentsTextAmountInTheSecondBatch", FixPayments, "PmtTrx", 2300, kTextAmount},
        PathCase{"FixMattersTextAmountInTheSecondBatch", FixMatters, "Matters", 2300, kTextAmountMatters},
        PathCase{"FixPaymentsWithATriggerOnAnotherTable", FixPayments, "PmtTrx", 300, kTrigger},
        PathCase{"FixFeesWithACheckMidBatch", FixFees, "TimeTrx", 2300, kCheck},
        PathCase{"FixPaymentsUniqueAmountsOnConflictReplace", FixPayments, "PmtTrx", 2300, kUniqueReplace},
        PathCase{"FixPaymentsSecondPassFailsEarlierThanTheFirst", FixPayments, "PmtTrx", 2300,
                 kSecondFailsEarlierFirstLater},
        PathCase{"FixPaymentsUniqueAmountBothPassesWrite", FixPayments, "PmtTrx", 2300,
                 kUniqueWrittenAmount}),
    [](const auto& p) { return std::string(p.param.tag); });

// Another program's VACUUM renumbers the rows (the first third of them deleted before) between two
// batches of a command that makes its two passes together: the command walks the table again from its
// first record, and its counts are those of an undisturbed run (the records read those of the last
// walk, each rewritten record once as no row is faulty after its repair), the rows the same by value.
struct Vacuum {
    std::string path;
    int begins = 0;
    int atBegin = 0;  // the batch before which the other program vacuums
    int rc = -1;
};
Vacuum gVacuum;

int StretchAndVacuum(unsigned, void*, void* p, void*) {
    auto* st = static_cast<sqlite3_stmt*>(p);
    sqlite3* db = sqlite3_db_handle(st);
    if (!sqlite3_get_autocommit(db)) {
        // Each batch's clock runs out after a few statements: a batch is a range or two.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return 0;
    }
    const char* sql = sqlite3_sql(st);
    if (!sql || std::string_view(sql).rfind("BEGIN", 0) != 0 || ++gVacuum.begins != gVacuum.atBegin)
        return 0;
    sqlite3* other = nullptr;
    gVacuum.rc = sqlite3_open_v2(gVacuum.path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
    if (gVacuum.rc == SQLITE_OK)
        gVacuum.rc = sqlite3_exec(other, "VACUUM", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return 0;
}

// The rows of the table by value, sorted: what it holds whatever the rows are numbered.
std::vector<std::string> ByValue(const std::string& rows) {
    std::vector<std::string> out;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);)
        out.push_back(line.substr(line.find(' ') + 1));
    std::sort(out.begin(), out.end());
    return out;
}

class RenumberedMidCommand : public ::testing::TestWithParam<PathCase> {};

TEST_P(RenumberedMidCommand, CountsEachPassOnceAsAnUndisturbedRun) {
    const PathCase& c = GetParam();
    for (int atBegin : {2, 4}) {
        SCOPED_TRACE("vacuum before batch " + std::to_string(atBegin));
        testsupport::TempDir dir;
        std::filesystem::create_directory(dir.File("a"));
        std::filesystem::create_directory(dir.File("b"));
        const std::string a = testsupport::MakeBillingDb(dir.File("a/Corvane.mdb"));
        std::mt19937_64 rng(7);
        FillRandom(a, c.table, c.rows, rng);
        testsupport::ExecSql(
            a, std::string("DELETE FROM ") + c.table + " WHERE rowid <= " + std::to_string(c.rows / 3) + ";");
        const std::string b = dir.File("b/Corvane.mdb");
        std::filesystem::copy_file(a, b);
        const Outcome undisturbed = RunCommand(c, a, true);

        gVacuum = Vacuum{b, 0, atBegin, -1};
        testsupport::RecordingWindow window;
        window.onRepaint = [](int n) {
            if (n == 1)
                sqlite3_trace_v2(gDb->Handle(), SQLITE_TRACE_STMT, StretchAndVacuum, nullptr);
        };
        const Outcome renumbered = RunCommand(c, b, true, &window);
        ASSERT_EQ(gVacuum.rc, SQLITE_OK)
            << "the other program did not vacuum (" << gVacuum.begins << " batches)";
        ASSERT_NE(testsupport::Query(b, std::string("SELECT min(rowid) FROM ") + c.table)[0][0],
                  testsupport::Query(a, std::string("SELECT min(rowid) FROM ") + c.table)[0][0])
            << "the rows were not renumbered";
        EXPECT_EQ(renumbered.status, undisturbed.status);
        EXPECT_EQ(renumbered.boxes, undisturbed.boxes);
        EXPECT_TRUE(ByValue(renumbered.rows) == ByValue(undisturbed.rows)) << "the stored values differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, RenumberedMidCommand,
                         ::testing::Values(PathCase{"FixMatters", FixMatters, "Matters", 9000, ""},
                                           PathCase{"FixPayments", FixPayments, "PmtTrx", 9000, ""}),
                         [](const auto& p) { return std::string(p.param.tag); });

// Values at the edges of what an amount test decides from the stored value alone, each in an amount
// field that only the amount pass tests (FeeAmt) or in one that the null pass tests too (IntAmt), of
// a payment rewritten for another amount (so that the value is written back or rounded), with a
// rewritten payment after it. Both paths must store, count and report the same, and fail at the
// same record with the same error where reading the value fails.
struct EdgeSchema {
    const char* tag;
    const char* amountType;  // the declared type of the four amounts
};
void PrintTo(const EdgeSchema& c, std::ostream* os) {
    *os << c.tag;
}

class EdgeAmounts : public ::testing::TestWithParam<EdgeSchema> {};

TEST_P(EdgeAmounts, AreJudgedAndWrittenAsTheRecordPathDoes) {
    static const char* const kValues[] = {
        "NULL", "0", "5", "-5", "922337203685477", "-922337203685477", "922337203685478", "-922337203685478",
        // REALs in whole cents, on and beside a half cent, with more decimals, and whole units
        "12.34", "-7.5", "12.345", "-12.345", "0.005", "-0.005", "0.0049", "1.005", "12.34495", "0.1 + 0.2",
        "5.0", "-0.0", "100.0 * 1.0",
        // around 2^51 ten-thousandths, where a REAL stops being read by its nearest count
        "225179981368.5248", "225179981368.5247", "225179981368.52", "225179981368.53", "-225179981368.5248",
        "225179981368.0", "123456789012345.67", "922337203685477.6", "1e15", "1e19", "1e300", "9e999",
        "-9e999",
        // near 2^53 / 10^4, where a REAL times 10000 stops being exact: read by the shortest decimal,
        // refused by the write where they have a fraction
        "900719925474.0991", "900719925474.1", "900719925474.0993", "-900719925474.0991",
        // whole REALs up to the largest whole amount, and one past it
        "3e14 * 1.0", "922337203685477.0 * 1.0", "922337203685478.0 * 1.0",
        // halves and near halves on either side of zero, and amounts that round to no cents at all
        "0.0051", "-0.0051", "0.995", "-0.995", "0.00001", "-0.00004", "0.00005", "-0.00005", "0.000049999",
        "1e-300", "2.675", "-1.005",
        // more decimals than an amount has: read by their shortest decimal
        "12.340000001", "12.3449999999", "0.1 * 3",
        // not numbers, some of them numeric-looking text
        "'x'", "''", "'12.34'", "'12.345'", "' 5'", "'1e2'", "x'00'", "x'3132'"};
    // The value in FeeAmt, which only the amount pass reads, or in IntAmt, which the null pass reads
    // first: each in a file of its own, so that a value the null pass cannot read does not end the
    // command before the amount pass reads it in FeeAmt.
    struct Place {
        const char* field;
        const char* row;  // "%" stands for the value
    };
    static const Place kPlaces[] = {{"FeeAmt", "2, 1, %, 2.005, 3, 4, 0, 0"},
                                    {"IntAmt", "2, 1, 1, 2, %, 4.005, 0, 0"}};
    const EdgeSchema& schema = GetParam();
    for (const char* value : kValues) {
        for (const Place& place : kPlaces) {
            SCOPED_TRACE(std::string(value) + " in " + place.field);
            testsupport::TempDir dir;
            std::filesystem::create_directory(dir.File("a"));
            std::filesystem::create_directory(dir.File("b"));
            const std::string a = testsupport::MakeBillingDb(dir.File("a/Corvane.mdb"));
            const std::string t = schema.amountType;
            std::string row = place.row;
            row.replace(row.find('%'), 1, value);
            testsupport::ExecSql(
                a,
                "BEGIN; DROP TABLE PmtTrx; CREATE TABLE PmtTrx (TrxNum INTEGER, ClientID INTEGER, FeeAmt " +
                    t + ", ExpAmt " + t + ", IntAmt " + t + ", TaxAmt " + t +
                    ", InUse INTEGER, RetAcct INTEGER); INSERT INTO PmtTrx VALUES (1, 1, 1, 2, 3, 4, 0, 0); "
                    "INSERT INTO PmtTrx VALUES (" +
                    row + "); INSERT INTO PmtTrx VALUES (3, 1, 1, 2, 3, 1.005, 0, 0); COMMIT;");
            const std::string b = dir.File("b/Corvane.mdb");
            std::filesystem::copy_file(a, b);
            const PathCase c{"edge", FixPayments, "PmtTrx", 3, ""};
            const Outcome byRecord = RunCommand(c, a, false);
            const Outcome inBatches = RunCommand(c, b, true);
            EXPECT_EQ(inBatches.boxes, byRecord.boxes);
            EXPECT_EQ(inBatches.status, byRecord.status);
            EXPECT_EQ(inBatches.ended, byRecord.ended);
            EXPECT_EQ(inBatches.rows, byRecord.rows);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Schemas, EdgeAmounts,
                         ::testing::Values(EdgeSchema{"Currency", "CURRENCY"},
                                           // no affinity: every value is stored as written
                                           EdgeSchema{"CurrencyKeptAsWritten", "CURRENCY BLOB"},
                                           EdgeSchema{"CurrencyAsReal", "CURRENCY REAL"}),
                         [](const auto& p) { return std::string(p.param.tag); });

}  // namespace
