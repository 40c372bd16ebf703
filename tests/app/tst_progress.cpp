// A long command through the real main window: the command works on its own thread and the window
// keeps serving its events at once meanwhile (a timer and the label's accessible text read every 10 ms
// are never kept waiting 100 ms, a posted call runs, the label paints), ignores a menu click, a key and
// a close request meanwhile, and shows the command's progress in lblStatus after half a second; when the
// command ends, and while any box shows, lblStatus holds exactly the text the command leaves without
// progress. The commands are made long by pausing in SQLite: at every statement (the repairs a batch at a
// time), or in a trigger on every row a statement changes (the repairs record by record, the DELETE of Delete
// Null Client Numbers, the deletions of Remove Duplicate Payments and Adjustments).
#include <sqlite3.h>

#include <QAccessible>
#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QRegularExpression>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/ProgramEnd.h"
#include "tests/app/AppTestSupport.h"

using apptest::Program;
using testsupport::ExecSql;
using testsupport::MakeBillingDb;
using testsupport::QueryOne;

namespace {

const QString kEarlier = QStringLiteral("an earlier report");

// stretch(us): pauses that many microseconds, for the triggers of the fixtures.
void Stretch(sqlite3_context* context, int, sqlite3_value** argv) {
    std::this_thread::sleep_for(std::chrono::microseconds(sqlite3_value_int(argv[0])));
    sqlite3_result_null(context);
}

// Pauses at the start of every statement, for as long as the statements are traced with it.
int PauseAtStatement(unsigned, void* ms, void*, void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*static_cast<int*>(ms)));
    return 0;
}

// n rows from a recursive count, for INSERT ... SELECT ... FROM n.
QString Numbers(int n) {
    return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ")
        .arg(n);
}

const char* const kMatterFields =
    "ClientID, CaseID, MatterName, MinRet, LastBillDate, IntType, IntPct, LastIntType, LastIntPct, NextInt,"
    " DiscPct, TaxCode, TaxDue, FullRet, MinFee, MinExp, MinTot, StdMin, Notes, FeeDue, ExpDue, IntDue, "
    "RetBal";

// n matters: Notes Null in each (the null pass rewrites every one), FeeDue off whole cents in every odd
// one (the amount pass rewrites half of them).
QString Matters(int n) {
    return QStringLiteral("INSERT INTO Matters (%1) ").arg(QLatin1String(kMatterFields)) + Numbers(n) +
           QStringLiteral(
               "SELECT 1, i, 'M', 0, '2020-01-01', 1, 0, 1, 0, '2020-02-01', 0, 'A', 0, 0, 0, 0, 0, 0, NULL,"
               " CASE WHEN i % 2 THEN 1.005 ELSE 5 END, 0, 0, 0 FROM n;");
}

// n payments: InUse Null in each, FeeAmt off whole cents in every odd one.
QString Payments(int n) {
    return QStringLiteral(
               "INSERT INTO PmtTrx (TrxNum, ClientID, FeeAmt, ExpAmt, IntAmt, TaxAmt, InUse, RetAcct) ") +
           Numbers(n) +
           QStringLiteral("SELECT i, 1, CASE WHEN i % 2 THEN 2.505 ELSE 2.5 END, 0, 0, 0, NULL, 1 FROM n;");
}

// A trigger that pauses us microseconds for every row the event changes.
QString SlowTrigger(const char* table, const char* event, int us = 1000) {
    return QStringLiteral("CREATE TRIGGER Slow%1%2 AFTER %2 ON %1 BEGIN SELECT stretch(%3); END;")
        .arg(QLatin1String(table), QLatin1String(event))
        .arg(us);
}

// A count as the user's locale writes it, with its thousands separators.
const QString kCount = QStringLiteral("\\d{1,3}(?:[^\\d ]\\d{3})*");

// A number as the user's locale writes it.
QString Count(int n) {
    return QLocale().toString(n);
}

// The shape of a walk's progress: the words, then the records done, the total where it is known and
// the share done.
QString Walk(const QString& words) {
    return words + QStringLiteral("(: ") + kCount + QStringLiteral("( of ") + kCount +
           QStringLiteral(")?( \\(\\d{1,3}%\\))?)?");
}

