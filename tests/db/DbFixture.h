// A fixture for the engine-layer tests: a temporary folder with one database file in it, made with
// plain SQLite, opened through the layer on demand, and read back through a connection of its own.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/Database.h"
#include "db/Sqlite.h"
#include "tests/support/TestSupport.h"

// The program's wait for a file that another program holds shortened for as long as it lives, for the
// tests that wait it out.
class ShortBusyLimit {
  public:
    explicit ShortBusyLimit(std::chrono::milliseconds limit) : old_(dbsql::BusyLimit()) {
        dbsql::SetBusyLimit(limit);
    }
    ~ShortBusyLimit() { dbsql::SetBusyLimit(old_); }
    ShortBusyLimit(const ShortBusyLimit&) = delete;
    ShortBusyLimit& operator=(const ShortBusyLimit&) = delete;

  private:
    std::chrono::milliseconds old_;
};

class DbFixture : public ::testing::Test {
  protected:
    // Makes the file with the given SQL and opens it through the layer into db.
    void Make(const std::string& sql);
    void Open();

    // The text of the first column of the first row, read through a separate connection.
    std::string One(const std::string& sql) const { return testsupport::QueryOne(path, sql); }
    testsupport::Rows Rows(const std::string& sql) const { return testsupport::Query(path, sql); }

    testsupport::TempDir dir;
    std::string path = dir.File("Corvane.mdb");
    std::unique_ptr<Database> db;
};

// Walks a dynaset ordered by its first field, a number, and deletes every record whose number equals
// the one before it, as the duplicate removal does; afterDelete(number) runs after each deletion.
// Returns how many records were visited.
int DeleteRepeats(Recordset& rs, const std::function<void(std::int32_t)>& afterDelete = {});

// A trace callback (SQLITE_TRACE_ROW) that counts, in the int that counter points to, the rows that
// statements reading the table T give.
int CountReadsOfT(unsigned, void* counter, void* stmt, void*);

// Runs f and returns the DbError it throws; fails the test when it throws nothing.
template <class F>
DbError ErrorOf(F&& f) {
    try {
        f();
    } catch (const DbError& e) {
        return e;
    }
    ADD_FAILURE() << "no DbError was thrown";
    return DbError(0, "");
}
