// Hostile and odd schemas: a billing table replaced by a view of its name; triggers on the billing
// tables (as written, calling an unsafe or unknown function, raising ABORT or ROLLBACK); names that
// need quotes, a column that shadows rowid; a missing field; values of unexpected types. Each command
// either does exactly what its rules say, or stops with a clear message having changed only what its
// rules allow up to the failing row.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <ostream>
#include <string>
#include <vector>

#include "db/Schema.h"
#include "tests/faults/FaultSupport.h"
#include "tests/support/PlainSql.h"
#include "tests/support/TestSupport.h"

using namespace faults;
using testsupport::ExecSql;

namespace {

// A small billing database in which every row of the walked tables has a fault the commands repair,
// so that the first rows of a walk are written before any later failure.
//   Matters:  6 rows, each with Nulls or amounts off whole cents.
//   PmtTrx:   TrxNum 5, 5, 6, 6, 6, 9 with Nulls and amounts off whole cents; ClientID Null in row 4.
//   TimeTrx:  4 rows with Null codes; ClientID Null in row 2.
//   Trust:    3 rows with amounts off whole cents.
//   Clients:  3 rows, one with a Null ClientID.
std::string FixtureSql() {
    return "BEGIN;" + testsupport::BillingSchemaSql() + R"SQL(
INSERT INTO Settings (ID, Version) VALUES (1, 216);
INSERT INTO Matters (ClientID, CaseID, MatterName, MinRet, LastBillDate, IntType, IntPct, LastIntType,
    LastIntPct, NextInt, DiscPct, TaxCode, TaxDue, FullRet, MinFee, MinExp, MinTot, StdMin, Notes,
    FeeDue, ExpDue, IntDue, RetBal) VALUES
 (1, 1, NULL, 5, '2001-02-03 00:00:00', 1, 2, 3, 4, '2001-03-04 00:00:00', 1, 'T', 10, 2, 1, 1, 1, 0, 'n', 1.005, 2, 3, 4),
 (1, 2, 'b', NULL, '2001-02-03 00:00:00', NULL, 2, 3, 4, '2001-03-04 00:00:00', 1, 'T', 10, 2, 1, 1, 1, 0, 'n', 1, 2, 3, 4),
 (2, 1, 'c', 5, '2001-02-03 00:00:00', 1, 2, 3, 4, '2001-03-04 00:00:00', NULL, 'T', 12.3456, 2, 1, 1, 1, 0, 'n', 1, 2, 3, 4),
 (2, 2, 'd', 5, '2001-02-03 00:00:00', 1, 2, 3, 4, '2001-03-04 00:00:00', 1, 'T', 10, NULL, 1, 1, 1, NULL, 'n', -7.505, 2, 3, NULL),
 (NULL, 3, 'e', 5, '2001-02-03 00:00:00', 1, 2, 3, 4, '2001-03-04 00:00:00', 1, 'T', 10, 2, 1, 1, 1, 0, NULL, 1, 2, 3, 4.0049),
 (3, 1, 'f', 5, '2001-02-03 00:00:00', 1, 2, 3, 4, '2001-03-04 00:00:00', 1, 'T', 10, 2, 1, 1, 1, 0, 'n', 1, 2, 3, 4.0050);
INSERT INTO PmtTrx (TrxNum, ClientID, FeeAmt, ExpAmt, IntAmt, TaxAmt, InUse, RetAcct) VALUES
 (6, 1, 12.3450, 1, NULL, 1, 1, 1),
 (5, 1, 10, 1, 1, 1, NULL, 1),
 (6, 2, -0.0050, 1, 1, 1, 1, NULL),
 (9, NULL, 1, 1, 1, 1, 1, 1.5),
 (5, 2, 1, NULL, 1, 0.0050, 1, NULL),
 (6, 3, 10.1250, 1, 1, NULL, 1, 1);
INSERT INTO TimeTrx (TrxNum, ClientID, TaxCode, Repeat, InUse, TaskCode, ActivityCode) VALUES
 (1, 1, NULL, 1, 1, 't', 'a'),
 (2, NULL, 'T', NULL, 1, 't', 'a'),
 (3, 2, 'T', 1, 1, NULL, NULL),
 (4, 3, 'T', 1, NULL, 't', 'a');
INSERT INTO Trust (RetBal, MinRet, FullRet) VALUES (100.0049, 1, 2), (1, NULL, 2), (1, 2, -25.0050);
INSERT INTO Clients (ClientID) VALUES (1), (NULL), (2);
COMMIT;
)SQL";
}

class HostileSchema : public testing::Test {
  protected:
    void SetUp() override {
        path = dir.File("Corvane.mdb");
        ExecSql(path, FixtureSql());
    }
    Outcome Run(const char* name) { return RunInProcess(FindCommand(name), path); }
    TableSnapshot Table(const char* t) { return ReadTable(path, t); }
    // Runs the command again on the table as its first run left it (once): it completes and finds
    // nothing more to repair.
    void ExpectASecondRunFindsNothing(const char* command, const char* table, const TableSnapshot& once) {
        Outcome again = Run(command);
        EXPECT_TRUE(again.completed && again.ShowedDone()) << again.Describe();
        EXPECT_EQ(Diff(once, Table(table)), "") << "a second run found something to repair";
    }

    testsupport::TempDir dir;
    std::string path;
};

// The fixture of a table of cases, each of which puts its fault in place with its SQL (sql) and runs its
// command (command) on the file.
template <class Case>
class HostileCase : public HostileSchema, public testing::WithParamInterface<Case> {
  protected:
    // Runs the case's SQL on the file; the case's command.
    const Command& PutInPlace() {
        ExecSql(path, this->GetParam().sql);
        return FindCommand(this->GetParam().command);
    }
};

