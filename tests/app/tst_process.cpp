// The built program as a real process under Xvfb: copied into a folder of its own with and without a
// database beside it, driven from the keyboard through xdotool, checked by its exit status and by
// the folders it leaves behind, which hold exactly what they held before.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "common/ProgramEnd.h"
#include "tests/support/TestSupport.h"

#ifndef FIXCORVANE_BINARY
#error "FIXCORVANE_BINARY names the built program"
#endif

namespace {
constexpr int kWaitMs = 15000;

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
    void cleanupTestCase();
    void run_data();
    void run();

  private:
    // Runs xdotool with the arguments on the test's display; gives its output, or fails.
    bool XDo(const QStringList& args, QByteArray* output = nullptr);

    QProcess xvfb_;
    QString display_;
    QString xdotool_;
};

void tst_Process::initTestCase() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed (Debian package xvfb): the program is not run as a process");
    QVERIFY2(!xdotool_.isEmpty(), "xdotool is not installed (Debian package xdotool)");
    // The server takes a display number that no other holds and writes it to its standard output.
    xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_.setStandardErrorFile(QProcess::nullDevice());
    xvfb_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
    QVERIFY2(xvfb_.waitForStarted(kWaitMs), "Xvfb did not start");
    QByteArray number;
    while (!number.contains('\n') && xvfb_.waitForReadyRead(kWaitMs))
        number += xvfb_.readAllStandardOutput();
    number = number.trimmed();
    QVERIFY2(!number.isEmpty(), "Xvfb gave no display number");
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
    QVERIFY2(xvfb_.state() == QProcess::Running, "Xvfb ended at once");
}

void tst_Process::cleanupTestCase() {
    if (xvfb_.state() == QProcess::NotRunning)
        return;
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(kWaitMs))
        xvfb_.kill();
    xvfb_.waitForFinished(kWaitMs);
}

bool tst_Process::XDo(const QStringList& args, QByteArray* output) {
    QProcess xdo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    xdo.setProcessEnvironment(env);
    xdo.start(xdotool_, args);
    if (!xdo.waitForFinished(kWaitMs)) {
        xdo.kill();
        xdo.waitForFinished();
        qWarning() << "xdotool did not finish:" << args;
        return false;
    }
    if (output)
        *output = xdo.readAllStandardOutput();
    if (xdo.exitStatus() != QProcess::NormalExit || xdo.exitCode() != 0) {
        qWarning() << "xdotool failed:" << args << xdo.readAllStandardError();
        return false;
    }
    return true;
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
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    fix.setProcessEnvironment(env);
    fix.setWorkingDirectory(QString::fromStdString(workingDir.Path()));
    fix.setProcessChannelMode(QProcess::ForwardedChannels);
    fix.start(program, {});
    QVERIFY(fix.waitForStarted(kWaitMs));

    bool driven = true;
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1Char('='))) {
            QByteArray ids;
            driven =
                XDo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"),
                     QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(fix.processId()), QStringLiteral("--name"),
                     QStringLiteral("^") + QRegularExpression::escape(step.mid(1)) + QStringLiteral("$")},
                    &ids);
            const QByteArray id = ids.split('\n').value(0).trimmed();
            driven = driven && !id.isEmpty() &&
                     XDo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(id)});
            QTest::qWait(200);  // the window takes its focus before the keys arrive
        } else {
            driven = XDo({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), step});
            QTest::qWait(300);  // a menu opens, a dialog closes
        }
        if (!driven)
            break;
    }
    // The event processing of the waits above may already have seen it end.
    const bool finished = fix.state() == QProcess::NotRunning || fix.waitForFinished(kWaitMs);
    if (!finished) {
        fix.kill();
        fix.waitForFinished(kWaitMs);
    }
    QVERIFY2(driven, "the program could not be driven from the keyboard");
    QVERIFY2(finished, "the program did not end");
    QCOMPARE(fix.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fix.exitCode(), status);
    QCOMPARE(Snapshot(folder), before);  // no file made, none changed
    QVERIFY(Snapshot(QString::fromStdString(workingDir.Path())).isEmpty());
}

QTEST_GUILESS_MAIN(tst_Process)
#include "tst_process.moc"
