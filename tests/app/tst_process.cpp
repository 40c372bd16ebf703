// The built program as a real process under Xvfb: copied into a folder of its own with and without a
// database beside it, driven from the keyboard through xdotool, checked by its exit status and by
// the folders it leaves behind, which hold exactly what they held before; and, during a long command,
// read from outside as a screen reader reads it, over the accessibility bus.
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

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
// A desktop's accessibility bus as a screen reader reaches it: a session bus of the test's own, the
// bus launcher of at-spi2-core on it (which starts the accessibility bus and its registry), and
// accessibility switched on there, as a screen reader switches it on. All of it ends with the object.
class AccessibilityBus {
  public:
    ~AccessibilityBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("session"));
        for (QProcess* p : {&launcher_, &session_}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(kWaitMs))
                p->kill();
            p->waitForFinished(kWaitMs);
        }
    }

    // Empty when the bus runs, else what failed.
    QString Start(const QString& display) {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (daemon.isEmpty() || !QFile::exists(launcher))
            return QStringLiteral(
                "dbus-daemon or at-spi-bus-launcher is not installed (Debian packages "
                "dbus-daemon, at-spi2-core; tools/install-deps.sh installs them)");
        session_.setStandardErrorFile(QProcess::nullDevice());
        session_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        QByteArray address;
        while (!address.contains('\n') && session_.waitForReadyRead(kWaitMs))
            address += session_.readAllStandardOutput();
        address_ = QString::fromLatin1(address.trimmed());
        if (address_.isEmpty())
            return QStringLiteral("the session bus did not start");
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("DISPLAY"), display);
        env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());  // where the bus puts its socket
        env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        launcher_.setProcessEnvironment(env_);
        launcher_.setStandardOutputFile(QProcess::nullDevice());
        launcher_.setStandardErrorFile(QProcess::nullDevice());
        launcher_.start(launcher, {QStringLiteral("--launch-immediately")});
        if (!launcher_.waitForStarted(kWaitMs))
            return QStringLiteral("at-spi-bus-launcher did not start");
        QDBusConnection session = QDBusConnection::connectToBus(address_, QStringLiteral("session"));
        QString a11y;
        for (int i = 0; i < 100 && a11y.isEmpty(); ++i) {
            const QDBusMessage reply = session.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
            a11y = reply.arguments().value(0).toString();
            if (a11y.isEmpty())
                QTest::qWait(100);
        }
        if (a11y.isEmpty())
            return QStringLiteral("the accessibility bus gave no address");
        QDBusMessage enable = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        enable << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
               << QVariant::fromValue(QDBusVariant(true));
        if (session.call(enable).type() == QDBusMessage::ErrorMessage)
            return QStringLiteral("accessibility could not be switched on");
        bus_ = QDBusConnection::connectToBus(a11y, QStringLiteral("a11y"));
        return bus_.isConnected() ? QString() : QStringLiteral("the accessibility bus cannot be reached");
    }

    // What the program needs to find the bus.
    QProcessEnvironment Environment() const { return env_; }

    // The name on the bus of the process with that id, once it has connected (within ten seconds).
    QString NameOf(qint64 pid) {
        for (int i = 0; i < 100; ++i) {
            const QDBusMessage names = bus_.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")));
            for (const QString& name : names.arguments().value(0).toStringList()) {
                if (!name.startsWith(QLatin1Char(':')))
                    continue;
                QDBusMessage ask = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
                ask << name;
                if (bus_.call(ask).arguments().value(0).toLongLong() == pid)
                    return name;
            }
            QTest::qWait(100);
        }
        return QString();
    }

    // The first object below path, depth first, whose role is roleName ("label"); empty when none is.
    QString Find(const QString& service, const QString& path, const QString& roleName) {
        if (Call(service, path, QStringLiteral("GetRoleName")).arguments().value(0).toString() == roleName)
            return path;
        bool answered = false;
        const QList<QString> children = Children(service, path, answered);
        for (const QString& child : children) {
            const QString found = Find(service, child, roleName);
            if (!found.isEmpty())
                return found;
        }
        return QString();
    }

    // A walk of the whole accessible tree below path, as a screen reader reads a window: each object's
    // role, name and children, one request after the other. Gives how many objects it read, -1 when a
    // request got no answer within five seconds.
    int Walk(const QString& service, const QString& path) {
        const QDBusMessage role = Call(service, path, QStringLiteral("GetRoleName"));
        QString name;
        qint64 ms = 0;
        if (role.type() != QDBusMessage::ReplyMessage || !ReadName(service, path, name, ms))
            return -1;
        bool answered = false;
        const QList<QString> children = Children(service, path, answered);
        if (!answered)
            return -1;
        int objects = 1;
        for (const QString& child : children) {
            const int below = Walk(service, child);
            if (below < 0)
                return -1;
            objects += below;
        }
        return objects;
    }

    // The accessible name of an object (a label's text), as a screen reader reads it; ms, how long the
    // answer took. False when none came within five seconds.
    bool ReadName(const QString& service, const QString& path, QString& name, qint64& ms) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
        QElapsedTimer clock;
        clock.start();
        const QDBusMessage reply = bus_.call(get, QDBus::Block, 5000);
        ms = clock.elapsed();
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        name = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
        return true;
    }

  private:
    // The paths of the children of the object at path; answered tells whether the request got an answer.
    QList<QString> Children(const QString& service, const QString& path, bool& answered) {
        const QDBusMessage reply = Call(service, path, QStringLiteral("GetChildren"));
        answered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
        if (!answered)
            return {};
        QList<QString> children;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString childService;
            QDBusObjectPath childPath;
            list.beginStructure();
            list >> childService >> childPath;
            list.endStructure();
            children << childPath.path();
        }
        list.endArray();
        return children;
    }

    QDBusMessage Call(const QString& service, const QString& path, const QString& method) {
        return bus_.call(QDBusMessage::createMethodCall(service, path,
                                                        QStringLiteral("org.a11y.atspi.Accessible"), method),
                         QDBus::Block, 5000);
    }

    QTemporaryDir runtime_;
    QProcess session_;
    QProcess launcher_;
    QString address_;
    QProcessEnvironment env_;
    QDBusConnection bus_{QString()};
};

}  // namespace

