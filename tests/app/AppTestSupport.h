// Helpers of the window tests: a program folder with or without a database in it, start-up of a
// main window on that folder with the boxes and the ending recorded, and the reset of the globals.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/Convert.h"
#include "app/Startup.h"
#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "tests/support/TestSupport.h"

namespace apptest {

// Puts the globals back to their state before start-up: no recordset, no database, no title.
inline void ResetGlobals() {
    testsupport::ReleaseDatabase();
    gTitle.clear();
    gAppPath.clear();
    gBaseDate = Date{};
    SetBeforeMessageHook({});
}

// The cleanup of every window test: the globals reset, the default pointer back, no window left open.
inline void ResetAndCheckNothingLeftOpen() {
    ResetGlobals();
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName() + QStringLiteral(" left open")));
}

// A program folder, a main window, the boxes answered by script and the ending recorded.
struct Program {
    testsupport::TempDir dir;
    testsupport::ScriptedMessages boxes;
    testsupport::ProgramEndRecorder ending;
    Convert form;

    QString Folder() const { return QString::fromStdString(dir.Path()); }
    std::string DbFile() const { return dir.File("Corvane.mdb"); }
    bool Start() { return StartUp(form, Folder()); }
    // A sound database beside the program, start-up, and the window shown as main shows it.
    bool StartShown() {
        testsupport::MakeBillingDb(DbFile());
        return Start() && Show();
    }
    // The window shown as main shows it after start-up.
    bool Show() {
        form.CentreOnScreen();
        form.show();
        return QTest::qWaitForWindowExposed(&form);
    }
};

// Runs check on the modal widget of type W once it is open (polling, for the modal loop that the
// caller enters next). Fails the test from the timer if none opens within five seconds.
template <class W>
void WhenModalOpens(std::function<void(W*)> check) {
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, check] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            check(w);
        } else if (++*waited > 500) {
            timer->stop();
            timer->deleteLater();
            QFAIL("no modal window opened");
        }
    });
    timer->start();
}

}  // namespace apptest
