// Helpers of the tests that run a built program as a real process: a virtual X server of the test's
// own, on which xdotool drives the program's windows from the keyboard, and a desktop's accessibility
// bus, over which the windows are read from outside as a screen reader reads them.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace processtest {

constexpr int kWaitMs = 15000;

// Waits up to kWaitMs for the program of that process to end (the event processing of earlier waits
// may already have seen it end); kills it when it does not. True when it ended by itself.
bool WaitForEnd(QProcess& program);

// An Xvfb server on a display number that no other holds, with xdotool to drive the windows on it.
// The server ends with the object.
class VirtualDisplay {
  public:
    ~VirtualDisplay();

    // Empty when the server runs, else what failed; Available() is false when Xvfb is not installed.
    QString Start();
    bool Available() const;
    QString Name() const { return display_; }  // ":99"

    // Runs xdotool with the arguments on the display; gives its output, or fails with a warning.
    bool XDo(const QStringList& args, QByteArray* output = nullptr);
    // Drives the program of that process from the keyboard: a step "=<title>" waits for its window of
    // that title and focuses it, any other step is keys for xdotool.
    bool Drive(qint64 pid, const QStringList& steps);

  private:
    QProcess xvfb_;
    QString display_;
    QString xdotool_;
};

// A desktop's accessibility bus as a screen reader reaches it: a session bus of the test's own, the
// bus launcher of at-spi2-core on it (which starts the accessibility bus and its registry), and
// accessibility switched on there, as a screen reader switches it on. All of it ends with the object.
class AccessibilityBus {
  public:
    ~AccessibilityBus();

    // Empty when the bus runs, else what failed.
    QString Start(const QString& display);
    // What the program needs to find the bus.
    QProcessEnvironment Environment() const { return env_; }
    // The name on the bus of the process with that id, once it has connected (within ten seconds).
    QString NameOf(qint64 pid);
    // The first object below path, depth first, whose role is roleName ("label") and, when name is
    // given, whose accessible name is name; empty when none is.
    QString Find(const QString& service, const QString& path, const QString& roleName,
                 const QString& name = QString());
    // The accessible name of an object (a label's text), as a screen reader reads it; ms, how long the
    // answer took. False when none came within five seconds.
    bool ReadName(const QString& service, const QString& path, QString& name, qint64& ms);
    // A walk of the whole accessible tree below path, as a screen reader reads a window: each object's
    // role, name and children, one request after the other. Gives how many objects it read, -1 when a
    // request got no answer within five seconds.
    int Walk(const QString& service, const QString& path);

  private:
    // The paths of the children of the object at path; answered tells whether the request got an answer.
    QList<QString> Children(const QString& service, const QString& path, bool& answered);
    QDBusMessage Call(const QString& service, const QString& path, const QString& method);

    QTemporaryDir runtime_;
    QProcess session_;
    QProcess launcher_;
    QString address_;
    QProcessEnvironment env_;
    QDBusConnection bus_{QString()};
};

}  // namespace processtest
