// The virtual X server and the accessibility bus of the tests that run a built program as a process.
#include "tests/app/ProcessDriver.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace processtest {

// Gives tests a private X server, keyboard input to a program's windows, and an outside view of
// its accessible objects. VirtualDisplay must be started first: XDo uses the display name and the
// xdotool path that Start stores, and AccessibilityBus::Start takes a display name for the
// programs it serves. That second Start brings up a session bus, then the launcher, then a
// connection to the accessibility bus, over which NameOf turns a process id into a bus name and
// Find, ReadName and Walk question the objects there. Both Start methods return an empty string on
// success and a readable reason otherwise.
bool WaitForEnd(QProcess& program) {
    // The state is asked first because waitForFinished also returns false for a process that has
    // already ended, which would be taken for a hang.
    const bool finished = program.state() == QProcess::NotRunning || program.waitForFinished(kWaitMs);
    if (!finished) {
        program.kill();
        // Reaps the killed process, so the caller's QProcess is not destroyed while still running.
        // The result stays false.
        program.waitForFinished(kWaitMs);
    }
    return finished;
}

VirtualDisplay::~VirtualDisplay() {
    // Also covers a server that was never started, or that ended before the object did.
    if (xvfb_.state() == QProcess::NotRunning)
        return;
    xvfb_.terminate();
    // A polite end comes first, so the server can remove its lock file and socket; the kill
    // follows only after kWaitMs.
    if (!xvfb_.waitForFinished(kWaitMs))
        xvfb_.kill();
    xvfb_.waitForFinished(kWaitMs);
}

// Looks for Xvfb alone. Start also needs xdotool, so it can still report a missing package when
// this is true.
bool VirtualDisplay::Available() const {
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

QString VirtualDisplay::Start() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty())
        return QStringLiteral("Xvfb is not installed (Debian package xvfb)");
    if (xdotool_.isEmpty())
        return QStringLiteral("xdotool is not installed (Debian package xdotool)");
    // The server takes a display number that no other holds and writes it to its standard output.
    xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_.setStandardErrorFile(QProcess::nullDevice());
    // Descriptor 1 is the server's standard output, the pipe that the loop below reads. Local
    // sockets are enough here, so TCP is switched off.
    xvfb_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
    if (!xvfb_.waitForStarted(kWaitMs))
        return QStringLiteral("Xvfb did not start");
    QByteArray number;
    // The number may arrive in pieces, and only the newline shows that it is complete: "9"
    // followed by "9\n" makes 99. The loop also ends when kWaitMs passes without output or the
    // server ends. The limit applies to each wait, not to the whole loop.
    while (!number.contains('\n') && xvfb_.waitForReadyRead(kWaitMs))
        number += xvfb_.readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty())
        return QStringLiteral("Xvfb gave no display number");
    display_ = QStringLiteral(":") + QString::fromLatin1(number);
    // A server can write its number and still exit, so its state is looked at once more before
    // success is reported.
    if (xvfb_.state() != QProcess::Running)
        return QStringLiteral("Xvfb ended at once");
    return QString();
}

// Starts one xdotool process per call. DISPLAY is set in the child's environment only, so the test
// process keeps its own display.
bool VirtualDisplay::XDo(const QStringList& args, QByteArray* output) {
    QProcess xdo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    xdo.setProcessEnvironment(env);
    xdo.start(xdotool_, args);
    // False on a timeout, and also when xdotool could not be started; kill does nothing in the
    // second case.
    if (!xdo.waitForFinished(kWaitMs)) {
        xdo.kill();
        xdo.waitForFinished();
        qWarning() << "xdotool did not finish:" << args;
        return false;
    }
    // Filled before the exit code is judged, so the caller has the output even when the call
    // returns false.
    if (output)
        *output = xdo.readAllStandardOutput();
    if (xdo.exitStatus() != QProcess::NormalExit || xdo.exitCode() != 0) {
        qWarning() << "xdotool failed:" << args << xdo.readAllStandardError();
        return false;
    }
    return true;
}

