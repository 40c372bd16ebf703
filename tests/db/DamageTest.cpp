// A damaged file: it opens (the open stays fast and does not check the whole file), but the first
// write of every kind (or the first walk that may write) finds the damage and refuses, so that nothing
// is written into it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>

#include "tests/db/DbFixture.h"

namespace {

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct WriteCase {
    const char* tag;
    std::function<void(Database&)> write;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.tag;
}

const WriteCase kWrites[] = {
    {"Update",
     [](Database& db) {
         auto rs = db.OpenRecordset("U");
         rs->Edit();
         rs->Collect("a", Value::Integer(2));
         rs->Update();
     }},
    {"Delete",
     [](Database& db) {
         auto rs = db.OpenRecordset("SELECT a FROM U", dbOpenDynaset);
         rs->Delete();
     }},
    {"Execute", [](Database& db) { db.Execute("UPDATE U SET a = 2"); }},
    {"IndexAppend",
     [](Database& db) {
         db.TableDefs("U").Indexes().Append({"PrimaryKey", "a", true, true});
     }},
};

class Damaged : public DbFixture, public ::testing::WithParamInterface<WriteCase> {
  protected:
    // T's rows fill several leaf pages after U's root page; the rowid of the first row of T's first
    // leaf (page 4) is overwritten with 127, as a bad disk block might, so the rows are out of order.
    void MakeDamaged() {
        testsupport::ExecSql(path,
                             "PRAGMA page_size = 4096; CREATE TABLE T(a TEXT); CREATE TABLE U(a INTEGER);"
                             "INSERT INTO U VALUES (1);"
                             "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 500)"
                             " INSERT INTO T SELECT printf('%0100d', i) FROM s;");
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        const std::streamoff page = 3 * 4096;
        char pointer[2];
        f.seekg(page + 8);  // the first cell pointer of the leaf
        f.read(pointer, 2);
        const int cell =
            (static_cast<unsigned char>(pointer[0]) << 8) | static_cast<unsigned char>(pointer[1]);
        f.seekp(page + cell + 1);  // after the one-byte payload size: the rowid
        f.put('\x7f');
    }
};

TEST_P(Damaged, TheFirstWriteRefusesAndChangesNothing) {
    MakeDamaged();
    ASSERT_NE(One("PRAGMA quick_check"), "ok") << "the damage was not made";
    const std::string before = Bytes(path);
    Open();
    DbError e = ErrorOf([&] { GetParam().write(*db); });
    EXPECT_EQ(e.Number(), SQLITE_CORRUPT) << e.Description();
    EXPECT_EQ(e.Description().rfind("The database file is damaged (", 0), 0u) << e.Description();
    EXPECT_NE(e.Description().find("Rowid 127 out of order"), std::string::npos) << e.Description();
    EXPECT_NE(
        e.Description().find("Nothing was changed: restore the file from a backup, or have it repaired"),
        std::string::npos)
        << e.Description();
    // Reading goes on; a second try is refused as well.
    EXPECT_EQ(db->OpenRecordset("U", dbOpenTable, dbReadOnly)->Fields("a").AsInt32(), 1);
    DbError again = ErrorOf([&] { GetParam().write(*db); });
    EXPECT_EQ(again.Number(), SQLITE_CORRUPT);
    EXPECT_EQ(again.Description(), e.Description()) << "the second refusal tells the user less";
    db->Close();
    EXPECT_TRUE(Bytes(path) == before) << "the damaged file was changed";
}

INSTANTIATE_TEST_SUITE_P(Writes, Damaged, ::testing::ValuesIn(kWrites),
                         [](const auto& p) { return std::string(p.param.tag); });

TEST_F(DbFixture, ASoundFileIsCheckedOnceAndWrittenAsUsual) {
    Make("CREATE TABLE U(a INTEGER); INSERT INTO U VALUES (1), (2);");
    db->Execute("UPDATE U SET a = 3 WHERE a = 1");
    auto rs = db->OpenRecordset("U");
    rs->Edit();
    rs->Collect("a", Value::Integer(4));
    rs->Update();
    rs->Close();
    EXPECT_EQ(Rows("SELECT a FROM U ORDER BY rowid"), (testsupport::Rows{{"4"}, {"2"}}));
}

}  // namespace
