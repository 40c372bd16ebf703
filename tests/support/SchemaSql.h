// The CREATE TABLE statements of the billing tables, built from the schema header's names and declared
// types, so that the demo database and the tests' files have the column types a billing file has.
// Plain text, without SQLite or Qt: corvane-sample uses it as the test support does.
#pragma once

#include <string>

#include "db/Schema.h"

namespace testsupport {

// CREATE TABLE "T" ("F1" TYPE1, ...) with every field of the table in the schema's order, without a
// closing semicolon. Settings' ID is its INTEGER PRIMARY KEY; no other table has a primary key.
std::string CreateTableSql(const schema::TableDefinition& table);

// The statements of every table of the schema, each followed by ";\n".
std::string BillingSchemaSql();

}  // namespace testsupport
