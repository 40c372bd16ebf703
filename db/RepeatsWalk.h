// The keyset walk of a dbRepeatsOnly dynaset: a query of one table ordered by one field, of whose
// records the keyset holds only those that a walk for repeated values of the field must see (see
// Recordset::RecordBefore): each record whose field equals the one of the record before it, each whose
// field or the one before it is not a Long, and the last. Each row of the keyset carries the rowid and
// the field of the row before it in the whole order, so the walk can judge a record by the one before
// it although that one is not in the keyset.
//
//     auto rs = RepeatsWalk::Open(state, *KeysetPlanOf(state, sql, true), fields, false);
//     for (; !rs->Eof(); rs->MoveNext())
//         if (auto before = rs->RecordBefore(); before && Same(before->field, rs->Fields(key)))
//             rs->Delete();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/KeysetWalk.h"

class RepeatsWalk final : public KeysetWalk {
  public:
    // As KeysetWalk::Open; plan.field must be set.
    static std::unique_ptr<RepeatsWalk> Open(std::shared_ptr<DatabaseState> db, const KeysetPlan& plan,
                                             std::vector<Column> fields, bool readOnly);
    ~RepeatsWalk() override;

    std::optional<Recordset::OrderedRecord> RecordBefore() override;
    Recordset::RepeatsDeleted DeleteRepeats(const std::function<void(std::int64_t)>& records) override;

  private:
    explicit RepeatsWalk(std::shared_ptr<DatabaseState> db) : KeysetWalk(std::move(db)) {}

    bool WithBefore() const override { return true; }
    size_t ExtraCells() const override { return 2; }  // the rowid and the field of the row before
    // Steps the rowids and fields of the query's rows in its order and writes into the keyset only the
    // rows a walk for repeats must see, in one transaction.
    std::int64_t Fill(const KeysetPlan& plan) override;
    // One try of the fill, in a transaction of its own: from the rows in rowid order (nothing when they
    // are not in the query's order) or in the query's order.
    std::optional<std::int64_t> FillFrom(const KeysetPlan& plan, dbsql::Statement& insert, bool inRowidOrder);
    // The fill from rows, which give the rowids and fields in the query's order. ascendingOnly: rows
    // give them in rowid order, which is the query's only while each field is an integer no smaller
    // than the one before; at the first that is not, nothing (the caller rolls the fill back).
    std::optional<std::int64_t> FillRows(dbsql::Statement& rows, dbsql::Statement& insert,
                                         bool ascendingOnly);

    // Whether DeleteRepeats may decide on the values of the fill: the field reads as a number, and a
    // deletion changes no other row (no trigger, no foreign keys enforced).
    bool RepeatsDecidable();
    // The position of the first record from `from` on that is no repeat of a Long (past the order's
    // end when there is none).
    std::int64_t FirstUnrepeated(std::int64_t from);
    // The record that stays of the run of the deleted record at that position.
    std::optional<Recordset::OrderedRecord> KeptOfDeleted(std::int64_t position);

    // The field the query is ordered by, and the kind it is read as.
    std::string field_;
    dbsql::ColumnKind fieldKind_ = dbsql::ColumnKind::Untyped;
    // DatabaseState::OtherCommits when the fill had read the order.
    std::uint64_t filledAt_ = 0;
};