// What the window showed and did while one command ran.
struct Watch {
    QStringList texts;          // the label's texts while the command ran, each change once, in order
    QList<qint64> at;           // when each was first seen, in ms from the click
    int served = 0;             // the probe timer's ticks served during the command
    qint64 longestGap = 0;      // the longest time between two ticks of the probe during the command, ms
    qint64 longestRead = 0;     // the longest read of the label's accessible text, ms
    int readsMatched = 0;       // reads of the accessible text that gave the label's text
    int paints = 0;             // paint events of lblStatus during the command
    bool postedServed = false;  // a call posted during the command ran during it
    bool closed = true;         // what a request to close the window gave during the command
    QStringList labelsAtBoxes;  // the label while each box showed
    qint64 ms = 0;              // the command's time
};

// Counts the paint events of a widget while the window runs a command.
class PaintCounter : public QObject {
  public:
    PaintCounter(Convert& form, QWidget* widget) : form_(form) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && form_.IsBusy())
            ++paints;
        return false;
    }
    int paints = 0;

  private:
    Convert& form_;
};

// Triggers the item and watches the window until the command ends. The first time the label shows a
// progress text (anything but the earlier text, after half a second), it clicks the File menu, presses
// Alt+F, triggers two menu items, asks the window to close and posts a call.
Watch RunWatched(Program& p, const QString& item) {
    Watch w;
    auto* lblStatus = p.form.findChild<QLabel*>(QStringLiteral("lblStatus"));
    lblStatus->setText(kEarlier);
    p.boxes.onBox = [&](const ShownBox&) { w.labelsAtBoxes << lblStatus->text(); };
    PaintCounter paints(p.form, lblStatus);
    QElapsedTimer clock;
    bool poked = false;
    qint64 lastTick = -1;
    QTimer probe;
    probe.setInterval(10);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!p.form.IsBusy()) {
            lastTick = -1;
            return;
        }
        const qint64 now = clock.elapsed();
        // A box that shows is a wait of the user's, not of the window: the gaps around it do not count.
        if (lastTick >= 0 && !QApplication::activeModalWidget())
            w.longestGap = std::max(w.longestGap, now - lastTick);
        lastTick = now;
        ++w.served;
        // As a screen reader asks: the label's accessible object and its name.
        QElapsedTimer read;
        read.start();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(lblStatus);
        const QString spoken = accessible ? accessible->text(QAccessible::Name) : QString();
        w.longestRead = std::max(w.longestRead, read.elapsed());
        const QString text = lblStatus->text();
        if (spoken == text)
            ++w.readsMatched;
        if (w.texts.isEmpty() || w.texts.last() != text) {
            w.texts << text;
            w.at << clock.elapsed();
        }
        if (poked || text == kEarlier || text.isEmpty())
            return;
        poked = true;
        QMenuBar* bar = p.form.menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().value(0)).center());
        QTest::keyClick(&p.form, Qt::Key_F, Qt::AltModifier);
        p.form.findChild<QAction*>(QStringLiteral("fixFees"))->trigger();
        p.form.findChild<QAction*>(QStringLiteral("specialKeys"))->trigger();
        w.closed = p.form.close();
        QMetaObject::invokeMethod(
            &p.form, [&] { w.postedServed = p.form.IsBusy(); }, Qt::QueuedConnection);
    });
    probe.start();
    clock.start();
    p.form.findChild<QAction*>(item)->trigger();
    w.ms = clock.elapsed();
    probe.stop();
    w.paints = paints.paints;
    p.boxes.onBox = {};
    return w;
}

// The texts of the boxes shown, as "kind: text".
QStringList Shown(const testsupport::ScriptedMessages& boxes) {
    QStringList out;
    for (const ShownBox& b : boxes.shown) {
        const char* kind = b.kind == BoxKind::Question       ? "question: "
                           : b.kind == BoxKind::Info         ? "info: "
                           : b.kind == BoxKind::Warning      ? "warning: "
                           : b.kind == BoxKind::DefaultError ? "report: "
                                                             : "other: ";
        out << QString::fromLatin1(kind) + b.text;
    }
    return out;
}

}  // namespace

class tst_Progress : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void longCommand_data();
    void longCommand();
    void shortCommandShowsNothingNew();
};

void tst_Progress::cleanup() {
    apptest::ResetAndCheckNothingLeftOpen();
}

