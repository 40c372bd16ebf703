// Tests that the program's engine layer reads what corvane-sample writes: every field of every table as
// its kind, every amount exactly as stored, and the primary keys that the default set lets Restore
// Primary Keys build (TimeTrx at once; PmtTrx and Matters once their repeats and Null client numbers
// are gone).
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/Database.h"
#include "db/Schema.h"
#include "tests/support/TestSupport.h"

namespace {

using schema::FieldKind;

// Writes a database with corvane-sample; the arguments follow the path.
std::string MakeDemo(const testsupport::TempDir& dir, const QStringList& more = {}) {
    const std::string path = dir.File("Corvane.mdb");
    QProcess process;
    process.start(QStringLiteral(CORVANE_SAMPLE_PATH), QStringList{QString::fromStdString(path)} + more);
    EXPECT_TRUE(process.waitForFinished(300000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return path;
}

// Reads every field of every row of every table through the engine and compares it with what SQLite
// itself holds, kind by kind.
void ExpectEngineReadsEveryField(const std::string& path) {
    auto db = DBEngine::OpenDatabase(path);
    for (const auto& t : schema::kTables) {
        SCOPED_TRACE(t.name);
        std::string columns;
        for (const auto& f : t.fields)
            columns += std::string(columns.empty() ? "" : ", ") + "\"" + f.name + "\"";
        const testsupport::Rows expected =
            testsupport::Query(path, "SELECT " + columns + " FROM \"" + t.name + "\" ORDER BY rowid");
        auto rs = db->OpenRecordset(t.name, dbOpenTable);
        std::size_t row = 0;
        for (; !rs->Eof(); rs->MoveNext(), ++row) {
            ASSERT_LT(row, expected.size());
            for (std::size_t i = 0; i < t.fields.size(); ++i) {
                const auto& f = t.fields[i];
                const std::string& stored = expected[row][i];
                const Value v = rs->Fields(f.name);
                SCOPED_TRACE(std::string(f.name) + " = " + stored);
                if (stored == "NULL") {
                    EXPECT_TRUE(v.IsNull());
                    continue;
                }
                switch (f.kind) {
                    case FieldKind::Amount:
                        EXPECT_EQ(v.AsAmount().tenThousandths,
                                  std::llround(std::strtod(stored.c_str(), nullptr) * 10000.0));
                        break;
                    case FieldKind::Date:
                        EXPECT_EQ(v.AsDate().ToIso(), stored);
                        break;
                    case FieldKind::YesNo:
                        EXPECT_EQ(v.AsYesNo(), stored != "0");
                        break;
                    case FieldKind::Text:
                        EXPECT_EQ(v.AsText(), stored);
                        break;
                    case FieldKind::Key:
                        EXPECT_EQ(v.AsInt64(), std::stoll(stored));
                        break;
                    case FieldKind::Number:
                        EXPECT_EQ(v.AsDouble(), std::strtod(stored.c_str(), nullptr));
                        break;
                }
            }
        }
        EXPECT_EQ(row, expected.size());
        rs->Close();
    }
    db->Close();
}

TEST(DemoThroughEngine, ReadsEveryFieldOfTheDefaultSetAsItsKind) {
    testsupport::TempDir dir;
    ExpectEngineReadsEveryField(MakeDemo(dir));
}

TEST(DemoThroughEngine, ReadsEveryFieldOfAGeneratedSetAsItsKind) {
    testsupport::TempDir dir;
    ExpectEngineReadsEveryField(MakeDemo(dir, {"--rows", "500", "--seed", "3"}));
}

TEST(DemoThroughEngine, FindsTheSettingsRowThroughItsPrimaryKey) {
    testsupport::TempDir dir;
    auto db = DBEngine::OpenDatabase(MakeDemo(dir, {"--version", "205"}));
    auto rs = db->OpenRecordset(schema::Settings::Table, dbOpenTable, dbReadOnly);
    rs->SetIndex(schema::PrimaryKey);
    rs->Seek("=", Value::Integer(schema::Settings::SettingsKey));
    ASSERT_FALSE(rs->NoMatch());
    EXPECT_EQ(rs->Fields(schema::Settings::Version).AsInt16(), 205);
    rs->Close();
    db->Close();
}

// The number of the error that appending the table's primary key gives; 0 when it is built.
int AppendPrimaryKey(Database& db, const char* table, const std::string& fields) {
    try {
        db.TableDefs(table).Indexes().Append(Index{schema::PrimaryKey, fields, true, true});
        return 0;
    } catch (const DbError& e) {
        return e.Number();
    }
}

TEST(DemoThroughEngine, LetsTheTimeTrxKeyBeBuiltAtOnceAndTheOthersAfterTheirCleanUp) {
    testsupport::TempDir dir;
    const std::string path = MakeDemo(dir);
    auto db = DBEngine::OpenDatabase(path);
    const std::string mattersKey = std::string(schema::Matters::ClientID) + ";" + schema::Matters::CaseID;
    EXPECT_EQ(AppendPrimaryKey(*db, schema::TimeTrx::Table, schema::TimeTrx::TrxNum), 0);
    EXPECT_EQ(AppendPrimaryKey(*db, schema::PmtTrx::Table, schema::PmtTrx::TrxNum), dbErr::IndexRefused);
    EXPECT_EQ(AppendPrimaryKey(*db, schema::Matters::Table, mattersKey), dbErr::IndexRefused);

    // What Delete Null Client Numbers and Remove Duplicate Payments and Adjustments leave.
    db->Execute("DELETE FROM Matters WHERE ClientID IS NULL");
    db->Execute("DELETE FROM PmtTrx WHERE rowid NOT IN (SELECT min(rowid) FROM PmtTrx GROUP BY TrxNum)");
    EXPECT_EQ(AppendPrimaryKey(*db, schema::PmtTrx::Table, schema::PmtTrx::TrxNum), 0);
    EXPECT_EQ(AppendPrimaryKey(*db, schema::Matters::Table, mattersKey), 0);
    db->Close();
    EXPECT_EQ(testsupport::QueryOne(path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(testsupport::QueryOne(path, "SELECT count(*) FROM sqlite_schema WHERE type = 'index'"), "3");
}

}  // namespace
