// The table walk: a table-type recordset (Database::OpenRecordset(table, dbOpenTable)). It walks its
// table by rowid, a batch of rows at a time (the walk by keys of KeyedWalk.h), reading only the fields
// that were asked for, and it is the one walk that edits: Edit, Collect and Update store a record in
// one UPDATE of the fields collected, inside the batch of changes of its database. It also seeks on
// the table's primary key, and serves the repair of its table a range of rows at a time (TableRepair.h).
//
//     auto rs = RecordsetImpl::OpenTable(state, "PmtTrx", false);   // the first record current
//     const int amount = rs->FieldIndex("Amount");
//     for (; !rs->Eof(); rs->MoveNext()) {
//         rs->Edit();
//         rs->Collect(amount, Value::Integer(0));
//         rs->Update();        // stored in the open batch; the record stays current
//     }
//     rs->Close();             // commits the batch
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/KeyedWalk.h"

class RecordsetImpl final : public KeyedWalk {
  public:
    static std::unique_ptr<RecordsetImpl> OpenTable(std::shared_ptr<DatabaseState> db,
                                                    const std::string& table, bool readOnly);
    ~RecordsetImpl() override;

    int FieldIndex(std::string_view name) override;
    void Edit() override;
    void Collect(int ordinal, const Value& value) override;
    void RequireStorable(int ordinal, const Value& value) override;
    void Update() override;
    void SetIndex(std::string_view name) override;
    void Seek(std::string_view comparison, const Value& key) override;
    bool NoMatch() const override;

    void ReleaseStatements() noexcept override;

    // The table walk's side of a table repair (TableRepair.cpp). RepairState: the connection of an
    // updatable table-type recordset, null for any other (NotOpen when closed). HoldForRepair: before a
    // range of rows is repaired, the current record's rowid (NoCurrentRecord at Eof), the pending edit
    // discarded and the write lock held. WalkAt: the walk placed on that stored row, or at its end
    // (nothing), its buffer stale (the repair may have rewritten the rows it held).
    std::shared_ptr<DatabaseState> RepairState();
    std::int64_t HoldForRepair();
    void WalkAt(std::optional<std::int64_t> rowid);

  private:
    explicit RecordsetImpl(std::shared_ptr<DatabaseState> db) : KeyedWalk(std::move(db)) {}

    // The walk by rowid.
    std::string FetchSql() const override;
    bool KeyIsRowid() const override { return true; }
    std::pair<std::int64_t, std::int64_t> ReadWalkEnds() override;
    void ProjectionChanged() noexcept override { reread_.Finalize(); }
    void LeaveRecord() noexcept override {
        DiscardEdit();
        noMatch_ = false;
    }
    void DiscardEdit() noexcept override { editing_ = false, pending_.clear(); }
    void RefuseField(std::string_view name) const override;

    // The UPDATE of the fields written, in order: cached, for a walk mostly writes the same fields,
    // record after record.
    dbsql::Statement& UpdateOf(const std::vector<int>& ordinals);
    // The buffer brought up to date with an Update of the current row.
    void PatchCurrent(const std::vector<std::pair<int, Value>>& written);
    bool RereadCurrent();  // the current row's projected cells from the file; false when it is gone
    // The statement that finds the first record whose key field equals ?1 (Seek).
    dbsql::Statement& SeekStatement();

    // The field that is the table's rowid (INTEGER PRIMARY KEY), -1 when none, and the table's generated
    // columns, which it computes itself.
    int rowidAlias_ = -1;
    std::vector<std::string> generated_;
    dbsql::Statement reread_;  // the current row alone, after a write stored in another form

    // Editing.
    bool editing_ = false;
    std::vector<std::pair<int, Value>> pending_;            // ordinal, raw value to write
    std::vector<std::pair<int, Value>> written_;            // the values of the Update being stored
    std::map<std::vector<int>, dbsql::Statement> updates_;  // by the ordinals written, in order
    std::vector<int> key_, lastKey_;
    dbsql::Statement* lastUpdate_ = nullptr;  // the statement of lastKey_, owned by updates_

    // Seek.
    std::string index_;
    std::string seekColumn_;
    dbsql::ColumnKind seekKind_ = dbsql::ColumnKind::Untyped;
    dbsql::Statement seek_;
    bool noMatch_ = false;
};
