// The three File > Special items through the real main window: each item triggered by its object
// name after a real start-up, the questions answered by script, and the boxes, lblStatus, the pointer
// and the database checked afterwards.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QtTest>

#include "common/ProgramEnd.h"
#include "tests/app/AppTestSupport.h"

using apptest::Program;
using testsupport::MakeBillingDb;
using testsupport::Query;
using testsupport::QueryOne;

namespace {

const QString kDeletePreamble = QStringLiteral(
    "You are about to delete transactions from the database.  Do not proceed unless you have been asked "
    "to do so by Ostrel.\r\n\r\n");
const QString kStructurePreamble = QStringLiteral(
    "You are about to change the database structure.  Do not proceed unless you have been asked to do so "
    "by Ostrel.\r\n\r\n");

// A billing database with a Null client number in every table, a repeated payment number and keys
// that every primary index accepts.
void MakeDatabase(const std::string& path) {
    MakeBillingDb(path);
    testsupport::ExecSql(path,
                         "INSERT INTO TimeTrx (TrxNum, ClientID) VALUES (1, NULL), (2, 5);"
                         "INSERT INTO PmtTrx (TrxNum, ClientID) VALUES (7, 5), (7, NULL), (8, 5);"
                         "INSERT INTO Clients (ClientID) VALUES (NULL), (5);"
                         "INSERT INTO Matters (ClientID, CaseID) VALUES (NULL, 1), (5, 1);");
}

// "kind: text" of every box shown, captions checked.
QStringList Shown(const testsupport::ScriptedMessages& boxes) {
    QStringList out;
    for (const ShownBox& b : boxes.shown) {
        if (b.caption != QStringLiteral("Fix Corvane Database"))
            out << QStringLiteral("caption: ") + b.caption;
        const char* kind = b.kind == BoxKind::Question  ? "question: "
                           : b.kind == BoxKind::Info    ? "info: "
                           : b.kind == BoxKind::Warning ? "warning: "
                                                        : "other: ";
        out << QString::fromLatin1(kind) + b.text;
    }
    return out;
}

QString Count(const std::string& path, const std::string& sql) {
    return QString::fromStdString(QueryOne(path, sql));
}

}  // namespace

class tst_SpecialMenu : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();

    void deleteNull_data();
    void deleteNull();
    void deleteNullErrorReachesTheReport();
    void removeDuplicates_data();
    void removeDuplicates();
    void removeDuplicatesWarning();
    void restoreKeys_data();
    void restoreKeys();

  private:
    // Starts the program on its database with the answers queued, writes a text into lblStatus as an
    // earlier command would, and triggers the item by its object name. False when the program did not
    // start, the item is missing, the command is still marked running or asked more than was scripted.
    static bool Run(Program& p, const char* item, std::deque<bool> answers);
};

void tst_SpecialMenu::cleanup() {
    apptest::ResetAndCheckNothingLeftOpen();
}

bool tst_SpecialMenu::Run(Program& p, const char* item, std::deque<bool> answers) {
    if (!p.Start())
        return false;
    p.form.SetStatusText(QStringLiteral("8 payments read\r\n1 bad payment"));
    p.boxes.answers = std::move(answers);
    auto* action = p.form.findChild<QAction*>(QString::fromLatin1(item));
    if (!action)
        return false;
    action->trigger();
    return !p.form.IsBusy() && p.boxes.unexpectedQuestions == 0;
}

void tst_SpecialMenu::deleteNull_data() {
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("second");
    QTest::addColumn<QString>("transactionsLeft");  // TimeTrx rows + PmtTrx rows
    QTest::addColumn<QString>("clientsAndMattersLeft");
    QTest::newRow("No, No") << false << false << "2+3"
                            << "2+2";
    QTest::newRow("No, Yes") << false << true << "2+3"
                             << "1+1";
    QTest::newRow("Yes, No") << true << false << "1+2"
                             << "2+2";
    QTest::newRow("Yes, Yes") << true << true << "1+2"
                              << "1+1";
}

void tst_SpecialMenu::deleteNull() {
    QFETCH(bool, first);
    QFETCH(bool, second);
    QFETCH(QString, transactionsLeft);
    QFETCH(QString, clientsAndMattersLeft);
    Program p;
    MakeDatabase(p.DbFile());
    QVERIFY(Run(p, "specialNull", {first, second}));

    QCOMPARE(
        Shown(p.boxes),
        (QStringList{
            "question: " + kDeletePreamble + "Do you want to delete transactions with null client numbers?",
            "question: Do you want to delete clients and matters with null client numbers?", "info: Done"}));
    QCOMPARE(p.form.findChild<QLabel*>(QStringLiteral("lblStatus"))->text(), QString());
    const std::string db = p.DbFile();
    QCOMPARE(Count(db, "SELECT (SELECT count(*) FROM TimeTrx) || '+' || (SELECT count(*) FROM PmtTrx)"),
             transactionsLeft);
    QCOMPARE(Count(db, "SELECT (SELECT count(*) FROM Clients) || '+' || (SELECT count(*) FROM Matters)"),
             clientsAndMattersLeft);
    QCOMPARE(p.ending.statuses, std::vector<int>{});
}

