// The CREATE TABLE statements of the billing tables (see SchemaSql.h).
#include "tests/support/SchemaSql.h"

#include <string_view>

#include "tests/support/PlainSql.h"

namespace testsupport {

// Turns the schema's definitions into SQL text: BillingSchemaSql walks the tables in order and
// CreateTableSql writes one statement for each, so a field added to the schema appears here
// unaided.
std::string CreateTableSql(const schema::TableDefinition& table) {
    std::string sql = "CREATE TABLE " + plainsql::Quote(table.name) + " (";
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        const schema::FieldDef& f = table.fields[i];
        if (i)
            sql += ", ";
        sql += plainsql::Quote(f.name) + " " + f.type;
        // Comparing as string_view tests the characters, not the pointers.
        if (std::string_view(table.name) == schema::Settings::Table &&
            std::string_view(f.name) == schema::Settings::ID)
            sql += " PRIMARY KEY";
    }
    return sql + ")";
}

std::string BillingSchemaSql() {
    std::string sql;
    for (const auto& table : schema::kTables)
        sql += CreateTableSql(table) + ";\n";
    return sql;
}

}  // namespace testsupport
