// Times the two special commands that walk or index a whole table, on a generated billing database of
// a million payment and fee transactions: Remove Duplicate Payments (10% of the rows repeat a number)
// and Restore Primary Keys (three unique indexes). Usage: special-bench [rows] [folder].
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/Database.h"
#include "special/SpecialCommands.h"

namespace {

// Answers every question Yes and prints every other box.
class YesToAll : public MessageSink {
  public:
    bool Answer(const ShownBox& box) override {
        if (box.kind != BoxKind::Question)
            std::printf("  box: %s\n", qPrintable(QString(box.text).replace("\r\n", " / ")));
        return true;
    }
};

class NoWindow : public WindowServices {
  public:
    void SetStatusText(const QString& text) override { status_ = text; }
    QString StatusText() const override { return status_; }
    void SetWindowBusy(bool) override {}
    void SetScreenBusy(bool) override {}
    void RepaintPoint() override {}

  private:
    QString status_;
};

void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n%s\n", err ? err : "error", sql.c_str());
        std::exit(1);
    }
}

// PmtTrx and TimeTrx with `rows` rows each; in PmtTrx every tenth row repeats the number before it.
void MakeDatabase(const std::string& path, long rows) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db,
         "PRAGMA journal_mode=DELETE; BEGIN;"
         "CREATE TABLE Settings (ID INTEGER PRIMARY KEY, Version INTEGER);"
         "INSERT INTO Settings VALUES (1, 216);"
         "CREATE TABLE PmtTrx (TrxNum INTEGER, ClientID INTEGER, FeeAmt CURRENCY, ExpAmt CURRENCY,"
         " IntAmt CURRENCY, TaxAmt CURRENCY, InUse INTEGER, RetAcct INTEGER);"
         "CREATE TABLE TimeTrx (TrxNum INTEGER, ClientID INTEGER, TaxCode TEXT, Repeat INTEGER,"
         " InUse INTEGER, TaskCode TEXT, ActivityCode TEXT);"
         "CREATE TABLE Matters (ClientID INTEGER, CaseID INTEGER, MatterName TEXT);");
    sqlite3_stmt* pmt = nullptr;
    sqlite3_stmt* fee = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO PmtTrx VALUES (?, ?, 12.5, 0, 0, 0, 0, 0)", -1, &pmt, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO TimeTrx VALUES (?, ?, 'T', 0, 0, 'A', 'B')", -1, &fee, nullptr);
    long number = 0;
    for (long i = 0; i < rows; ++i) {
        // Scattered numbers, so that the ordered walk does not follow the rowid order.
        if (i % 10 != 9)
            number = (i * 7919) % (rows * 2) + 1;
        sqlite3_bind_int64(pmt, 1, number);
        sqlite3_bind_int64(pmt, 2, i % 5000);
        sqlite3_step(pmt);
        sqlite3_reset(pmt);
        sqlite3_bind_int64(fee, 1, i + 1);
        sqlite3_bind_int64(fee, 2, i % 5000);
        sqlite3_step(fee);
        sqlite3_reset(fee);
    }
    sqlite3_finalize(pmt);
    sqlite3_finalize(fee);
    Exec(db, "INSERT INTO Matters SELECT DISTINCT ClientID, 1, 'm' FROM PmtTrx; COMMIT;");
    sqlite3_close(db);
}

template <class Work>
void Time(const char* what, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%-40s %8.2f s\n", what, took.count());
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const std::string path = (folder / "special-bench.mdb").string();
    std::filesystem::remove(path);
    std::printf("%ld rows in %s\n", rows, path.c_str());
    MakeDatabase(path, rows);

    gTitle = "Fix Corvane Database";
    YesToAll answers;
    SetMessageSink(&answers);
    SetBeforeMessageHook([] {
        if (gDb)
            gDb->CommitPending();
    });
    NoWindow window;
    gDb = DBEngine::OpenDatabase(path);
    Time("Remove Duplicate Payments", [&] { RemoveDuplicatePayments(window); });
    Time("Remove Duplicate Payments, none left", [&] { RemoveDuplicatePayments(window); });
    Time("Restore Primary Keys (three indexes)", [&] { RestorePrimaryKeys(window); });
    gDb->Close();
    gDb.reset();
    SetMessageSink(nullptr);
    std::filesystem::remove(path);
    return 0;
}
