// The four Fix commands of the File menu: each opens its table into its recordset global, runs its
// passes with the two counters, closes the table, writes the status text and shows "Done".
#include "repair/FixCommands.h"

#include <cstdint>
#include <memory>

#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/DbError.h"
#include "db/Schema.h"
#include "repair/RepairPass.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Holds a command's table in its recordset global from the open to the close. Close reports its errors;
// when an error leaves the command first, the destructor releases the recordset without a report of its
// own (the error in flight is the one the user is told of), so that no later command finds it open.
class CommandTable {
  public:
    CommandTable(std::unique_ptr<Recordset>& global, const char* table) : global_(global) {
        if (!gDb)
            throw DbError(dbErr::NotOpen, "The database is not open.");
        global_ = gDb->OpenRecordset(table, dbOpenTable);
    }
    ~CommandTable() { global_.reset(); }
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    void Close() {
        global_->Close();
        global_.reset();
    }

  private:
    std::unique_ptr<Recordset>& global_;
};

QString ReadText(std::int32_t readCount, const char* noun) {
    return CountText(readCount, QString::fromLatin1(noun), QStringLiteral("s")) + QStringLiteral(" read");
}

QString BadText(std::int32_t badCount, const char* badNoun) {
    return CountText(badCount, QString::fromLatin1(badNoun), QStringLiteral("s"));
}

QString StatusText(std::int32_t readCount, std::int32_t badCount, const char* noun, const char* badNoun) {
    return ReadText(readCount, noun) + kCrLf + BadText(badCount, badNoun);
}

}  // namespace

void FixMatters(WindowServices& window) {
    CommandTable table(rsMatters, schema::Matters::Table);
    std::int32_t readCount = 0;
    std::int32_t badCount = 0;
    FixMatterNulls(window, readCount, badCount);
    FixMatterCurr(window, readCount, badCount);
    table.Close();
    window.SetStatusText(StatusText(readCount, badCount, "matter", "bad matter"));
    ShowInfo(QStringLiteral("Done"));
}

void FixPayments(WindowServices& window) {
    CommandTable table(rsPmt, schema::PmtTrx::Table);
    std::int32_t readCount = 0;
    std::int32_t badCount = 0;
    FixPmtNulls(window, readCount, badCount);
    FixPmtCurr(window, readCount, badCount);
    table.Close();
    // Two steps with no window event between them: only the final text is ever painted.
    window.SetStatusText(ReadText(readCount, "payment"));
    window.SetStatusText(window.StatusText() + kCrLf + BadText(badCount, "bad payment"));
    ShowInfo(QStringLiteral("Done"));
}

void FixFees(WindowServices& window) {
    std::int32_t readCount = 0;
    std::int32_t badCount = 0;
    // This command, not its pass, clears the label and takes the repaint point, before the table opens.
    window.SetStatusText(QString());
    window.RepaintPoint();
    CommandTable table(rsTime, schema::TimeTrx::Table);
    FixTimeNulls(window, readCount, badCount);
    table.Close();
    window.SetStatusText(StatusText(readCount, badCount, "fee", "bad fee"));
    ShowInfo(QStringLiteral("Done"));
}

void FixRetainers(WindowServices& window) {
    CommandTable table(rsTrust, schema::Trust::Table);
    std::int32_t readCount = 0;
    std::int32_t badCount = 0;
    FixTrustCurr(window, readCount, badCount);
    table.Close();
    window.SetStatusText(StatusText(readCount, badCount, "retainer", "bad retainer"));
    ShowInfo(QStringLiteral("Done"));
}