// The one box of an error path: the default report (or the command's own warning), clear, with no
// "Done" after it.
void ExpectErrorPath(const Outcome& o, BoxKind kind, const char* expectedText = nullptr) {
    EXPECT_FALSE(o.ShowedDone()) << o.Describe();
    int errors = 0;
    for (const auto& b : o.boxes) {
        if (b.kind != BoxKind::DefaultError && b.kind != BoxKind::Warning && b.kind != BoxKind::Error)
            continue;
        ++errors;
        EXPECT_EQ(b.kind, kind) << o.Describe();
        EXPECT_EQ(Unclear(b), "") << o.Describe();
        if (expectedText) {
            EXPECT_TRUE(b.text.contains(QString::fromUtf8(expectedText), Qt::CaseInsensitive))
                << "expected the message to name '" << expectedText << "'\n"
                << o.Describe();
        }
    }
    EXPECT_GE(errors, 1) << o.Describe();
}

// ---- A view in place of a table ----------------------------------------------------------------

struct ViewCase {
    const char* command;
    const char* table;  // replaced by a view of the same name over its rows
    BoxKind kind;       // the box of the error path
    const char* heading;
    const char* prep = "";  // SQL that clears the other faults out of the way
};
void PrintTo(const ViewCase& c, std::ostream* os) {
    *os << c.command;
}

class ViewInPlaceOfTable : public HostileSchema, public testing::WithParamInterface<ViewCase> {};

