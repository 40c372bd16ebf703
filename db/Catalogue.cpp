// The catalogue look-ups of the engine layer: the table of a name, its fields, its indexes and its
// primary key, as the schema of the main database describes them.
#include <algorithm>
#include <utility>

#include "db/DatabaseState.h"

using dbsql::ColumnText;
using dbsql::Prepare;

// The match ignores ASCII case, and the result carries the name as the schema spells it. Tables
// and views share one set of names in SQLite, so a single step is enough. An absent name gives
// nullopt; only a failed read throws.
std::optional<TableInfo> DatabaseState::FindTable(std::string_view name) {
    sqlite3* db = Db();
    dbsql::Statement st = Prepare(
        db,
        "SELECT type, name, sql FROM main.sqlite_schema WHERE type IN ('table', 'view') AND name = ?1 "
        "COLLATE NOCASE");
    sqlite3_bind_text64(st.get(), 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    const int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE)
        return std::nullopt;
    if (rc != SQLITE_ROW)
        throw Failure(rc, "The list of tables could not be read.");
    TableInfo info;
    info.name = ColumnText(st.get(), 1);
    // The schema lists a virtual table under type 'table' too, so only the start of its CREATE
    // text tells it from a stored one. Lower-casing lets one prefix test do.
    const std::string sql = dbsql::Lower(ColumnText(st.get(), 2));
    if (ColumnText(st.get(), 0) == "view") {
        info.type = TableInfo::Type::View;
    } else if (sql.rfind("create virtual", 0) == 0) {
        info.type = TableInfo::Type::Virtual;
    } else {
        info.type = TableInfo::Type::Table;
    }
    return info;
}

// Lets only a stored table through: an absent name throws ItemNotFound, a view or virtual table
// NotATable. The result has the schema's spelling, which can differ in case from the name asked
// for.
TableInfo DatabaseState::RequireTable(std::string_view name) {
    std::optional<TableInfo> info = FindTable(name);
    if (!info)
        throw DbError(dbErr::ItemNotFound,
                      "There is no table named \"" + std::string(name) + "\" in the database.");
    if (info->type == TableInfo::Type::View)
        throw DbError(dbErr::NotATable,
                      "\"" + info->name + "\" is a view, not a table: it cannot be opened as a table.");
    if (info->type == TableInfo::Type::Virtual)
        throw DbError(
            dbErr::NotATable,
            "\"" + info->name + "\" is a virtual table, not a stored table: it cannot be opened as a table.");
    return *info;
}

// The fields come in table order. An unknown table yields no rows and so an empty list, not an
// error. Generated columns are absent, since table_info leaves them out; GeneratedColumns gives
// those.
std::vector<ColumnInfo> DatabaseState::Columns(const std::string& table) {
    sqlite3* db = Db();
    dbsql::Statement st =
        Prepare(db, "SELECT name, type, pk FROM pragma_table_info(?1, 'main') ORDER BY cid");
    sqlite3_bind_text64(st.get(), 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    std::vector<ColumnInfo> out;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        ColumnInfo c;
        c.name = ColumnText(st.get(), 0);
        c.declared = ColumnText(st.get(), 1);
        c.kind = dbsql::KindOfDeclaredType(c.declared);
        // 0 for a field outside the primary key, else its place in the key counted from 1.
        c.pk = sqlite3_column_int(st.get(), 2);
        out.push_back(std::move(c));
    }
    // The loop ends on any code but a row, so this test keeps a read that failed halfway from
    // passing as a shorter list.
    if (rc != SQLITE_DONE)
        throw Failure(rc, "The fields of the table \"" + table + "\" could not be read.");
    return out;
}

