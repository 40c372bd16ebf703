// The main window as the user gets it: its menu, its size and border, the etched separator on a grab
// of the window, lblStatus, the services it offers to commands, one command at a time, and the unload.
#include <QAbstractButton>
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QtTest>

#include "AppTestSupport.h"
#include "app/Twips.h"
#include "common/ProgramEnd.h"
#include "common/WindowThread.h"
#include "db/DbError.h"

using apptest::Program;
using apptest::WhenModalOpens;
using testsupport::Lines;
using testsupport::MakeBillingDb;

namespace {
struct Item {
    const char* name;  // object name; for a submenu, the QMenu's
    const char* caption;
    bool submenu;
};

// The captions and object names of a menu's items, in order, with what each must not have.
void CheckItems(QMenu* menu, const std::vector<Item>& expected) {
    QVERIFY(menu);
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), qsizetype(expected.size()));
    for (int i = 0; i < actions.size(); ++i) {
        QAction* a = actions[i];
        const Item& e = expected[size_t(i)];
        QVERIFY(!a->isSeparator());
        QCOMPARE(a->text(), QString::fromUtf8(e.caption));
        QCOMPARE(a->menu() != nullptr, e.submenu);
        QCOMPARE(e.submenu ? a->menu()->objectName() : a->objectName(), QString::fromUtf8(e.name));
        QVERIFY(a->shortcut().isEmpty());
        QVERIFY(a->isEnabled());
        QVERIFY(a->isVisible());
    }
}
}  // namespace

class tst_Window : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();

    void menu();
    void sizeAndBorder();
    void etchedSeparator();
    void statusLabel();
    void busyPointers();
    void repaintPoint();
    void realBoxAnsweredDuringACommand_data();
    void realBoxAnsweredDuringACommand();
    void oneCommandAtATime();
    void commandErrorReachesTheReport();
    void unload_data();
    void unload();
    void unloadIgnoredDuringACommand();
    void commitsBeforeEveryBox_data();
    void commitsBeforeEveryBox();
};

void tst_Window::cleanup() {
    apptest::ResetAndCheckNothingLeftOpen();
}

void tst_Window::menu() {
    Convert form;
    QMenuBar* bar = form.menuBar();
    const QList<QAction*> top = bar->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QStringLiteral("&File"));
    QCOMPARE(top[0]->menu()->objectName(), QStringLiteral("mnuFile"));
    QCOMPARE(top[1]->text(), QStringLiteral("&Help"));
    QCOMPARE(top[1]->menu()->objectName(), QStringLiteral("mnuHelp"));
    CheckItems(top[0]->menu(), {{"fixMatters", "Fix &Matters", false},
                                {"fixPayments", "Fix &Payments and Adjustments", false},
                                {"fixFees", "Fix &Fees and Expenses", false},
                                {"fixRetainers", "Fix &Retainers", false},
                                {"fileSpecial", "&Special", true},
                                {"fileExit", "E&xit", false}});
    CheckItems(form.findChild<QMenu*>(QStringLiteral("fileSpecial")),
               {{"specialNull", "&Delete Null Client Numbers", false},
                {"specialDups", "Remove &Duplicate Payments and Adjustments", false},
                {"specialKeys", "&Restore Primary Keys", false}});
    CheckItems(top[1]->menu(), {{"helpAbout", "&About...", false}});
}

void tst_Window::sizeAndBorder() {
    Program p;
    QVERIFY(p.StartShown());
    const double dpi = p.form.logicalDpiY();
    QWidget* client = p.form.centralWidget();
    QCOMPARE(client->size(), QSize(TwipsToPixels(6225, dpi), TwipsToPixels(3315, dpi)));
    QCOMPARE(client->y(), p.form.menuBar()->height());  // right under the menu bar
    QCOMPARE(p.form.minimumSize(), p.form.maximumSize());
    QCOMPARE(p.form.size(), p.form.minimumSize());
    const Qt::WindowFlags flags = p.form.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!p.form.windowIcon().isNull());
    QCOMPARE(p.form.windowIcon().availableSizes().value(0), QSize(32, 32));
    const QRect area = p.form.screen()->availableGeometry();
    // Centred, give or take the window frame, which is unknown before the window is first shown.
    const QSize frame = p.form.frameGeometry().size() - p.form.size();
    QVERIFY(qAbs(p.form.geometry().center().x() - area.center().x()) <= frame.width() + 1);
    QVERIFY(qAbs(p.form.geometry().center().y() - area.center().y()) <= frame.height() + 1);
    QVERIFY(client->font().bold());
    QCOMPARE(client->font().pointSizeF(), 8.25);
    p.form.hide();
}

