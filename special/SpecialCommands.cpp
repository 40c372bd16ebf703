// This file contains the three commands of the File > Special submenu: deleting the rows that carry no
// client number, deleting payment and adjustment transactions whose number repeats, and re-creating
// the primary-key indexes of the two transaction tables and of the matters table. Each asks before it
// changes the database; every change is stored when it is made and none is undone by a later failure.
#include "special/SpecialCommands.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "common/Progress.h"
#include "db/Database.h"
#include "db/DbError.h"
#include "db/Schema.h"
#include "db/Value.h"

namespace {

const QString kDeletePreamble = QStringLiteral("You are about to delete transactions from the database.");
const QString kStructurePreamble = QStringLiteral("You are about to change the database structure.");
const QString kAskedBySupport =
    QStringLiteral("  Do not proceed unless you have been asked to do so by Ostrel.");

// The confirmation of a destructive command: the preamble, the support sentence, an empty line, the
// question.
QString WarningPrompt(const QString& preamble, const QString& question) {
    return preamble + kAskedBySupport + kCrLf + kCrLf + question;
}

// A heading of the program's own, a line break, then the description of the error as the engine or
// the system gives it.
QString ErrorText(const QString& heading, const std::exception& error) {
    const auto* dbError = dynamic_cast<const DbError*>(&error);
    return heading + kCrLf +
           QString::fromStdString(dbError ? dbError->Description() : std::string(error.what()));
}

// The deletion of the rows without a client number (ClientID Is Null), as a step of the command's
// progress: "Deleting clients without a client number". It goes a range of rows at a time, so that
// another program waits for the file a moment at most; a row is deleted only while it still carries no
// client number.
void DeleteNullClients(const QString& rows, const char* table, const char* clientField) {
    const ProgressStep step(QStringLiteral("Deleting ") + rows + QStringLiteral(" without a client number"));
    RequireDb().DeleteInRanges(table, std::string(clientField) + " Is Null");
}

bool gRepeatsOnlyWalk = true;

// Adds one to a 32-bit counter; past the largest value the count cannot go on, and the error says so
// instead of wrapping.
void CountOne(std::int32_t& count) {
    if (count == std::numeric_limits<std::int32_t>::max())
        throw DbError(dbErr::Overflow, "There are more records than the count can hold.");
    ++count;
}

// The count of the records up to the one at position `at` (from 0) of the walk's order.
std::int32_t CountTo(std::int64_t at) {
    if (at >= std::numeric_limits<std::int32_t>::max())
        throw DbError(dbErr::Overflow, "There are more records than the count can hold.");
    return static_cast<std::int32_t>(at + 1);
}

// The transaction number of the current record as a 32-bit integer: Null gives InvalidUseOfNull and
// a number outside the 32-bit range Overflow (Value::AsInt32). A number with a fractional part is
// refused as well: rounded, 5.5 would equal 6 and the 6 would be deleted as its repeat.
std::int32_t TrxNumber(const Value& v) {
    bool fractional = false;
    if (v.GetKind() == Value::Kind::Double) {
        const double d = v.AsDouble();
        fractional = std::isfinite(d) && d != std::trunc(d);
    } else if (v.GetKind() == Value::Kind::Amount) {
        fractional = v.AsAmount().tenThousandths % 10000 != 0;
    }
    if (fractional)
        throw DbError(dbErr::TypeMismatch, "The transaction number " + v.Describe() + " in " +
                                               schema::PmtTrx::Table + " is not a whole number.");
    return v.AsInt32();
}

// Adds the rows deleted at once to a 32-bit counter, as CountOne does for one.
void CountMany(std::int32_t& count, std::int64_t more) {
    if (more > std::numeric_limits<std::int32_t>::max() - count)
        throw DbError(dbErr::Overflow, "There are more records than the count can hold.");
    count += static_cast<std::int32_t>(more);
}

// The row that stays of a group of equal transaction numbers.
struct KeptRow {
    Bookmark record;
    std::int32_t number;
};

// Whether the kept row is still there and still holds its number, as stored now. A row that another
// program deleted or renumbered meanwhile no longer does (whatever it holds now), so the next row of
// the group is kept in its place.
bool StillHolds(Recordset& rs, const KeptRow& kept, int trxNumField) {
    const std::optional<Value> stored = rs.StoredField(kept.record, trxNumField);
    if (!stored || stored->IsNull())
        return false;
    try {
        return TrxNumber(*stored) == kept.number;
    } catch (const DbError&) {
        return false;  // no longer a whole 32-bit number: not the kept number either
    }
}

// One walk of Remove duplicates over the dynaset of the order of transaction numbers, counting the rows
// it deletes in dupCount. False when it stopped because another program renumbered the rows (the
// dynaset must be opened again and walked anew), true at the end of the order.
bool RemoveRepeats(Recordset& rs, std::int32_t& dupCount) {
    const int trxNumField = rs.FieldIndex(schema::PmtTrx::TrxNum);
    // The numbers arrive in ascending order, so the members of a group are adjacent; of each group
    // the first one the dynaset yields (the lowest rowid) stays. Another program may change rows
    // while the walk goes on: a row is deleted only while the row kept for its group still holds
    // the same number (the dynaset reads both as stored, under the lock the deletion is made in).
    // The dynaset of repeats passes over only records that begin a group of whole numbers: where
    // it did, the last one passed over is the kept row, as the order stood at the open.
    std::optional<KeptRow> kept;
    std::int64_t walked = -1;  // the position of the last record walked
    if (gRepeatsOnlyWalk) {
        // The repeats of whole numbers as the order stood at the open go a range at a time, while no
        // other program has changed the table since; the records from where that stopped are judged
        // one by one, each on its stored number.
        const Recordset::RepeatsDeleted done =
            rs.DeleteRepeats([](std::int64_t records) { ProgressRecords(records); });
        CountMany(dupCount, done.deleted);
        if (done.kept && !rs.Eof()) {
            kept = KeptRow{done.kept->record, TrxNumber(done.kept->field)};
            walked = rs.AbsolutePosition() - 1;
        }
    }
    while (!rs.Eof()) {
        const std::int64_t at = gRepeatsOnlyWalk ? rs.AbsolutePosition() : walked + 1;
        if (at != walked + 1) {
            const std::optional<Recordset::OrderedRecord> before = rs.RecordBefore();
            kept.reset();
            if (before)
                kept = KeptRow{before->record, TrxNumber(before->field)};
        }
        const std::int32_t current = TrxNumber(rs.Fields(trxNumField));
        // Judged only on rows read as they are numbered now.
        if (rs.Renumbered())
            return false;
        if (kept && kept->number == current && StillHolds(rs, *kept, trxNumField)) {
            rs.Delete();
            CountOne(dupCount);
        } else {
            kept = KeptRow{rs.GetBookmark(), current};
        }
        walked = at;
        rs.MoveNext();
        ProgressRecords(at + 1);
    }
    return !rs.Renumbered();
}

// The screen-wide busy pointer while it lives; Restore returns to the default pointer once, early
// where the pointer must be back before a message box.
class ScreenBusy {
  public:
    explicit ScreenBusy(WindowServices& window) : window_(window) { window_.SetScreenBusy(true); }
    ~ScreenBusy() { Restore(); }
    ScreenBusy(const ScreenBusy&) = delete;
    ScreenBusy& operator=(const ScreenBusy&) = delete;

