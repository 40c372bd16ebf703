// The SQL text of the keyset walk (see KeysetSql.h).
#include "db/KeysetSql.h"

#include <cctype>

#include "db/Sqlite.h"

namespace dbsql {

std::string RowidName(const std::vector<std::string>& columns) {
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        bool taken = false;
        for (const std::string& c : columns)
            taken = taken || SameName(c, candidate);
        if (!taken)
            return candidate;
    }
    return {};
}

std::optional<KeysetQuery> KeysetQueryOf(const SimpleSelect& select, const std::string& table,
                                         const std::vector<std::string>& columns, const std::string& rowid) {
    const std::vector<std::string>& selected = select.columns.empty() ? columns : select.columns;
    std::optional<std::string> order = OrderByWithNames(select.orderBy, selected);
    if (!order)
        return std::nullopt;
    const std::string from = " FROM main." + Quote(table);
    const std::string where = select.where.empty() ? "" : " WHERE " + select.where + "\n";
    KeysetQuery out;
    out.query = "SELECT ";
    for (const std::string& n : selected)
        out.query += Quote(n) + ", ";
    out.query +=
        rowid + from + where + " ORDER BY " + (select.orderBy.empty() ? "" : select.orderBy + "\n, ") + rowid;
    out.rows =
        "SELECT " + rowid + from + where + " ORDER BY " + (order->empty() ? "" : *order + "\n, ") + rowid;
    return out;
}

std::optional<std::string> OrderField(const SimpleSelect& select, const std::vector<std::string>& columns) {
    const std::optional<std::string> term = SingleOrderTerm(select.orderBy);
    if (!term)
        return std::nullopt;
    std::string name = *term;
    if (std::isdigit(static_cast<unsigned char>(name[0]))) {
        const std::vector<std::string>& selected = select.columns.empty() ? columns : select.columns;
        if (name.size() > 9 || std::stoul(name) < 1 || std::stoul(name) > selected.size())
            return std::nullopt;
        name = selected[std::stoul(name) - 1];
    }
    for (const std::string& c : columns)
        if (SameName(c, name))
            return c;
    return std::nullopt;
}

std::string KeysetCreateSql(const std::string& keyset, bool withBefore) {
    return "CREATE TEMP TABLE " + Quote(keyset) + " (pos INTEGER PRIMARY KEY, rid INTEGER" +
           (withBefore ? ", before_rid INTEGER, before_key, kept_rid INTEGER" : "") + ")";
}

std::string KeysetRepeatsRowsSql(const std::string& table, const std::string& where, const std::string& field,
                                 const std::string& rowid, bool inRowidOrder) {
    return "SELECT " + rowid + ", " + Quote(field) + " FROM main." + Quote(table) +
           (where.empty() ? "" : " WHERE " + where + "\n") + " ORDER BY " +
           (inRowidOrder ? rowid : Quote(field) + ", " + rowid);
}

std::string KeysetRepeatsInsertSql(const std::string& keyset) {
    return "INSERT OR ABORT INTO temp." + Quote(keyset) +
           " (pos, rid, before_rid, before_key, kept_rid) VALUES (?1, ?2, ?3, ?4, ?5)";
}

std::string KeysetRepeatsDeleteSql(const std::string& keyset, const std::string& table,
                                   const std::string& rowid) {
    return "DELETE FROM main." + Quote(table) + " WHERE " + rowid + " IN (SELECT rid FROM temp." +
           Quote(keyset) + " WHERE pos >= ?1 AND pos < ?2 AND kept_rid IS NOT NULL)";
}

std::string KeysetFirstUnrepeatedSql(const std::string& keyset) {
    return "SELECT pos FROM temp." + Quote(keyset) +
           " WHERE pos >= ?1 AND kept_rid IS NULL ORDER BY pos LIMIT 1";
}

std::string KeysetKeptSql(const std::string& keyset) {
    return "SELECT kept_rid, before_key FROM temp." + Quote(keyset) + " WHERE pos = ?1";
}

std::string KeysetFillSql(const std::string& keyset, const std::string& rows) {
    return "INSERT OR ABORT INTO temp." + Quote(keyset) + " (rid) " + rows;
}

std::string KeysetDropSql(const std::string& keyset) {
    return "DROP TABLE IF EXISTS temp." + Quote(keyset);
}

std::string KeysetBatchSql(const std::string& keyset, const std::string& table,
                           const std::vector<std::string>& fields, const std::string& rowid, int rows,
                           bool withBefore) {
    std::string sql = "SELECT k.pos";
    for (const std::string& f : fields)
        sql += ", src." + Quote(f);
    if (withBefore)
        sql += ", k.before_rid, k.before_key";
    sql += ", src." + rowid + " FROM temp." + Quote(keyset) + " AS k CROSS JOIN main." + Quote(table) +
           " AS src ON src." + rowid + " = k.rid WHERE k.pos >= ?1 ORDER BY k.pos LIMIT " +
           std::to_string(rows);
    return sql;
}

}  // namespace dbsql
