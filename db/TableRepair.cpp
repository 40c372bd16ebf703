// The table repair: the UPDATE that repairs a rowid range, built once from what a pass repairs, the SQL
// functions it calls, and the statements that find each range's rows (see TableRepair.h).
#include "db/TableRepair.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

#include "db/DatabaseState.h"
#include "db/KeysetSql.h"
#include "db/RecordsetImpl.h"
#include "db/TimeByCause.h"

using dbsql::Prepare;
using dbsql::Quote;

namespace {

std::atomic<unsigned long> gRepairFunctions{0};

// A function that the repair's statement calls: a test on one or more fields (it holds when the test of
// any of them holds, each field read and judged whatever the others gave), or a write of one field.
struct RepairFunction {
    struct Part {
        TableRepair::Function function;  // nullptr: whether the field, read as its kind, is Null
        dbsql::ColumnKind kind;
        std::string field;
        bool operator==(const Part&) const = default;
    };
    std::string name;
    bool test;  // gives a yes/no value; else the value to store
    std::string table;
    std::vector<Part> parts;  // one argument each

    // The number of its arguments: a function is registered and unregistered by its name and that number.
    int Arguments() const { return static_cast<int>(parts.size()); }
};

// One field as this layer reads it. An amount stored as an integer or a REAL, the common forms, is read
// here without the general conversion; every other value, and every one that conversion refuses, goes
// through it, which reports the failure.
Value ReadPart(const RepairFunction::Part& part, const std::string& table, sqlite3_value* v) {
    if (part.kind == dbsql::ColumnKind::Amount) {
        switch (sqlite3_value_type(v)) {
            case SQLITE_NULL:
                return Value();
            case SQLITE_INTEGER: {
                std::int64_t out = 0;
                if (!__builtin_mul_overflow(sqlite3_value_int64(v), std::int64_t{10000}, &out))
                    return Value::FromAmount(Amount{out});
                break;
            }
            case SQLITE_FLOAT:
                if (const std::optional<Amount> a = AmountOfDouble(sqlite3_value_double(v)))
                    return Value::FromAmount(*a);
                break;
            default:
                break;
        }
    }
    return dbsql::ReadAs(part.kind, dbsql::RawValue(v), {table, part.field, 0, false});
}

bool Holds(const RepairFunction::Part& part, const Value& read) {
    return part.function ? part.function(read).AsYesNo() : read.IsNull();
}

// The SQL function of one RepairFunction: an error of the conversion or of the function fails the
// statement (and so the range), never the process.
void CallRepairFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const auto* f = static_cast<const RepairFunction*>(sqlite3_user_data(ctx));
    try {
        if (f->test) {
            bool any = false;
            for (int i = 0; i < argc; ++i) {
                const RepairFunction::Part& part = f->parts[static_cast<std::size_t>(i)];
                any = Holds(part, ReadPart(part, f->table, argv[i])) || any;
            }
            sqlite3_result_int(ctx, any ? 1 : 0);
        } else {
            const RepairFunction::Part& part = f->parts.front();
            const Value read = ReadPart(part, f->table, argv[0]);
            dbsql::ResultRaw(
                ctx, dbsql::WriteAs(part.kind, part.function(read), {f->table, part.field, 0, false}));
        }
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    } catch (...) {
        sqlite3_result_error(ctx, "The repair of the batch failed.", -1);
    }
}

// A repair resolved against the table's columns: each group's tests and writes by column.
struct Test {
    const ColumnInfo* column;
    TableRepair::Function function;  // nullptr: a Null test
};
struct Write {
    const ColumnInfo* column;
    Value value;                     // written when function is nullptr
    TableRepair::Function function;  // else the function of the field's own value
};
struct Group {
    std::vector<Test> tests;
    std::vector<Write> writes;
};