// The index's fields in key order. nullopt means either no such index on this table or one with an
// expression in it; in the second case *unique has already been set. unique may be null.
std::optional<std::vector<std::string>> DatabaseState::IndexColumns(const std::string& table,
                                                                    const std::string& index, bool* unique) {
    sqlite3* db = Db();
    dbsql::Statement list = Prepare(
        db, "SELECT name, \"unique\" FROM pragma_index_list(?1, 'main') WHERE name = ?2 COLLATE NOCASE");
    sqlite3_bind_text64(list.get(), 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_text64(list.get(), 2, index.data(), index.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    int rc = sqlite3_step(list.get());
    if (rc == SQLITE_DONE)
        return std::nullopt;
    if (rc != SQLITE_ROW)
        throw Failure(rc, "The indexes of the table \"" + table + "\" could not be read.");
    const std::string name = ColumnText(list.get(), 0);
    if (unique)
        *unique = sqlite3_column_int(list.get(), 1) != 0;
    dbsql::Statement info = Prepare(db, "SELECT name FROM pragma_index_info(?1, 'main') ORDER BY seqno");
    sqlite3_bind_text64(info.get(), 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    std::vector<std::string> cols;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        // An index on an expression has no column name there: it cannot serve as a key of fields.
        if (sqlite3_column_type(info.get(), 0) == SQLITE_NULL)
            return std::nullopt;
        cols.push_back(ColumnText(info.get(), 0));
    }
    if (rc != SQLITE_DONE)
        throw Failure(rc, "The index \"" + name + "\" could not be read.");
    return cols;
}

// The field that is another name for the rowid, if there is one. "id INTEGER PRIMARY KEY" gives
// id; "id INT PRIMARY KEY" leaves alias unset, and a key of two fields makes keys 2, so both give
// nullopt.
std::optional<std::string> DatabaseState::RowidAlias(const std::string& table) {
    std::optional<std::string> alias;
    int keys = 0;
    for (const ColumnInfo& c : Columns(table)) {
        if (c.pk == 0)
            continue;
        ++keys;
        // SQLite makes a rowid alias only of the exact type name INTEGER, in any case, so INT or
        // BIGINT must not match here.
        if (dbsql::Lower(c.declared) == "integer")
            alias = c.name;
    }
    if (keys != 1 || !alias)
        return std::nullopt;
    // Any other primary key (and INTEGER PRIMARY KEY DESC, which SQLite keeps as an ordinary key) has an
    // index of origin "pk".
    sqlite3* db = Db();
    dbsql::Statement st =
        Prepare(db, "SELECT 1 FROM pragma_index_list(?1, 'main') WHERE origin = 'pk' LIMIT 1");
    sqlite3_bind_text64(st.get(), 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw Failure(rc, "The keys of the table \"" + table + "\" could not be read.");
    return rc == SQLITE_DONE ? alias : std::nullopt;
}

// In table_xinfo, hidden is 2 for a virtual generated column and 3 for a stored one.
std::vector<std::string> DatabaseState::GeneratedColumns(const std::string& table) {
    sqlite3* db = Db();
    dbsql::Statement st =
        Prepare(db, "SELECT name FROM pragma_table_xinfo(?1, 'main') WHERE hidden IN (2, 3) ORDER BY cid");
    sqlite3_bind_text64(st.get(), 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
        out.push_back(ColumnText(st.get(), 0));
    if (rc != SQLITE_DONE)
        throw Failure(rc, "The fields of the table \"" + table + "\" could not be read.");
    return out;
}

// The key's fields in key order, or an empty list if the table has no key. Without a declared key,
// a unique index named after the table with "_PrimaryKey" appended stands in for it.
std::vector<std::string> DatabaseState::PrimaryKeyColumns(const std::string& table) {
    std::vector<ColumnInfo> cols = Columns(table);
    std::vector<std::pair<int, std::string>> pk;
    for (const ColumnInfo& c : cols) {
        if (c.pk > 0)
            pk.emplace_back(c.pk, c.name);
    }
    std::vector<std::string> out;
    if (!pk.empty()) {
        // Columns gives table order, which need not be key order: for fields a, b with PRIMARY KEY
        // (b, a) the pairs (2, a), (1, b) sort to b, a.
        std::sort(pk.begin(), pk.end());
        for (auto& p : pk)
            out.push_back(p.second);
        return out;
    }
    bool unique = false;
    auto idx = IndexColumns(table, table + "_PrimaryKey", &unique);
    // An index that permits duplicates cannot identify a record, so it is passed over.
    if (idx && unique)
        return *idx;
    return out;
}