class tst_Process : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void run_data();
    void run();
    void accessibleDuringALongCommand();

  private:
    // Runs xdotool with the arguments on the test's display; gives its output, or fails.
    bool XDo(const QStringList& args, QByteArray* output = nullptr);
    // Drives the program of that process from the keyboard: a step "=<title>" waits for its window of
    // that title and focuses it, any other step is keys for xdotool.
    bool Drive(qint64 pid, const QStringList& steps);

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

bool tst_Process::Drive(qint64 pid, const QStringList& steps) {
    for (const QString& step : steps) {
        bool driven = false;
        if (step.startsWith(QLatin1Char('='))) {
            QByteArray ids;
            driven =
                XDo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"),
                     QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                     QStringLiteral("--name"),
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

    const bool driven = Drive(fix.processId(), steps);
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

// Fix Matters on a table whose trigger makes every rewrite slow, so that the command runs for seconds:
// all the while another process reads lblStatus over the accessibility bus, each answer within half a
// second, and sees the progress move; at the end the label holds the counts.
namespace {
qint64 Median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}
}  // namespace

// Fix Matters on a million matters, read from outside meanwhile as a screen reader reads the window:
// a walk of the whole accessible tree one request after the other, then the label, again and again.
// The command runs beside the window, so a walk takes about as long as when the program is idle.
void tst_Process::accessibleDuringALongCommand() {
    AccessibilityBus bus;
    const QString why = bus.Start(display_);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    testsupport::TempDir programDir;
    const QString program = QString::fromStdString(programDir.Path()) + QStringLiteral("/fixcorvane");
    QVERIFY(QFile::copy(QStringLiteral(FIXCORVANE_BINARY), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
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

    QProcess fix;
    QProcessEnvironment env = bus.Environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    fix.setProcessEnvironment(env);
    fix.setWorkingDirectory(QString::fromStdString(programDir.Path()));
    fix.setProcessChannelMode(QProcess::ForwardedChannels);
    fix.start(program, {});
    QVERIFY(fix.waitForStarted(kWaitMs));
    const QString title = QStringLiteral("=Fix Corvane Database");
    bool driven = Drive(fix.processId(), {title});
    const QString service = bus.NameOf(fix.processId());
    const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
    const QString label = service.isEmpty() ? QString() : bus.Find(service, root, QStringLiteral("label"));
    bool answered = !label.isEmpty();

    // The walk when the program is idle, a few times over.
    QList<qint64> idle;
    int objects = 0;
    for (int i = 0; answered && i < 5; ++i) {
        QElapsedTimer walk;
        walk.start();
        objects = bus.Walk(service, root);
        idle << walk.elapsed();
        answered = objects > 0;
    }

    // File > Fix Matters, then walk after walk, each followed by a read of the label, until it holds
    // the counts.
    const QString counts = QStringLiteral("2000000 matters read\r\n1500000 bad matters");
    QStringList texts;
    QList<qint64> during;
    qint64 longest = 0;
    int reads = 0;
    driven = driven && answered && Drive(fix.processId(), {QStringLiteral("alt+f"), QStringLiteral("m")});
    QElapsedTimer clock;
    clock.start();
    while (driven && answered && clock.elapsed() < 180000) {
        QElapsedTimer walk;
        walk.start();
        answered = bus.Walk(service, root) == objects;
        const qint64 walked = walk.elapsed();
        QString text;
        qint64 ms = 0;
        answered = answered && bus.ReadName(service, label, text, ms);
        ++reads;
        longest = std::max(longest, ms);
        if (texts.isEmpty() || texts.last() != text)
            texts << text;
        if (text == counts)
            break;
        // A walk that ends before the first progress shows may have met the window still idle.
        if (!text.isEmpty())
            during << walked;
    }
    // "Done", then File > Exit.
    driven = driven && Drive(fix.processId(),
                             {QStringLiteral("Return"), title, QStringLiteral("alt+f"), QStringLiteral("x")});
    const bool finished = fix.state() == QProcess::NotRunning || fix.waitForFinished(kWaitMs);
    if (!finished) {
        fix.kill();
        fix.waitForFinished(kWaitMs);
    }

    QVERIFY2(!service.isEmpty(), "the program did not connect to the accessibility bus");
    QVERIFY2(!label.isEmpty(), "the program's window shows no label on the accessibility bus");
    const auto list = [](const QList<qint64>& ms) {
        QStringList out;
        for (qint64 m : ms)
            out << QString::number(m);
        return out.join(QLatin1Char(' '));
    };
    qInfo().noquote() << objects << "objects; walks idle (ms):" << list(idle)
                      << "; during Fix Matters:" << list(during);
    qInfo().noquote()
        << reads << "reads of the label, the longest" << longest
        << "ms:" << texts.join(QStringLiteral(" | ")).replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    QVERIFY2(answered, "a request of the walk or a read of the label got no answer");
    QVERIFY2(driven, "the program could not be driven from the keyboard");
    QVERIFY2(finished, "the program did not end");
    QCOMPARE(fix.exitCode(), programStatus::Normal);
    QCOMPARE(texts.value(texts.size() - 1), counts);
    // The window answered the walks during the command about as soon as when it was idle.
    QVERIFY2(during.size() >= 3,
             qPrintable(QStringLiteral("%1 walks during the command").arg(during.size())));
    QVERIFY2(Median(during) * 2 <= Median(idle) * 3,
             qPrintable(QStringLiteral("a walk took %1 ms during the command, %2 ms idle")
                            .arg(Median(during))
                            .arg(Median(idle))));
    QVERIFY2(longest <= 500, qPrintable(QStringLiteral("a read took %1 ms").arg(longest)));
    // Progress that moved, in the command's words, between the empty label and the counts.
    const QString count = QStringLiteral("\\d{1,3}(?:[^\\d ]\\d{3})*");
    const QRegularExpression shape(QStringLiteral("\\AFixing matters( \\([12] of 2\\)(: ") + count +
                                   QStringLiteral("( of ") + count +
                                   QStringLiteral(")? \\(\\d{1,3}%\\))?)?\\z"));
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