// The dark line on the first row of the client area and the light line on the next, across the
// whole width, as drawn, not only as numbers.
void tst_Window::etchedSeparator() {
    Program p;
    MakeBillingDb(p.DbFile());
    QVERIFY(p.Start());
    QWidget* client = p.form.centralWidget();
    const QImage image = client->grab().toImage();
    const QColor dark = client->palette().color(QPalette::Dark);
    const QColor light = client->palette().color(QPalette::Light);
    const QColor ground = client->palette().color(QPalette::Window);
    QVERIFY(dark != light);
    for (int x : {0, image.width() / 2, image.width() - 1}) {
        QCOMPARE(image.pixelColor(x, 0).rgb(), dark.rgb());
        QCOMPARE(image.pixelColor(x, 1).rgb(), light.rgb());
        QCOMPARE(image.pixelColor(x, 2).rgb(), ground.rgb());
    }
}

void tst_Window::statusLabel() {
    Convert form;
    auto* lblStatus = form.findChild<QLabel*>(QStringLiteral("lblStatus"));
    QVERIFY(lblStatus);
    QVERIFY(lblStatus->text().isEmpty());
    const double dpi = form.logicalDpiY();
    QCOMPARE(lblStatus->geometry(), QRect(TwipsToPixels(240, dpi), TwipsToPixels(2040, dpi),
                                          TwipsToPixels(2655, dpi), TwipsToPixels(975, dpi)));
    QCOMPARE(lblStatus->foregroundRole(), QPalette::WindowText);
    const QString report = Lines({"8 payments read", "1 bad payment"});
    form.SetStatusText(report);
    QCOMPARE(form.StatusText(), report);
    QCOMPARE(lblStatus->text(), report);
    form.SetStatusText(QString());
    QVERIFY(form.StatusText().isEmpty());
}

void tst_Window::busyPointers() {
    Convert form;
    form.SetWindowBusy(true);
    QCOMPARE(form.cursor().shape(), Qt::WaitCursor);
    form.SetWindowBusy(false);
    QCOMPARE(form.cursor().shape(), Qt::ArrowCursor);

    form.SetScreenBusy(true);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    form.SetScreenBusy(true);  // once set, a second request stacks nothing
    form.SetScreenBusy(false);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    form.SetScreenBusy(false);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// A command's repaint point: the window has painted the label the command cleared before the command
// goes on.
void tst_Window::repaintPoint() {
    Program p;
    QVERIFY(p.StartShown());
    auto* lblStatus = p.form.findChild<QLabel*>(QStringLiteral("lblStatus"));
    lblStatus->setText(QStringLiteral("an earlier report"));
    struct PaintedText : QObject {
        QLabel* label = nullptr;
        QStringList texts;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                texts << label->text();
            return false;
        }
    } painted;
    painted.label = lblStatus;
    lblStatus->installEventFilter(&painted);
    QStringList paintedAtPoint{QStringLiteral("not reached")};
    QVERIFY(p.form.RunCommand([&](WindowServices& window) {
        window.SetStatusText(QString());
        window.RepaintPoint();
        // Read on the window's thread, which owns what it painted.
        paintedAtPoint = RunOnWindowThread([&] { return painted.texts; });
    }));
    lblStatus->removeEventFilter(&painted);
    QVERIFY2(paintedAtPoint.contains(QString()), qPrintable(paintedAtPoint.join(QLatin1Char('|'))));
    p.form.hide();
}