// Steps run in order and the first one that fails ends the drive, so later keys never go to a
// window that was not reached. For example, "=About" followed by "Return" focuses the window
// titled About and then presses Return.
bool VirtualDisplay::Drive(qint64 pid, const QStringList& steps) {
    for (const QString& step : steps) {
        bool driven = false;
        if (step.startsWith(QLatin1Char('='))) {
            QByteArray ids;
            // With --sync the search waits for a match, bounded by the kWaitMs of XDo. --all
            // demands that process id and title both match. The title is escaped and anchored, so
            // "=Fix" does not find "Fix Corvane Database", and brackets or dots in a title stand
            // for themselves.
            driven =
                XDo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"),
                     QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                     QStringLiteral("--name"),
                     QStringLiteral("^") + QRegularExpression::escape(step.mid(1)) + QStringLiteral("$")},
                    &ids);
            // The search prints one window id per line, and the first is taken. No output gives an
            // empty id, which counts as a failure below.
            const QByteArray id = ids.split('\n').value(0).trimmed();
            driven = driven && !id.isEmpty() &&
                     XDo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(id)});
            QTest::qWait(200);  // the window takes its focus before the keys arrive
        } else {
            // No window is named, so the keys go to whichever window has the focus. A "=" step
            // must therefore come before the keys meant for its window.
            driven = XDo({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), step});
            QTest::qWait(300);  // a menu opens, a dialog closes
        }
        if (!driven)
            return false;
    }
    return true;
}

// Connection names are process-wide, and connectToBus returns the existing connection for a name
// in use. Dropping both names lets the next object connect to its own buses; two objects must not
// be started side by side.
AccessibilityBus::~AccessibilityBus() {
    QDBusConnection::disconnectFromBus(QStringLiteral("a11y"));
    QDBusConnection::disconnectFromBus(QStringLiteral("session"));
    // The launcher goes first because it is a client of the session bus.
    for (QProcess* p : {&launcher_, &session_}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(kWaitMs))
            p->kill();
        p->waitForFinished(kWaitMs);
    }
}

QString AccessibilityBus::Start(const QString& display) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // Given as a full path because findExecutable searches PATH, where this directory is not
    // normally listed.
    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    if (daemon.isEmpty() || !QFile::exists(launcher))
        return QStringLiteral(
            "dbus-daemon or at-spi-bus-launcher is not installed (Debian packages "
            "dbus-daemon, at-spi2-core; tools/install-deps.sh installs them)");
    session_.setStandardErrorFile(QProcess::nullDevice());
    // --nofork keeps the daemon in the process that session_ tracks; a forked daemon would escape
    // the destructor. Its address comes on standard output and, like the display number, is
    // complete at the newline.
    session_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    QByteArray address;
    while (!address.contains('\n') && session_.waitForReadyRead(kWaitMs))
        address += session_.readAllStandardOutput();
    address_ = QString::fromLatin1(address.trimmed());
    if (address_.isEmpty())
        return QStringLiteral("the session bus did not start");
    // The same environment serves the launcher here and, through Environment(), the program under
    // test, so both find the same display and session bus.
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("DISPLAY"), display);
    env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());  // where the bus puts its socket
    // Settings changes stay in memory, so the user's stored desktop settings are not touched.
    env_.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    launcher_.setProcessEnvironment(env_);
    launcher_.setStandardOutputFile(QProcess::nullDevice());
    launcher_.setStandardErrorFile(QProcess::nullDevice());
    launcher_.start(launcher, {QStringLiteral("--launch-immediately")});
    if (!launcher_.waitForStarted(kWaitMs))
        return QStringLiteral("at-spi-bus-launcher did not start");
    // Connects by address, since QDBusConnection::sessionBus() would lead to the session of the
    // desktop that runs the test.
    QDBusConnection session = QDBusConnection::connectToBus(address_, QStringLiteral("session"));
    QString a11y;
    // An empty address is asked for again, up to 100 times with 100 ms between the requests.
    for (int i = 0; i < 100 && a11y.isEmpty(); ++i) {
        const QDBusMessage reply = session.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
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
    // Properties.Set expects interface, property and a variant. QDBusVariant makes the value
    // travel as a variant; a bare bool would have the wrong signature.
    enable << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
           << QVariant::fromValue(QDBusVariant(true));
    if (session.call(enable).type() == QDBusMessage::ErrorMessage)
        return QStringLiteral("accessibility could not be switched on");
    // The accessibility bus is separate from the session bus. NameOf, Find, ReadName and Walk all
    // speak over this second connection.
    bus_ = QDBusConnection::connectToBus(a11y, QStringLiteral("a11y"));
    return bus_.isConnected() ? QString() : QStringLiteral("the accessibility bus cannot be reached");
}