void tst_Progress::longCommand_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("setup");      // SQL run on the file before the start
    QTest::addColumn<int>("pauseMs");        // at every statement; 0: none
    QTest::addColumn<QString>("answers");    // y or n for each question
    QTest::addColumn<QString>("progress");   // what every progress text matches
    QTest::addColumn<int>("changes");        // distinct progress texts, at least
    QTest::addColumn<QString>("telling");    // one progress text at least matches, %1 a count
    QTest::addColumn<QStringList>("boxes");  // every box, the last one's text from its start
    QTest::addColumn<QString>("status");     // lblStatus at the end and while each box shows
    QTest::addColumn<QString>("check");      // SQL over the file afterwards
    QTest::addColumn<QString>("result");

    const QString deletePrompt = QStringLiteral(
        "question: You are about to delete transactions from the database.  Do not proceed unless you have "
        "been asked to do so by Ostrel.\r\n\r\n");
    QTest::newRow("Fix Matters, a batch of records at a time")
        << "fixMatters" << Matters(12000) << 40
        << ""
        // Its two passes go together: one step of progress.
        << "Fixing matters(" + Walk("") + ")?" << 3 << QString("Fixing matters: %1 \\(\\d+%\\)")
        << QStringList{"info: Done"} << "24000 matters read\r\n18000 bad matters"
        << "SELECT count(*) || '/' || sum(FeeDue = 1.01) FROM Matters WHERE Notes = ''"
        << "12000/6000";
    QTest::newRow("Fix Matters, record by record (the table has a trigger)")
        << "fixMatters" << Matters(1500) + SlowTrigger("Matters", "UPDATE") << 0 << ""
        << "Fixing matters(" + Walk(" \\([12] of 2\\)") + ")?" << 3
        << QString("Fixing matters \\(1 of 2\\): %1 \\(\\d+%\\)") << QStringList{"info: Done"}
        << "3000 matters read\r\n2250 bad matters"
        << "SELECT count(*) || '/' || sum(FeeDue = 1.01) FROM Matters WHERE Notes = ''"
        << "1500/750";
    QTest::newRow("Fix Payments and Adjustments, record by record")
        << "fixPayments" << Payments(1500) + SlowTrigger("PmtTrx", "UPDATE") << 0 << ""
        << "Fixing payments and adjustments(" + Walk(" \\([12] of 2\\)") + ")?" << 3
        << QString("Fixing payments and adjustments \\(1 of 2\\): %1 \\(\\d+%\\)")
        << QStringList{"info: Done"} << "3000 payments read\r\n2250 bad payments"
        << "SELECT count(*) || '/' || sum(FeeAmt = 2.51) FROM PmtTrx WHERE InUse = 0"
        << "1500/750";
    QTest::newRow("Delete Null Client Numbers, one long DELETE")
        << "specialNull"
        << "INSERT INTO TimeTrx (TrxNum, ClientID) " + Numbers(15010) +
               "SELECT i, CASE WHEN i > 15000 THEN 5 END FROM n;" + SlowTrigger("TimeTrx", "DELETE", 100)
        << 0 << "yn"
        << "Deleting fee and expense transactions without a client number( \\(\\d+ s\\))?" << 1
        << QString("Deleting fee and expense transactions without a client number \\(\\d+ s\\)")
        << QStringList{deletePrompt + "Do you want to delete transactions with null client numbers?",
                       "question: Do you want to delete clients and matters with null client numbers?",
                       "info: Done"}
        << ""
        << "SELECT count(*) FROM TimeTrx"
        << "10";
    QTest::newRow("Remove Duplicate Payments and Adjustments")
        << "specialDups"
        << "INSERT INTO PmtTrx (TrxNum, ClientID) " + Numbers(3000) + "SELECT (i + 1) / 2, 1 FROM n;" +
               SlowTrigger("PmtTrx", "DELETE")
        << 0 << "y" << Walk("Removing duplicate payments and adjustments") << 3
        << QString("Removing duplicate payments and adjustments: %1 of " + Count(3000) + " \\(\\d+%\\)")
        << QStringList{deletePrompt + "Do you want to delete duplicate payment/adjustment transactions?",
                       "info: Done\r\n3000 records\r\n1500 duplicates"}
        << kEarlier << "SELECT count(*) || '/' || count(DISTINCT TrxNum) FROM PmtTrx"
        << "1500/1500";

    // Errors part way, after the progress has shown: the report or the warning as without progress. These
    // end within about a second of the first text, so two texts are what shows that it changes.
    QTest::newRow("Fix Matters, a write refused at record 1200")
        << "fixMatters"
        << QStringLiteral("DROP TABLE Matters; CREATE TABLE Matters (ClientID INTEGER, CaseID INTEGER,"
                          " MatterName TEXT, MinRet INTEGER, LastBillDate DATETIME, IntType INTEGER, IntPct DOUBLE,"
                          " LastIntType INTEGER, LastIntPct DOUBLE, NextInt DATETIME, DiscPct DOUBLE, TaxCode TEXT,"
                          " TaxDue CURRENCY, FullRet INTEGER, MinFee INTEGER, MinExp INTEGER, MinTot INTEGER,"
                          " StdMin YESNO, Notes TEXT CHECK (Notes <> ''), FeeDue CURRENCY, ExpDue CURRENCY,"
                          " IntDue CURRENCY, RetBal CURRENCY);") +
               QStringLiteral("INSERT INTO Matters (%1) ").arg(QLatin1String(kMatterFields)) + Numbers(1500) +
               "SELECT 1, i, 'M', NULL, '2020-01-01', 1, 0, 1, 0, '2020-02-01', 0, 'A', 0, 0, 0, 0, 0, 0,"
               " CASE WHEN i = 1200 THEN NULL ELSE 'n' END, 5, 0, 0, 0 FROM n;" +
               SlowTrigger("Matters", "UPDATE")
        << 0 << "" << "Fixing matters(" + Walk(" \\(1 of 2\\)") + ")?" << 2 << QString("Fixing matters \\(1 of 2\\): %1 \\(\\d+%\\)")
        << QStringList{"report: The program met an error it cannot recover from and will close now.\r\n\r\n"
                       "Error number: 275\r\nDescription: Row 1200 of the table \"Matters\" could not be saved."}
        << "" << "SELECT count(*) FROM Matters WHERE MinRet IS NULL" << "301";
    QTest::newRow("Remove Duplicate Payments and Adjustments, a number with a fraction at record 2001")
        << "specialDups"
        << "INSERT INTO PmtTrx (TrxNum, ClientID) " + Numbers(3000) +
               "SELECT CASE WHEN i = 2001 THEN 1000.5 ELSE (i + 1) / 2 END, 1 FROM n;" +
               SlowTrigger("PmtTrx", "DELETE")
        << 0 << "y" << Walk("Removing duplicate payments and adjustments") << 2
        << QString("Removing duplicate payments and adjustments: %1 of " + Count(3000) + " \\(\\d+%\\)")
        << QStringList{deletePrompt + "Do you want to delete duplicate payment/adjustment transactions?",
                       "warning: Error deleting duplicates:\r\n"}
        << kEarlier << "SELECT count(*) FROM PmtTrx"
        << "2000";
}