const ColumnInfo& ColumnNamed(const std::vector<ColumnInfo>& columns, const std::string& table,
                              const std::string& name) {
    for (const ColumnInfo& c : columns)
        if (dbsql::SameName(c.name, name))
            return c;
    throw DbError(dbErr::ItemNotFound, "The table \"" + table + "\" has no field named \"" + name + "\".");
}

std::vector<Group> Resolve(const TableRepair::Description& d, const std::vector<ColumnInfo>& columns,
                           const std::string& table) {
    std::vector<Group> groups;
    if (!d.amounts.empty()) {
        Group g;
        for (const std::string& name : d.amounts) {
            const ColumnInfo& c = ColumnNamed(columns, table, name);
            g.tests.push_back({&c, d.test});
            g.writes.push_back({&c, Value(), d.fix});
        }
        groups.push_back(std::move(g));
    }
    for (const TableRepair::Group& def : d.groups) {
        Group g;
        for (const std::string& name : def.nullTests)
            g.tests.push_back({&ColumnNamed(columns, table, name), nullptr});
        for (const auto& [name, value] : def.writes)
            g.writes.push_back({&ColumnNamed(columns, table, name), value, nullptr});
        groups.push_back(std::move(g));
    }
    return groups;
}

}  // namespace

struct TableRepair::Built {
    std::vector<ColumnInfo> columns;
    // Each pass's statement (empty: the pass writes nothing), and whether it cannot be made by one.
    std::vector<dbsql::Statement> updates;
    std::vector<bool> byRecord;
    std::vector<std::unique_ptr<RepairFunction>> functions;
    // The statements that find a range's rows and count the table's, prepared when first needed.
    dbsql::Statement first, count, least, most, countRange;
    void Drop(sqlite3* db) noexcept;
};