void tst_Window::realBoxAnsweredDuringACommand_data() {
    QTest::addColumn<bool>("byKey");  // Return, or a click on No
    QTest::addColumn<bool>("yes");
    QTest::newRow("Return chooses Yes") << true << true;
    QTest::newRow("a click on No") << false << false;
}

// A real box that a command asks for takes the keys and clicks meant for it, while the rest of the
// window takes none; a key pressed before the box opens answers nothing.
void tst_Window::realBoxAnsweredDuringACommand() {
    QFETCH(bool, byKey);
    QFETCH(bool, yes);
    Program p;
    QVERIFY(p.StartShown());
    SetMessageSink(nullptr);  // the real QMessageBox
    bool answer = !yes;
    WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
        if (byKey)
            QTest::keyClick(box, Qt::Key_Return);
        else
            QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    QVERIFY(p.form.RunCommand([&](WindowServices& window) {
        // Before the box: a Return to the main window is dropped, not kept to answer the box (with a
        // click on No, a kept Return would answer Yes first).
        RunOnWindowThread([&] { QTest::keyClick(&p.form, Qt::Key_Return); });
        window.SetStatusText(QString());
        answer = AskYesNo(QStringLiteral("Do you want to go on?"));
    }));
    SetMessageSink(&p.boxes);
    QCOMPARE(answer, yes);
    p.form.hide();
}

// A click or a close request that waits at a command's repaint point starts nothing.
void tst_Window::oneCommandAtATime() {
    Program p;
    QVERIFY(p.StartShown());
    auto* fixMatters = p.form.findChild<QAction*>(QStringLiteral("fixMatters"));
    auto* specialKeys = p.form.findChild<QAction*>(QStringLiteral("specialKeys"));
    QVERIFY(fixMatters && specialKeys);

    int runs = 0;
    bool nestedStarted = true;
    const bool started = p.form.RunCommand([&](WindowServices& window) {
        ++runs;
        QVERIFY(p.form.IsBusy());
        QVERIFY(!p.form.menuBar()->isEnabled());
        QMetaObject::invokeMethod(fixMatters, &QAction::trigger, Qt::QueuedConnection);
        QMetaObject::invokeMethod(specialKeys, &QAction::trigger, Qt::QueuedConnection);
        QMetaObject::invokeMethod(&p.form, &QWidget::close, Qt::QueuedConnection);
        window.SetStatusText(QString());
        window.RepaintPoint();
        nestedStarted = p.form.RunCommand([&](WindowServices&) { ++runs; });
    });
    QVERIFY(started);
    QCOMPARE(runs, 1);
    QVERIFY(!nestedStarted);
    QVERIFY(p.boxes.shown.empty());  // neither command asked or reported anything
    QVERIFY(p.ending.statuses.empty());
    QVERIFY(gDb != nullptr);
    QVERIFY(p.form.isVisible());
    QVERIFY(!p.form.IsBusy());
    QVERIFY(p.form.menuBar()->isEnabled());
    QCoreApplication::processEvents();
    QVERIFY(p.boxes.shown.empty());
    p.form.hide();
}

void tst_Window::commandErrorReachesTheReport() {
    Program p;
    MakeBillingDb(p.DbFile());
    QVERIFY(p.Start());
    bool after = false;
    p.form.RunCommand([&](WindowServices&) {
        throw DbError(dbErr::NoCurrentRecord, "There is no current record.");
        after = true;
    });
    QVERIFY(!after);
    QCOMPARE(p.ending.statuses, std::vector<int>{programStatus::ErrorReported});
    QCOMPARE(p.boxes.shown.size(), size_t{1});
    QCOMPARE(p.boxes.shown[0].kind, BoxKind::DefaultError);
    QVERIFY(p.boxes.shown[0].text.endsWith(
        QStringLiteral("Error number: 30001\r\nDescription: There is no current record.")));
    QVERIFY(!p.form.IsBusy());
}

void tst_Window::unload_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("File > Exit") << true;
    QTest::newRow("close box") << false;
}

