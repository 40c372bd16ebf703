// The four message boxes as real QMessageBoxes: icon, buttons, default and escape button, caption,
// text, width, and the answers that Enter, Esc and the close box give.
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QtTest>

#include "AppTestSupport.h"

using apptest::WhenModalOpens;

namespace {
// Opens each message box for real and inspects it from a check that runs inside its modal loop.
// The check compares the box's properties, then sends one gesture; the gesture closes the box and
// so lets the blocked call return, after which the test verifies that the check ran and, for the
// question, which answer came back. The last test instead has the hook that runs before a message
// fail, and expects the error to reach the caller with no box open.
enum class Action { Enter, Escape, CloseBox, ClickNo, ClickYes };
}
// Both enums travel through data columns, which needs them known as metatypes.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(QMessageBox::Icon)

class tst_Boxes : public QObject {
    Q_OBJECT

  private slots:
    // Runs before every data row, which is needed because cleanup clears the title again after
    // each one.
    void init() { gTitle = QStringLiteral("Fix Corvane Database"); }
    void cleanup();
    void okBoxes_data();
    void okBoxes();
    void question_data();
    void question();
    void hookFailureOpensNoBox();
};

// Resetting the globals also removes the hook that hookFailureOpensNoBox installs, so it cannot
// fire in a later test.
void tst_Boxes::cleanup() {
    apptest::ResetGlobals();
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible(), qPrintable(w->metaObject()->className() + QStringLiteral(" left open")));
}

// The column "which" selects the function to call: 0 for ShowInfo, 1 for ShowError, 2 for
// ShowWarning. Esc works although OK is the only button, because QMessageBox makes a single button
// its escape button as well.
void tst_Boxes::okBoxes_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<Action>("action");
    QTest::newRow("ShowInfo, Enter") << 0 << QMessageBox::Information << Action::Enter;
    QTest::newRow("ShowInfo, Esc") << 0 << QMessageBox::Information << Action::Escape;
    QTest::newRow("ShowError, Enter") << 1 << QMessageBox::Critical << Action::Enter;
    QTest::newRow("ShowWarning, Enter") << 2 << QMessageBox::Warning << Action::Enter;
    QTest::newRow("ShowWarning, close box") << 2 << QMessageBox::Warning << Action::CloseBox;
}

void tst_Boxes::okBoxes() {
    QFETCH(int, which);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(Action, action);
    // A short text: the box must still be wide enough for its caption.
    const QString text = QStringLiteral("Done");
    bool checked = false;
    WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
        checked = true;
        QCOMPARE(box->windowTitle(), QStringLiteral("Fix Corvane Database"));
        QCOMPARE(box->text(), text);
        // Plain text keeps markup characters in a message, such as < or &, from being interpreted.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->icon(), icon);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        // The caption and, beside it in the title bar, the window's icon and its buttons.
        const int titleBar = box->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // Three title bar heights stand for the icon and the buttons. With a caption 150 pixels
        // wide and a title bar 24 high, the box must be at least 150 + 72 = 222 wide, however
        // short its text is.
        QVERIFY(box->width() >= QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + 3 * titleBar);
        // The key goes to the box rather than the button, so this exercises the default button.
        if (action == Action::Enter)
            QTest::keyClick(box, Qt::Key_Return);
        if (action == Action::Escape)
            QTest::keyClick(box, Qt::Key_Escape);
        if (action == Action::CloseBox)
            box->close();
    });
    // Each of these calls blocks until the check above has closed the box.
    if (which == 0)
        ShowInfo(text);
    if (which == 1)
        ShowError(text);
    if (which == 2)
        ShowWarning(text);
    QVERIFY(checked);
}

// Enter and both clicks follow the buttons, while Esc and the close box must both count as No, so
// a dismissed question never starts the change it asks about.
void tst_Boxes::question_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Enter picks Yes") << Action::Enter << true;
    QTest::newRow("a click on Yes") << Action::ClickYes << true;
    QTest::newRow("a click on No") << Action::ClickNo << false;
    QTest::newRow("Esc answers No") << Action::Escape << false;
    QTest::newRow("the close box answers No") << Action::CloseBox << false;
}

void tst_Boxes::question() {
    QFETCH(Action, action);
    QFETCH(bool, answer);
    const QString prompt = testsupport::Lines(
        {"You are about to change the database structure.", "", "Do you want to restore the primary keys?"});
    bool checked = false;
    WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
        checked = true;
        QCOMPARE(box->windowTitle(), QStringLiteral("Fix Corvane Database"));
        QCOMPARE(box->text(), prompt);
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
        QCOMPARE(box->escapeButton(), box->button(QMessageBox::No));
        // Yes comes first, as the platform's button order places it.
        QVERIFY(box->button(QMessageBox::Yes)->x() < box->button(QMessageBox::No)->x());
        switch (action) {
            case Action::Enter:
                QTest::keyClick(box, Qt::Key_Return);
                break;
            case Action::Escape:
                QTest::keyClick(box, Qt::Key_Escape);
                break;
            case Action::CloseBox:
                box->close();
                break;
            case Action::ClickYes:
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                break;
            case Action::ClickNo:
                QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
                break;
        }
    });
    // The answer is known only after the gesture has closed the box; QCOMPARE evaluates the call
    // once, so one box opens.
    QCOMPARE(AskYesNo(prompt), answer);
    QVERIFY(checked);
}

// The hook throws before ShowInfo opens its box, so no check is registered to close one. The
// exception must pass through ShowInfo with its type intact.
void tst_Boxes::hookFailureOpensNoBox() {
    SetBeforeMessageHook([] { throw DbError(5, "Another program is using the database file."); });
    QVERIFY_THROWS_EXCEPTION(DbError, ShowInfo(QStringLiteral("Done")));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(tst_Boxes)
#include "tst_boxes.moc"
