// Tests of corvane-sample: the built tool is run as a process on temporary folders, and the database it
// writes is read back with plain SQLite: its integrity, its tables and declared types, the faults of the
// default set, the fault rates of a generated set, and its refusals (an existing file, bad arguments).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/Schema.h"
#include "tests/support/TestSupport.h"

namespace {

using schema::FieldKind;
using testsupport::Query;
using testsupport::QueryOne;

// Starts corvane-sample as a separate process through RunTool and judges it by its exit code, its
// two output streams and the folder it leaves behind. The DefaultSet tests share one database,
// made once for the suite and then read; tests that need another file make a temporary folder of
// their own. Stored values come back as text through Query and QueryOne, and Count and CountFaults
// turn them into numbers. The schema checks loop over schema::kTables, so a new table or field is
// picked up without being named here.
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs corvane-sample with the arguments and waits for it to end.
RunResult RunTool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(CORVANE_SAMPLE_PATH), args);
    // The limit is 300000 ms, five minutes, in place of Qt's default of 30 seconds. EXPECT is used
    // because ASSERT returns without a value, which a function with a result cannot do.
    EXPECT_TRUE(process.waitForFinished(300000)) << "corvane-sample did not finish";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "corvane-sample crashed";
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// Every name in a folder, hidden ones included.
QStringList Entries(const std::string& folder) {
    // Leaving out the dot entries makes an empty folder give an empty list, which the refusal
    // tests rely on. Hidden names are kept so that a leftover temporary file cannot escape notice.
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Adds the quotes without doubling inner ones, so it suits schema names that contain none.
std::string Q(const char* identifier) {
    return std::string("\"") + identifier + "\"";
}

// Settings is set apart because it holds its one row whatever number of rows is asked for.
// Building a std::string makes the comparison one of characters, not of pointers.
bool IsBillingTable(const schema::TableDefinition& t) {
    return std::string(t.name) != schema::Settings::Table;
}

// The tables whose non-key fields the repair commands test (Clients has only its key).
bool IsRepairedTable(const schema::TableDefinition& t) {
    return IsBillingTable(t) && std::string(t.name) != schema::Clients::Table;
}

const char* const kClientTables[] = {schema::TimeTrx::Table, schema::PmtTrx::Table, schema::Clients::Table,
                                     schema::Matters::Table};

// A stored amount read back in ten-thousandths, as the format defines it.
std::int64_t TenThousandths(const std::string& text) {
    // Rounding to an integer removes the binary error of the double: 12.345 times 10000 may fall
    // just beside 123450, and llround brings it back. Later tests can then use exact remainders.
    return std::llround(std::strtod(text.c_str(), nullptr) * 10000.0);
}

// Counts of the rows of a table with a Null in any non-key field, and with an amount off whole cents.
struct FaultCounts {
    // anyNull and offCent count rows, but the two signed counts count amounts. A row with two
    // positive amounts off whole cents adds 1 to offCent and 2 to offCentPositive.
    long long anyNull = 0, offCent = 0, offCentPositive = 0, offCentNegative = 0;
};

// One pass over the fields builds both the Null test and the column list. The table needs at least
// one field that is not a key, or the WHERE clause would be empty and the query would fail;
// callers leave out tables without such a field.
FaultCounts CountFaults(const std::string& path, const schema::TableDefinition& t) {
    std::string nullTest, columns;
    std::vector<bool> isAmount;
    for (const auto& f : t.fields) {
        if (f.kind == FieldKind::Key)
            continue;
        nullTest += (nullTest.empty() ? "" : " OR ") + Q(f.name) + " IS NULL";
        columns += (columns.empty() ? "" : ", ") + Q(f.name);
        // Pushed in step with columns, keys skipped in both, so isAmount[i] describes row[i]
        // below.
        isAmount.push_back(f.kind == FieldKind::Amount);
    }
    FaultCounts counts;
    // The tests are joined by OR, so a row with three Nulls counts once.
    counts.anyNull = std::stoll(QueryOne(path, "SELECT count(*) FROM " + Q(t.name) + " WHERE " + nullTest));
    for (const auto& row : Query(path, "SELECT " + columns + " FROM " + Q(t.name))) {
        bool off = false;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (!isAmount[i] || row[i] == "NULL")
                continue;
            std::int64_t v = TenThousandths(row[i]);
            // A cent is 100 ten-thousandths: 123400 leaves 0 and is whole, 123450 leaves 50 and is
            // not. For a negative amount the remainder is negative, as -50 is for -0.005, so the
            // test is against zero and not for a positive value.
            if (v % 100 == 0)
                continue;
            off = true;
            (v > 0 ? counts.offCentPositive : counts.offCentNegative)++;
        }
        // Adds 0 or 1, however many amounts of the row were off.
        counts.offCent += off;
    }
    return counts;
}