    void Restore() {
        if (busy_) {
            busy_ = false;
            window_.SetScreenBusy(false);
        }
    }

  private:
    WindowServices& window_;
    bool busy_ = true;
};

// Runs one step; a DbError or any other standard exception is shown as a warning under the heading
// and gives false. The test ending (ProgramEnded) and an error of the warning box itself pass on.
template <class Step>
bool TryStep(const QString& heading, Step&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        ShowWarning(ErrorText(heading, e));
    }
    return false;
}

// One primary-key index to re-create: the table, its key fields joined by ";", and what follows a
// failed step.
enum class OnFailure { GoOn, Stop };
struct KeyTarget {
    QString rows;  // what the table holds, in the words of the command's progress
    const char* table;
    std::string fields;
    OnFailure onFailure;
};

// The index steps for one table: look up its definition, make the index object (name, fields,
// primary, unique), append it. GoOn tries every step and warns for each one that fails; Stop warns
// for the first failure and gives false, and the command ends there.
bool RestoreKey(const KeyTarget& target) {
    const ProgressStep step(QStringLiteral("Restoring the primary key of ") + target.rows);
    const QString heading =
        QStringLiteral("Error adding a primary index to ") + target.table + QStringLiteral(" table:");
    const bool goOn = target.onFailure == OnFailure::GoOn;

    std::optional<TableDef> tableDef;
    if (!TryStep(heading, [&] { tableDef.emplace(RequireDb().TableDefs(target.table)); }) && !goOn)
        return false;

    Index index;
    index.Name = schema::PrimaryKey;
    index.Fields = target.fields;
    index.Primary = true;
    index.Unique = true;

    const bool appended = TryStep(heading, [&] {
        if (!tableDef)
            throw DbError(dbErr::ItemNotFound, "There is no table definition to add the index to.");
        tableDef->Indexes().Append(index);
    });
    return appended || goOn;
}

}  // namespace

