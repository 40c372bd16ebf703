// Helpers shared by the test suites: temporary database files made with plain SQLite, queries read
// back through a connection of their own, and expected texts; with StandIns.h, a recording stand-in
// for the main window, scripted answers for the message boxes, and an ending of the program that
// unwinds instead of exiting.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/SchemaSql.h"
#include "tests/support/StandIns.h"

namespace testsupport {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    std::string Path() const;                         // without a trailing separator
    std::string File(const std::string& name) const;  // Path() + "/" + name
  private:
    QTemporaryDir dir_;
};

// Runs SQL (several statements allowed) on the file with a connection of its own, creating the file
// if needed. Throws std::runtime_error with SQLite's message on failure.
void ExecSql(const std::string& path, const std::string& sql);

// Rows of a query as text ("NULL" for Null; numbers as SQLite prints them, REAL with 17 digits
// trimmed: 12.35, 0.01, 1990-01-01 00:00:00), read through a connection of its own.
using Rows = std::vector<std::vector<std::string>>;
Rows Query(const std::string& path, const std::string& sql);
std::string QueryOne(const std::string& path, const std::string& sql);  // first column of first row

// A database at path with the billing tables (BillingSchemaSql, in SchemaSql.h: every field with the
// type a billing file declares) and the Settings row (1, version). Returns path.
std::string MakeBillingDb(const std::string& path, int version = 216);

// CRLF-joined text, for expected texts: Lines({"a", "b"}) == "a\r\nb".
QString Lines(const std::vector<QString>& lines);

}  // namespace testsupport