// Both ways run the same unload: the database is closed, the pointer is back, the program ends with 0.
void tst_Window::unload() {
    QFETCH(bool, byMenu);
    Program p;
    QVERIFY(p.StartShown());
    if (byMenu)
        p.form.findChild<QAction*>(QStringLiteral("fileExit"))->trigger();
    else
        p.form.close();
    QCOMPARE(p.ending.statuses, std::vector<int>{programStatus::Normal});
    QVERIFY(gDb == nullptr);
    QVERIFY(!p.form.isVisible());
    QCOMPARE(p.form.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(p.boxes.shown.empty());
}

void tst_Window::unloadIgnoredDuringACommand() {
    Program p;
    QVERIFY(p.StartShown());
    bool closed = true;
    p.form.RunCommand([&](WindowServices&) {
        p.form.findChild<QAction*>(QStringLiteral("fileExit"))->trigger();
        closed = p.form.close();
    });
    QVERIFY(!closed);
    QVERIFY(p.ending.statuses.empty());
    QVERIFY(gDb != nullptr);
    QVERIFY(p.form.isVisible());
    p.form.hide();
}

namespace {
// Reads the database through a connection of its own at the moment a box would open.
class ReadingSink : public MessageSink {
  public:
    explicit ReadingSink(std::string path) : path_(std::move(path)) { SetMessageSink(this); }
    ~ReadingSink() override { SetMessageSink(nullptr); }
    bool Answer(const ShownBox& box) override {
        kinds.push_back(box.kind);
        names.push_back(testsupport::QueryOne(path_, "SELECT MatterName FROM Matters"));
        return true;
    }
    std::vector<BoxKind> kinds;
    std::vector<std::string> names;

  private:
    std::string path_;
};
}  // namespace

void tst_Window::commitsBeforeEveryBox_data() {
    QTest::addColumn<bool>("updated");  // Update after Edit; else the edit is left pending
    QTest::addColumn<bool>("failing");  // the command fails (default error report); else it says Done
    QTest::addColumn<QString>("seen");  // what another connection reads while the box shows
    QTest::newRow("Done after an Update") << true << false << "new";
    QTest::newRow("the error report after an Update") << true << true << "new";
    QTest::newRow("the error report during an Edit") << false << true << "old";
}

// What a command has stored is committed before a box opens, so that a box never reports work that a
// crash at that moment would undo; a record between Edit and Update is not stored.
void tst_Window::commitsBeforeEveryBox() {
    QFETCH(bool, updated);
    QFETCH(bool, failing);
    QFETCH(QString, seen);
    Program p;
    MakeBillingDb(p.DbFile());
    testsupport::ExecSql(p.DbFile(),
                         "INSERT INTO Matters (ClientID, CaseID, MatterName) VALUES (1, 1, 'old');");
    QVERIFY(p.Start());
    ReadingSink sink(p.DbFile());
    std::string before;
    p.form.RunCommand([&](WindowServices&) {
        rsMatters = gDb->OpenRecordset("Matters");
        rsMatters->Edit();
        rsMatters->Collect("MatterName", Value::Text("new"));
        if (updated)
            rsMatters->Update();
        before = testsupport::QueryOne(p.DbFile(), "SELECT MatterName FROM Matters");
        if (failing)
            throw DbError(dbErr::Overflow, "A value is too large for its field.");
        ShowInfo(QStringLiteral("Done"));
        rsMatters->Close();
        rsMatters.reset();
    });
    QCOMPARE(before, std::string("old"));  // not yet committed when the box is asked for
    QCOMPARE(sink.kinds, std::vector<BoxKind>{failing ? BoxKind::DefaultError : BoxKind::Info});
    QCOMPARE(sink.names, std::vector<std::string>{seen.toStdString()});
    QCOMPARE(p.ending.statuses,
             failing ? std::vector<int>{programStatus::ErrorReported} : std::vector<int>{});
}

QTEST_MAIN(tst_Window)
#include "tst_window.moc"