void DeleteNullClientNumbers(WindowServices& window) {
    window.SetStatusText(QString());
    window.RepaintPoint();

    if (AskYesNo(
            WarningPrompt(kDeletePreamble,
                          QStringLiteral("Do you want to delete transactions with null client numbers?")))) {
        DeleteNullClients(QStringLiteral("fee and expense transactions"), schema::TimeTrx::Table,
                          schema::TimeTrx::ClientID);
        DeleteNullClients(QStringLiteral("payment and adjustment transactions"), schema::PmtTrx::Table,
                          schema::PmtTrx::ClientID);
    }
    if (AskYesNo(QStringLiteral("Do you want to delete clients and matters with null client numbers?"))) {
        DeleteNullClients(QStringLiteral("clients"), schema::Clients::Table, schema::Clients::ClientID);
        DeleteNullClients(QStringLiteral("matters"), schema::Matters::Table, schema::Matters::ClientID);
    }
    ShowInfo(QStringLiteral("Done"));
}

void RemoveDuplicatePayments(WindowServices& window) {
    if (!AskYesNo(WarningPrompt(
            kDeletePreamble,
            QStringLiteral("Do you want to delete duplicate payment/adjustment transactions?"))))
        return;

    ScreenBusy busy(window);
    std::int32_t recordCount = 0;
    std::int32_t dupCount = 0;
    // Declared outside the trap so that the dynaset is still open while the warning box's
    // before-message hook commits the deletions made before a failure.
    std::unique_ptr<Recordset> rs;
    const ProgressStep step(QStringLiteral("Removing duplicate payments and adjustments"));
    try {
        // Another program may renumber the rows while the walk goes on (its VACUUM): the order the
        // dynaset holds then names rows by their old numbers, and it is gathered and walked again. The
        // records counted are those of the order as it stood when the command began; the duplicates,
        // the rows each walk deleted.
        std::int64_t orderSize = -1;
        for (bool walkAgain = true; walkAgain;) {
            rs = RequireDb().OpenRecordset(std::string("SELECT ") + schema::PmtTrx::TrxNum + " FROM " +
                                               schema::PmtTrx::Table + " ORDER BY " + schema::PmtTrx::TrxNum,
                                           dbOpenDynaset, gRepeatsOnlyWalk ? dbRepeatsOnly : 0);
            if (orderSize < 0)
                orderSize = rs->OrderSize();
            ProgressTotal(orderSize);
            walkAgain = !RemoveRepeats(*rs, dupCount);
            rs->Close();
        }
        recordCount = orderSize > 0 ? CountTo(orderSize - 1) : 0;
    } catch (const std::exception& e) {
        busy.Restore();
        ShowWarning(ErrorText(QStringLiteral("Error deleting duplicates:"), e));
        return;
    }
    busy.Restore();
    ShowInfo(QStringLiteral("Done") + kCrLf +
             CountText(recordCount, QStringLiteral("record"), QStringLiteral("s")) + kCrLf +
             CountText(dupCount, QStringLiteral("duplicate"), QStringLiteral("s")));
}

void RestorePrimaryKeys(WindowServices& window) {
    window.SetStatusText(QString());
    window.RepaintPoint();

    if (AskYesNo(WarningPrompt(
            kStructurePreamble,
            QStringLiteral("Do you want to restore the primary keys for the transaction tables?")))) {
        RestoreKey({QStringLiteral("the fee and expense transactions"), schema::TimeTrx::Table,
                    schema::TimeTrx::TrxNum, OnFailure::GoOn});
        RestoreKey({QStringLiteral("the payment and adjustment transactions"), schema::PmtTrx::Table,
                    schema::PmtTrx::TrxNum, OnFailure::GoOn});
    }
    if (AskYesNo(QStringLiteral("Do you want to restore the primary key for the matters table?"))) {
        const std::string mattersKey = std::string(schema::Matters::ClientID) + ";" + schema::Matters::CaseID;
        if (!RestoreKey({QStringLiteral("the matters"), schema::Matters::Table, mattersKey, OnFailure::Stop}))
            return;
    }
    ShowInfo(QStringLiteral("Done"));
}

void SetRepeatsOnlyWalk(bool on) {
    gRepeatsOnlyWalk = on;
}
