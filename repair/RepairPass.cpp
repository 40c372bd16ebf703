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

// The walk back at the first record; at its end when the table holds no records any more.
void MoveFirstIfAny(Recordset& rs) {
    try {
        rs.MoveFirst();
    } catch (const DbError& e) {
        if (e.Number() != dbErr::NoCurrentRecord)
            throw;
    }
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
        : PassWalk(pass, rs, readCount, badCount, nullptr, 0, readCount, 0) {}

    // A pass that goes on where the passes were made together: repair (one of whose passes, `index`,
    // this is) makes its batches; readBefore is readCount before the pass's first record, done the
    // records of the pass already made.
    PassWalk(const PassDef& pass, Recordset& rs, std::int32_t& readCount, std::int32_t& badCount,
             TableRepair* repair, std::size_t index, std::int32_t readBefore, std::int64_t done)
        : rs_(rs),
          plan_(Resolve(pass, rs)),
          amounts_(pass.kind == PassKind::Amount),
          readCount_(readCount),
          badCount_(badCount),
          readBefore_(readBefore),
          values_(plan_.reads.size()),
          holds_(plan_.reads.size()),
          applies_(plan_.groups.size()),
          done_(done),
          progress_(rs),
          repair_(repair),
          index_(index) {
        if (gRepairInBatches && !repair_) {
            own_.emplace(rs, RepairOf(pass));
            repair_ = &*own_;
        }
    }

    // The walk from the current record to the end of the table, or to where another program renumbered
    // the rows: in batches where the table allows it, record by record where a batch comes back and near
    // the counters' limit, so that the count stops exactly there. The first `byRecord` records go one at
    // a time (a range that came back).
    void Sweep(std::int64_t byRecord = 0) {
        for (; byRecord > 0 && !rs_.Eof() && !rs_.Renumbered(); --byRecord)
            RepairRecord();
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
        MoveFirstIfAny(rs_);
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
        const TableRepair::Range r = repair_->RepairNext(kBatchRecords, index_);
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
    std::int64_t done_;  // the records of this pass, for its progress
    WalkProgress progress_;
    std::optional<TableRepair> own_;
    TableRepair* repair_;  // nullptr: record by record
    std::size_t index_;    // the pass's own statement in repair_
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

namespace {

// ---- The two passes of a command made together --------------------------------------------------------

// A command of two passes over one table, as the table repair can make them together.
struct PassPair {
    PassFn first, second;
    const PassDef* firstDef;
    const PassDef* secondDef;
    const char* words;  // of its progress
    std::unique_ptr<Recordset>* global;
};

const PassPair* PairOf(std::initializer_list<PassFn> passes);

// The passes of pair made range by range: for each range of rows, the first pass's statement and then
// the second's, in the same batch of changes, so that each page is journaled and written once. Where
// a range's first pass must go record by record, or its second pass's statement fails, the command
// goes on in the passes' own order from there: the first pass over the rest of the table, then the
// second from that range on, so that an error of the first pass is met (and reported) before any of
// the second. The counts are those of the passes one after the other: each pass counts each record
// it reads and each it rewrites.
class PassesTogether {
  public:
    PassesTogether(const PassPair& pair, Recordset& rs, WindowServices& window, TableRepair& repair,
                   std::int32_t& readCount, std::int32_t& badCount)
        : pair_(pair),
          rs_(rs),
          window_(window),
          repair_(repair),
          readCount_(readCount),
          badCount_(badCount),
          readBefore_(readCount) {}

    void Run() {
        // The window sees both passes start as when they run one after the other (the busy pointer,
        // the label cleared and the repaint point, the pointer reset at the first pass's end, then the
        // same for the second) before the work of both; the walk is on the first record already.
        BusyPointer busy(window_);
        StartPass(*pair_.firstDef, rs_, window_, readCount_);
        window_.SetWindowBusy(false);
        window_.SetWindowBusy(true);
        StartPass(*pair_.secondDef, rs_, window_, readBefore_);
        if (Together())
            return;
        InOrder();
    }

  private:
    static constexpr std::int32_t kRoom = std::numeric_limits<std::int32_t>::max() - 2 * kBatchRecords;

    // Both passes range by range, from the first record; again from the first after another program
    // renumbered the rows. True when they reached the end of the table; false where the rest goes in
    // the passes' order (stop_: the first rowid the second pass has not made).
    bool Together() {
        const ProgressStep step(QString::fromLatin1(pair_.words));
        WalkProgress progress(rs_);
        for (;;) {
            while (!rs_.Eof() && !rs_.Renumbered()) {
                if (readCount_ > kRoom || badCount_ > kRoom) {
                    // Near the counters' limit the passes go on in order, so that a count stops exactly.
                    stop_ = rs_.GetBookmark().row;
                    return false;
                }
                const TableRepair::Range r = repair_.RepairNext(kBatchRecords);
                if (r.passesDone == 2 || (r.read == 0 && !r.byRecord)) {  // or no row was left
                    readCount_ += static_cast<std::int32_t>(2 * r.read);
                    badCount_ += static_cast<std::int32_t>(r.changed);
                    together_ += r.read;
                    progress.Done(together_);
                    continue;
                }
                stop_ = r.first;
                if (r.passesDone == 1) {
                    // The first pass of the range is stored: it goes on after the range.
                    readCount_ += static_cast<std::int32_t>(r.read);
                    badCount_ += static_cast<std::int32_t>(r.changed);
                    firstAhead_ = r.read;
                } else {
                    byRecord_ = r.read;
                }
                return false;
            }
            if (!rs_.Renumbered())
                return true;
            // Rows the walk had not reached may have moved behind it: both passes walk again from the
            // first record, the records read those of this walk, the records rewritten every walk's.
            readCount_ = readBefore_;
            together_ = 0;
            MoveFirstIfAny(rs_);
        }
    }

    // The rest in the passes' order, each with the words of its own step.
    void InOrder() {
        const QString words = QString::fromLatin1(pair_.words);
        bool renumbered = false;
        {
            const ProgressStep step(StepWords(words, 1, 2));
            PassWalk walk(*pair_.firstDef, rs_, readCount_, badCount_, &repair_, 0, readBefore_,
                          together_ + firstAhead_);
            walk.Sweep(byRecord_);
            while (walk.WalkAgainAfterRenumbering()) {
                renumbered = true;
                walk.Sweep();
            }
        }
        // The second pass goes on at the range where it stopped; after a renumbering that rowid names
        // no row any more, and it walks the whole table again (its records read those of that walk).
        std::int64_t done = together_;
        if (renumbered) {
            done = 0;
            MoveFirstIfAny(rs_);
        } else if (!repair_.WalkFrom(stop_)) {
            readCount_ -= static_cast<std::int32_t>(together_);
            done = 0;
        }
        const std::int32_t readBefore = readCount_ - static_cast<std::int32_t>(done);
        const ProgressStep step(StepWords(words, 2, 2), readBefore - readBefore_);
        PassWalk walk(*pair_.secondDef, rs_, readCount_, badCount_, &repair_, 1, readBefore, done);
        do
            walk.Sweep();
        while (walk.WalkAgainAfterRenumbering());
    }

    const PassPair& pair_;
    Recordset& rs_;
    WindowServices& window_;
    TableRepair& repair_;
    std::int32_t& readCount_;
    std::int32_t& badCount_;
    const std::int32_t readBefore_;
    std::int64_t together_ = 0;    // the records both passes made together
    std::int64_t firstAhead_ = 0;  // the records of the range whose first pass alone is stored
    std::int64_t byRecord_ = 0;    // the records of the range the first pass must make one at a time
    std::int64_t stop_ = 0;        // the first rowid the second pass has not made
};

}  // namespace

void RunCommandPasses(std::initializer_list<PassFn> passes, WindowServices& window, std::int32_t& readCount,
                      std::int32_t& badCount) {
    if (const PassPair* pair = gRepairInBatches ? PairOf(passes) : nullptr) {
        Recordset& rs = OpenGlobal(*pair->global);
        std::optional<TableRepair> repair;
        repair.emplace(
            rs, std::vector<TableRepair::Description>{RepairOf(*pair->firstDef), RepairOf(*pair->secondDef)});
        if (repair->Usable() && repair->Together()) {
            PassesTogether(*pair, rs, window, *repair, readCount, badCount).Run();
            return;
        }
    }
    for (PassFn pass : passes)
        pass(window, readCount, badCount);
}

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

namespace {
const PassPair* PairOf(std::initializer_list<PassFn> passes) {
    static const PassPair kPairs[] = {
        {FixMatterNulls, FixMatterCurr, &kFixMatterNulls, &kFixMatterCurr, "Fixing matters", &rsMatters},
        {FixPmtNulls, FixPmtCurr, &kFixPmtNulls, &kFixPmtCurr, "Fixing payments and adjustments", &rsPmt},
    };
    if (passes.size() != 2)
        return nullptr;
    for (const PassPair& p : kPairs)
        if (p.first == passes.begin()[0] && p.second == passes.begin()[1])
            return &p;
    return nullptr;
}
}  // namespace

void SetBatchRepairs(bool on) {
    gRepairInBatches = on;
}
