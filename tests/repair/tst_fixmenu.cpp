// The four Fix items of the File menu through the real main window: each item triggered by its object
// name after a real start-up on a database file, "Done" answered by script, and lblStatus, the boxes,
// the pointer and the repaired records checked afterwards; and a write refused part way, which reaches
// the default error report.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QtTest>

#include "common/ProgramEnd.h"
#include "tests/app/AppTestSupport.h"

using apptest::Program;
using testsupport::ExecSql;
using testsupport::MakeBillingDb;
using testsupport::QueryOne;

namespace {

// Passes every box on to the program's scripted answers, noting what lblStatus showed while it was open.
class LabelAtBox : public MessageSink {
  public:
    LabelAtBox(Program& p) : p_(p) { SetMessageSink(this); }
    ~LabelAtBox() override { SetMessageSink(&p_.boxes); }
    bool Answer(const ShownBox& box) override {
        labels.push_back(p_.form.findChild<QLabel*>(QStringLiteral("lblStatus"))->text());
        return p_.boxes.Answer(box);
    }
    QStringList labels;

  private:
    Program& p_;
};

QString Query(const std::string& path, const std::string& sql) {
    return QString::fromStdString(QueryOne(path, sql));
}

}  // namespace

class tst_FixMenu : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void fixItem_data();
    void fixItem();
    void refusedWriteReachesTheReport();
};

void tst_FixMenu::cleanup() {
    apptest::ResetAndCheckNothingLeftOpen();
}

void tst_FixMenu::fixItem_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("records");  // SQL that fills the table
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("check");  // SQL over the repaired table
    QTest::addColumn<QString>("repaired");

    QTest::newRow("fixMatters")
        << "fixMatters"
        << "INSERT INTO Matters (ClientID, CaseID, MatterName, MinRet, LastBillDate, IntType, IntPct, "
           "LastIntType,"
           " LastIntPct, NextInt, DiscPct, TaxCode, TaxDue, FullRet, MinFee, MinExp, MinTot, StdMin, Notes,"
           " FeeDue, ExpDue, IntDue, RetBal) VALUES"
           " (1, 1, 'Hale', 0, '2020-01-01', 1, 0, 1, 0, '2020-02-01', 0, 'A', 0, 0, 0, 0, 0, 0, 'n', 5, 0, "
           "0, 0),"
           " (1, 2, 'Ross', 0, '2020-01-01', 1, 0, 1, 0, '2020-02-01', 0, 'A', 0, 0, 0, 0, 0, 0, NULL, 1.005,"
           " 0, 0, 0);"
        << "4 matters read\r\n2 bad matters"
        << "SELECT group_concat(FeeDue || '/' || quote(Notes) || '/' || StdMin, ' ') FROM Matters"
        << "5/'n'/0 1.01/''/1";
    QTest::newRow("fixPayments")
        << "fixPayments"
        << "INSERT INTO PmtTrx (TrxNum, ClientID, FeeAmt, ExpAmt, IntAmt, TaxAmt, InUse, RetAcct)"
           " VALUES (1, 1, 2.5, 0, 0, 0, 1, 1), (2, 1, 2.5, 0, 0, 0, NULL, 1);"
        << "4 payments read\r\n1 bad payment"
        << "SELECT group_concat(InUse, ' ') FROM PmtTrx"
        << "1 0";
    QTest::newRow("fixFees")
        << "fixFees"
        << "INSERT INTO TimeTrx (TrxNum, ClientID, TaxCode, Repeat, InUse, TaskCode, ActivityCode)"
           " VALUES (1, 1, 'T', 0, 0, '', ''), (2, 1, NULL, 0, 0, '', ''), (3, 1, 'T', 0, 0, '', '');"
        << "3 fees read\r\n1 bad fee"
        << "SELECT group_concat(TaxCode, ' ') FROM TimeTrx"
        << "T D T";
    QTest::newRow("fixRetainers") << "fixRetainers"
                                  << "INSERT INTO Trust (RetBal, MinRet, FullRet) VALUES (10, 1, -25.005);"
                                  << "1 retainer read\r\n1 bad retainer"
                                  << "SELECT RetBal || ' ' || MinRet || ' ' || FullRet FROM Trust"
                                  << "10 1 -25.01";
}

