// Batch repairs of a table-type recordset: the repair of a batch of records made by SQLite in one UPDATE
// over the batch's rowid range, inside the open batch of changes, instead of an Edit and an Update per
// record.
//
// The statement gives each record what the record-by-record path would: only the records to which a
// group applies are written (SQLite rewrites a whole row whenever it updates it, and applies the
// columns' affinity to every field of it, as the path by record does); each written field takes the
// value of the last applying group that writes it, converted as Collect converts it; the functions of a
// repair are called on the fields as this layer reads them. Every test of every record in the batch is
// evaluated (the tests are added up, not or-ed), so a field that cannot be read as an amount fails the
// batch as reading it would fail the walk. The statement says OR ABORT, as the path by record does, so
// that no conflict clause of the table (REPLACE, IGNORE, ROLLBACK, FAIL) decides what a refused write
// does: the statement fails alone and the records of the batch go one at a time to the refused one. It
// walks the rows in rowid order (NOT INDEXED), the order in which the path by record writes them, so
// that a UNIQUE constraint meets the rows as the path by record would. A table with triggers is not
// repaired this way: their effects per row could differ.
#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

#include "db/Database.h"
#include "db/RecordsetImpl.h"
#include "db/TimeByCause.h"

using dbsql::Prepare;
using dbsql::Quote;

struct RecordsetImpl::RepairFunction {
    std::string name;
    BatchRepair::Function function;  // nullptr: whether the field, read as its kind, is Null
    bool test;                       // gives a yes/no value; else the value to store
    dbsql::ColumnKind kind;
    std::string table, field;
};

struct RecordsetImpl::BatchStatement {
    dbsql::Statement update;
    std::vector<std::unique_ptr<RepairFunction>> functions;
    bool byRecord = false;  // the repair cannot be made by batch statements
};

namespace {

std::atomic<unsigned long> gRepairFunctions{0};

Value RawValue(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            return Value::Integer(sqlite3_value_int64(v));
        case SQLITE_FLOAT:
            return Value::Double(sqlite3_value_double(v));
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
            return Value::Text(std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
            return Value::Blob(std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))));
        }
        default:
            return Value::Null();
    }
}

void ResultRaw(sqlite3_context* ctx, const Value& raw) {
    switch (raw.GetKind()) {
        case Value::Kind::Null:
            sqlite3_result_null(ctx);
            break;
        case Value::Kind::Integer:
            sqlite3_result_int64(ctx, raw.AsInt64());
            break;
        case Value::Kind::Double:
            sqlite3_result_double(ctx, raw.AsDouble());
            break;
        case Value::Kind::Blob: {
            const std::string bytes = raw.AsBlob();
            sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const std::string text = raw.AsText();
            sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
    }
}

// The SQL function of one RepairFunction: an error of the conversion or of the function fails the
// statement (and so the batch), never the process.
void CallRepairFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* f = static_cast<const RecordsetImpl::RepairFunction*>(sqlite3_user_data(ctx));
    try {
        const dbsql::FieldPlace place{f->table, f->field, 0, false};
        const Value read = dbsql::ReadAs(f->kind, RawValue(argv[0]), place);
        if (!f->function) {
            sqlite3_result_int(ctx, read.IsNull() ? 1 : 0);
        } else if (f->test) {
            sqlite3_result_int(ctx, f->function(read).AsYesNo() ? 1 : 0);
        } else {
            ResultRaw(ctx, dbsql::WriteAs(f->kind, f->function(read), place));
        }
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(ctx, "The repair of the batch failed.", -1);
    }
}

}  // namespace