// Matters is missing: the error reaches the default error report and the program ends; the
// transactions and clients deleted before stay deleted.
void tst_SpecialMenu::deleteNullErrorReachesTheReport() {
    Program p;
    MakeDatabase(p.DbFile());
    testsupport::ExecSql(p.DbFile(), "DROP TABLE Matters;");
    QVERIFY(Run(p, "specialNull", {true, true}));

    QCOMPARE(p.ending.statuses, std::vector<int>{programStatus::ErrorReported});
    QCOMPARE(p.boxes.shown.size(), size_t{3});
    QCOMPARE(p.boxes.shown[2].kind, BoxKind::DefaultError);
    QVERIFY2(p.boxes.shown[2].text.contains(QStringLiteral("no such table: Matters")),
             qPrintable(p.boxes.shown[2].text));
    gDb.reset();
    QCOMPARE(Count(p.DbFile(), "SELECT count(*) FROM TimeTrx WHERE ClientID IS NULL"), QStringLiteral("0"));
    QCOMPARE(Count(p.DbFile(), "SELECT count(*) FROM Clients WHERE ClientID IS NULL"), QStringLiteral("0"));
}

void tst_SpecialMenu::removeDuplicates_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("after");  // the boxes after the question
    QTest::addColumn<QString>("rowsLeft");   // rowid:TrxNum
    QTest::newRow("No") << false << QStringList{} << "1:7,2:7,3:8";
    QTest::newRow("Yes") << true << QStringList{"info: Done\r\n3 records\r\n1 duplicate"} << "1:7,3:8";
}

void tst_SpecialMenu::removeDuplicates() {
    QFETCH(bool, answer);
    QFETCH(QStringList, after);
    QFETCH(QString, rowsLeft);
    Program p;
    MakeDatabase(p.DbFile());
    QVERIFY(Run(p, "specialDups", {answer}));

    QCOMPARE(Shown(p.boxes), QStringList{"question: " + kDeletePreamble +
                                         "Do you want to delete duplicate payment/adjustment transactions?"} +
                                 after);
    // The label keeps what the earlier command wrote; the pointer is back to the default.
    QCOMPARE(p.form.findChild<QLabel*>(QStringLiteral("lblStatus"))->text(),
             QStringLiteral("8 payments read\r\n1 bad payment"));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(Count(p.DbFile(), "SELECT group_concat(rowid || ':' || TrxNum) FROM PmtTrx"), rowsLeft);
}

// A number outside the 32-bit range after a repeat: the warning, the pointer back, and the repeat deleted
// before stays.
void tst_SpecialMenu::removeDuplicatesWarning() {
    Program p;
    MakeDatabase(p.DbFile());
    testsupport::ExecSql(p.DbFile(), "UPDATE PmtTrx SET TrxNum = 2147483648 WHERE TrxNum = 8;");
    QVERIFY(Run(p, "specialDups", {true}));

    const QStringList shown = Shown(p.boxes);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[1], QStringLiteral("warning: Error deleting duplicates:\r\n"
                                      "Overflow: 2147483648 does not fit a 32-bit integer."));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(Count(p.DbFile(), "SELECT group_concat(rowid) FROM PmtTrx"), QStringLiteral("1,3"));
}

void tst_SpecialMenu::restoreKeys_data() {
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("second");
    QTest::addColumn<QString>("indexes");
    QTest::newRow("No, No") << false << false << "";
    QTest::newRow("No, Yes") << false << true << "Matters_PrimaryKey";
    QTest::newRow("Yes, No") << true << false << "PmtTrx_PrimaryKey,TimeTrx_PrimaryKey";
    QTest::newRow("Yes, Yes") << true << true << "Matters_PrimaryKey,PmtTrx_PrimaryKey,TimeTrx_PrimaryKey";
}

// The repeated payment number is removed first, so that every index can be built.
void tst_SpecialMenu::restoreKeys() {
    QFETCH(bool, first);
    QFETCH(bool, second);
    QFETCH(QString, indexes);
    Program p;
    MakeDatabase(p.DbFile());
    testsupport::ExecSql(p.DbFile(),
                         "DELETE FROM PmtTrx WHERE rowid = 2; DELETE FROM Matters WHERE ClientID IS NULL;");
    QVERIFY(Run(p, "specialKeys", {first, second}));

    QCOMPARE(Shown(p.boxes),
             (QStringList{"question: " + kStructurePreamble +
                              "Do you want to restore the primary keys for the transaction tables?",
                          "question: Do you want to restore the primary key for the matters table?",
                          "info: Done"}));
    QCOMPARE(p.form.findChild<QLabel*>(QStringLiteral("lblStatus"))->text(), QString());
    QCOMPARE(Count(p.DbFile(),
                   "SELECT coalesce(group_concat(name), '') FROM "
                   "(SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name)"),
             indexes);
}

QTEST_MAIN(tst_SpecialMenu)
#include "tst_specialmenu.moc"