void tst_FixMenu::fixItem() {
    QFETCH(QString, item);
    QFETCH(QString, records);
    QFETCH(QString, status);
    QFETCH(QString, check);
    QFETCH(QString, repaired);
    Program p;
    MakeBillingDb(p.DbFile());
    ExecSql(p.DbFile(), records.toStdString());
    QVERIFY(p.Start());
    auto* lblStatus = p.form.findChild<QLabel*>(QStringLiteral("lblStatus"));
    QVERIFY(lblStatus);
    lblStatus->setText(QStringLiteral("an earlier report"));
    auto* action = p.form.findChild<QAction*>(item);
    QVERIFY(action);

    LabelAtBox seen(p);
    action->trigger();

    QVERIFY(!p.form.IsBusy());
    QCOMPARE(lblStatus->text(), status);
    QCOMPARE(seen.labels, QStringList{status});  // the label shows the report while "Done" is open
    QCOMPARE(p.boxes.shown.size(), size_t{1});
    QCOMPARE(p.boxes.shown[0].kind, BoxKind::Info);
    QCOMPARE(p.boxes.shown[0].caption, QStringLiteral("Fix Corvane Database"));
    QCOMPARE(p.boxes.shown[0].text, QStringLiteral("Done"));
    QCOMPARE(p.form.cursor().shape(), Qt::ArrowCursor);  // the default pointer again
    QVERIFY(p.form.menuBar()->isEnabled());
    QCOMPARE(p.ending.statuses, std::vector<int>{});
    QCOMPARE(Query(p.DbFile(), check.toStdString()), repaired);
}

// The second matter's Update is refused by a CHECK on Notes: the first matter stays repaired, the
// second and third are as they were, the label stays cleared and the default error report ends the
// program instead of "Done".
void tst_FixMenu::refusedWriteReachesTheReport() {
    Program p;
    MakeBillingDb(p.DbFile());
    ExecSql(
        p.DbFile(),
        "DROP TABLE Matters; CREATE TABLE Matters (ClientID INTEGER, CaseID INTEGER, MatterName TEXT,"
        " MinRet INTEGER, LastBillDate DATETIME, IntType INTEGER, IntPct INTEGER, LastIntType INTEGER,"
        " LastIntPct INTEGER, NextInt DATETIME, DiscPct INTEGER, TaxCode TEXT, TaxDue CURRENCY,"
        " FullRet INTEGER, MinFee INTEGER, MinExp INTEGER, MinTot INTEGER, StdMin YESNO,"
        " Notes TEXT CHECK (Notes <> ''), FeeDue CURRENCY, ExpDue CURRENCY, IntDue CURRENCY, RetBal "
        "CURRENCY);"
        "INSERT INTO Matters SELECT 1, CaseID, 'Hale', NULL, '2020-01-01', 1, 0, 1, 0, '2020-02-01', 0, 'A', "
        "0,"
        " 0, 0, 0, 0, 0, Notes, 0, 0, 0, 0 FROM (SELECT 1 AS CaseID, 'n' AS Notes UNION ALL SELECT 2, NULL"
        " UNION ALL SELECT 3, 'n');");
    QVERIFY(p.Start());
    auto* lblStatus = p.form.findChild<QLabel*>(QStringLiteral("lblStatus"));
    lblStatus->setText(QStringLiteral("an earlier report"));

    p.form.findChild<QAction*>(QStringLiteral("fixMatters"))->trigger();

    QCOMPARE(p.ending.statuses, std::vector<int>{programStatus::ErrorReported});
    QCOMPARE(p.boxes.shown.size(), size_t{1});
    QCOMPARE(p.boxes.shown[0].kind, BoxKind::DefaultError);
    QCOMPARE(
        p.boxes.shown[0].text,
        QStringLiteral("The program met an error it cannot recover from and will close now.\r\n\r\n"
                       "Error number: 275\r\nDescription: Row 2 of the table \"Matters\" could not be saved."
                       " The value was refused by the table. (CHECK constraint failed: Notes <> '')"));
    QCOMPARE(lblStatus->text(), QString());
    QCOMPARE(p.form.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(rsMatters, nullptr);
    gDb.reset();
    QCOMPARE(Query(p.DbFile(),
                   "SELECT group_concat(CaseID || ':' || quote(MinRet) || ':' || quote(Notes), ' ')"
                   " FROM Matters"),
             QStringLiteral("1:0:'n' 2:NULL:NULL 3:NULL:'n'"));
}

QTEST_MAIN(tst_FixMenu)
#include "tst_fixmenu.moc"
