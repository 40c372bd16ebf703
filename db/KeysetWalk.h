// The keyset walk: a dynaset on a query of one table (SELECT fields FROM T [WHERE ...] [ORDER BY ...]).
// At the open the rowids of the query's rows, in the query's order (ties in rowid order), are written
// into a keyset, a table of the connection's temporary database numbered from 1; the walk then reads
// the rows a batch of positions at a time (the walk by keys of KeyedWalk.h), every field of the query,
// from the table as it is then: a row deleted meanwhile is passed over. Its records can be deleted, not
// changed. RepeatsWalk (RepeatsWalk.h) keeps only the rows that a walk for repeats must see.
//
//     std::optional<KeysetPlan> plan = KeysetPlanOf(state, sql, false);   // nothing: another shape
//     auto rs = KeysetWalk::Open(state, *plan, fields, false);             // the first record current
//     for (; !rs->Eof(); rs->MoveNext())
//         if (...) rs->Delete();
//     rs->Close();   // commits the batch, then drops the keyset
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/KeyedWalk.h"

// What a keyset walk needs of its query, found by KeysetPlanOf.
struct KeysetPlan {
    std::string table;  // as the schema spells it
    std::string rowid;  // the name by which the rowid is reached (dbsql::RowidName)
    std::string query;  // the query with the rowid last: prepared to check the text and name the fields
    std::string rows;   // the rowids of the query's rows in its order (dbsql::KeysetQuery::rows)
    std::string where;  // the query's WHERE text, empty when none
    // For a keyset of repeats (dbRepeatsOnly): the field the query is ordered by, and its kind.
    std::optional<std::string> field;
    dbsql::ColumnKind fieldKind = dbsql::ColumnKind::Untyped;
};

// The plan of a keyset walk for sql: nothing when the query is not of the one shape a keyset walks (a
// SELECT of one stored table with row numbers, whose order can be carried over to them), or when
// repeatsOnly and it is not ordered by one field alone. Reads the schema.
std::optional<KeysetPlan> KeysetPlanOf(DatabaseState& db, const std::string& sql, bool repeatsOnly);

class KeysetWalk : public KeyedWalk {
  public:
    // Fills the keyset and makes the first record current. fields: the query's fields (its columns
    // but the rowid). Throws DbError; nothing of the keyset is left behind then.
    static std::unique_ptr<KeysetWalk> Open(std::shared_ptr<DatabaseState> db, const KeysetPlan& plan,
                                            std::vector<Column> fields, bool readOnly);
    ~KeysetWalk() override;

    std::int64_t AbsolutePosition() override;
    std::int64_t OrderSize() override;
    std::int64_t KnownSize() override;

  protected:
    explicit KeysetWalk(std::shared_ptr<DatabaseState> db) : KeyedWalk(std::move(db)) {}
    // The steps of the open, for this walk and RepeatsWalk.
    void Start(const KeysetPlan& plan, std::vector<Column> fields, bool readOnly);

    // Whether the keyset holds, after each row, the row before it in the whole order (RepeatsWalk).
    virtual bool WithBefore() const { return false; }
    // Fills the created keyset (by one statement, for this walk); gives the records of the whole order.
    virtual std::int64_t Fill(const KeysetPlan& plan);

    std::string keyset_;  // the name of the keyset's table in the temporary database

  private:
    std::string FetchSql() const override;
    bool KeyIsRowid() const override { return false; }
    // Numbered from 1 in the order, whose size the fill counted (a keyset of repeats leaves out numbers,
    // never the last one).
    std::pair<std::int64_t, std::int64_t> ReadWalkEnds() override { return {1, orderSize_}; }
    void DropTemporary() noexcept override { DropKeyset(); }

    void BuildKeyset(const KeysetPlan& plan);
    void DropKeyset() noexcept;

    // The records of the query's whole order at the open.
    std::int64_t orderSize_ = 0;
};
