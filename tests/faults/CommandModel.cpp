// The model of the commands (see CommandModel.h).
#include "tests/faults/CommandModel.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "db/Schema.h"

namespace faults {

namespace {
// n is in the column's own units, not ten-thousandths: ToCell does the scaling when the column
// holds amounts, so Int(4) can be written to either kind of column.
Written Int(std::int64_t n) {
    return {Written::Kind::Integer, n, {}};
}
Written Txt(std::string s) {
    return {Written::Kind::Text, 0, std::move(s)};
}
// For this and BaseDate the kind alone carries the value; ToCell ignores the zero and the empty
// text beside it.
Written True() {
    return {Written::Kind::True, 0, {}};
}
Written BaseDate() {
    return {Written::Kind::BaseDate, 0, {}};
}

// Turns a model value into the cell that a snapshot would hold after the write, so that stages can
// be compared with real rows by ==. Amount cells count ten-thousandths, hence the factor: Int(4)
// becomes amount 40000 in an amount column and the number 4 elsewhere. Text, True and BaseDate
// ignore amountColumn.
Cell ToCell(const Written& w, bool amountColumn) {
    switch (w.kind) {
        case Written::Kind::Integer:
            return amountColumn ? Cell::Amount(w.integer * 10000) : Cell::Number(w.integer);
        case Written::Kind::Text:
            return Cell::Text(w.text);
        case Written::Kind::True:
            return Cell::Number(1);
        case Written::Kind::BaseDate:
            return Cell::Text("1990-01-01 00:00:00");
    }
    return {};
}
}  // namespace

// Picks the model by the command's name and throws for a name with no model, so a new Fix command
// needs an entry here before the checks can judge it. The models are function statics, so the
// returned reference stays valid after the call and all callers share the same objects.
const FixModel& ModelOf(const Command& fix) {
    namespace M = schema::Matters;
    namespace P = schema::PmtTrx;
    namespace T = schema::TimeTrx;
    namespace R = schema::Trust;
    // Within a group, one Null among the tested fields causes all the group's writes, so fields
    // that held values are reset as well: a Null NextInt alone also sets IntType to 4 and both
    // percentages to 0. The order of the two passes matters, because the amount pass works on what
    // the null pass left.
    static const FixModel matters{
        M::Table,
        {PassModel{{
                       {{M::MinRet}, {{M::MinRet, Int(0)}}},
                       {{M::LastBillDate, M::IntType, M::IntPct, M::LastIntType, M::LastIntPct, M::NextInt},
                        {{M::LastBillDate, BaseDate()},
                         {M::NextInt, BaseDate()},
                         {M::IntType, Int(4)},
                         {M::IntPct, Int(0)},
                         {M::LastIntType, Int(0)},
                         {M::LastIntPct, Int(0)}}},
                       {{M::DiscPct, M::TaxCode, M::TaxDue},
                        {{M::DiscPct, Int(0)}, {M::TaxCode, Txt("D")}, {M::TaxDue, Int(0)}}},
                       {{M::FullRet}, {{M::FullRet, Int(0)}}},
                       {{M::MinFee, M::MinExp, M::MinTot, M::StdMin, M::Notes},
                        {{M::MinFee, Int(0)},
                         {M::MinExp, Int(0)},
                         {M::MinTot, Int(0)},
                         {M::StdMin, True()},
                         {M::Notes, Txt("")}}},
                       {{M::MatterName}, {{M::MatterName, Txt("")}}},
                   },
                   {}},
         PassModel{{}, {M::FeeDue, M::ExpDue, M::IntDue, M::RetBal, M::TaxDue}}}};
    // FeeAmt and ExpAmt are not tested by the null pass, so a Null in them survives stage 1 and
    // becomes 0 in the amount pass. IntAmt and TaxAmt are covered by both passes.
    static const FixModel payments{P::Table,
                                   {PassModel{{
                                                  {{P::IntAmt}, {{P::IntAmt, Int(0)}}},
                                                  {{P::TaxAmt}, {{P::TaxAmt, Int(0)}}},
                                                  {{P::InUse}, {{P::InUse, Int(0)}}},
                                                  {{P::RetAcct}, {{P::RetAcct, Int(0)}}},
                                              },
                                              {}},
                                    PassModel{{}, {P::FeeAmt, P::ExpAmt, P::IntAmt, P::TaxAmt}}}};
    static const FixModel fees{
        T::Table,
        {PassModel{{
                       {{T::TaxCode}, {{T::TaxCode, Txt("D")}}},
                       {{T::Repeat, T::InUse}, {{T::Repeat, Int(0)}, {T::InUse, Int(0)}}},
                       {{T::TaskCode}, {{T::TaskCode, Txt("")}}},
                       {{T::ActivityCode}, {{T::ActivityCode, Txt("")}}},
                   },
                   {}}}};
    // With no null pass, a Null in one of these fields is dealt with by the amount pass, which
    // writes 0 for it.
    static const FixModel retainers{R::Table, {PassModel{{}, {R::RetBal, R::MinRet, R::FullRet}}}};
    std::string_view n = fix.name;
    if (n == "FixMatters")
        return matters;
    if (n == "FixPayments")
        return payments;
    if (n == "FixFees")
        return fees;
    if (n == "FixRetainers")
        return retainers;
    throw std::invalid_argument("no model for " + std::string(n));
}

// The remainder takes the sign of t, so t - r cuts toward zero and the two tests then move the
// result one cent away from zero. For 12350, r is 50 and 12300 becomes 12400; for -12350, r is -50
// and -12300 becomes -12400; 12349 stays at 12300. A whole-cent value comes back unchanged.
std::int64_t FixCurr2(std::int64_t t) {
    std::int64_t r = t % 100;
    std::int64_t q = t - r;
    if (r >= 50)
        q += 100;
    if (r <= -50)
        q -= 100;
    return q;
}

// Runs the passes over one row, each on the result of the one before, and records the row after
// each. A row that fails in pass k ends with exactly k entries, stages[0] to stages[k-1], so
// callers must look at failPass before they index stages by a pass number.
RowStages Stages(const FixModel& model, const TableSnapshot& table, const std::vector<Cell>& row) {
    RowStages out;
    out.stages.push_back(row);
    int passNo = 0;
    for (const auto& pass : model.passes) {
        ++passNo;
        std::vector<Cell> cur = out.stages.back();
        bool readable = true;
        // Looks up a field of the row as the previous pass left it. A missing column counts as a
        // failed read, just like an unreadable cell, and a single failure marks the whole pass as
        // failed for this row, whatever the other fields hold.
        auto read = [&](const char* field) -> const Cell* {
            int c = table.Column(field);
            if (c < 0 || cur[static_cast<size_t>(c)].kind == Cell::Kind::Unreadable) {
                readable = false;
                return nullptr;
            }
            return &cur[static_cast<size_t>(c)];
        };
        std::vector<Cell> next = cur;
        // The kind of pass is told from amounts alone, so a pass that listed both groups and
        // amounts would have its groups ignored.
        if (pass.amounts.empty()) {
            std::vector<bool> applies;
            for (const auto& g : pass.groups) {
                bool any = false;
                // The loop does not stop at the first Null, because a later field that cannot be
                // read must still fail the pass.
                for (const char* f : g.tests) {
                    const Cell* c = read(f);
                    if (c && c->IsNull())
                        any = true;
                }
                // One entry per group, applying or not, so that applies and pass.groups share an
                // index.
                applies.push_back(any);
            }
            // Nothing is written until the fields of all groups have been read. The tests look at
            // cur and the writes go to next, so one group's writes cannot change whether another
            // applies.
            if (readable)
                for (size_t gi = 0; gi < pass.groups.size(); ++gi) {
                    if (!applies[gi])
                        continue;
                    for (const auto& [f, w] : pass.groups[gi].writes) {
                        int c = table.Column(f);
                        // The column is not checked again: in the models above each written field
                        // is also tested by its group, so a missing one has already cleared
                        // readable.
                        next[static_cast<size_t>(c)] = ToCell(w, table.amount[static_cast<size_t>(c)]);
                    }
                }
        } else {
            bool bad = false;
            for (const char* f : pass.amounts) {
                const Cell* c = read(f);
                if (!c)
                    continue;
                // An amount needs repair when it is Null, is not stored as an amount, or has a
                // fraction of a cent: 12350 leaves 50 and is bad, 12300 is fine.
                if (c->IsNull() || c->kind != Cell::Kind::Amount || c->amount % 100 != 0)
                    bad = true;
            }
            // One bad field rewrites all the amounts of the pass. Those already in whole cents
            // keep their value, since FixCurr2 leaves them alone, while a Null or a cell of
            // another kind becomes 0. So 12350, Null and 500 become 12400, 0 and 500.
            if (readable && bad)
                for (const char* f : pass.amounts) {
                    auto c = static_cast<size_t>(table.Column(f));
                    const Cell& v = cur[c];
                    next[c] = Cell::Amount(v.kind == Cell::Kind::Amount ? FixCurr2(v.amount) : 0);
                }
        }
        // The stage is dropped rather than stored, so a row that fails never shows a partly
        // applied pass.
        if (!readable) {
            out.failPass = passNo;
            return out;
        }
        out.stages.push_back(std::move(next));
    }
    return out;
}

// Works out each row's stages once from the original, then replays the passes over the whole
// table. With two passes and rows 1, 2 and 3, where row 2 fails in pass 2, the result has row 1 at
// stage 2 and rows 2 and 3 at stage 1.
TableSnapshot PredictFix(const FixModel& model, const TableSnapshot& original,
                         std::optional<std::int64_t>* failRowid, int* failPass) {
    TableSnapshot t = original;
    if (failRowid)
        failRowid->reset();
    // Zero means that the run went through, as passes count from 1.
    if (failPass)
        *failPass = 0;
    std::map<std::int64_t, RowStages> stages;
    for (const auto& [rowid, row] : original.rows)
        stages.emplace(rowid, Stages(model, original, row));
    // Passes are the outer loop because a failure in pass 2 must leave pass 1 complete on the rows
    // after the failing one too.
    for (size_t p = 1; p <= model.passes.size(); ++p) {
        for (auto& [rowid, row] : t.rows) {
            const RowStages& s = stages.at(rowid);
            // This test must come before the row is assigned: s.stages has no entry p for a row
            // that failed in pass p. Returning here also means that such a row is never asked for
            // a later stage.
            if (s.failPass == static_cast<int>(p)) {
                if (failRowid)
                    *failRowid = rowid;
                if (failPass)
                    *failPass = static_cast<int>(p);
                return t;
            }
            row = s.stages[p];
        }
    }
    return t;
}

namespace {
// Whether the ordered sequence of admissible stage sets can be read as "stage hi up to some point,
// stage lo after it".
bool Splits(const std::vector<std::set<int>>& admissible, int hi, int lo) {
    // Taking the longest possible prefix is enough, since it leaves the fewest rows that must
    // allow lo. With hi 1 and lo 0, the sets {0,1}, {1}, {0} split after two rows, while {0}, {1}
    // do not split at all. An empty sequence passes.
    size_t prefix = 0;
    while (prefix < admissible.size() && admissible[prefix].count(hi))
        ++prefix;
    for (size_t i = prefix; i < admissible.size(); ++i)
        if (!admissible[i].count(lo))
            return false;
    return true;
}

// Whether each row in order can be given a stage of its set with no row at a later stage than the one
// before it: from `top` down to 0. The highest stage at or below the last one is always the choice that
// leaves the most for the rows after it.
bool Descends(const std::vector<std::set<int>>& admissible, int top) {
    int level = top;
    for (const std::set<int>& ok : admissible) {
        // upper_bound finds the first stage above level, so the one before it is the highest still
        // allowed; begin() means there is none, which also covers an empty set. From level 2, the
        // sets {1,2}, {0,2}, {1} give 2, 2, 1 and pass, while {0}, {1} fail at the second.
        auto it = ok.upper_bound(level);
        if (it == ok.begin())
            return false;
        level = *std::prev(it);
    }
    return true;
}
}  // namespace

// Checks in three steps, each relying on the one before: the same rowids, then each row at one of
// its stages, then the order of those stages along the table.
std::string CheckFixState(const FixModel& model, const TableSnapshot& original, const TableSnapshot& final) {
    std::ostringstream o;
    // Counts the problems for all the loops here. Because of the short circuit it rises only on a
    // real problem; past five, problems still count but are no longer printed.
    int shown = 0;
    for (const auto& [rowid, row] : original.rows)
        if (!final.rows.count(rowid) && shown++ < 5)
            o << "rowid " << rowid << " was lost: " << RowText(original, row) << "\n";
    for (const auto& [rowid, row] : final.rows)
        if (!original.rows.count(rowid) && shown++ < 5)
            o << "rowid " << rowid << " appeared: " << RowText(final, row) << "\n";
    // The lookup of each original row in final below would throw on a lost row, so row differences
    // end the check here.
    if (shown)
        return o.str();
    std::vector<std::set<int>> admissible;
    for (const auto& [rowid, row] : original.rows) {
        RowStages s = Stages(model, original, row);
        // Holds all the stages that the row's present content matches, as a pass that changes
        // nothing repeats the stage before it. A row that needs no repair matches 0, 1 and 2 and
        // so fits anywhere in the sequence. A row that fails in a pass lacks that stage, so no
        // state with the row beyond it is accepted.
        std::set<int> ok;
        const auto& now = final.rows.at(rowid);
        for (size_t k = 0; k < s.stages.size(); ++k)
            if (s.stages[k] == now)
                ok.insert(static_cast<int>(k));
        if (ok.empty() && shown++ < 5) {
            o << "rowid " << rowid << " is in no state the command leaves:\n  now    " << RowText(final, now)
              << "\n";
            for (size_t k = 0; k < s.stages.size(); ++k)
                o << "  stage" << k << " " << RowText(original, s.stages[k]) << "\n";
        }
        admissible.push_back(std::move(ok));
    }
    if (shown)
        return o.str();
    // One pass, or the passes one after the other: the rows of the pass under way a prefix.
    for (int p = 1; p <= static_cast<int>(model.passes.size()); ++p)
        if (Splits(admissible, p, p - 1))
            return {};
    // A model without passes has only stage 0, and each row has already been found to match it.
    if (model.passes.empty() || admissible.empty())
        return {};
    // Two passes made together range by range: both on a prefix of the rows; then, where the rest went
    // in the passes' order, the first on a further prefix (or to the end) and the second from where it
    // stopped on a further one. Every such state, and no other, has no row further on than the row
    // before it.
    if (model.passes.size() == 2 && Descends(admissible, 2))
        return {};
    return "the repaired rows are not a prefix of the walk: a row later in rowid order is further on than an "
           "earlier one\n";
}

namespace {
// One row's sort key for the walk. number counts only for class 1 and bytes only for classes 2 and
// 3.
struct WalkRow {
    std::int64_t rowid;
    int cls;  // 0 Null, 1 number, 2 text, 3 blob: SQLite's order of storage classes
    long double number;
    std::string bytes;
};

std::vector<WalkRow> DedupWalkOrder(const TableSnapshot& t) {
    int c = t.Column(schema::PmtTrx::TrxNum);
    if (c < 0)
        throw std::runtime_error("PmtTrx has no TrxNum");
    std::vector<WalkRow> rows;
    for (const auto& [rowid, row] : t.rows) {
        const Cell& v = row[static_cast<size_t>(c)];
        WalkRow w{rowid, 0, 0, {}};
        switch (v.kind) {
            case Cell::Kind::Null:
                w.cls = 0;
                break;
            case Cell::Kind::Number:
                w.cls = 1;
                w.number = v.number;
                break;
            case Cell::Kind::Amount:
                w.cls = 1;
                // Brings amounts to the scale of plain numbers, so an amount of 50000 sorts with,
                // and can repeat, the number 5.
                w.number = v.amount / 10000.0L;
                break;
            case Cell::Kind::Text:
                w.cls = 2;
                w.bytes = v.bytes;
                break;
            // Cells of the remaining kinds, unreadable ones included, sort last with the blobs.
            default:
                w.cls = 3;
                w.bytes = v.bytes;
                break;
        }
        rows.push_back(w);
    }
    // The comparison falls through to the rowid when class and value are equal, which puts the
    // lowest rowid of equal numbers first, and that is the row the walk keeps. Null rows have no
    // value to compare and sort by rowid alone.
    std::stable_sort(rows.begin(), rows.end(), [](const WalkRow& a, const WalkRow& b) {
        if (a.cls != b.cls)
            return a.cls < b.cls;
        if (a.cls == 1 && a.number != b.number)
            return a.number < b.number;
        if (a.cls >= 2 && a.bytes != b.bytes)
            return a.bytes < b.bytes;
        return a.rowid < b.rowid;
    });
    return rows;
}

// The rows the walk deletes, in the order it deletes them, up to the first number it cannot read.
std::vector<std::int64_t> DedupDeletions(const TableSnapshot& t, std::optional<std::int64_t>* failRowid) {
    std::vector<std::int64_t> deleted;
    std::optional<std::int32_t> previous;
    if (failRowid)
        failRowid->reset();
    for (const WalkRow& w : DedupWalkOrder(t)) {
        // Numbers are compared after rounding to an integer, in the default mode with halves going
        // to the even neighbour: 2.4 and 2.5 both count as 2, and 3.5 as 4. Rounding keeps the
        // sorted order, so equal results stay next to each other.
        long double rounded = std::nearbyint(w.number);
        // The range is tested before the cast, which would be undefined for a value that does not
        // fit. Nulls sort first, so a single Null TrxNum stops the walk before any deletion; text
        // and blobs sort last, so they stop it after the numbers are done.
        if (w.cls != 1 || rounded < std::numeric_limits<std::int32_t>::min() ||
            rounded > std::numeric_limits<std::int32_t>::max()) {
            if (failRowid)
                *failRowid = w.rowid;
            break;
        }
        auto n = static_cast<std::int32_t>(rounded);
        // previous is left alone on a repeat, so 5, 5, 5 deletes the second and third rows. Being
        // empty at the start, it cannot make the first row look like a repeat.
        if (previous && *previous == n)
            deleted.push_back(w.rowid);
        else
            previous = n;
    }
    return deleted;
}
}  // namespace

// Deletions before the row that stops the walk stay in effect, so a set failRowid does not mean
// that the table is unchanged.
TableSnapshot PredictDedup(const TableSnapshot& original, std::optional<std::int64_t>* failRowid) {
    TableSnapshot t = original;
    for (std::int64_t r : DedupDeletions(original, failRowid))
        t.rows.erase(r);
    return t;
}

// Compares in both directions: each row in final must exist unchanged in the original, and each
// row missing from final must be a repeat. Then the number of missing rows tells how far the walk
// must have come.
std::string CheckDedupState(const TableSnapshot& original, const TableSnapshot& final) {
    std::ostringstream o;
    int shown = 0;
    for (const auto& [rowid, row] : final.rows) {
        auto it = original.rows.find(rowid);
        if (it == original.rows.end()) {
            if (shown++ < 5)
                o << "rowid " << rowid << " appeared\n";
        } else if (it->second != row && shown++ < 5) {
            o << "rowid " << rowid << " was changed:\n  was " << RowText(original, it->second) << "\n  now "
              << RowText(final, row) << "\n";
        }
    }
    // The list keeps the order of the walk for the prefix test, and the set answers whether a
    // rowid is a repeat at all.
    std::vector<std::int64_t> order = DedupDeletions(original, nullptr);
    std::set<std::int64_t> repeats(order.begin(), order.end());
    size_t deletedCount = 0;
    for (const auto& [rowid, row] : original.rows) {
        if (final.rows.count(rowid))
            continue;
        ++deletedCount;
        if (!repeats.count(rowid) && shown++ < 5)
            o << "rowid " << rowid
              << " was deleted but is not a repeat the walk deletes: " << RowText(original, row) << "\n";
    }
    // Past this point each missing row is one of the repeats, so deletedCount counts entries of
    // order and can serve as the length of the prefix.
    if (shown)
        return o.str();
    // The first deletedCount repeats must be gone and the rest present. If order is 7, 9, 12 and
    // two rows are missing, they must be 7 and 9; with 9 and 12 missing, the loop stops at 7.
    for (size_t i = 0; i < order.size(); ++i) {
        bool gone = !final.rows.count(order[i]);
        if (gone != (i < deletedCount))
            return "the deleted repeats are not a prefix of the walk: rowid " + std::to_string(order[i]) +
                   (gone ? " was deleted after an earlier repeat was kept\n"
                         : " was kept before a later repeat was deleted\n");
    }
    return {};
}

namespace {
// The order is part of the model: CheckDeleteNullsState accepts deletions only on a prefix of this
// list, so moving an entry changes which states pass.
const char* const kNullOrder[] = {schema::TimeTrx::Table, schema::PmtTrx::Table, schema::Clients::Table,
                                  schema::Matters::Table};
// Returns a filtered copy and leaves t as it was. A table without a ClientID column comes back
// whole.
TableSnapshot WithoutNullClients(const TableSnapshot& t) {
    TableSnapshot out = t;
    int c = t.Column(schema::Clients::ClientID);
    if (c < 0)
        return out;
    // erase already returns the iterator to the next row, so the loop header does not advance.
    for (auto it = out.rows.begin(); it != out.rows.end();)
        it = it->second[static_cast<size_t>(c)].IsNull() ? out.rows.erase(it) : std::next(it);
    return out;
}
}  // namespace

DbSnapshot PredictDeleteNulls(const DbSnapshot& original) {
    DbSnapshot s = original;
    for (const char* t : kNullOrder)
        s.tables[t] = WithoutNullClients(original.tables.at(t));
    return s;
}

// Each listed table gets a set of states, 0 for untouched and 1 for its deletion done, and Splits
// then looks for a run of 1 followed by 0.
std::string CheckDeleteNullsState(const DbSnapshot& original, const DbSnapshot& final) {
    std::string out;
    std::vector<std::set<int>> admissible;
    for (const char* t : kNullOrder) {
        const TableSnapshot& before = original.tables.at(t);
        const TableSnapshot& now = final.tables.at(t);
        std::set<int> ok;
        if (Diff(before, now).empty())
            ok.insert(0);
        // Both tests can succeed: a table with no Null ClientID looks the same before and after,
        // gets {0,1}, and so never breaks the order. {0,1}, {1}, {0}, {0} passes, but {0}, {1},
        // {0}, {0} does not.
        if (Diff(WithoutNullClients(before), now).empty())
            ok.insert(1);
        if (ok.empty())
            out += std::string(t) + " is neither as it was nor without exactly its Null client numbers:\n" +
                   Diff(WithoutNullClients(before), now);
        admissible.push_back(ok);
    }
    // Tables outside the list must be exactly as they were.
    for (const auto& [name, t] : original.tables) {
        if (std::find_if(std::begin(kNullOrder), std::end(kNullOrder),
                         [&](const char* n) { return name == n; }) != std::end(kNullOrder))
            continue;
        out += Diff(t, final.tables.at(name));
    }
    // The order is judged only once each table is in a known state; otherwise an empty set would
    // add a misleading second message.
    if (out.empty() && !Splits(admissible, 1, 0))
        out = "a later delete statement took effect before an earlier one\n";
    return out;
}

namespace {
const char* const kKeyTables[] = {schema::TimeTrx::Table, schema::PmtTrx::Table, schema::Matters::Table};
}  // namespace

// Chooses the check by the kind of command and joins all the problems found, so an empty result
// means that each part passed. Tables are looked up with at(), so one absent from after throws
// instead of being reported.
std::string CheckAnyStop(const Command& command, const DbSnapshot& before, const DbSnapshot& after,
                         const std::vector<ShownBox>& boxes) {
    std::string out;
    switch (command.kind) {
        case CommandKind::Fix:
        case CommandKind::RemoveDuplicates: {
            for (const auto& [name, t] : before.tables) {
                // The command's own table is left out here because it may legitimately change; its
                // own check follows the loop.
                if (name == command.table)
                    continue;
                out += Diff(t, after.tables.at(name));
            }
            const TableSnapshot& b = before.tables.at(command.table);
            const TableSnapshot& a = after.tables.at(command.table);
            out += command.kind == CommandKind::Fix ? CheckFixState(ModelOf(command), b, a)
                                                    : CheckDedupState(b, a);
            break;
        }
        case CommandKind::DeleteNulls:
            out += CheckDeleteNullsState(before, after);
            break;
        case CommandKind::RestoreKeys: {
            for (const auto& [name, t] : before.tables)
                out += Diff(t, after.tables.at(name));
            for (const char* t : kKeyTables) {
                std::string index = std::string(t) + "_PrimaryKey";
                // An index that was there before, or is still absent, says nothing about this run,
                // so only a newly gained one is held against the warnings.
                if (before.HasIndex(index) || !after.HasIndex(index))
                    continue;
                // Only the start of the box text is compared, so whatever follows the heading does
                // not matter. The table name is part of it, so a warning about one table does not
                // count against another's index.
                QString heading = QString("Error adding a primary index to %1 table:").arg(t);
                for (const auto& b : boxes)
                    if (b.kind == BoxKind::Warning && b.text.startsWith(heading))
                        out += index + " exists although its append was reported as failed\n";
            }
            // The three key indexes are the only ones that may be new after this command.
            for (const auto& i : after.indexes)
                if (!before.HasIndex(i) && i != "TimeTrx_PrimaryKey" && i != "PmtTrx_PrimaryKey" &&
                    i != "Matters_PrimaryKey")
                    out += "an unexpected index appeared: " + i + "\n";
            break;
        }
    }
    // For the other commands the whole index list must be equal, so a lost index is reported as
    // well as a gained one.
    if (command.kind != CommandKind::RestoreKeys && before.indexes != after.indexes)
        out += "the indexes changed\n";
    return out;
}

}  // namespace faults