TEST_P(ViewInPlaceOfTable, IsRefusedClearlyAndChangesNothingBeneath) {
    const ViewCase& c = GetParam();
    std::string t = c.table;
    ExecSql(path, std::string(c.prep) + "ALTER TABLE " + t + " RENAME TO " + t + "Rows; CREATE VIEW " + t +
                      " AS SELECT * FROM " + t + "Rows;");
    DbSnapshot before = ReadDb(path);
    TableSnapshot rowsBefore = ReadTable(path, t + "Rows");
    Outcome o = Run(c.command);
    ExpectErrorPath(o, c.kind, c.heading);
    EXPECT_EQ(Diff(rowsBefore, ReadTable(path, t + "Rows")), "") << "the rows under the view were changed";
    if (std::string(c.command) != "RestorePrimaryKeys") {
        DbSnapshot after = ReadDb(path);
        EXPECT_EQ(Diff(before, after), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachCommand, ViewInPlaceOfTable,
    testing::Values(ViewCase{"FixMatters", "Matters", BoxKind::DefaultError, nullptr},
                    ViewCase{"FixPayments", "PmtTrx", BoxKind::DefaultError, nullptr},
                    ViewCase{"FixFees", "TimeTrx", BoxKind::DefaultError, nullptr},
                    ViewCase{"FixRetainers", "Trust", BoxKind::DefaultError, nullptr},
                    ViewCase{"RemoveDuplicatePayments", "PmtTrx", BoxKind::Warning,
                             "Error deleting duplicates:"},
                    ViewCase{"DeleteNullClientNumbers", "TimeTrx", BoxKind::DefaultError, nullptr},
                    ViewCase{"FixMatters", "Settings", BoxKind::DefaultError, "Settings"},
                    ViewCase{"RestorePrimaryKeys", "Matters", BoxKind::Warning,
                             "Error adding a primary index to Matters table:",
                             "DELETE FROM PmtTrx WHERE rowid IN (2, 3, 6);"}),
    [](const auto& tc) { return std::string(tc.param.command) + "_" + tc.param.table; });

TEST_F(HostileSchema, RestoreKeysGoesOnPastATransactionTableThatIsAView) {
    ExecSql(path,
            "ALTER TABLE TimeTrx RENAME TO TimeTrxRows; CREATE VIEW TimeTrx AS SELECT * FROM TimeTrxRows;"
            "DELETE FROM PmtTrx WHERE rowid IN (2, 3, 6); DELETE FROM Matters WHERE ClientID IS NULL;");
    Outcome o = Run("RestorePrimaryKeys");
    EXPECT_GE(o.Count(BoxKind::Warning), 1) << o.Describe();
    for (const auto& b : o.boxes) {
        if (b.kind != BoxKind::Warning)
            continue;
        EXPECT_TRUE(b.text.startsWith("Error adding a primary index to TimeTrx table:\r\n")) << o.Describe();
        EXPECT_EQ(Unclear(b), "");
    }
    EXPECT_TRUE(o.ShowedDone()) << o.Describe();
    DbSnapshot after = ReadDb(path);
    EXPECT_TRUE(after.HasIndex("PmtTrx_PrimaryKey"));
    EXPECT_TRUE(after.HasIndex("Matters_PrimaryKey"));
}

// ---- Triggers ----------------------------------------------------------------------------------

TEST_F(HostileSchema, AnAuditTriggerRunsOncePerStoredRecord) {
    ExecSql(
        path,
        "CREATE TABLE Audit (Rid INTEGER, Kind TEXT);"
        "CREATE TRIGGER PmtAudit AFTER UPDATE ON PmtTrx BEGIN INSERT INTO Audit VALUES (new.rowid, 'u'); END;"
        "CREATE TRIGGER ClientAudit AFTER DELETE ON Clients BEGIN INSERT INTO Audit VALUES (old.rowid, 'd'); "
        "END;");
    const FixModel& model = ModelOf(FindCommand("FixPayments"));
    TableSnapshot original = Table("PmtTrx");
    int updates = 0;
    for (const auto& [rowid, row] : original.rows) {
        RowStages s = Stages(model, original, row);
        for (size_t k = 1; k < s.stages.size(); ++k)
            updates += s.stages[k] != s.stages[k - 1];
    }
    Outcome o = Run("FixPayments");
    ASSERT_TRUE(o.completed) << o.Describe();
    EXPECT_EQ(Diff(PredictFix(model, original), Table("PmtTrx")), "");
    EXPECT_EQ(testsupport::QueryOne(path, "SELECT count(*) FROM Audit WHERE Kind = 'u'"),
              std::to_string(updates));

    Outcome d = Run("DeleteNullClientNumbers");
    ASSERT_TRUE(d.completed) << d.Describe();
    EXPECT_EQ(testsupport::QueryOne(path, "SELECT group_concat(Rid) FROM Audit WHERE Kind = 'd'"), "2");
}

TEST_F(HostileSchema, AWalkSeesWhatATriggerWroteIntoALaterRow) {
    // Storing row 1 makes the trigger give row 3 a RetAcct; the walk must see it when it reaches row 3
    // and so leave it, instead of writing 0 over it from a stale copy.
    ExecSql(path,
            "CREATE TRIGGER Carry AFTER UPDATE ON PmtTrx WHEN new.rowid = 1 BEGIN "
            "UPDATE PmtTrx SET RetAcct = 77 WHERE rowid = 3; END;");
    ASSERT_EQ(testsupport::QueryOne(path, "SELECT RetAcct IS NULL FROM PmtTrx WHERE rowid = 3"), "1");
    Outcome o = Run("FixPayments");
    ASSERT_TRUE(o.completed) << o.Describe();
    EXPECT_EQ(testsupport::QueryOne(path, "SELECT RetAcct FROM PmtTrx WHERE rowid = 3"), "77");
    EXPECT_EQ(testsupport::QueryOne(path, "SELECT FeeAmt FROM PmtTrx WHERE rowid = 3"), "-0.01");
}

struct TriggerCase : NamedCase {
    const char* command;
    const char* trigger;  // SQL creating the trigger
    const char* message;  // what the box must say, or nullptr
    bool changesNothing;  // the first store fails, or RAISE(ROLLBACK) undoes the open batch
};

class FailingTrigger : public HostileSchema, public testing::WithParamInterface<TriggerCase> {};

// The walk stops at the row whose store the trigger refuses (Matters row 3, PmtTrx row 5): the rows
// before it as the command's rules leave them, that row and those after it untouched.
TEST_P(FailingTrigger, StopsWithAClearErrorAtTheRefusedRow) {
    const TriggerCase& c = GetParam();
    ExecSql(path, c.trigger);
    DbSnapshot before = ReadDb(path);
    Outcome o = Run(c.command);
    const Command& cmd = FindCommand(c.command);
    ExpectErrorPath(o, cmd.kind == CommandKind::RemoveDuplicates ? BoxKind::Warning : BoxKind::DefaultError,
                    c.message);
    EXPECT_EQ(IntegrityCheck(path), std::vector<std::string>{"ok"});
    DbSnapshot after = ReadDb(path);
    if (c.changesNothing) {
        EXPECT_EQ(Diff(before, after), "") << "nothing of this run may stay";
        return;
    }
    if (cmd.kind == CommandKind::Fix) {
        TableSnapshot expected = before.tables.at(cmd.table);
        const FixModel& model = ModelOf(cmd);
        std::int64_t stop = std::string(cmd.table) == "Matters" ? 3 : 1 << 30;
        for (auto& [rowid, row] : expected.rows)
            if (rowid < stop)
                row = Stages(model, expected, row).stages[1];
        EXPECT_EQ(Diff(expected, after.tables.at(cmd.table)), "");
    } else if (cmd.kind == CommandKind::RemoveDuplicates) {
        // Walk order 5(2) 5(5) 6(1) 6(3) 6(6) 9(4): deleting rowid 5 is refused, so nothing is deleted.
        EXPECT_EQ(Diff(before.tables.at("PmtTrx"), after.tables.at("PmtTrx")), "");
    } else {
        EXPECT_EQ(CheckDeleteNullsState(before, after), "");
        EXPECT_EQ(after.tables.at("TimeTrx").rows.size(), 3u)
            << "the statements before the refused one keep their effect";
        EXPECT_EQ(after.tables.at("Clients").rows.size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, FailingTrigger,
    testing::Values(
        TriggerCase{"RaiseAbort", "FixMatters",
                    "CREATE TRIGGER Guard BEFORE UPDATE ON Matters WHEN old.rowid = 3 BEGIN "
                    "SELECT RAISE(ABORT, 'matter 3 is being billed'); END;",
                    "matter 3 is being billed", false},
        TriggerCase{"RaiseFail", "FixMatters",
                    "CREATE TRIGGER Guard BEFORE UPDATE ON Matters WHEN old.rowid = 3 BEGIN "
                    "SELECT RAISE(FAIL, 'matter 3 is being billed'); END;",
                    "matter 3 is being billed", false},
        TriggerCase{"RaiseRollback", "FixMatters",
                    "CREATE TRIGGER Guard BEFORE UPDATE ON Matters WHEN old.rowid = 3 BEGIN "
                    "SELECT RAISE(ROLLBACK, 'matter 3 is being billed'); END;",
                    "matter 3 is being billed", true},
        TriggerCase{
            "UnsafeFunction", "FixMatters",
            "CREATE TRIGGER Loader AFTER UPDATE ON Matters BEGIN SELECT load_extension('libnothing'); END;",
            "load_extension", true},
        TriggerCase{"UnknownFunction", "FixPayments",
                    "CREATE TRIGGER Hook AFTER UPDATE ON PmtTrx BEGIN SELECT billing_audit(new.rowid); END;",
                    "billing_audit", true},
        TriggerCase{"RaiseAbortOnDelete", "RemoveDuplicatePayments",
                    "CREATE TRIGGER Keep BEFORE DELETE ON PmtTrx WHEN old.rowid = 5 BEGIN "
                    "SELECT RAISE(ABORT, 'payment 5 is reconciled'); END;",
                    "payment 5 is reconciled", false},
        TriggerCase{"RaiseAbortOnClients", "DeleteNullClientNumbers",
                    "CREATE TRIGGER Keep BEFORE DELETE ON Clients BEGIN SELECT RAISE(ABORT, 'clients are "
                    "kept'); END;",
                    "clients are kept", false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(HostileSchema, AWriteAheadLogDatabaseIsRepairedAndStaysInItsMode) {
    ExecSql(path, "PRAGMA journal_mode = WAL;");
    for (const char* name : {"FixMatters", "FixPayments", "FixFees", "FixRetainers"}) {
        const Command& cmd = FindCommand(name);
        TableSnapshot original = Table(cmd.table);
        Outcome o = Run(name);
        ASSERT_TRUE(o.completed && o.ShowedDone()) << name << "\n" << o.Describe();
        EXPECT_EQ(Diff(PredictFix(ModelOf(cmd), original), Table(cmd.table)), "") << name;
    }
    EXPECT_EQ(testsupport::QueryOne(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(IntegrityCheck(path), std::vector<std::string>{"ok"});
}

// ---- Names ---------------------------------------------------------------------------------------

TEST_F(HostileSchema, ExtraColumnsWithNamesThatNeedQuotesAreLeftAlone) {
    for (const char* t : {"Matters", "PmtTrx", "TimeTrx", "Trust", "Clients"})
        ExecSql(path, std::string("ALTER TABLE ") + t +
                          " ADD COLUMN \"Order\" TEXT DEFAULT 'o';"
                          "ALTER TABLE " +
                          t +
                          " ADD COLUMN \"Group By\" INTEGER DEFAULT 7;"
                          "ALTER TABLE " +
                          t +
                          " ADD COLUMN \"a\"\"b\" CURRENCY DEFAULT 1.2345;"
                          "ALTER TABLE " +
                          t + " ADD COLUMN \"select\" TEXT;");
    for (const char* name : {"FixMatters", "FixPayments", "FixFees", "FixRetainers"}) {
        const Command& cmd = FindCommand(name);
        TableSnapshot original = Table(cmd.table);
        Outcome o = Run(name);
        ASSERT_TRUE(o.completed) << name << "\n" << o.Describe();
        EXPECT_EQ(Diff(PredictFix(ModelOf(cmd), original), Table(cmd.table)), "") << name;
    }
    TableSnapshot pmt = Table("PmtTrx");
    Outcome o = Run("RemoveDuplicatePayments");
    ASSERT_TRUE(o.completed) << o.Describe();
    EXPECT_EQ(Diff(PredictDedup(pmt), Table("PmtTrx")), "");
}

TEST_F(HostileSchema, FieldNamesMatchWhateverTheirCase) {
    ExecSql(path,
            "DROP TABLE PmtTrx; CREATE TABLE pmttrx (trxnum INTEGER, clientid INTEGER, feeamt CURRENCY, "
            "expamt CURRENCY, intamt CURRENCY, taxamt CURRENCY, inuse INTEGER, retacct INTEGER);"
            "INSERT INTO pmttrx VALUES (3, 1, 1.005, 1, NULL, 1, 1, 1), (3, 1, 1, 1, 1, 1, NULL, 1);");
    TableSnapshot original = Table("PmtTrx");
    Outcome o = Run("FixPayments");
    ASSERT_TRUE(o.completed) << o.Describe();
    TableSnapshot fixed = PredictFix(ModelOf(FindCommand("FixPayments")), original);
    EXPECT_EQ(Diff(fixed, Table("PmtTrx")), "");
    Outcome d = Run("RemoveDuplicatePayments");
    ASSERT_TRUE(d.completed) << d.Describe();
    EXPECT_EQ(Diff(PredictDedup(fixed), Table("PmtTrx")), "");
}

// A column named rowid hides the table's row numbers from SQL that says "rowid". Whatever the
// engine does about it, it must never store or delete a row in place of another.
struct ShadowCase : NamedCase {
    const char* columns;      // added to PmtTrx
    const char* values;       // SQL setting them on every row
    bool positional = false;  // all three rowid names hidden: rows are told apart by position, so
                              // only the command that deletes nothing can be judged
};

class ShadowedRowid : public HostileSchema, public testing::WithParamInterface<ShadowCase> {};

TEST_P(ShadowedRowid, NeverTouchesTheWrongRow) {
    const ShadowCase& c = GetParam();
    ExecSql(path, std::string(c.columns) + c.values);
    for (const char* name : {"FixPayments", "RemoveDuplicatePayments"}) {
        const Command& cmd = FindCommand(name);
        if (c.positional && cmd.kind != CommandKind::Fix)
            continue;
        TableSnapshot original = Table("PmtTrx");
        Outcome o = Run(name);
        TableSnapshot now = Table("PmtTrx");
        if (o.completed) {
            TableSnapshot expected =
                cmd.kind == CommandKind::Fix ? PredictFix(ModelOf(cmd), original) : PredictDedup(original);
            EXPECT_EQ(Diff(expected, now), "") << name << "\n" << o.Describe();
        } else {
            for (const auto& b : o.boxes) {
                if (b.kind != BoxKind::Info && b.kind != BoxKind::Question) {
                    EXPECT_EQ(Unclear(b), "") << o.Describe();
                }
            }
            EXPECT_EQ(cmd.kind == CommandKind::Fix ? CheckFixState(ModelOf(cmd), original, now)
                                                   : CheckDedupState(original, now),
                      "")
                << name << "\n"
                << o.Describe();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ShadowedRowid,
    testing::Values(ShadowCase{"RowidAllOne", "ALTER TABLE PmtTrx ADD COLUMN rowid INTEGER;",
                               "UPDATE PmtTrx SET rowid = 1;"},
                    ShadowCase{"RowidReversed", "ALTER TABLE PmtTrx ADD COLUMN RowID INTEGER;",
                               "UPDATE PmtTrx SET RowID = 7 - _rowid_;"},
                    ShadowCase{"RowidText", "ALTER TABLE PmtTrx ADD COLUMN rowid TEXT;",
                               "UPDATE PmtTrx SET rowid = 'r';"},
                    ShadowCase{
                        "AllThreeNames",
                        "ALTER TABLE PmtTrx ADD COLUMN rowid INTEGER; ALTER TABLE PmtTrx ADD COLUMN _rowid_ "
                        "INTEGER; ALTER TABLE PmtTrx ADD COLUMN oid INTEGER;",
                        "UPDATE PmtTrx SET rowid = 1, _rowid_ = 1, oid = 1;", true}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(HostileSchema, AnObjectInTheWayOfTheKeyIndexGivesItsTableAWarning) {
    ExecSql(path, "CREATE TABLE PmtTrx_PrimaryKey (x);");
    Outcome o = Run("RestorePrimaryKeys");
    ASSERT_GE(o.Count(BoxKind::Warning), 1) << o.Describe();
    bool pmt = false;
    for (const auto& b : o.boxes)
        if (b.kind == BoxKind::Warning) {
            EXPECT_EQ(Unclear(b), "");
            pmt = pmt || b.text.startsWith("Error adding a primary index to PmtTrx table:\r\n");
        }
    EXPECT_TRUE(pmt) << o.Describe();
    EXPECT_TRUE(ReadDb(path).HasIndex("TimeTrx_PrimaryKey"));
}

// ---- A missing field -----------------------------------------------------------------------------

struct MissingCase {
    const char* command;
    const char* table;
    const char* field;
};
void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << c.field;
}

class MissingField : public HostileSchema, public testing::WithParamInterface<MissingCase> {};

TEST_P(MissingField, TheReportNamesItAndEarlierWorkStays) {
    const MissingCase& c = GetParam();
    const Command& cmd = FindCommand(c.command);
    if (cmd.kind == CommandKind::RestoreKeys)  // only the missing field in the way
        ExecSql(path,
                "DELETE FROM PmtTrx WHERE rowid IN (2, 3, 6); DELETE FROM Matters WHERE ClientID IS NULL;");
    ExecSql(path, std::string("ALTER TABLE ") + c.table + " DROP COLUMN " + c.field + ";");
    DbSnapshot before = ReadDb(path);
    Outcome o = Run(c.command);
    DbSnapshot after = ReadDb(path);
    switch (cmd.kind) {
        case CommandKind::Fix: {
            // Every field a command may write is looked up before its first write: nothing is half done.
            ExpectErrorPath(o, BoxKind::DefaultError, c.field);
            EXPECT_EQ(Diff(before, after), "");
            break;
        }
        case CommandKind::RemoveDuplicates:
            ExpectErrorPath(o, BoxKind::Warning, c.field);
            EXPECT_EQ(Diff(before, after), "");
            break;
        case CommandKind::DeleteNulls:
            ExpectErrorPath(o, BoxKind::DefaultError, c.field);
            EXPECT_EQ(CheckDeleteNullsState(before, after), "");
            EXPECT_EQ(after.tables.at("PmtTrx").rows.size(), 5u) << "the statements before keep their effect";
            EXPECT_EQ(after.tables.at("Clients").rows.size(), 2u)
                << "the statements before keep their effect";
            break;
        case CommandKind::RestoreKeys:
            ExpectErrorPath(o, BoxKind::Warning, c.field);
            EXPECT_EQ(o.Count(BoxKind::Warning), 1) << o.Describe();
            EXPECT_TRUE(after.HasIndex("TimeTrx_PrimaryKey")) << o.Describe();
            EXPECT_TRUE(after.HasIndex("PmtTrx_PrimaryKey")) << o.Describe();
            EXPECT_FALSE(after.HasIndex("Matters_PrimaryKey"));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, MissingField,
                         testing::Values(MissingCase{"FixMatters", "Matters", "Notes"},
                                         MissingCase{"FixMatters", "Matters", "FeeDue"},
                                         MissingCase{"FixPayments", "PmtTrx", "RetAcct"},
                                         MissingCase{"FixPayments", "PmtTrx", "ExpAmt"},
                                         MissingCase{"FixFees", "TimeTrx", "ActivityCode"},
                                         MissingCase{"FixRetainers", "Trust", "FullRet"},
                                         MissingCase{"RemoveDuplicatePayments", "PmtTrx", "TrxNum"},
                                         MissingCase{"DeleteNullClientNumbers", "Matters", "ClientID"},
                                         MissingCase{"RestorePrimaryKeys", "Matters", "CaseID"}),
                         [](const auto& tc) { return std::string(tc.param.command) + "_" + tc.param.field; });

// ---- A number field whose declared type makes SQLite keep text ------------------------------------

// Gives one column of a table another declared type, keeping every row (and its rowid).
void Retype(const std::string& path, const std::string& table, const std::string& column,
            const std::string& declared) {
    std::string defs, names;
    for (const auto& c :
         testsupport::Query(path, "SELECT name, type FROM pragma_table_info('" + table + "') ORDER BY cid")) {
        const std::string name = plainsql::Quote(c[0]);
        defs += (defs.empty() ? "" : ", ") + name + " " + (c[0] == column ? declared : c[1]);
        names += (names.empty() ? "" : ", ") + name;
    }
    const std::string t = plainsql::Quote(table);
    ExecSql(path, "BEGIN; ALTER TABLE " + t + " RENAME TO Retyped; CREATE TABLE " + t + " (" + defs +
                      "); INSERT INTO " + t + " (rowid, " + names + ") SELECT rowid, " + names +
                      " FROM Retyped; DROP TABLE Retyped; COMMIT;");
}

struct AffinityCase : NamedCase {
    const char* command;
    const char* table;
    const char* column;
    const char* declared;
    bool refused;  // else the command repairs the table as its rules say, and a second run finds nothing
};

class TextAffinity : public HostileSchema, public testing::WithParamInterface<AffinityCase> {};

TEST_P(TextAffinity, ANumberFieldKeptAsTextIsRefusedBeforeAnyWrite) {
    const AffinityCase& c = GetParam();
    Retype(path, c.table, c.column, c.declared);
    const Command& cmd = FindCommand(c.command);
    const std::string bytes = ReadBytes(path);
    const TableSnapshot before = Table(c.table);
    Outcome o = Run(c.command);
    if (c.refused) {
        ExpectErrorPath(o, BoxKind::DefaultError, c.column);
        const QString text = o.boxes.empty() ? QString() : o.boxes.back().text;
        EXPECT_TRUE(text.contains(QString("\"%1\" of the table \"%2\" is declared \"%3\"")
                                      .arg(c.column, c.table, QString(c.declared).remove('"'))))
            << o.Describe();
        EXPECT_TRUE(text.contains("Nothing was changed.")) << o.Describe();
        EXPECT_TRUE(ReadBytes(path) == bytes) << "the file was changed";
        return;
    }
    EXPECT_TRUE(o.completed && o.ShowedDone()) << o.Describe();
    const TableSnapshot once = Table(c.table);
    EXPECT_EQ(Diff(PredictFix(ModelOf(cmd), before), once), "");
    ExpectASecondRunFindsNothing(c.command, c.table, once);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TextAffinity,
    testing::Values(
        // A field meant for amounts, numbers or yes/no values in each table a command writes.
        AffinityCase{"RetainersAmountVarchar", "FixRetainers", "Trust", "RetBal", "\"CURRENCY VARCHAR\"",
                     true},
        AffinityCase{"RetainersAmountText", "FixRetainers", "Trust", "FullRet", "CURRENCY TEXT", true},
        AffinityCase{"MattersAmountText", "FixMatters", "Matters", "TaxDue", "CURRENCY TEXT", true},
        AffinityCase{"MattersAmountOfTheSecondPassOnly", "FixMatters", "Matters", "FeeDue", "MONEY CLOB",
                     true},
        AffinityCase{"MattersNumberText", "FixMatters", "Matters", "IntPct", "DOUBLE TEXT", true},
        AffinityCase{"MattersYesNoClob", "FixMatters", "Matters", "StdMin", "YESNO CLOB", true},
        AffinityCase{"PaymentsAmountClob", "FixPayments", "PmtTrx", "FeeAmt", "MONEY CLOB", true},
        AffinityCase{"PaymentsNumberChar", "FixPayments", "PmtTrx", "InUse", "NUMERIC CHAR(1)", true},
        AffinityCase{"FeesNumberVarchar", "FixFees", "TimeTrx", "Repeat", "DOUBLE VARCHAR(8)", true},
        AffinityCase{"FeesYesNoText", "FixFees", "TimeTrx", "InUse", "BOOLEAN TEXT", true},
        // What SQLite keeps as written, and text written into text: repaired as usual.
        AffinityCase{"FeesTextVarchar", "FixFees", "TimeTrx", "TaxCode", "VARCHAR(4)", false},
        AffinityCase{"MattersDateText", "FixMatters", "Matters", "LastBillDate", "DATETIME TEXT", false},
        AffinityCase{"RetainersAmountBlob", "FixRetainers", "Trust", "RetBal", "CURRENCY BLOB", false},
        AffinityCase{"PaymentsAmountInt", "FixPayments", "PmtTrx", "FeeAmt", "CURRENCY INT", false}),
    [](const auto& p) { return std::string(p.param.name); });

// As found: two retainers with a Null balance in a field declared "CURRENCY VARCHAR". The command is
// refused with a description of its own and the file stays as it was, byte for byte.
TEST_F(HostileSchema, RetainersWithABalanceKeptAsTextAreRefusedAndLeftAlone) {
    ExecSql(path,
            "DROP TABLE Trust; CREATE TABLE Trust(RetBal \"CURRENCY VARCHAR\", MinRet CURRENCY, FullRet "
            "CURRENCY); INSERT INTO Trust VALUES (NULL, 1.2345, 2), (NULL, 3, 4);");
    const std::string bytes = ReadBytes(path);
    Outcome o = Run("FixRetainers");
    ExpectErrorPath(o, BoxKind::DefaultError, "RetBal");
    ASSERT_FALSE(o.boxes.empty());
    EXPECT_TRUE(o.boxes.back().text.endsWith(
        "The field \"RetBal\" of the table \"Trust\" is declared \"CURRENCY VARCHAR\": SQLite keeps a number "
        "written into a field whose type contains CHAR, CLOB or TEXT as text, which could not be read back "
        "as "
        "an amount. Nothing was changed. Have the field's type changed to CURRENCY before this table is "
        "repaired."))
        << o.Describe();
    EXPECT_TRUE(ReadBytes(path) == bytes);
}

// ---- Conflict clauses of the tables ----------------------------------------------------------------

// Every table the Special commands change, made again with a UNIQUE clause over the fields that tell
// its rows apart (its rows keep their rowids): a DELETE meets no such clause, so the commands delete
// exactly what they would without it, and the index steps build as usual.
class ConflictClauseOfTheTables : public HostileSchema, public testing::WithParamInterface<const char*> {};

TEST_P(ConflictClauseOfTheTables, LeavesTheSpecialCommandsAsTheyAre) {
    const std::string clause = GetParam();
    const std::pair<const char*, const char*> keys[] = {{"Matters", "ClientID, CaseID"},
                                                        {"PmtTrx", "TrxNum, ClientID"},
                                                        {"TimeTrx", "TrxNum"},
                                                        {"Clients", "ClientID"}};
    for (const auto& [table, fields] : keys) {
        std::string sql = testsupport::QueryOne(
            path, std::string("SELECT sql FROM sqlite_schema WHERE name = '") + table + "'");
        sql.insert(sql.rfind(')'), std::string(", UNIQUE (") + fields + ") ON CONFLICT " + clause);
        ExecSql(path, std::string("BEGIN; ALTER TABLE ") + table + " RENAME TO Old; " + sql +
                          "; INSERT INTO " + table + " SELECT * FROM Old; DROP TABLE Old; COMMIT;");
    }
    const TableSnapshot pmt = Table("PmtTrx");
    Outcome dups = Run("RemoveDuplicatePayments");
    ASSERT_TRUE(dups.completed && dups.ShowedDone()) << dups.Describe();
    EXPECT_EQ(Diff(PredictDedup(pmt), Table("PmtTrx")), "");

    const DbSnapshot before = ReadDb(path);
    Outcome nulls = Run("DeleteNullClientNumbers");
    ASSERT_TRUE(nulls.completed && nulls.ShowedDone()) << nulls.Describe();
    const DbSnapshot after = ReadDb(path);
    EXPECT_EQ(CheckDeleteNullsState(before, after), "");
    EXPECT_EQ(after.tables.at("TimeTrx").rows.size(), 3u);
    EXPECT_EQ(after.tables.at("Clients").rows.size(), 2u);
    EXPECT_EQ(after.tables.at("Matters").rows.size(), 5u);

    Outcome restore = Run("RestorePrimaryKeys");
    ASSERT_TRUE(restore.completed && restore.ShowedDone()) << restore.Describe();
    EXPECT_EQ(restore.Count(BoxKind::Warning), 0) << restore.Describe();
    const DbSnapshot built = ReadDb(path);
    for (const char* index : {"TimeTrx_PrimaryKey", "PmtTrx_PrimaryKey", "Matters_PrimaryKey"})
        EXPECT_TRUE(built.HasIndex(index)) << index;
}

INSTANTIATE_TEST_SUITE_P(Clauses, ConflictClauseOfTheTables,
                         testing::Values("REPLACE", "IGNORE", "ROLLBACK", "FAIL", "ABORT"),
                         [](const auto& p) { return std::string(p.param); });

// ---- A field the table cannot take as written ------------------------------------------------------

struct KeyFieldCase : NamedCase {
    const char* command;
    const char* sql;    // makes the table again, with the field declared as the case says, and rows
    const char* field;  // the field a pass of the command writes
    const char* says;   // what the refusal says, or nullptr: the command repairs the table as usual
};

class KeyOrComputedField : public HostileCase<KeyFieldCase> {};

// A field that is the table's rowid would move its record when written; a generated one cannot be
// written at all. Either is refused before the first write, naming the table and the field; any other
// key is an ordinary field to the command.
TEST_P(KeyOrComputedField, IsRefusedBeforeAnyWriteOrRepairedAsUsual) {
    const KeyFieldCase& c = GetParam();
    const Command& cmd = PutInPlace();
    const std::string bytes = ReadBytes(path);
    Outcome o = Run(c.command);
    if (c.says) {
        ExpectErrorPath(o, BoxKind::DefaultError, c.says);
        const QString text = o.boxes.empty() ? QString() : o.boxes.back().text;
        EXPECT_TRUE(text.contains(QString("\"%1\" of the table \"%2\"").arg(c.field, cmd.table)))
            << o.Describe();
        EXPECT_FALSE(text.contains("no field named")) << o.Describe();
        EXPECT_TRUE(ReadBytes(path) == bytes) << "the file was changed";
        return;
    }
    EXPECT_TRUE(o.completed && o.ShowedDone()) << o.Describe();
    EXPECT_EQ(IntegrityCheck(path), std::vector<std::string>{"ok"});
    const TableSnapshot once = Table(cmd.table);
    ExpectASecondRunFindsNothing(c.command, cmd.table, once);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, KeyOrComputedField,
    testing::Values(
        KeyFieldCase{
            "RetainersAmountIsTheRowid", "FixRetainers",
            "DROP TABLE Trust; CREATE TABLE Trust (RetBal INTEGER PRIMARY KEY, MinRet CURRENCY, FullRet "
            "CURRENCY); INSERT INTO Trust VALUES (100, 1.005, 2), (200, NULL, 2);",
            "RetBal", "INTEGER PRIMARY KEY"},
        KeyFieldCase{
            "MattersNumberIsTheRowidByTableConstraint", "FixMatters",
            "UPDATE Matters SET MinRet = rowid; ALTER TABLE Matters RENAME TO M0; CREATE TABLE Matters "
            "(ClientID "
            "INTEGER, CaseID INTEGER, MatterName TEXT, MinRet integer, LastBillDate DATETIME, IntType "
            "INTEGER, "
            "IntPct DOUBLE, LastIntType INTEGER, LastIntPct DOUBLE, NextInt DATETIME, DiscPct DOUBLE, "
            "TaxCode "
            "TEXT, TaxDue CURRENCY, FullRet INTEGER, MinFee INTEGER, MinExp INTEGER, MinTot INTEGER, StdMin "
            "BOOLEAN, Notes TEXT, FeeDue CURRENCY, ExpDue CURRENCY, IntDue CURRENCY, RetBal CURRENCY, "
            "PRIMARY "
            "KEY (MinRet)); INSERT INTO Matters (ClientID, CaseID, MatterName, MinRet, LastBillDate, "
            "IntType, IntPct, LastIntType, LastIntPct, NextInt, DiscPct, TaxCode, TaxDue, FullRet, MinFee, "
            "MinExp, MinTot, StdMin, Notes, FeeDue, ExpDue, IntDue, RetBal) SELECT ClientID, CaseID, "
            "MatterName, MinRet, LastBillDate, IntType, IntPct, LastIntType, LastIntPct, NextInt, DiscPct, "
            "TaxCode, TaxDue, FullRet, MinFee, MinExp, MinTot, StdMin, Notes, FeeDue, ExpDue, IntDue, RetBal "
            "FROM M0; DROP TABLE M0;",
            "MinRet", "PRIMARY KEY"},
        KeyFieldCase{
            "RetainersAmountGenerated", "FixRetainers",
            "DROP TABLE Trust; CREATE TABLE Trust (RetBal CURRENCY, MinRet CURRENCY, FullRet CURRENCY "
            "GENERATED ALWAYS AS (MinRet * 2)); INSERT INTO Trust (RetBal, MinRet) VALUES (1.005, 1);",
            "FullRet", "computed by the table"},
        KeyFieldCase{
            "FeesTextGeneratedStored", "FixFees",
            "DROP TABLE TimeTrx; CREATE TABLE TimeTrx (TrxNum INTEGER, ClientID INTEGER, TaxCode TEXT, "
            "Repeat INTEGER, InUse INTEGER, TaskCode TEXT, ActivityCode TEXT GENERATED ALWAYS AS "
            "(TaskCode || '-') STORED); INSERT INTO TimeTrx (TrxNum, TaxCode) VALUES (1, NULL);",
            "ActivityCode", "computed by the table"},
        // Keys that are not the rowid: ordinary fields to the command.
        KeyFieldCase{"RetainersAmountIntPrimaryKey", "FixRetainers",
                     "DROP TABLE Trust; CREATE TABLE Trust (RetBal INT PRIMARY KEY, MinRet CURRENCY, FullRet "
                     "CURRENCY); INSERT INTO Trust VALUES (100, 1.005, 2), (200, NULL, 2);",
                     "RetBal", nullptr},
        KeyFieldCase{
            "RetainersAmountIntegerPrimaryKeyDesc", "FixRetainers",
            "DROP TABLE Trust; CREATE TABLE Trust (RetBal INTEGER PRIMARY KEY DESC, MinRet CURRENCY, "
            "FullRet CURRENCY); INSERT INTO Trust VALUES (100, 1.005, 2), (200, NULL, 2);",
            "RetBal", nullptr},
        KeyFieldCase{
            "RetainersAmountInATwoFieldKey", "FixRetainers",
            "DROP TABLE Trust; CREATE TABLE Trust (RetBal INTEGER, MinRet CURRENCY, FullRet CURRENCY, "
            "PRIMARY KEY (RetBal, FullRet)); INSERT INTO Trust VALUES (100, 1.005, 2), (200, NULL, 2);",
            "RetBal", nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Values of unexpected types ------------------------------------------------------------------

enum class Expect { Completes, StopsAtRow, Either };

struct TypeCase : NamedCase {
    const char* command;
    const char* sql;  // puts the odd value in place
    Expect expect;    // Either: the value may be left alone or refused, clearly and at its row
};

class UnexpectedType : public HostileCase<TypeCase> {};

TEST_P(UnexpectedType, StopsAtTheRowWithAClearErrorOrLeavesTheValueAlone) {
    const TypeCase& c = GetParam();
    const Command& cmd = PutInPlace();
    TableSnapshot original = Table(cmd.table);
    std::optional<std::int64_t> failRow;
    TableSnapshot expected = cmd.kind == CommandKind::Fix ? PredictFix(ModelOf(cmd), original, &failRow)
                                                          : PredictDedup(original, &failRow);
    if (c.expect != Expect::Either) {
        ASSERT_EQ(failRow.has_value(), c.expect == Expect::StopsAtRow)
            << "the case does not hold the fault it means to";
    }
    Outcome o = Run(c.command);
    BoxKind errorKind = cmd.kind == CommandKind::Fix ? BoxKind::DefaultError : BoxKind::Warning;
    TableSnapshot now = Table(cmd.table);
    if (c.expect == Expect::Either && !o.completed) {
        ExpectErrorPath(o, errorKind);
        EXPECT_EQ(CheckFixState(ModelOf(cmd), original, now), "");
        return;
    }
    if (c.expect == Expect::StopsAtRow)
        ExpectErrorPath(o, errorKind);
    else
        EXPECT_TRUE(o.completed && o.ShowedDone()) << o.Describe();
    EXPECT_EQ(Diff(expected, now), "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, UnexpectedType,
    testing::Values(TypeCase{"TextAmountInAmountPass", "FixPayments",
                             "UPDATE PmtTrx SET FeeAmt = 'abc' WHERE rowid = 3;", Expect::StopsAtRow},
                    TypeCase{"TextAmountInNullPass", "FixPayments",
                             "UPDATE PmtTrx SET IntAmt = 'n/a' WHERE rowid = 2;", Expect::StopsAtRow},
                    TypeCase{"BlobAmount", "FixMatters",
                             "UPDATE Matters SET TaxDue = x'00ff' WHERE rowid = 3;", Expect::StopsAtRow},
                    TypeCase{"HugeRealAmount", "FixRetainers",
                             "UPDATE Trust SET RetBal = 1e300 WHERE rowid = 2;", Expect::StopsAtRow},
                    TypeCase{"HugeIntegerAmount", "FixRetainers",
                             "UPDATE Trust SET MinRet = 922337203685478 WHERE rowid = 3;",
                             Expect::StopsAtRow},
                    TypeCase{"TextInNumberField", "FixPayments",
                             "UPDATE PmtTrx SET InUse = 'yes' WHERE rowid = 1;", Expect::Completes},
                    TypeCase{"TextInDateField", "FixMatters",
                             "UPDATE Matters SET NextInt = 'soon' WHERE rowid = 1;", Expect::Either},
                    TypeCase{"TextTrxNum", "RemoveDuplicatePayments",
                             "UPDATE PmtTrx SET TrxNum = 'x' WHERE rowid = 4;", Expect::StopsAtRow},
                    TypeCase{"TrxNumBeyond32Bits", "RemoveDuplicatePayments",
                             "UPDATE PmtTrx SET TrxNum = 3000000000 WHERE rowid = 4;", Expect::StopsAtRow},
                    TypeCase{"NullTrxNum", "RemoveDuplicatePayments",
                             "UPDATE PmtTrx SET TrxNum = NULL WHERE rowid = 6;", Expect::StopsAtRow}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
