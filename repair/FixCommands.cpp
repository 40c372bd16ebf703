// The four Fix commands of the File menu: each opens its table into its recordset global, runs its
// passes with the two counters, closes the table, writes the status text and shows "Done".
#include "repair/FixCommands.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/DbError.h"
#include "db/Schema.h"
#include "repair/RepairPass.h"

namespace {

// Holds a command's table in its recordset global from the open to the close. Close reports its errors;
// when an error leaves the command first, the destructor releases the recordset without a report of its
// own (the error in flight is the one the user is told of), so that no later command finds it open.
class CommandTable {
  public:
    CommandTable(std::unique_ptr<Recordset>& global, const char* table) : global_(global) {
        global_ = RequireDb().OpenRecordset(table, dbOpenTable);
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

struct Counts {
    std::int32_t read = 0;
    std::int32_t bad = 0;
};

// "N nouns read", CRLF, "M bad nouns".
QString StatusText(const Counts& counts, const char* noun, const char* badNoun) {
    return ReadText(counts.read, noun) + kCrLf + BadText(counts.bad, badNoun);
}

// The body every Fix command shares: opens the table into its global, checks every field its passes may
// write, sets both counters to 0, runs the passes in order with them and closes the table. Errors pass
// to the caller, the global released.
Counts RunPasses(WindowServices& window, std::unique_ptr<Recordset>& global, const char* table,
                 std::initializer_list<PassFn> passes) {
    CommandTable opened(global, table);
    RequireStorableWrites(*global, passes);
    std::int32_t readCount = 0;
    std::int32_t badCount = 0;
    RunCommandPasses(passes, window, readCount, badCount);
    opened.Close();
    return Counts{readCount, badCount};
}

}  // namespace

void FixMatters(WindowServices& window) {
    const Counts counts =
        RunPasses(window, rsMatters, schema::Matters::Table, {FixMatterNulls, FixMatterCurr});
    window.SetStatusText(StatusText(counts, "matter", "bad matter"));
    ShowInfo(QStringLiteral("Done"));
}

void FixPayments(WindowServices& window) {
    const Counts counts = RunPasses(window, rsPmt, schema::PmtTrx::Table, {FixPmtNulls, FixPmtCurr});
    // Two steps with no window event between them: only the final text is ever painted.
    window.SetStatusText(ReadText(counts.read, "payment"));
    window.SetStatusText(window.StatusText() + kCrLf + BadText(counts.bad, "bad payment"));
    ShowInfo(QStringLiteral("Done"));
}

void FixFees(WindowServices& window) {
    // This command, not its pass, clears the label and takes the repaint point, before the table opens.
    window.SetStatusText(QString());
    window.RepaintPoint();
    const Counts counts = RunPasses(window, rsTime, schema::TimeTrx::Table, {FixTimeNulls});
    window.SetStatusText(StatusText(counts, "fee", "bad fee"));
    ShowInfo(QStringLiteral("Done"));
}

void FixRetainers(WindowServices& window) {
    const Counts counts = RunPasses(window, rsTrust, schema::Trust::Table, {FixTrustCurr});
    window.SetStatusText(StatusText(counts, "retainer", "bad retainer"));
    ShowInfo(QStringLiteral("Done"));
}