void tst_Progress::longCommand() {
    QFETCH(QString, item);
    QFETCH(QString, setup);
    QFETCH(int, pauseMs);
    QFETCH(QString, answers);
    QFETCH(QString, progress);
    QFETCH(int, changes);
    QFETCH(QString, telling);
    QFETCH(QStringList, boxes);
    QFETCH(QString, status);
    QFETCH(QString, check);
    QFETCH(QString, result);
    Program p;
    MakeBillingDb(p.DbFile());
    ExecSql(p.DbFile(), setup.toStdString());
    QVERIFY(p.Start());
    QVERIFY(p.Show());
    QCOMPARE(sqlite3_create_function_v2(gDb->Handle(), "stretch", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                                        Stretch, nullptr, nullptr, nullptr),
             SQLITE_OK);
    if (pauseMs > 0)
        sqlite3_trace_v2(gDb->Handle(), SQLITE_TRACE_STMT, PauseAtStatement, &pauseMs);
    for (QChar a : answers)
        p.boxes.answers.push_back(a == QLatin1Char('y'));

    const Watch w = RunWatched(p, item);
    if (gDb)
        sqlite3_trace_v2(gDb->Handle(), 0, nullptr, nullptr);

    // The command ran long enough for the test to mean something, and the window served its events at
    // once throughout: a timer of 10 ms never waited 100 ms, and every read of the label's accessible
    // text gave its text. A command on the window's thread would hold the timer back for a whole batch
    // of changes (a quarter second) or the whole command; a loaded machine alone delays it by 20-40 ms.
    QVERIFY2(w.ms > 1000, qPrintable(QStringLiteral("the command took only %1 ms").arg(w.ms)));
    QVERIFY2(w.served >= w.ms / 40,
             qPrintable(QStringLiteral("the timer was served %1 times").arg(w.served)));
    QVERIFY2(w.longestGap <= 100, qPrintable(QStringLiteral("the timer waited %1 ms").arg(w.longestGap)));
    QVERIFY2(w.longestRead <= 100, qPrintable(QStringLiteral("a read took %1 ms").arg(w.longestRead)));
    QCOMPARE(w.readsMatched, w.served);
    QVERIFY(w.paints > 0);
    QVERIFY(w.postedServed);
    QVERIFY(!w.closed);

    // Nothing shows before half a second; then only the command's steps, changing as it goes.
    const QRegularExpression shape(QStringLiteral("\\A(?:") + progress + QStringLiteral(")\\z"));
    QStringList shown;
    for (int i = 0; i < w.texts.size(); ++i) {
        const QString& text = w.texts[i];
        if (text == kEarlier || text.isEmpty())
            continue;
        QVERIFY2(w.at[i] >= 450, qPrintable(QStringLiteral("%1 showed after %2 ms").arg(text).arg(w.at[i])));
        // The label is left as the command leaves it before every box; a text seen after the last box
        // opened is that.
        if (text == status && i + 1 == w.texts.size())
            continue;
        // Any step that runs a second or more before its first record says how long it has run (on a
        // loaded machine the open's check or the first batch may): that is the step's text and seconds.
        static const QRegularExpression seconds(QStringLiteral(" \\(\\d+ s\\)\\z"));
        QString step = text;
        step.remove(seconds);
        QVERIFY2(shape.match(step).hasMatch(), qPrintable(text));
        shown << text;
    }
    shown.removeDuplicates();
    QVERIFY2(shown.size() >= changes, qPrintable(shown.join(QStringLiteral(" | "))));
    // How far the command has come: the share of the walk, with the total where it is known.
    const QRegularExpression tells(QStringLiteral("\\A") + telling.arg(kCount) + QStringLiteral("\\z"));
    QVERIFY2(
        std::any_of(shown.begin(), shown.end(), [&](const QString& t) { return tells.match(t).hasMatch(); }),
        qPrintable(shown.join(QStringLiteral(" | "))));

    // The boxes, the label and the file as the command leaves them without progress.
    const QStringList seen = Shown(p.boxes);
    QCOMPARE(seen.size(), boxes.size());
    for (int i = 0; i < boxes.size(); ++i) {
        if (i + 1 < boxes.size())
            QCOMPARE(seen[i], boxes[i]);
        else
            QVERIFY2(seen[i].startsWith(boxes[i]), qPrintable(seen[i]));
    }
    auto* lblStatus = p.form.findChild<QLabel*>(QStringLiteral("lblStatus"));
    QCOMPARE(lblStatus->text(), status);
    QCOMPARE(w.labelsAtBoxes.last(), status);
    if (item == QStringLiteral("specialDups"))
        QCOMPARE(w.labelsAtBoxes.first(), kEarlier);
    else if (item == QStringLiteral("specialNull"))
        QCOMPARE(w.labelsAtBoxes, (QStringList{QString(), QString(), QString()}));
    QCOMPARE(p.ending.statuses, boxes.last().startsWith(QStringLiteral("report: "))
                                    ? std::vector<int>{programStatus::ErrorReported}
                                    : std::vector<int>{});
    QVERIFY(!p.form.IsBusy());
    QVERIFY(p.form.menuBar()->isEnabled());
    QCOMPARE(p.form.cursor().shape(), Qt::ArrowCursor);
    gDb.reset();
    QCOMPARE(QString::fromStdString(QueryOne(p.DbFile(), check.toStdString())), result);
    p.form.hide();
}

// A command on a few records ends within the half second: nothing but its own texts is ever shown, and
// the label holds the same text at the box and at the end.
void tst_Progress::shortCommandShowsNothingNew() {
    Program p;
    MakeBillingDb(p.DbFile());
    ExecSql(p.DbFile(), Matters(20).toStdString());
    QVERIFY(p.Start());
    QVERIFY(p.Show());
    const Watch w = RunWatched(p, QStringLiteral("fixMatters"));
    const QString status = QStringLiteral("40 matters read\r\n30 bad matters");
    for (const QString& text : w.texts)
        QVERIFY2(text == kEarlier || text.isEmpty() || text == status, qPrintable(text));
    QCOMPARE(w.labelsAtBoxes, QStringList{QStringLiteral("40 matters read\r\n30 bad matters")});
    QCOMPARE(p.form.findChild<QLabel*>(QStringLiteral("lblStatus"))->text(),
             QStringLiteral("40 matters read\r\n30 bad matters"));
    p.form.hide();
}

QTEST_MAIN(tst_Progress)
#include "tst_progress.moc"
