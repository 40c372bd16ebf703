// The built program as a real process under Xvfb: copied into a folder of its own with and without a
// database beside it, driven from the keyboard through xdotool, checked by its exit status and by
// the folders it leaves behind, which hold exactly what they held before; and, during a long command,
// read from outside as a screen reader reads it, over the accessibility bus.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <algorithm>

#include "common/ProgramEnd.h"
#include "tests/app/ProcessDriver.h"
#include "tests/support/TestSupport.h"

#ifndef FIXCORVANE_BINARY
#error "FIXCORVANE_BINARY names the built program"
#endif

namespace {
using processtest::kWaitMs;

// Every file in a folder with a digest of its bytes.
QMap<QString, QByteArray> Snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QFile f(dir.filePath(name));
        QByteArray digest = "folder";
        if (f.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        files.insert(name, digest);
    }
    return files;
}

}  // namespace

class tst_Process : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void run_data();
    void run();
    void accessibleDuringALongCommand();

  private:
    bool Drive(qint64 pid, const QStringList& steps) { return display_.Drive(pid, steps); }

    processtest::VirtualDisplay display_;  // the server ends with the test object
};

void tst_Process::initTestCase() {
    if (!display_.Available())
        QSKIP("Xvfb is not installed (Debian package xvfb): the program is not run as a process");
    const QString why = display_.Start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void tst_Process::run_data() {
    QTest::addColumn<int>("version");        // of the database beside the program; -1: no database
    QTest::addColumn<QStringList>("steps");  // "=<title>" waits for that window and focuses it; else keys
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sql");  // run on the database before the start
    const QString title = QStringLiteral("=Fix Corvane Database");
    QTest::newRow("no database: the open-failure box, Enter")
        << -1 << QStringList{title, QStringLiteral("Return")} << programStatus::Refused << QString();
    QTest::newRow("version 2.17: the version warning, Esc")
        << 217 << QStringList{title, QStringLiteral("Escape")} << programStatus::Refused << QString();
    QTest::newRow("a Null version: the default error report, Enter")
        << 216 << QStringList{title, QStringLiteral("Return")} << programStatus::ErrorReported
        << QStringLiteral("UPDATE Settings SET Version = NULL;");
    QTest::newRow("a sound database: File > Exit by its access keys")
        << 216 << QStringList{title, QStringLiteral("alt+f"), QStringLiteral("x")} << programStatus::Normal
        << QString();
    QTest::newRow("a sound database: Help > About, Esc, then File > Exit")
        << 205
        << QStringList{title,
                       QStringLiteral("alt+h"),
                       QStringLiteral("a"),
                       QStringLiteral("=About Fix Corvane Database"),
                       QStringLiteral("Escape"),
                       title,
                       QStringLiteral("alt+f"),
                       QStringLiteral("x")}
        << programStatus::Normal << QString();
}

void tst_Process::run() {
    QFETCH(int, version);
    QFETCH(QStringList, steps);
    QFETCH(int, status);
    QFETCH(QString, sql);

    testsupport::TempDir programDir;
    testsupport::TempDir workingDir;  // the current folder, which the program must not use
    const QString folder = QString::fromStdString(programDir.Path());
    const QString program = folder + QStringLiteral("/fixcorvane");
    QVERIFY(QFile::copy(QStringLiteral(FIXCORVANE_BINARY), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    if (version >= 0)
        testsupport::MakeBillingDb(programDir.File("Corvane.mdb"), version);
    if (!sql.isEmpty())
        testsupport::ExecSql(programDir.File("Corvane.mdb"), sql.toStdString());
    const auto before = Snapshot(folder);

    QProcess fix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_.Name());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    fix.setProcessEnvironment(env);
    fix.setWorkingDirectory(QString::fromStdString(workingDir.Path()));
    fix.setProcessChannelMode(QProcess::ForwardedChannels);
    fix.start(program, {});
    QVERIFY(fix.waitForStarted(kWaitMs));

    const bool driven = Drive(fix.processId(), steps);
    const bool finished = processtest::WaitForEnd(fix);
    QVERIFY2(driven, "the program could not be driven from the keyboard");
    QVERIFY2(finished, "the program did not end");
    QCOMPARE(fix.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fix.exitCode(), status);
    QCOMPARE(Snapshot(folder), before);  // no file made, none changed
    QVERIFY(Snapshot(QString::fromStdString(workingDir.Path())).isEmpty());
}

namespace {
// The time that three in four of the walks took at most: a hold of the window's thread in one walk of
// three shows in it, a rare pause of the machine does not.
qint64 UpperQuartile(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() * 3 / 4];
}
}  // namespace

// Fix Matters on a million matters, read from outside meanwhile as a screen reader reads the window:
// a walk of the whole accessible tree one request after the other, then the label, again and again.
// The command runs beside the window, so a walk takes about as long as one of a second copy of the
// program that sits idle: the walks of the two go in turns, so that both meet the same load of the
// machine (other tests, the command's own disk work) and only the command's hold on the window's
// thread can set them apart.
void tst_Process::accessibleDuringALongCommand() {
    processtest::AccessibilityBus bus;
    const QString why = bus.Start(display_.Name());
    QVERIFY2(why.isEmpty(), qPrintable(why));

    testsupport::TempDir programDir;
    testsupport::TempDir idleDir;  // the idle copy's own folder, with a small sound database
    const QString program = QString::fromStdString(programDir.Path()) + QStringLiteral("/fixcorvane");
    const QString idleProgram = QString::fromStdString(idleDir.Path()) + QStringLiteral("/fixcorvane");
    for (const QString& copy : {program, idleProgram}) {
        QVERIFY(QFile::copy(QStringLiteral(FIXCORVANE_BINARY), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner));
    }
    testsupport::MakeBillingDb(idleDir.File("Corvane.mdb"));
    const std::string db = programDir.File("Corvane.mdb");
    testsupport::MakeBillingDb(db);
    // A million matters, each with a Null in Notes and every second one with an amount off whole cents.
    testsupport::ExecSql(
        db,
        "INSERT INTO Matters (ClientID, CaseID, MatterName, MinRet, LastBillDate, IntType, IntPct, "
        "LastIntType,"
        " LastIntPct, NextInt, DiscPct, TaxCode, TaxDue, FullRet, MinFee, MinExp, MinTot, StdMin, Notes, "
        "FeeDue,"
        " ExpDue, IntDue, RetBal)"
        " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)"
        " SELECT 1, i, 'M', 0, '2020-01-01', 1, 0, 1, 0, '2020-02-01', 0, 'A', 0, 0, 0, 0, 0, 0, NULL,"
        " CASE WHEN i % 2 THEN 1.005 ELSE 5 END, 0, 0, 0 FROM n;");

    QProcessEnvironment env = bus.Environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const auto start = [&env](QProcess& process, const std::string& folder, const QString& path) {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(folder));
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(path, {});
        return process.waitForStarted(kWaitMs);
    };
    QProcess fix;
    QProcess idleFix;
    QVERIFY(start(fix, programDir.Path(), program));
    QVERIFY(start(idleFix, idleDir.Path(), idleProgram));
    const QString title = QStringLiteral("=Fix Corvane Database");
    bool driven = Drive(fix.processId(), {title}) && Drive(idleFix.processId(), {title});
    const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
    const QString service = bus.NameOf(fix.processId());
    const QString idleService = bus.NameOf(idleFix.processId());
    const QString label = service.isEmpty() ? QString() : bus.Find(service, root, QStringLiteral("label"));
    bool answered = !label.isEmpty() && !idleService.isEmpty();

    // A walk of each window in turn while both are idle, a few times over.
    QList<qint64> idle;
    QList<qint64> idleCopy;
    int objects = 0;
    const auto walk = [&](const QString& of, QList<qint64>& times) {
        QElapsedTimer clock;
        clock.start();
        const int walked = bus.Walk(of, root);
        times << clock.elapsed();
        return walked;
    };
    for (int i = 0; answered && i < 5; ++i) {
        objects = walk(service, idle);
        answered = objects > 0 && walk(idleService, idleCopy) == objects;
    }

    // File > Fix Matters, then walk after walk of the working window, each followed by a read of the
    // label and a walk of the idle copy, until the label holds the counts.
    const QString counts = QStringLiteral("2000000 matters read\r\n1500000 bad matters");
    QStringList texts;
    QList<qint64> during;
    QList<qint64> idleDuring;  // the idle copy's walks, each right after one of during
    qint64 longest = 0;
    int reads = 0;
    driven =
        driven && answered && Drive(fix.processId(), {title, QStringLiteral("alt+f"), QStringLiteral("m")});
    QElapsedTimer clock;
    clock.start();
    while (driven && answered && clock.elapsed() < 180000) {
        QList<qint64> walked;
        const int walkedObjects = walk(service, walked);
        QString text;
        qint64 ms = 0;
        answered = walkedObjects > 0 && bus.ReadName(service, label, text, ms);
        ++reads;
        longest = std::max(longest, ms);
        if (texts.isEmpty() || texts.last() != text)
            texts << text;
        if (answered && text == counts)
            break;  // the Done box may have opened during the last walk, which then read it too
        answered = answered && walkedObjects == objects;
        // A walk that ends before the first progress shows may have met the window still idle.
        if (!text.isEmpty()) {
            during << walked.first();
            answered = answered && walk(idleService, idleDuring) == objects;
        }
    }
    // "Done", then File > Exit, in both.
    driven = driven && Drive(fix.processId(),
                             {QStringLiteral("Return"), title, QStringLiteral("alt+f"), QStringLiteral("x")});
    const bool idleDriven = Drive(idleFix.processId(), {title, QStringLiteral("alt+f"), QStringLiteral("x")});
    const bool finished = processtest::WaitForEnd(fix);
    const bool idleFinished = processtest::WaitForEnd(idleFix);

    QVERIFY2(!service.isEmpty() && !idleService.isEmpty(),
             "the program did not connect to the accessibility bus");
    QVERIFY2(!label.isEmpty(), "the program's window shows no label on the accessibility bus");
    const auto list = [](const QList<qint64>& ms) {
        QStringList out;
        for (qint64 m : ms)
            out << QString::number(m);
        return out.join(QLatin1Char(' '));
    };
    qInfo().noquote() << objects << "objects; walks idle (ms):" << list(idle)
                      << "; of the idle copy:" << list(idleCopy);
    qInfo().noquote() << "during Fix Matters (ms):" << list(during)
                      << "; of the idle copy meanwhile:" << list(idleDuring);
    qInfo().noquote()
        << reads << "reads of the label, the longest" << longest
        << "ms:" << texts.join(QStringLiteral(" | ")).replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    QVERIFY2(answered, "a request of the walk or a read of the label got no answer");
    QVERIFY2(driven && idleDriven, "the program could not be driven from the keyboard");
    QVERIFY2(finished && idleFinished, "the program did not end");
    QCOMPARE(fix.exitCode(), programStatus::Normal);
    QCOMPARE(idleFix.exitCode(), programStatus::Normal);
    QCOMPARE(texts.value(texts.size() - 1), counts);
    // The window answered the walks during the command about as soon as the idle copy did meanwhile.
    QVERIFY2(during.size() >= 3,
             qPrintable(QStringLiteral("%1 walks during the command").arg(during.size())));
    QVERIFY2(
        UpperQuartile(during) * 2 <= UpperQuartile(idleDuring) * 3,
        qPrintable(QStringLiteral("three walks in four took up to %1 ms during the command, up to %2 ms of "
                                  "the idle copy")
                       .arg(UpperQuartile(during))
                       .arg(UpperQuartile(idleDuring))));
    QVERIFY2(longest <= 500, qPrintable(QStringLiteral("a read took %1 ms").arg(longest)));
    // Progress that moved, in the command's words, between the empty label and the counts.
    const QString count = QStringLiteral("\\d{1,3}(?:[^\\d ]\\d{3})*");
    // The two passes made together are one step; where they go in their order, each its own.
    const QRegularExpression shape(QStringLiteral("\\AFixing matters( \\([12] of 2\\))?(: ") + count +
                                   QStringLiteral("( of ") + count +
                                   QStringLiteral(")? \\(\\d{1,3}%\\))?\\z"));
    QStringList progress;
    for (const QString& text : texts)
        if (!text.isEmpty() && text != counts) {
            QVERIFY2(shape.match(text).hasMatch(), qPrintable(text));
            progress << text;
        }
    QVERIFY2(progress.size() >= 3, qPrintable(texts.join(QStringLiteral(" | "))));
    QCOMPARE(
        QString::fromStdString(testsupport::QueryOne(db, "SELECT count(*) FROM Matters WHERE Notes = ''")),
        QStringLiteral("1000000"));
}

QTEST_GUILESS_MAIN(tst_Process)
#include "tst_process.moc"