// Reads the list of names afresh in each round, since the program may connect late, and asks the
// bus for the process behind each one. The pid must be that of a running process: a question that
// fails converts to 0, so 0 would match the wrong name.
QString AccessibilityBus::NameOf(qint64 pid) {
    for (int i = 0; i < 100; ++i) {
        const QDBusMessage names = bus_.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")));
        for (const QString& name : names.arguments().value(0).toStringList()) {
            // Each connection has a unique name such as ":1.5"; well-known names are only further
            // names of the same connections.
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

// Tests the object at path itself before going down, so path can be the result. The name is
// requested only when the role fits and a name was given, which saves a request per object.
QString AccessibilityBus::Find(const QString& service, const QString& path, const QString& roleName,
                               const QString& name) {
    if (Call(service, path, QStringLiteral("GetRoleName")).arguments().value(0).toString() == roleName) {
        QString its;
        qint64 ms = 0;
        if (name.isEmpty() || (ReadName(service, path, its, ms) && its == name))
            return path;
    }
    // Not looked at here: a branch whose children request fails counts as having none, and the
    // search goes on beside it. Walk gives up instead.
    bool answered = false;
    const QList<QString> children = Children(service, path, answered);
    for (const QString& child : children) {
        const QString found = Find(service, child, roleName, name);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

// Name is a property, so it is read through Properties.Get, while role and children are methods.
// On failure name keeps its old value, but ms is set either way.
bool AccessibilityBus::ReadName(const QString& service, const QString& path, QString& name, qint64& ms) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
    QElapsedTimer clock;
    clock.start();
    const QDBusMessage reply = bus_.call(get, QDBus::Block, 5000);
    ms = clock.elapsed();
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    // The reply holds a D-Bus variant around the string, so it is unwrapped twice.
    name = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    return true;
}

// Counts the object itself plus everything below it: a window with two childless labels gives 1 +
// 1 + 1 = 3. The name and its time are dropped; the request is made because a screen reader would
// make it.
int AccessibilityBus::Walk(const QString& service, const QString& path) {
    const QDBusMessage role = Call(service, path, QStringLiteral("GetRoleName"));
    QString name;
    qint64 ms = 0;
    if (role.type() != QDBusMessage::ReplyMessage || !ReadName(service, path, name, ms))
        return -1;
    bool answered = false;
    const QList<QString> children = Children(service, path, answered);
    // Tells a failed request from an object without children, which also gives an empty list but
    // counts as 1.
    if (!answered)
        return -1;
    int objects = 1;
    for (const QString& child : children) {
        const int below = Walk(service, child);
        // The -1 is passed up at once; added to the sum, it would only lower the count by one.
        if (below < 0)
            return -1;
        objects += below;
    }
    return objects;
}

QList<QString> AccessibilityBus::Children(const QString& service, const QString& path, bool& answered) {
    const QDBusMessage reply = Call(service, path, QStringLiteral("GetChildren"));
    answered = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    if (!answered)
        return {};
    QList<QString> children;
    // The reply is an array of (service, path) pairs. The argument must be const, because the
    // non-const beginStructure and endStructure are the overloads for writing.
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        list.beginStructure();
        // Both fields have to be read, in this order, to stay in step with the structure. Only the
        // path is kept, and callers go on asking the service they started with.
        list >> childService >> childPath;
        list.endStructure();
        children << childPath.path();
    }
    list.endArray();
    return children;
}

// For methods without arguments. Blocks for up to five seconds; a timeout comes back as an error
// message, so callers that must notice it check the reply's type.
QDBusMessage AccessibilityBus::Call(const QString& service, const QString& path, const QString& method) {
    return bus_.call(
        QDBusMessage::createMethodCall(service, path, QStringLiteral("org.a11y.atspi.Accessible"), method),
        QDBus::Block, 5000);
}

}  // namespace processtest