void TableRepair::Built::Drop(sqlite3* db) noexcept {
    updates.clear();
    first.Finalize();
    count.Finalize();
    least.Finalize();
    most.Finalize();
    countRange.Finalize();
    if (db) {
        for (const auto& f : functions)
            sqlite3_create_function_v2(db, f->name.c_str(), f->Arguments(), SQLITE_UTF8, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    }
    functions.clear();
}

namespace {

// Builds the text of the repair's UPDATE, registering the SQL functions it calls; the values it writes
// are bound after the prepare.
class RepairSql {
  public:
    RepairSql(sqlite3* db, DatabaseState& state, const std::string& table, TableRepair::Built& built)
        : db_(db), state_(state), table_(table), built_(built) {}

    // "UPDATE ... SET <set> WHERE <range> AND (<any group applies>)", empty when nothing is written.
    std::string Update(const std::vector<Group>& groups, const std::string& rowid) {
        std::vector<std::string> applies;
        const std::string every = AnyApplies(groups, applies);
        const std::string set = SetList(groups, applies);
        if (set.empty() || every.empty())
            return {};
        return "UPDATE OR ABORT main." + Quote(table_) + " NOT INDEXED SET " + set + " WHERE " + rowid +
               " >= ?1 AND " + rowid + " <= ?2 AND (" + every + ")";
    }
    const std::vector<std::pair<int, Value>>& Binds() const { return binds_; }

  private:
    // A call of an SQL function on the tests' fields (a test), or on the field of a write: one function
    // for the same fields and functions however often the statement calls it, so that none is left
    // registered unused (a one-group pass's own test is the same call as its test of every group).
    std::string Call(const std::vector<const Test*>& tests, const Write* write) {
        auto f = std::make_unique<RepairFunction>();
        f->test = !write;
        f->table = table_;
        std::string args;
        const auto add = [&](const ColumnInfo& col, TableRepair::Function function) {
            f->parts.push_back({function, col.kind, col.name});
            args += (args.empty() ? "" : ", ") + Quote(col.name);
        };
        if (write)
            add(*write->column, write->function);
        for (const Test* t : tests)
            add(*t->column, t->function);
        for (const auto& made : built_.functions)
            if (made->test == f->test && made->parts == f->parts)
                return made->name + "(" + args + ")";
        f->name = "corvane_repair_" + std::to_string(++gRepairFunctions);
        const int rc =
            sqlite3_create_function_v2(db_, f->name.c_str(), f->Arguments(), SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                       f.get(), CallRepairFunction, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw state_.Failure(rc, "The repair of the table \"" + table_ + "\" could not be prepared.");
        std::string sql = f->name + "(" + args + ")";
        built_.functions.push_back(std::move(f));
        return sql;
    }
    // Whether a test calls a function: a Null test reads the field too where it is an amount, which
    // must hold something readable as an amount.
    static bool CallsFunction(const Test& t) {
        return t.function || t.column->kind == dbsql::ColumnKind::Amount;
    }
    // "(<call of the function tests> OR "f" IS NULL OR ...)", or "0" for no tests.
    std::string AppliesSql(const std::vector<const Test*>& tests) {
        std::vector<const Test*> calls;
        std::string nulls;
        for (const Test* t : tests) {
            if (CallsFunction(*t))
                calls.push_back(t);
            else
                nulls += (nulls.empty() ? "" : " OR ") + ("(" + Quote(t->column->name) + " IS NULL)");
        }
        if (calls.empty())
            return nulls.empty() ? "0" : "(" + nulls + ")";
        return "(" + Call(calls, nullptr) + (nulls.empty() ? "" : " OR " + nulls) + ")";
    }
    // Whether any group applies, and (applies) whether each does. The tests that call a function (which
    // may fail, as reading the field would) are made by one call that evaluates each on every record;
    // the Null tests of fields that cannot fail are or-ed after it.
    std::string AnyApplies(const std::vector<Group>& groups, std::vector<std::string>& applies) {
        std::vector<const Test*> every;
        for (const Group& g : groups) {
            std::vector<const Test*> own;
            for (const Test& t : g.tests)
                own.push_back(&t);
            applies.push_back(AppliesSql(own));
            every.insert(every.end(), own.begin(), own.end());
        }
        return every.empty() ? std::string() : AppliesSql(every);
    }
    // The value a write stores: a call of its function, or its fixed value as a bound parameter,
    // converted as Collect converts it. A value the field's kind refuses throws, so that the walk by
    // record reports it at the first record it is written to.
    std::string WrittenValue(const Write& w) {
        if (w.function)
            return Call({}, &w);
        binds_.emplace_back(nextParam_,
                            dbsql::WriteAs(w.column->kind, w.value, {table_, w.column->name, 0, false}));
        return "?" + std::to_string(nextParam_++);
    }
    // "f = CASE WHEN <last group writing f applies> THEN v ... ELSE f END, ...", the fields in the order
    // of their first write. A group that alone writes several fields sets them together where that costs
    // less (CheaperTogether), its test evaluated once on a row rather than once for each of its fields:
    // "(f, g) = (SELECT v, w WHERE <applies> UNION ALL SELECT f, g LIMIT 1)", whose second arm, the
    // fields as they stand, gives the row only where the first gives none.
    std::string SetList(const std::vector<Group>& groups, const std::vector<std::string>& applies) {
        std::vector<const ColumnInfo*> fields;
        std::vector<std::vector<std::pair<size_t, const Write*>>> writesOf;
        for (size_t g = 0; g < groups.size(); ++g) {
            for (const Write& w : groups[g].writes) {
                auto it = std::find(fields.begin(), fields.end(), w.column);
                if (it == fields.end()) {
                    fields.push_back(w.column);
                    writesOf.emplace_back();
                    it = fields.end() - 1;
                }
                writesOf[static_cast<size_t>(it - fields.begin())].emplace_back(g, &w);
            }
        }
        std::vector<bool> together(groups.size(), false);
        for (size_t g = 0; g < groups.size() && groups.size() > 1; ++g) {
            together[g] = CheaperTogether(groups[g]);
            for (const auto& writes : writesOf) {
                const bool ours =
                    std::any_of(writes.begin(), writes.end(), [&](const auto& w) { return w.first == g; });
                if (ours && writes.size() > 1)
                    together[g] = false;  // a field written twice: the last applying write wins
            }
        }
        std::string set;
        const auto add = [&](const std::string& one) { set += (set.empty() ? "" : ", ") + one; };
        for (size_t i = 0; i < fields.size(); ++i) {
            const size_t g = writesOf[i].front().first;
            if (together[g]) {
                if (writesOf[i].front().second == &groups[g].writes.front())
                    add(TogetherSet(groups[g], applies[g]));
                continue;
            }
            std::string expr;
            if (groups.size() == 1) {
                expr = WrittenValue(*writesOf[i].back().second);
            } else {
                expr = "CASE";
                for (auto it = writesOf[i].rbegin(); it != writesOf[i].rend(); ++it)
                    expr += " WHEN " + applies[it->first] + " THEN " + WrittenValue(*it->second);
                expr += " ELSE " + Quote(fields[i]->name) + " END";
            }
            add(Quote(fields[i]->name) + " = " + expr);
        }
        return set;
    }
    // Whether a group's fields cost less set together than each by its own CASE, which evaluates the
    // group's tests once for each field. Together they are evaluated once, and the subquery costs about
    // as much as kSubqueryTests Null tests (callgrind: about 350 instructions a rewritten row, against
    // about 80 for a Null test). A test that calls a function is made once, whatever the Null tests cost.
    static bool CheaperTogether(const Group& group) {
        constexpr std::size_t kSubqueryTests = 4;
        const std::size_t fields = group.writes.size(), tests = group.tests.size();
        if (fields < 2)
            return false;
        if (std::any_of(group.tests.begin(), group.tests.end(),
                        [](const Test& t) { return CallsFunction(t); }))
            return true;
        return fields * tests > tests + kSubqueryTests;
    }
    std::string TogetherSet(const Group& group, const std::string& applies) {
        std::string names, values;
        for (const Write& w : group.writes) {
            names += (names.empty() ? "" : ", ") + Quote(w.column->name);
            values += (values.empty() ? "" : ", ") + WrittenValue(w);
        }
        return "(" + names + ") = (SELECT " + values + " WHERE " + applies + " UNION ALL SELECT " + names +
               " LIMIT 1)";
    }

    sqlite3* db_;
    DatabaseState& state_;
    const std::string& table_;
    TableRepair::Built& built_;
    int nextParam_ = 3;                         // ?1 and ?2 are the ends of the range
    std::vector<std::pair<int, Value>> binds_;  // parameter, raw value
};

}  // namespace

RecordsetImpl* TableRepair::Impl(Recordset& rs) {
    if (!rs.impl_)
        throw DbError(dbErr::NotOpen, "The recordset is closed.");
    return dynamic_cast<RecordsetImpl*>(rs.impl_.get());  // null: not a table-type recordset
}

TableRepair::TableRepair(Recordset& rs, const Description& description)
    : TableRepair(rs, std::vector<Description>{description}) {}

TableRepair::TableRepair(Recordset& rs, const std::vector<Description>& passes)
    : rs_(Impl(rs)), db_(rs_ ? rs_->RepairState() : nullptr), table_(rs.TableName()) {
    if (!db_)
        return;  // not an updatable table-type recordset
    if (db_->HasTriggers(table_))
        return;
    usable_ = true;
    built_ = std::make_unique<Built>();
    Build(passes);
    together_ = passes.size() < 2 || !WritesMeetOtherRows(passes);
}

TableRepair::~TableRepair() {
    if (built_)
        built_->Drop(db_->Handle());
}

void TableRepair::Build(const std::vector<Description>& passes) {
    sqlite3* db = db_->Db();
    built_->columns = db_->Columns(table_);
    std::vector<std::string> names;
    for (const ColumnInfo& c : built_->columns)
        names.push_back(c.name);
    rowidName_ = dbsql::RowidName(names);
    for (const Description& description : passes) {
        built_->updates.emplace_back();
        built_->byRecord.push_back(false);
        try {
            RepairSql sql(db, *db_, table_, *built_);
            const std::string update = sql.Update(Resolve(description, built_->columns, table_), rowidName_);
            if (update.empty())
                continue;  // nothing to write: the statement stays empty
            built_->updates.back() = db_->Prepare(update, true);
            // The values the repair writes stay bound (a reset keeps the bindings); ?1 and ?2 change
            // per range.
            for (const auto& [param, raw] : sql.Binds())
                built_->updates.back().BindRaw(param, raw);
        } catch (const DbError&) {
            // A value the field's kind refuses, or a statement that cannot be prepared: this pass goes
            // record by record, where the same failure is reported at the record it concerns.
            built_->updates.back().Finalize();
            built_->byRecord.back() = true;
        }
    }
}

bool TableRepair::WritesMeetOtherRows(const std::vector<Description>& passes) {
    std::vector<std::string> written;
    for (const Description& d : passes) {
        written.insert(written.end(), d.amounts.begin(), d.amounts.end());
        for (const Group& g : d.groups)
            for (const auto& w : g.writes)
                written.push_back(w.first);
    }
    const auto isWritten = [&](const std::string& name) {
        return std::any_of(written.begin(), written.end(),
                           [&](const std::string& w) { return dbsql::SameName(w, name); });
    };
    // A foreign key of the table, whatever its fields (a row it refers to may be one a pass rewrites),
    // or a UNIQUE index that may hold a written field.
    return db_->HasForeignKeys(table_) || db_->UniqueIndexMayHold(table_, isWritten);
}

namespace {

// The context of a failed read of the table, built only when a read fails.
auto ReadFailed(const std::string& table) {
    return [&table] { return "The table \"" + table + "\" could not be read."; };
}

}  // namespace

void TableRepair::CountRows() {
    Built& b = *built_;
    if (!b.count) {
        const std::string from = " FROM main." + Quote(table_);
        b.count = db_->Prepare("SELECT count(*)" + from, true);
        b.least = db_->Prepare("SELECT min(" + rowidName_ + ")" + from, true);
        b.most = db_->Prepare("SELECT max(" + rowidName_ + ")" + from, true);
    }
    const auto context = ReadFailed(table_);
    const std::int64_t rows = b.count.OneInt64(context).value_or(0);
    const std::optional<std::int64_t> least = b.least.OneInt64(context);
    const std::optional<std::int64_t> most = b.most.OneInt64(context);
    // min and max give Null (read as 0) for an empty table: then nothing is dense.
    dense_ = rows > 0 && least && most && *most - *least == rows - 1;
    lastRowid_ = most.value_or(0);
    countedAt_ = db_->OtherCommits();
}

std::int64_t TableRepair::RowsFrom(std::int64_t first, std::int64_t last) {
    if (dense_)
        return std::min(last, lastRowid_) - first + 1;
    Built& b = *built_;
    if (!b.countRange)
        b.countRange = db_->Prepare(
            "SELECT count(*) FROM main." + Quote(table_) + " WHERE " + rowidName_ + " BETWEEN ?1 AND ?2",
            true);
    b.countRange.Bind(1, first);
    b.countRange.Bind(2, last);
    return b.countRange.OneInt64(ReadFailed(table_)).value_or(0);
}

std::optional<std::int64_t> TableRepair::FirstFrom(std::int64_t rowid) {
    Built& b = *built_;
    if (!b.first)
        b.first = db_->Prepare("SELECT " + rowidName_ + " FROM main." + Quote(table_) + " WHERE " +
                                   rowidName_ + " >= ?1 ORDER BY " + rowidName_ + " LIMIT 1",
                               true);
    b.first.Bind(1, rowid);
    return b.first.OneInt64(ReadFailed(table_));
}

bool TableRepair::RunUpdate(std::size_t pass, std::int64_t first, std::int64_t last, std::int64_t& changed) {
    changed = 0;
    if (!built_->updates[pass])
        return true;  // the pass writes nothing
    sqlite3* db = db_->Db();
    dbsql::Statement& st = built_->updates[pass];
    st.Bind(1, first);
    st.Bind(2, last);
    // The code is judged here: a failure that left the batch of changes open undid this statement alone.
    const int rc = st.StepCode();
    db_->Changed();
    if (rc != SQLITE_DONE) {
        if (!sqlite3_get_autocommit(db) && db_->BatchOpen()) {
            st.Reset();
            return false;  // the statement was undone; the batch of changes goes on
        }
        DbError e = db_->Failure(rc, "The table \"" + table_ + "\" could not be repaired.");
        st.Reset();
        throw e;
    }
    st.Reset();
    changed = sqlite3_changes64(db);
    return true;
}

TableRepair::Range TableRepair::RepairNext(int rows) {
    if (usable_ && !together_)
        throw DbError(dbErr::NotUpdatable,
                      "The passes of the repair of the table \"" + table_ + "\" cannot be made together.");
    return RepairPasses(rows, 0, built_ ? built_->updates.size() : 0);
}

TableRepair::Range TableRepair::RepairNext(int rows, std::size_t pass) {
    if (built_ && pass >= built_->updates.size())
        throw DbError(dbErr::BadArgument, "The repair has no such pass.");
    return RepairPasses(rows, pass, pass + 1);
}

bool TableRepair::WalkFrom(std::int64_t rowid) {
    if (!usable_)
        throw DbError(dbErr::NotUpdatable, "The table \"" + table_ + "\" cannot be repaired in batches.");
    const bool renumbered = rs_->Renumbered();
    // The move to the first record takes the lock; a renumbering seen as it does is the walk's too.
    const std::uint64_t schema = db_->SchemaChanges();
    try {
        rs_->MoveFirst();
    } catch (const DbError& e) {
        if (e.Number() != dbErr::NoCurrentRecord)
            throw;
        // the table holds no records: the walk is at its end
        return !renumbered && db_->SchemaChanges() == schema;
    }
    if (renumbered || db_->SchemaChanges() != schema)
        return false;
    rs_->WalkAt(FirstFrom(rowid));
    return true;
}

TableRepair::Range TableRepair::RepairPasses(int rows, std::size_t begin, std::size_t end) {
    if (!usable_)
        throw DbError(dbErr::NotUpdatable, "The table \"" + table_ + "\" cannot be repaired in batches.");
    if (rows < 1)
        throw DbError(dbErr::BadArgument, "A batch holds at least one record.");
    const std::int64_t from = rs_->HoldForRepair();
    // The statements of the range (the commit at its end counts as a commit).
    std::optional<CauseClock> clock(Cause::BatchRepair);
    // The rows as they stand under the lock: counted again whenever another program has committed.
    if (countedAt_ != db_->OtherCommits())
        CountRows();

    // The range: the rowids from the current record's on, `rows` of them (a dense table holds a row at
    // each). The current record may have gone since the walk reached it (another program deleted it).
    const std::optional<std::int64_t> here = FirstFrom(from);
    rs_->WalkAt(here);
    if (!here)
        return Range{};
    constexpr std::int64_t kLastRowid = std::numeric_limits<std::int64_t>::max();
    const std::int64_t last = *here > kLastRowid - rows ? kLastRowid : *here + (rows - 1);
    Range result;
    result.first = *here;
    result.read = RowsFrom(*here, last);
    for (std::size_t pass = begin; pass < end; ++pass) {
        std::int64_t changed = 0;
        if (built_->byRecord[pass] || !RunUpdate(pass, *here, last, changed)) {
            result.byRecord = true;
            break;
        }
        result.changed += changed;
        ++result.passesDone;
    }
    if (result.passesDone == 0)
        return result;  // the walk stays on the range's first record
    rs_->WalkAt(last == kLastRowid ? std::nullopt : FirstFrom(last + 1));
    clock.reset();
    db_->CheckClock();
    return result;
}
