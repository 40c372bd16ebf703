// The one repair pass procedure and the six pass descriptions of the Fix commands: their fix groups,
// tests and writes as tables, and the flags that set the passes apart.
#include "repair/RepairPass.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/FIX122.h"
#include "common/Progress.h"
#include "db/DbError.h"
#include "db/Schema.h"
#include "db/TableRepair.h"
#include "repair/Amounts.h"

namespace {

// ---- The six passes as data ----------------------------------------------------------------------------

namespace M = schema::Matters;
constexpr const char* kMatterG1Tests[] = {M::MinRet};
constexpr FixWrite kMatterG1Writes[] = {{M::MinRet, Fill::Int0}};
constexpr const char* kMatterG2Tests[] = {M::LastBillDate, M::IntType,    M::IntPct,
                                          M::LastIntType,  M::LastIntPct, M::NextInt};
constexpr FixWrite kMatterG2Writes[] = {{M::LastBillDate, Fill::BaseDate}, {M::NextInt, Fill::BaseDate},
                                        {M::IntType, Fill::Int4},          {M::IntPct, Fill::Int0},
                                        {M::LastIntType, Fill::Int0},      {M::LastIntPct, Fill::Int0}};
constexpr const char* kMatterG3Tests[] = {M::DiscPct, M::TaxCode, M::TaxDue};
constexpr FixWrite kMatterG3Writes[] = {
    {M::DiscPct, Fill::Int0}, {M::TaxCode, Fill::TextD}, {M::TaxDue, Fill::Int0}};
constexpr const char* kMatterG4Tests[] = {M::FullRet};
constexpr FixWrite kMatterG4Writes[] = {{M::FullRet, Fill::Int0}};
constexpr const char* kMatterG5Tests[] = {M::MinFee, M::MinExp, M::MinTot, M::StdMin, M::Notes};
constexpr FixWrite kMatterG5Writes[] = {{M::MinFee, Fill::Int0},
                                        {M::MinExp, Fill::Int0},
                                        {M::MinTot, Fill::Int0},
                                        {M::StdMin, Fill::BoolTrue},
                                        {M::Notes, Fill::TextEmpty}};
constexpr const char* kMatterG6Tests[] = {M::MatterName};
constexpr FixWrite kMatterG6Writes[] = {{M::MatterName, Fill::TextEmpty}};
constexpr FixGroup kMatterGroups[] = {
    {kMatterG1Tests, kMatterG1Writes}, {kMatterG2Tests, kMatterG2Writes}, {kMatterG3Tests, kMatterG3Writes},
    {kMatterG4Tests, kMatterG4Writes}, {kMatterG5Tests, kMatterG5Writes}, {kMatterG6Tests, kMatterG6Writes},
};
constexpr const char* kMatterAmounts[] = {M::FeeDue, M::ExpDue, M::IntDue, M::RetBal, M::TaxDue};

namespace P = schema::PmtTrx;
constexpr const char* kPmtG1Tests[] = {P::IntAmt};
constexpr FixWrite kPmtG1Writes[] = {{P::IntAmt, Fill::Int0}};
constexpr const char* kPmtG2Tests[] = {P::TaxAmt};
constexpr FixWrite kPmtG2Writes[] = {{P::TaxAmt, Fill::Int0}};
constexpr const char* kPmtG3Tests[] = {P::InUse};
constexpr FixWrite kPmtG3Writes[] = {{P::InUse, Fill::Int0}};
constexpr const char* kPmtG4Tests[] = {P::RetAcct};
constexpr FixWrite kPmtG4Writes[] = {{P::RetAcct, Fill::Int0}};
constexpr FixGroup kPmtGroups[] = {
    {kPmtG1Tests, kPmtG1Writes},
    {kPmtG2Tests, kPmtG2Writes},
    {kPmtG3Tests, kPmtG3Writes},
    {kPmtG4Tests, kPmtG4Writes},
};
constexpr const char* kPmtAmounts[] = {P::FeeAmt, P::ExpAmt, P::IntAmt, P::TaxAmt};

namespace T = schema::TimeTrx;
constexpr const char* kTimeG1Tests[] = {T::TaxCode};
constexpr FixWrite kTimeG1Writes[] = {{T::TaxCode, Fill::TextD}};
constexpr const char* kTimeG2Tests[] = {T::Repeat, T::InUse};
constexpr FixWrite kTimeG2Writes[] = {{T::Repeat, Fill::Int0}, {T::InUse, Fill::Int0}};
constexpr const char* kTimeG3Tests[] = {T::TaskCode};
constexpr FixWrite kTimeG3Writes[] = {{T::TaskCode, Fill::TextEmpty}};
constexpr const char* kTimeG4Tests[] = {T::ActivityCode};
constexpr FixWrite kTimeG4Writes[] = {{T::ActivityCode, Fill::TextEmpty}};
constexpr FixGroup kTimeGroups[] = {
    {kTimeG1Tests, kTimeG1Writes},
    {kTimeG2Tests, kTimeG2Writes},
    {kTimeG3Tests, kTimeG3Writes},
    {kTimeG4Tests, kTimeG4Writes},
};

namespace R = schema::Trust;
constexpr const char* kTrustAmounts[] = {R::RetBal, R::MinRet, R::FullRet};

constexpr PassDef kFixMatterNulls{PassKind::Null, kMatterGroups, {}, true, false};
constexpr PassDef kFixMatterCurr{PassKind::Amount, {}, kMatterAmounts, true, true};
constexpr PassDef kFixPmtNulls{PassKind::Null, kPmtGroups, {}, true, false};
constexpr PassDef kFixPmtCurr{PassKind::Amount, {}, kPmtAmounts, true, true};
// Its command clears the label and takes the repaint point itself, before it opens the table.
constexpr PassDef kFixTimeNulls{PassKind::Null, kTimeGroups, {}, false, false};
constexpr PassDef kFixTrustCurr{PassKind::Amount, {}, kTrustAmounts, true, true};

// ---- The pass procedure ----------------------------------------------------------------------------------

Value FillValue(Fill fill) {
    switch (fill) {
        case Fill::Int0:
            return Value::Integer(std::int16_t{0});
        case Fill::Int4:
            return Value::Integer(std::int16_t{4});
        case Fill::TextD:
            return Value::Text("D");
        case Fill::TextEmpty:
            return Value::Text("");
        case Fill::BoolTrue:
            return Value::YesNo(true);
        case Fill::BaseDate:
            return Value::FromDate(gBaseDate);
    }
    throw DbError(dbErr::BadArgument, "Unknown default value in a repair pass.");
}

// One write of a resolved pass: a fixed value, or (amount pass) FixCurr2 of a field read on the record.
struct PlanWrite {
    int ordinal;
    Value fixed;
    std::size_t source;  // index into Plan::reads, used when fromRead
    bool fromRead;
};

struct PlanGroup {
    std::vector<std::size_t> tests;  // indices into Plan::reads
    std::vector<PlanWrite> writes;
};

// A pass resolved against one recordset: the fields it reads, each once, in the order of the tests.
struct Plan {
    std::vector<int> reads;
    std::vector<PlanGroup> groups;
};

std::size_t ReadSlot(Plan& plan, int ordinal) {
    auto it = std::find(plan.reads.begin(), plan.reads.end(), ordinal);
    if (it != plan.reads.end())
        return static_cast<std::size_t>(it - plan.reads.begin());
    plan.reads.push_back(ordinal);
    return plan.reads.size() - 1;
}

Plan Resolve(const PassDef& pass, Recordset& rs) {
    Plan plan;
    if (pass.kind == PassKind::Amount) {
        // One group: every amount is a test, and every amount is written from its own value.
        PlanGroup group;
        for (const char* name : pass.amountFields) {
            const int ordinal = rs.FieldIndex(name);
            const std::size_t slot = ReadSlot(plan, ordinal);
            group.tests.push_back(slot);
            group.writes.push_back({ordinal, Value(), slot, true});
        }
        plan.groups.push_back(std::move(group));
        return plan;
    }
    for (const FixGroup& def : pass.groups) {
        PlanGroup group;
        for (const char* name : def.nullTests)
            group.tests.push_back(ReadSlot(plan, rs.FieldIndex(name)));
        for (const FixWrite& w : def.writes)
            group.writes.push_back({rs.FieldIndex(w.field), FillValue(w.value), 0, false});
        plan.groups.push_back(std::move(group));
    }
    return plan;
}

// Whether passes may repair a table a batch of records at a time (see SetBatchRepairs).
bool gRepairInBatches = true;
// The records of one batch repair.
constexpr int kBatchRecords = 1000;

Value BadCurrOf(const Value& value) {
    return Value::YesNo(BadCurr(value));
}
Value FixCurr2Of(const Value& value) {
    return Value::FromAmount(FixCurr2(value));
}

// The pass as the table repair makes it: the same groups, tests and writes by field name; an amount
// pass tests each amount with BadCurr and writes FixCurr2 of it.
TableRepair::Description RepairOf(const PassDef& pass) {
    TableRepair::Description out;
    for (const char* name : pass.amountFields)
        out.amounts.emplace_back(name);
    out.test = BadCurrOf;
    out.fix = FixCurr2Of;
    for (const FixGroup& def : pass.groups) {
        TableRepair::Group group;
        for (const char* name : def.nullTests)
            group.nullTests.emplace_back(name);
        for (const FixWrite& w : def.writes)
            group.writes.emplace_back(w.field, FillValue(w.value));
        out.groups.push_back(std::move(group));
    }
    return out;
}

// Checked before a record is visited or rewritten, so that a count never wraps and a record is never
// left half done because of one.
void RequireRoom(std::int32_t counter, const char* what) {
    if (counter == std::numeric_limits<std::int32_t>::max())
        throw DbError(dbErr::Overflow,
                      std::string("The table holds too many records to count: the number of ") + what +
                          " would pass 2147483647.");
}

// The window's busy pointer for the duration of a pass; the default pointer again however the pass ends.
class BusyPointer {
  public:
    explicit BusyPointer(WindowServices& window) : window_(window) { window_.SetWindowBusy(true); }
    ~BusyPointer() { window_.SetWindowBusy(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

  private:
    WindowServices& window_;
};

// The progress of a walk of rs: the records done and the share of the table's rowid range passed. The
// share is left out where the ends of the range cannot be read; the walk goes on either way.
class WalkProgress {
  public:
    explicit WalkProgress(Recordset& rs) : rs_(rs) {
        try {
            rs_.ShareDone();
        } catch (const DbError&) {
            shareKnown_ = false;
        }
    }
    void Done(std::int64_t records) { ProgressRecords(records, shareKnown_ ? rs_.ShareDone() : -1.0); }

  private:
    Recordset& rs_;
    bool shareKnown_ = true;
};

Recordset& OpenGlobal(const std::unique_ptr<Recordset>& global) {
    if (!global)
        throw DbError(dbErr::NotOpen, "The table of this repair is not open.");
    return *global;
}

// Steps 1 to 3 of a pass after the busy pointer: the label cleared and the repaint point, and the move
// back to the first record.
void StartPass(const PassDef& pass, Recordset& rs, WindowServices& window, std::int32_t readCount) {
    if (pass.clearsLabel) {
        window.SetStatusText(QString());
        window.RepaintPoint();
    }
    if (pass.movesFirst && readCount > 0)
        rs.MoveFirst();
}

// One sweep of a pass over rs, with its counters and progress.
class PassWalk {
  public:
    PassWalk(const PassDef& pass, Recordset& rs, std::int32_t& readCount, std::int32_t& badCount)
        : rs_(rs),
          plan_(Resolve(pass, rs)),
          amounts_(pass.kind == PassKind::Amount),
          readCount_(readCount),
          badCount_(badCount),
          readBefore_(readCount),
          values_(plan_.reads.size()),
          holds_(plan_.reads.size()),
          applies_(plan_.groups.size()),
          progress_(rs) {
        if (gRepairInBatches)
            repair_.emplace(rs, RepairOf(pass));
    }

    // The walk from the current record to the end of the table, or to where another program renumbered
    // the rows: in batches where the table allows it, record by record where a batch comes back and near
    // the counters' limit, so that the count stops exactly there.
    void Sweep() {
        while (!rs_.Eof() && !rs_.Renumbered()) {
            if (InBatches())
                RepairBatch();
            else
                RepairRecord();
        }
    }

    // Another program may renumber the rows under the walk (its VACUUM), so that rows the walk had not
    // reached move behind it: then the pass walks the table again from its first record, and true is
    // returned. The records read are those of its last walk; the records rewritten, those that each walk
    // rewrote (a walk again rewrites only the records still faulty).
    bool WalkAgainAfterRenumbering() {
        if (!rs_.Renumbered())
            return false;
        readCount_ = readBefore_;
        done_ = 0;
        try {
            rs_.MoveFirst();
        } catch (const DbError& e) {
            if (e.Number() != dbErr::NoCurrentRecord)
                throw;  // else the table holds no records any more: the walk is done
        }
        return true;
    }

  private:
    static constexpr std::int32_t kRoom = std::numeric_limits<std::int32_t>::max() - kBatchRecords;

    bool InBatches() const {
        return repair_ && repair_->Usable() && readCount_ <= kRoom && badCount_ <= kRoom;
    }

    // The same repair made by SQLite a batch of records at a time. A batch whose statement fails stored
    // nothing: its records are repaired one at a time, so that the records before the failing one are
    // stored and the error is the one the record path reports.
    void RepairBatch() {
        const TableRepair::Range r = repair_->RepairNext(kBatchRecords);
        if (r.byRecord) {
            for (std::int64_t n = 0; n < r.read && !rs_.Eof(); ++n)
                RepairRecord();
            return;
        }
        readCount_ += static_cast<std::int32_t>(r.read);
        badCount_ += static_cast<std::int32_t>(r.changed);
        done_ += r.read;
        progress_.Done(done_);
    }

    // One record: every test (each field read once and judged whatever the others gave), then one Edit
    // and one Update with the writes of the groups that apply.
    void RepairRecord() {
        RequireRoom(readCount_, "records read");
        if (JudgeRecord())
            RewriteRecord();
        ++readCount_;
        rs_.MoveNext();
        progress_.Done(++done_);
    }

    // Whether any group applies to the current record; which do, in applies_.
    bool JudgeRecord() {
        for (std::size_t i = 0; i < plan_.reads.size(); ++i) {
            values_[i] = rs_.Fields(plan_.reads[i]);
            holds_[i] = amounts_ ? BadCurr(values_[i]) : values_[i].IsNull();
        }
        bool anyApplies = false;
        for (std::size_t g = 0; g < plan_.groups.size(); ++g) {
            const auto& tests = plan_.groups[g].tests;
            applies_[g] =
                std::any_of(tests.begin(), tests.end(), [&](std::size_t slot) { return holds_[slot]; });
            anyApplies = anyApplies || applies_[g];
        }
        return anyApplies;
    }

    void RewriteRecord() {
        RequireRoom(badCount_, "records rewritten");
        rs_.Edit();
        ++badCount_;
        for (std::size_t g = 0; g < plan_.groups.size(); ++g) {
            if (!applies_[g])
                continue;
            for (const PlanWrite& w : plan_.groups[g].writes)
                rs_.Collect(w.ordinal, w.fromRead ? Value::FromAmount(FixCurr2(values_[w.source])) : w.fixed);
        }
        rs_.Update(dbUpdateRegular, false);
    }

    Recordset& rs_;
    const Plan plan_;
    const bool amounts_;
    std::int32_t& readCount_;
    std::int32_t& badCount_;
    const std::int32_t readBefore_;
    std::vector<Value> values_;
    std::vector<bool> holds_;
    std::vector<bool> applies_;
    std::int64_t done_ = 0;  // the records of this pass, for its progress
    WalkProgress progress_;
    std::optional<TableRepair> repair_;
};

}  // namespace

void RunPass(const PassDef& pass, Recordset& rs, WindowServices& window, std::int32_t& readCount,
             std::int32_t& badCount) {
    BusyPointer busy(window);
    StartPass(pass, rs, window, readCount);
    PassWalk walk(pass, rs, readCount, badCount);
    do
        walk.Sweep();
    while (walk.WalkAgainAfterRenumbering());
}

namespace {

// RunPass as a step of its command's progress: "Fixing matters (1 of 2): 417,000 (42%)". A pass that
// goes over the table again after the first knows how many records it will do: the first pass's.
void RunPassStep(const QString& words, const PassDef& pass, Recordset& rs, WindowServices& window,
                 std::int32_t& readCount, std::int32_t& badCount) {
    const ProgressStep step(words, pass.movesFirst && readCount > 0 ? readCount : -1);
    RunPass(pass, rs, window, readCount, badCount);
}

}  // namespace

void FixMatterNulls(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount) {
    RunPassStep(StepWords(QStringLiteral("Fixing matters"), 1, 2), kFixMatterNulls, OpenGlobal(rsMatters),
                window, readCount, badCount);
}
void FixMatterCurr(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount) {
    RunPassStep(StepWords(QStringLiteral("Fixing matters"), 2, 2), kFixMatterCurr, OpenGlobal(rsMatters),
                window, readCount, badCount);
}
void FixPmtNulls(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount) {
    RunPassStep(StepWords(QStringLiteral("Fixing payments and adjustments"), 1, 2), kFixPmtNulls,
                OpenGlobal(rsPmt), window, readCount, badCount);
}
void FixPmtCurr(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount) {
    RunPassStep(StepWords(QStringLiteral("Fixing payments and adjustments"), 2, 2), kFixPmtCurr,
                OpenGlobal(rsPmt), window, readCount, badCount);
}
void FixTimeNulls(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount) {
    RunPassStep(QStringLiteral("Fixing fees and expenses"), kFixTimeNulls, OpenGlobal(rsTime), window,
                readCount, badCount);
}
void FixTrustCurr(WindowServices& window, std::int32_t& readCount, std::int32_t& badCount) {
    RunPassStep(QStringLiteral("Fixing retainers"), kFixTrustCurr, OpenGlobal(rsTrust), window, readCount,
                badCount);
}

void RequireStorableWrites(Recordset& rs, std::initializer_list<PassFn> passes) {
    static constexpr std::pair<PassFn, const PassDef*> kDefs[] = {
        {FixMatterNulls, &kFixMatterNulls}, {FixMatterCurr, &kFixMatterCurr}, {FixPmtNulls, &kFixPmtNulls},
        {FixPmtCurr, &kFixPmtCurr},         {FixTimeNulls, &kFixTimeNulls},   {FixTrustCurr, &kFixTrustCurr},
    };
    for (PassFn fn : passes) {
        const auto def =
            std::find_if(std::begin(kDefs), std::end(kDefs), [&](const auto& d) { return d.first == fn; });
        if (def == std::end(kDefs))
            throw DbError(dbErr::BadArgument, "Unknown pass of a repair command.");
        const PassDef& pass = *def->second;
        // An amount pass writes an amount into each of its fields; a null pass its groups' defaults.
        for (const char* name : pass.amountFields)
            rs.RequireStorable(rs.FieldIndex(name), Value::FromAmount(Amount{0}));
        for (const FixGroup& group : pass.groups)
            for (const FixWrite& w : group.writes)
                rs.RequireStorable(rs.FieldIndex(w.field), FillValue(w.value));
    }
}

void SetBatchRepairs(bool on) {
    gRepairInBatches = on;
}