bool RecordsetImpl::CanRepairInBatches() {
    sqlite3* db = Db();
    if (batchable_ >= 0)
        return batchable_ == 1;
    batchable_ = 0;
    if (!canEdit_)
        return false;
    dbsql::Statement st = Prepare(db,
                                  "SELECT 1 FROM main.sqlite_schema WHERE tbl_name = ?1 COLLATE NOCASE AND "
                                  "type = 'trigger' LIMIT 1");
    sqlite3_bind_text64(st.get(), 1, table_.data(), table_.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw db_->Failure(rc, "The definition of the table \"" + table_ + "\" could not be read.");
    const bool plain = rc == SQLITE_DONE;  // no trigger
    batchable_ = plain ? 1 : 0;
    return plain;
}

void RecordsetImpl::DropRepair() noexcept {
    repairOf_.reset();
    if (!repair_)
        return;
    repair_->update.reset();
    if (db_->Handle()) {
        for (const auto& f : repair_->functions)
            sqlite3_create_function_v2(db_->Handle(), f->name.c_str(), 1, SQLITE_UTF8, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    }
    repair_.reset();
}

void RecordsetImpl::BuildRepair(const BatchRepair& repair) {
    sqlite3* db = Db();
    DropRepair();
    repairOf_ = repair;
    auto built = std::make_shared<BatchStatement>();
    int nextParam = 3;                         // ?1 and ?2 are the ends of the batch's rowid range
    std::vector<std::pair<int, Value>> binds;  // parameter, raw value

    auto call = [&](int ordinal, BatchRepair::Function function, bool test) {
        const Column& col = columns_.at(static_cast<size_t>(ordinal));
        auto f = std::make_unique<RepairFunction>();
        f->name = "corvane_repair_" + std::to_string(++gRepairFunctions);
        f->function = function;
        f->test = test;
        f->kind = col.kind;
        f->table = table_;
        f->field = col.name;
        const int rc = sqlite3_create_function_v2(db, f->name.c_str(), 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                                  f.get(), CallRepairFunction, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw db_->Failure(rc, "The repair of the table \"" + table_ + "\" could not be prepared.");
        std::string sql = f->name + "(" + Quote(col.name) + ")";
        built->functions.push_back(std::move(f));
        return sql;
    };
    // Whether a test calls a function: a Null test reads the field too where it is an amount, which
    // must hold something readable as an amount.
    auto callsFunction = [&](const BatchRepair::Test& t) {
        return t.function || columns_.at(static_cast<size_t>(t.ordinal)).kind == dbsql::ColumnKind::Amount;
    };
    auto test = [&](const BatchRepair::Test& t) {
        if (!callsFunction(t))
            return "(" + Quote(columns_.at(static_cast<size_t>(t.ordinal)).name) + " IS NULL)";
        return call(t.ordinal, t.function, true);
    };

    std::vector<std::string> applies;  // per group
    // Whether any group applies. The tests that call a function (which may fail, as reading the field
    // would) are added up, so that each is evaluated on every record; the Null tests of fields that
    // cannot fail are or-ed after them.
    std::string calls, nulls;
    for (const BatchRepair::Group& g : repair.groups) {
        std::string any;
        for (const BatchRepair::Test& t : g.tests) {
            const std::string one = test(t);
            any += (any.empty() ? "" : " OR ") + one;
            if (callsFunction(t))
                calls += (calls.empty() ? "" : " + ") + one;
            else
                nulls += (nulls.empty() ? "" : " OR ") + one;
        }
        applies.push_back("(" + (any.empty() ? std::string("0") : any) + ")");
    }
    std::string every = calls.empty() ? nulls : "(" + calls + ") > 0" + (nulls.empty() ? "" : " OR " + nulls);

    // The fields written, in the order of their first write; for each, its writes by group.
    std::vector<int> fields;
    std::vector<std::vector<std::pair<size_t, const BatchRepair::Write*>>> writesOf;
    for (size_t g = 0; g < repair.groups.size(); ++g) {
        for (const BatchRepair::Write& w : repair.groups[g].writes) {
            auto it = std::find(fields.begin(), fields.end(), w.ordinal);
            if (it == fields.end()) {
                fields.push_back(w.ordinal);
                writesOf.emplace_back();
                it = fields.end() - 1;
            }
            writesOf[static_cast<size_t>(it - fields.begin())].emplace_back(g, &w);
        }
    }
    auto value = [&](const BatchRepair::Write& w) {
        if (w.function)
            return call(w.ordinal, w.function, false);
        const Column& col = columns_.at(static_cast<size_t>(w.ordinal));
        // Converted as Collect converts it; a value the field's kind refuses leaves the batch path
        // unused, so that the walk by record reports it at the first record it is written to.
        binds.emplace_back(nextParam, dbsql::WriteAs(col.kind, w.value, {table_, col.name, 0, false}));
        std::string param = "?";
        param += std::to_string(nextParam++);
        return param;
    };
    std::string set;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Column& col = columns_.at(static_cast<size_t>(fields[i]));
        std::string expr;
        if (repair.groups.size() == 1) {
            expr = value(*writesOf[i].back().second);
        } else {
            expr = "CASE";
            for (auto it = writesOf[i].rbegin(); it != writesOf[i].rend(); ++it)
                expr += " WHEN " + applies[it->first] + " THEN " + value(*it->second);
            expr += " ELSE " + Quote(col.name) + " END";
        }
        set += (set.empty() ? "" : ", ") + Quote(col.name) + " = " + expr;
    }
    if (set.empty() || every.empty()) {
        repair_ = std::move(built);  // nothing to write: the statement stays empty
        return;
    }
    const std::string sql = "UPDATE OR ABORT main." + Quote(table_) + " NOT INDEXED SET " + set + " WHERE " +
                            rowidName_ + " >= ?1 AND " + rowidName_ + " <= ?2 AND (" + every + ")";
    built->update = Prepare(db, sql, true);
    // The values the repair writes stay bound (a reset keeps the bindings); ?1 and ?2 change per batch.
    for (const auto& [param, raw] : binds)
        dbsql::BindRaw(db, built->update.get(), param, raw);
    repair_ = std::move(built);
}

BatchResult RecordsetImpl::RepairBatch(const BatchRepair& repair, int rows) {
    sqlite3* db = Db();
    CheckCurrent();
    if (!CanRepairInBatches())
        ThrowNotUpdatable("repaired in batches");
    if (rows < 1)
        throw DbError(dbErr::BadArgument, "A batch holds at least one record.");
    DiscardEdit();
    HoldLock();
    // The statements of the batch (the commit at its end counts as a commit).
    std::optional<CauseClock> clock(Cause::BatchRepair);
    if (!repairOf_ || !(*repairOf_ == repair)) {
        try {
            BuildRepair(repair);
        } catch (const DbError&) {
            // A value the field's kind refuses, or a statement that cannot be prepared: this repair goes
            // record by record, where the same failure is reported at the record it concerns.
            DropRepair();
            repair_ = std::make_shared<BatchStatement>();
            repair_->byRecord = true;
            repairOf_ = repair;
        }
    }

    // The batch: the next `rows` records from the current one. SQLite counts them off itself (OFFSET)
    // and hands back only the record after them; at the end of the table the rest are counted. The
    // statements are built at the first batch.
    if (!batchFirst_) {
        const std::string from = " FROM main." + Quote(table_) + " WHERE " + rowidName_ + " >= ?1";
        batchFirst_ =
            Prepare(db, "SELECT " + rowidName_ + from + " ORDER BY " + rowidName_ + " LIMIT 1", true);
        batchRows_ = Prepare(
            db, "SELECT " + rowidName_ + from + " ORDER BY " + rowidName_ + " LIMIT 1 OFFSET ?2", true);
        batchCount_ = Prepare(db, "SELECT count(*)" + from, true);
    }
    auto one = [&](dbsql::Statement& st) {
        sqlite3_bind_int64(st.get(), 1, cur_);
        return FirstInt64(st.get(), "read");
    };
    sqlite3_bind_int64(batchRows_.get(), 2, rows);
    // The current record may have gone since the walk reached it (another program deleted it).
    const std::optional<std::int64_t> here = one(batchFirst_);
    buffer_.Invalidate();
    BatchResult result;
    if (!here) {
        eof_ = true;
        curValid_ = false;
        result.done = true;
        return result;
    }
    cur_ = curKey_ = *here;  // the table-type walk's key is the rowid
    const std::optional<std::int64_t> after = one(batchRows_);
    std::int64_t last = std::numeric_limits<std::int64_t>::max();
    if (after) {
        result.read = rows;
        last = *after - 1;
    } else {
        result.read = one(batchCount_).value_or(0);
    }
    curValid_ = true;
    if (repair_->byRecord)
        return result;  // done false: the records one at a time
    if (repair_->update) {
        sqlite3_stmt* st = repair_->update.get();
        sqlite3_bind_int64(st, 1, cur_);
        sqlite3_bind_int64(st, 2, last);
        const int rc = sqlite3_step(st);
        db_->Changed();
        if (rc != SQLITE_DONE) {
            if (!sqlite3_get_autocommit(db) && db_->BatchOpen()) {
                sqlite3_reset(st);
                return result;  // the statement was undone; the batch of changes goes on
            }
            DbError e = db_->Failure(rc, "The table \"" + table_ + "\" could not be repaired.");
            sqlite3_reset(st);
            throw e;
        }
        sqlite3_reset(st);
        result.changed = sqlite3_changes64(db);
    }
    result.done = true;
    if (after) {
        cur_ = curKey_ = *after;
    } else {
        eof_ = true;
        curValid_ = false;
    }
    clock.reset();
    db_->CheckClock();
    return result;
}
