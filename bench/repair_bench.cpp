// Fix Matters and Fix Payments and Adjustments on a generated table of a million records (one in ten
// with a fault), timed; the result is checked so that a fast wrong run cannot pass for a fast one.
// Usage: repair-bench [records] [folder]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/Database.h"
#include "db/Schema.h"
#include "repair/FixCommands.h"

namespace {

// Runs all the statements in the text in turn and stops at the first that fails.
void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "error";
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

// Gives the first column of the first row, or -1 when the step yields none. No count is -1, so a
// query that fails while running also fails the check that uses it.
long long One(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
}

// Every tenth matter has a Null Notes (group 5), every tenth, shifted by five, an amount off whole cents.
const char* kMattersSql =
    "CREATE TABLE Matters (ClientID INTEGER, CaseID INTEGER, MatterName TEXT, MinRet INTEGER,"
    " LastBillDate DATETIME, IntType INTEGER, IntPct INTEGER, LastIntType INTEGER, LastIntPct INTEGER,"
    " NextInt DATETIME, DiscPct INTEGER, TaxCode TEXT, TaxDue CURRENCY, FullRet INTEGER, MinFee INTEGER,"
    " MinExp INTEGER, MinTot INTEGER, StdMin YESNO, Notes TEXT, FeeDue CURRENCY, ExpDue CURRENCY,"
    " IntDue CURRENCY, RetBal CURRENCY);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :count)"
    " INSERT INTO Matters SELECT i / 10, i, 'Matter ' || i, 1, '2020-05-01 00:00:00', 2, 5, 1, 3,"
    " '2020-06-01 00:00:00', 10, 'A', 12.5, 2, 3, 4, 7, 0, CASE WHEN i % 10 = 0 THEN NULL ELSE 'n' END,"
    " CASE WHEN i % 10 = 5 THEN 100.005 ELSE 100.25 END, 7.5, 0, -3.1 FROM n;";
// Rows with i ending in 5 get a fee of 10.125, off whole cents, and rows with i ending in 0 a Null
// IntAmt, so no row has both faults. A million records give 100000 of each; the other fields need
// no repair.
const char* kPmtSql =
    "CREATE TABLE PmtTrx (TrxNum INTEGER, ClientID INTEGER, FeeAmt CURRENCY, ExpAmt CURRENCY, IntAmt "
    "CURRENCY,"
    " TaxAmt CURRENCY, InUse INTEGER, RetAcct INTEGER);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :count)"
    " INSERT INTO PmtTrx SELECT i, i / 10, CASE WHEN i % 10 = 5 THEN 10.125 ELSE 50.25 END, 3.1,"
    " CASE WHEN i % 10 = 0 THEN NULL ELSE 0 END, 1.75, 1, 2 FROM n;";

// sqlite3_exec cannot bind parameters, so the number is put into the text. Only the first ":count"
// is replaced, and the text must contain one, or replace throws.
std::string WithCount(std::string sql, long long count) {
    return sql.replace(sql.find(":count"), 6, std::to_string(count));
}

// Stands in for the program's window: it keeps the status text, which main prints after each
// command, and ignores the busy and repaint calls.
class NullWindow : public WindowServices {
  public:
    void SetStatusText(const QString& text) override { status_ = text; }
    QString StatusText() const override { return status_; }
    void SetWindowBusy(bool) override {}
    void SetScreenBusy(bool) override {}
    void RepaintPoint() override {}

  private:
    QString status_;
};

// Answers each message box at once, so that no timed run waits for a click.
class Quiet : public MessageSink {
  public:
    bool Answer(const ShownBox&) override { return true; }
};

// The command takes no database argument: it works on the global gDb, which must be open before
// the call. Opening and closing stay outside the measured time.
double Run(const std::string& path, void (*command)(WindowServices&), NullWindow& window) {
    gDb = DBEngine::OpenDatabase(path);
    const auto start = std::chrono::steady_clock::now();
    command(window);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    gDb->Close();
    gDb.reset();
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const long long count = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const std::string path = (folder / "repair-bench.mdb").string();
    // A file left by an interrupted run would make CREATE TABLE fail, because its tables already
    // exist.
    std::filesystem::remove(path);
    gBaseDate = Date{1990, 1, 1};
    Quiet quiet;
    // The sink is held by address, so quiet must live as long as commands may show boxes; as a
    // local of main it does.
    SetMessageSink(&quiet);
    NullWindow window;
    try {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("cannot create " + path);
        // Filling the tables is not timed. The plain connection is closed before Run opens the
        // same file through the engine layer.
        Exec(db, WithCount(kMattersSql, count) + WithCount(kPmtSql, count));
        sqlite3_close(db);

        const double matters = Run(path, FixMatters, window);
        // Line breaks in the status become " / " to keep each report on one line. The temporary
        // strings live until printf returns, so constData stays valid for the call.
        std::printf(
            "Fix Matters, %lld records: %.2f s  [%s]\n", count, matters,
            window.StatusText().replace(QStringLiteral("\r\n"), QStringLiteral(" / ")).toUtf8().constData());
        // The first run has already mended the rows, so this one measures the search for faults
        // without the writes.
        const double again = Run(path, FixMatters, window);
        std::printf(
            "Fix Matters again, nothing to repair: %.2f s  [%s]\n", again,
            window.StatusText().replace(QStringLiteral("\r\n"), QStringLiteral(" / ")).toUtf8().constData());
        const double payments = Run(path, FixPayments, window);
        std::printf(
            "Fix Payments and Adjustments, %lld records: %.2f s  [%s]\n", count, payments,
            window.StatusText().replace(QStringLiteral("\r\n"), QStringLiteral(" / ")).toUtf8().constData());

        sqlite3_open(path.c_str(), &db);
        // Checks that the Nulls are gone and that half cents went away from zero. In
        // ten-thousandths 100.005 is 1000050; adding 50 and cutting to whole hundreds gives
        // 1000100, which is 100.01. In the same way 10.125 becomes 10.13. Comparing with count /
        // 10 also catches rows that were lost or left unrepaired.
        const bool sound = One(db, "SELECT count(*) FROM Matters WHERE Notes IS NULL") == 0 &&
                           One(db, "SELECT count(*) FROM Matters WHERE FeeDue = 100.01") == count / 10 &&
                           One(db, "SELECT count(*) FROM PmtTrx WHERE IntAmt IS NULL") == 0 &&
                           One(db, "SELECT count(*) FROM PmtTrx WHERE FeeAmt = 10.13") == count / 10;
        sqlite3_close(db);
        // Removed before the verdict, so a wrong result leaves no file either. After an exception
        // the file stays until the next run in the same folder removes it at its start.
        std::filesystem::remove(path);
        if (!sound) {
            std::printf("unexpected result in the repaired tables\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