// The query must give a whole number in its first column; std::stoll throws for the text NULL.
long long Count(const std::string& path, const std::string& sql) {
    return std::stoll(QueryOne(path, sql));
}

// ---- The default set ------------------------------------------------------------------------------

class DefaultSet : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the tool's cost is paid once. The tests
    // must leave the file as they find it, since they share it in whatever order they run.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        path_ = dir_->File("Corvane.mdb");
        run_ = RunTool({QString::fromStdString(path_)});
    }
    static void TearDownTestSuite() {
        // Deleting the object removes the folder at the end of the suite instead of leaving it
        // until the process exits.
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so a failed tool run shows its
    // error text instead of a string of SQL errors. The exit code starts at -1, so a run that was
    // not made fails here too.
    void SetUp() override { ASSERT_EQ(run_.exitCode, 0) << run_.err; }

    static testsupport::TempDir* dir_;
    static std::string path_;
    static RunResult run_;
};
testsupport::TempDir* DefaultSet::dir_ = nullptr;
std::string DefaultSet::path_;
RunResult DefaultSet::run_;

TEST_F(DefaultSet, IsASoundDatabaseWithTheSettingsRowAndNothingElseInTheFolder) {
    EXPECT_EQ(QueryOne(path_, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Query(path_, "SELECT ID, Version FROM Settings"), (testsupport::Rows{{"1", "216"}}));
    // pk is the field's place within the primary key, counted from 1, and 0 for a field outside
    // it.
    EXPECT_EQ(QueryOne(path_, "SELECT pk FROM pragma_table_info('Settings') WHERE name = 'ID'"), "1");
    EXPECT_EQ(Entries(dir_->Path()), QStringList{"Corvane.mdb"}) << "a temporary or journal file was left";
    EXPECT_NE(run_.out.find("Wrote"), std::string::npos) << run_.out;
}

TEST_F(DefaultSet, HasEveryTableAndFieldOfTheSchemaWithItsDeclaredType) {
    for (const auto& t : schema::kTables) {
        std::map<std::string, std::string> declared;
        for (const auto& row :
             Query(path_, "SELECT name, type FROM pragma_table_info('" + std::string(t.name) + "')"))
            declared[row[0]] = row[1];
        // Equal counts, together with the lookup of each schema name below, leave no room for an
        // extra field in the file.
        ASSERT_EQ(declared.size(), t.fields.size()) << t.name;
        for (const auto& f : t.fields) {
            // Checked before the subscript, which would insert an empty type for a missing name.
            ASSERT_TRUE(declared.count(f.name)) << t.name << "." << f.name;
            const std::string& type = declared[f.name];
            switch (f.kind) {
                case FieldKind::Amount:
                    EXPECT_EQ(type, "CURRENCY") << f.name;
                    break;
                case FieldKind::Date:
                    EXPECT_EQ(type, "DATETIME") << f.name;
                    break;
                case FieldKind::YesNo:
                    EXPECT_EQ(type, "YESNO") << f.name;
                    break;
                case FieldKind::Text:
                    EXPECT_EQ(type, "TEXT") << f.name;
                    break;
                case FieldKind::Key:
                    EXPECT_EQ(type, "INTEGER") << f.name;
                    break;
                case FieldKind::Number:
                    // Number is the one kind with two declared types, so either is accepted and
                    // the message prints the one found.
                    EXPECT_TRUE(type == "INTEGER" || type == "DOUBLE") << f.name << " " << type;
                    break;
            }
        }
    }
}

TEST_F(DefaultSet, HoldsANullInEveryFieldThatACommandTests) {
    for (const auto& t : schema::kTables) {
        if (!IsRepairedTable(t))
            continue;
        for (const auto& f : t.fields) {
            if (f.kind == FieldKind::Key)
                continue;
            // Counted field by field, since a total for the table could hide a field that has no
            // Null at all.
            EXPECT_GE(Count(path_, "SELECT count(*) FROM " + Q(t.name) + " WHERE " + Q(f.name) + " IS NULL"),
                      1)
                << t.name << "." << f.name;
        }
    }
}

TEST_F(DefaultSet, HoldsRowsWithoutAClientNumberInEachOfTheFourTables) {
    for (const char* table : kClientTables) {
        EXPECT_GE(Count(path_, "SELECT count(*) FROM " + Q(table) + " WHERE ClientID IS NULL"), 1) << table;
        // The second count makes sure that rows with a client number are there as well, so the
        // table does not consist of the fault alone.
        EXPECT_GE(Count(path_, "SELECT count(*) FROM " + Q(table) + " WHERE ClientID IS NOT NULL"), 1)
            << table;
    }
}

TEST_F(DefaultSet, HoldsAmountsOffWholeCentsOfBothSignsInEveryAmountField) {
    // Collects amounts across all tables, because the half cents looked for at the end may be in
    // any of them. In these units a half cent shows as a remainder of 50: 123450 is 1234.5 cents.
    std::set<std::int64_t> seen;
    for (const auto& t : schema::kTables) {
        bool hasAmounts = false;
        for (const auto& f : t.fields) {
            if (f.kind != FieldKind::Amount)
                continue;
            hasAmounts = true;
            long long off = 0;
            for (const auto& row : Query(path_, "SELECT " + Q(f.name) + " FROM " + Q(t.name) + " WHERE " +
                                                    Q(f.name) + " IS NOT NULL")) {
                std::int64_t v = TenThousandths(row[0]);
                seen.insert(v);
                off += v % 100 != 0;
            }
            // Asked of each field, while the two signs are asked of the table as a whole below.
            EXPECT_GE(off, 1) << t.name << "." << f.name;
        }
        // A table without amounts would have zero in both signed counts and fail for no reason.
        if (!hasAmounts)
            continue;
        FaultCounts counts = CountFaults(path_, t);
        EXPECT_GE(counts.offCentPositive, 1) << t.name;
        EXPECT_GE(counts.offCentNegative, 1) << t.name;
    }
    // The exact half cents, which round away from zero.
    EXPECT_TRUE(seen.count(123450)) << "12.3450";
    EXPECT_TRUE(seen.count(-50)) << "-0.0050";
    EXPECT_TRUE(seen.count(50)) << "0.0050";
}

TEST_F(DefaultSet, StoresAmountsAsWholeUnitsOrTheNearestDoubleAndDatesAsIsoText) {
    for (const auto& t : schema::kTables) {
        for (const auto& f : t.fields) {
            const std::string col = Q(f.name), table = Q(t.name);
            if (f.kind == FieldKind::Amount) {
                for (const auto& row :
                     Query(path_, "SELECT typeof(" + col + "), " + col + " FROM " + table)) {
                    // typeof gives the storage class in lower case, so a Null reads "null" here,
                    // unlike the "NULL" that Query writes for the value itself.
                    if (row[0] == "null")
                        continue;
                    std::int64_t v = TenThousandths(row[1]);
                    // A column declared CURRENCY has numeric affinity in SQLite, which stores a
                    // real with a whole value as an integer: 12.0 is kept as 12, while 12.345
                    // stays real.
                    if (v % 10000 == 0) {
                        EXPECT_EQ(row[0], "integer") << t.name << "." << f.name << " " << row[1];
                    } else {
                        EXPECT_EQ(row[0], "real") << t.name << "." << f.name;
                        // Exact equality is meant. Query's text reads back as the stored double,
                        // and 123450 / 10000.0 gives the double nearest to 12.345, so a value one
                        // step off would fail.
                        EXPECT_EQ(std::strtod(row[1].c_str(), nullptr), static_cast<double>(v) / 10000.0)
                            << t.name << "." << f.name << " " << row[1];
                    }
                }
            }
            if (f.kind == FieldKind::Date) {
                // Counts the rows that break the form, so zero is the pass. Nulls are let through
                // first, as they are faults the set holds on purpose. The pattern checks the shape
                // of the text and a midnight time, not the calendar.
                EXPECT_EQ(Count(path_, "SELECT count(*) FROM " + table + " WHERE " + col +
                                           " IS NOT NULL AND NOT (typeof(" + col + ") = 'text' AND " + col +
                                           " GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] 00:00:00')"),
                          0)
                    << t.name << "." << f.name;
            }
            if (f.kind == FieldKind::YesNo) {
                // For a Null, NOT IN gives Null and not true, so the row is not counted and Nulls
                // pass.
                EXPECT_EQ(Count(path_, "SELECT count(*) FROM " + table + " WHERE " + col + " NOT IN (0, 1)"),
                          0);
            }
        }
    }
}

// The last query joins each row to the one with the next rowid and looks for a number that goes
// down; a single such pair proves that the stored order is not the numeric one.
TEST_F(DefaultSet, RepeatsPaymentNumbersInBothPatternsAndNoneIsNull) {
    std::map<std::string, std::string> repeats;
    for (const auto& row :
         Query(path_, "SELECT TrxNum, count(*) FROM PmtTrx GROUP BY TrxNum HAVING count(*) > 1"))
        repeats[row[0]] = row[1];
    // Comparing the whole map also rejects a repeat of any other number. 5 is stored twice, 6 and
    // 7 three times each.
    EXPECT_EQ(repeats, (std::map<std::string, std::string>{{"5", "2"}, {"6", "3"}, {"7", "3"}}));
    EXPECT_EQ(Count(path_, "SELECT count(*) FROM PmtTrx WHERE TrxNum = 9"), 1);
    EXPECT_EQ(Count(path_, "SELECT count(*) FROM PmtTrx WHERE TrxNum IS NULL"), 0);
    // Stored out of order, so that only the ordered query brings the repeats together.
    EXPECT_GT(Count(path_,
                    "SELECT count(*) FROM PmtTrx a JOIN PmtTrx b ON b.rowid = a.rowid + 1 "
                    "WHERE b.TrxNum < a.TrxNum"),
              0);
}

TEST_F(DefaultSet, HasNoPrimaryKeysButKeysThatCanBeRestoredOnTimeTrxAndMatters) {
    for (const char* table : {schema::TimeTrx::Table, schema::PmtTrx::Table, schema::Matters::Table}) {
        EXPECT_EQ(Count(path_, "SELECT count(*) FROM pragma_index_list('" + std::string(table) + "')"), 0)
            << table;
        // Needed beside the index list, because an INTEGER PRIMARY KEY is the rowid itself and
        // makes no index.
        EXPECT_EQ(
            Count(path_, "SELECT count(*) FROM pragma_table_info('" + std::string(table) + "') WHERE pk > 0"),
            0)
            << table;
    }
    // count(DISTINCT) passes over Nulls and count(*) does not, so equality rules out a Null key as
    // well as a repeated one.
    EXPECT_EQ(Count(path_, "SELECT count(DISTINCT TrxNum) FROM TimeTrx"),
              Count(path_, "SELECT count(*) FROM TimeTrx"));
    // count(DISTINCT) takes a single expression, so the pairs are made distinct in a subquery
    // first. Rows without a client number are left out on both sides.
    EXPECT_EQ(Count(path_,
                    "SELECT count(*) FROM (SELECT DISTINCT ClientID, CaseID FROM Matters WHERE ClientID IS "
                    "NOT NULL)"),
              Count(path_, "SELECT count(*) FROM Matters WHERE ClientID IS NOT NULL"));
    EXPECT_EQ(Count(path_, "SELECT count(*) FROM Matters WHERE CaseID IS NULL"), 0);
}

TEST_F(DefaultSet, KeepsEmptyTextsApartFromNulls) {
    // Comparing a Null with '' gives Null, so only fields that truly hold an empty text match.
    EXPECT_GE(Count(path_, "SELECT count(*) FROM Matters WHERE MatterName = '' AND Notes = ''"), 1);
    EXPECT_GE(Count(path_, "SELECT count(*) FROM TimeTrx WHERE TaskCode = '' AND ActivityCode = ''"), 1);
}

// ---- Generated sets -------------------------------------------------------------------------------

TEST(GeneratedSet, HoldsTheRowsAskedForWithAboutOneInTenOfEachFault) {
    testsupport::TempDir dir;
    const std::string path = dir.File("rows.mdb");
    RunResult run = RunTool({QString::fromStdString(path), "--rows", "1000"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(QueryOne(path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Query(path, "SELECT ID, Version FROM Settings"), (testsupport::Rows{{"1", "216"}}));
    // One in ten of 1000 rows is 100; the band from 50 to 150 leaves room for chance without
    // accepting a rate of none or of a quarter.
    auto aboutATenth = [](long long n) { return n >= 50 && n <= 150; };
    for (const auto& t : schema::kTables) {
        if (!IsBillingTable(t))
            continue;
        EXPECT_EQ(Count(path, "SELECT count(*) FROM " + Q(t.name)), 1000) << t.name;
        if (!IsRepairedTable(t))
            continue;
        FaultCounts counts = CountFaults(path, t);
        EXPECT_PRED1(aboutATenth, counts.anyNull) << t.name << " rows with a Null";
        // Among the tables that reach this line TimeTrx is taken as the one without amounts; an
        // amount field added to it would go unchecked until this changes.
        bool hasAmounts = std::string(t.name) != schema::TimeTrx::Table;
        if (hasAmounts) {
            EXPECT_PRED1(aboutATenth, counts.offCent) << t.name << " rows with an amount off whole cents";
            EXPECT_GT(counts.offCentPositive, 0) << t.name;
            EXPECT_GT(counts.offCentNegative, 0) << t.name;
        }
    }
    // Goes over the four tables by name because Clients, skipped in the loop above, has client
    // numbers to lose too.
    for (const char* table : kClientTables)
        EXPECT_PRED1(aboutATenth, Count(path, "SELECT count(*) FROM " + Q(table) + " WHERE ClientID IS NULL"))
            << table;
    // The difference counts the rows beyond the first of each number: one stored three times adds
    // 2. Nulls would add to it as well, which the next check rules out.
    EXPECT_PRED1(aboutATenth, Count(path, "SELECT count(*) - count(DISTINCT TrxNum) FROM PmtTrx"));
    EXPECT_EQ(Count(path, "SELECT count(*) FROM PmtTrx WHERE TrxNum IS NULL"), 0);
    EXPECT_EQ(Count(path, "SELECT count(DISTINCT TrxNum) FROM TimeTrx"), 1000);
    EXPECT_EQ(Count(path,
                    "SELECT count(*) FROM (SELECT DISTINCT ClientID, CaseID FROM Matters WHERE ClientID IS "
                    "NOT NULL)"),
              Count(path, "SELECT count(*) FROM Matters WHERE ClientID IS NOT NULL"));
}

TEST(GeneratedSet, IsTheSameFileForTheSameSeedAndAnotherForAnother) {
    testsupport::TempDir dir;
    // Returns the file's bytes. The checks inside are EXPECT, since ASSERT cannot leave a lambda
    // that returns a value.
    auto make = [&](const char* name, const char* seed) {
        const std::string path = dir.File(name);
        RunResult run = RunTool({QString::fromStdString(path), "--rows", "300", "--seed", seed});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    const QByteArray first = make("a.mdb", "7"), again = make("b.mdb", "7"), other = make("c.mdb", "8");
    // Without this, two files that could not be read would pass as equal.
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
}

TEST(GeneratedSet, StoresTheVersionAskedForAndAllowsEmptyTables) {
    testsupport::TempDir dir;
    const std::string path = dir.File("empty.mdb");
    // Uses both ways of giving a value, with an equals sign and as the next argument.
    RunResult run = RunTool({QString::fromStdString(path), "--rows=0", "--version", "205"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Query(path, "SELECT ID, Version FROM Settings"), (testsupport::Rows{{"1", "205"}}));
    for (const auto& t : schema::kTables) {
        if (!IsBillingTable(t))
            continue;
        EXPECT_EQ(Count(path, "SELECT count(*) FROM " + Q(t.name)), 0) << t.name;
    }
}

// ---- Refusals -------------------------------------------------------------------------------------

TEST(Refusal, LeavesAnExistingFileOrFolderAsItIs) {
    struct Case {
        const char* what;
        QByteArray bytes;  // the file's content; a folder when null
    };
    // The length 18 is given because the bytes include a zero, where a plain C string would end.
    // QByteArray("") is empty but not null, which keeps the empty file apart from the folder.
    const Case cases[] = {
        {"a file with bytes", QByteArray("not a database\r\n\x00\x01", 18)},
        {"an empty file", QByteArray("")},
        {"a folder", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string path = dir.File("Corvane.mdb");
        const QString qpath = QString::fromStdString(path);
        if (c.bytes.isNull()) {
            ASSERT_TRUE(QDir().mkdir(qpath));
        } else {
            QFile file(qpath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        }
        RunResult run = RunTool({qpath});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
        // Nothing may appear beside the existing entry either, such as a temporary file begun
        // before the refusal.
        EXPECT_EQ(Entries(dir.Path()), QStringList{"Corvane.mdb"});
        if (c.bytes.isNull()) {
            EXPECT_TRUE(Entries(path).isEmpty());
        } else {
            QFile file(qpath);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), c.bytes);
        }
    }
}

TEST(Refusal, NamesTheFolderThatIsMissing) {
    testsupport::TempDir dir;
    RunResult run = RunTool({QString::fromStdString(dir.File("missing/Corvane.mdb"))});
    EXPECT_EQ(run.exitCode, 1);
    // The message must name the folder and not the file, as the folder is what the user has to put
    // right.
    EXPECT_NE(run.err.find("cannot create a file in the folder " + dir.File("missing")), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("no file was written"), std::string::npos) << run.err;
    // The missing folder must not have been made along the way.
    EXPECT_TRUE(Entries(dir.Path()).isEmpty());
}

// A write that fails part way (here the file-size limit, as a full disk would) and an interrupted run
// both leave the folder as it was: no half-written file under either name.
TEST(Failure, AWriteThatFailsLeavesNoFile) {
    testsupport::TempDir dir;
    const std::string path = dir.File("Corvane.mdb");
    // With sh -c, the first argument after the script becomes $0, here the tool, and the next $1,
    // the database path; passing them so spares quoting them in the script. exec replaces the
    // shell, and an ignored signal stays ignored across it. The limit is 200 x 512 = 102400 bytes.
    QProcess process;
    // 200 blocks of 512 bytes; SIGXFSZ ignored, so that the write fails with EFBIG instead.
    process.start("/bin/sh", {"-c", "ulimit -f 200; trap '' XFSZ; exec \"$0\" \"$1\" --rows 20000",
                              QStringLiteral(CORVANE_SAMPLE_PATH), QString::fromStdString(path)});
    ASSERT_TRUE(process.waitForFinished(300000));
    EXPECT_EQ(process.exitCode(), 1);
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_NE(err.find("no file was written"), std::string::npos) << err;
    EXPECT_TRUE(Entries(dir.Path()).isEmpty()) << Entries(dir.Path()).join(" ").toStdString();
}

TEST(Failure, AnInterruptedRunLeavesNoFile) {
    testsupport::TempDir dir;
    QProcess process;
    // So many rows keep the tool writing long enough for the signal to arrive in the middle.
    process.start(QStringLiteral(CORVANE_SAMPLE_PATH),
                  {QString::fromStdString(dir.File("Corvane.mdb")), "--rows", "5000000"});
    ASSERT_TRUE(process.waitForStarted());
    // Wait for the temporary file to appear, then stop the run.
    for (int i = 0; i < 3000 && Entries(dir.Path()).isEmpty(); ++i)
        QThread::msleep(10);
    // The loop gives up after 3000 waits of 10 ms, about 30 seconds. Without a file there, the
    // interruption would come too early to prove any cleaning up.
    ASSERT_FALSE(Entries(dir.Path()).isEmpty()) << "no temporary file appeared";
    // Sends SIGTERM on Unix, which a program can handle; kill() would send SIGKILL and leave it no
    // chance to remove its file.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(60000));
    // A process that dies of the signal is reported as a crash, so this asks that the tool ends by
    // itself, with the shell's usual code for the signal: 128 + 15 = 143.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(Entries(dir.Path()).isEmpty()) << Entries(dir.Path()).join(" ").toStdString();
}

TEST(Refusal, GivesTheUsageForBadArgumentsAndWritesNothing) {
    struct Case {
        const char* what;
        QStringList args;  // "@" stands for a path in the temporary folder
        const char* message;
    };
    // Each row has one mistake and a part of the message that must name it. 2147483648 is one more
    // than a 32-bit int can hold.
    const Case cases[] = {
        {"no path", {}, "PATH is missing"},
        {"only options", {"--rows", "10"}, "PATH is missing"},
        {"two paths", {"@", "other.mdb"}, "one PATH only"},
        {"an empty path", {""}, "PATH is empty"},
        {"rows without a value", {"@", "--rows"}, "--rows needs a value"},
        {"rows not a number", {"@", "--rows", "many"}, "--rows needs a whole number"},
        {"rows negative", {"@", "--rows", "-1"}, "--rows needs a whole number"},
        {"rows with an exponent", {"@", "--rows", "1e3"}, "--rows needs a whole number"},
        {"rows too many", {"@", "--rows", "2147483648"}, "--rows needs a whole number"},
        {"rows twice", {"@", "--rows", "1", "--rows=2"}, "--rows is given twice"},
        {"version out of range", {"@", "--version", "70000"}, "--version needs a whole number"},
        {"version empty", {"@", "--version="}, "--version needs a whole number"},
        {"seed without rows", {"@", "--seed", "3"}, "--seed applies only with --rows"},
        {"an unknown option", {"@", "--force"}, "unknown option \"--force\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        // A copy, since the cases are constant and the path differs with each temporary folder.
        QStringList args = c.args;
        for (QString& a : args)
            if (a == "@")
                a = QString::fromStdString(dir.File("Corvane.mdb"));
        RunResult run = RunTool(args);
        // Bad arguments end with 2, unlike the 1 of the refusals and failures that concern the
        // file.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: corvane-sample PATH"), std::string::npos) << run.err;
        EXPECT_TRUE(Entries(dir.Path()).isEmpty());
    }
}

TEST(Usage, HelpPrintsTheUsageAndWritesNothing) {
    RunResult run = RunTool({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    // Help that was asked for goes to standard output with exit code 0, while the same usage after
    // a mistake is looked for on standard error.
    EXPECT_NE(run.out.find("usage: corvane-sample PATH [--rows N] [--version V] [--seed S]"),
              std::string::npos);
}

}  // namespace
