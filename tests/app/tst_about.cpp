// The About box: its caption, texts, sizes and fonts, each way of closing it, and a fresh load at each
// opening from Help > About.
#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include "AppTestSupport.h"
#include "app/About.h"
#include "app/Twips.h"

using apptest::Program;
using apptest::WhenModalOpens;

namespace {
// Opens the About box, from the Help menu of a started program or directly through ShowAbout, and
// checks it while it is modal. Opening blocks until the box closes, so each test first registers a
// check with WhenModalOpens; the check runs inside the modal loop and closes the box, which lets
// the opening call return. Flags and values recorded in the check are compared afterwards. Tests
// that skip start-up set gTitle themselves, because cleanup clears it after each test.
enum class Closing { OkClick, Escape, Enter, TitleClick, TextClick, SurfaceClick };
}
// Lets the enum travel through addColumn and QFETCH. The macro must stand at global scope and
// before the first such use.
Q_DECLARE_METATYPE(Closing)

class tst_About : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void aboutText();
    void contents();
    void closing_data();
    void closing();
    void loadedAfreshEachTime();
    void titleColour_data();
    void titleColour();
};

// Runs after every test function and data row. Stricter than the shared helper in one point: an
// About box that is merely hidden fails too, since it should be gone once its opening has
// returned.
void tst_About::cleanup() {
    apptest::ResetGlobals();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        QVERIFY2(!qobject_cast<About*>(w), "an About box outlived its opening");
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName() + QStringLiteral(" left open")));
    }
}

void tst_About::aboutText() {
    const QStringList lines = AboutText().split(QStringLiteral("\r\n"));
    // Must stay ahead of the indexing below: a failed QCOMPARE leaves the function, so lines[3] is
    // never read from a shorter list.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("Version 2.16a"));
    QVERIFY(lines[1].startsWith(QStringLiteral("Copyright \u00A9 ")));
    QVERIFY(!lines[2].isEmpty());
    QVERIFY(!lines[3].contains(QStringLiteral("://")));  // written without a scheme prefix
    QVERIFY(!AboutText().endsWith(QStringLiteral("\r\n")));
    // Finds a line feed whose preceding character is not a carriage return: "a\nb" matches,
    // "a\r\nb" does not.
    QVERIFY(!AboutText().contains(QRegularExpression(QStringLiteral("[^\r]\n"))));  // CRLF only
}

void tst_About::contents() {
    Program p;
    QVERIFY(p.StartShown());
    // Set inside the check and verified after the menu action, so the test cannot pass without the
    // box having been examined.
    bool checked = false;
    WhenModalOpens<About>([&](About* about) {
        checked = true;
        // Expected sizes are written in twips, 1440 to the inch, and converted at the box's own
        // resolution. At 96 dpi a pixel is 15 twips, so 4740 by 2655 becomes 316 by 177.
        const double dpi = about->logicalDpiY();
        auto px = [dpi](int twips) { return TwipsToPixels(twips, dpi); };
        QCOMPARE(about->windowTitle(), QStringLiteral("About Fix Corvane Database"));
        QCOMPARE(about->lblAbout->text(), QStringLiteral("Fix Corvane Database"));
        QCOMPARE(about->lblCopyright->text(), AboutText());
        QCOMPARE(about->size(), QSize(px(4740), px(2655)));
        // Equal limits mean that the user cannot resize the box.
        QCOMPARE(about->minimumSize(), about->maximumSize());
        QCOMPARE(about->lblAbout->geometry(), QRect(px(240), px(240), px(4215), px(495)));
        QCOMPARE(about->lblCopyright->geometry(), QRect(px(120), px(1080), px(4455), px(975)));
        QCOMPARE(about->cmdOK->geometry(), QRect(px(1920), px(2160), px(855), px(375)));
        QCOMPARE(about->cmdOK->text(), QStringLiteral("&OK"));
        QCOMPARE(about->lblAbout->font().pointSizeF(), 12.0);
        QVERIFY(about->lblAbout->font().bold());
        QCOMPARE(about->lblAbout->palette().color(QPalette::WindowText), QColor(Qt::black));
        // Alignment is a set of flags, so only the horizontal bit is tested and the vertical one
        // is left open.
        QVERIFY(about->lblAbout->alignment() & Qt::AlignHCenter);
        QVERIFY(about->lblCopyright->alignment() & Qt::AlignHCenter);
        QVERIFY(!about->lblCopyright->font().bold());
        QVERIFY(!about->cmdOK->font().bold());
        // Owned by the main window: modal over it and without a task bar entry of its own.
        QCOMPARE(about->parentWidget(), &p.form);
        QVERIFY(about->isModal());
        QVERIFY(p.form.menuBar()->isEnabled());  // the menu keeps its look behind the box
        const Qt::WindowFlags flags = about->windowFlags();
        // The window type is a value of several bits, not a single flag: Qt::Dialog includes the
        // bit of Qt::Window. It is therefore masked out and compared whole.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowContextHelpButtonHint)));
        // Ends the modal loop, so that trigger() below returns.
        about->reject();
    });
    // Runs the menu handler synchronously and comes back only after the box has closed, so
    // everything below sees the finished opening.
    p.form.findChild<QAction*>(QStringLiteral("helpAbout"))->trigger();
    QVERIFY(checked);
    // Opening and closing the box must neither show a message box nor end the program.
    QVERIFY(p.boxes.shown.empty());
    QVERIFY(p.ending.statuses.empty());
    QVERIFY(p.form.menuBar()->isEnabled());
    p.form.hide();
}

void tst_About::closing_data() {
    QTest::addColumn<Closing>("how");
    QTest::newRow("a click on OK") << Closing::OkClick;
    QTest::newRow("Esc") << Closing::Escape;
    QTest::newRow("Enter on OK") << Closing::Enter;
    QTest::newRow("a click on the title") << Closing::TitleClick;
    QTest::newRow("a click on the About text") << Closing::TextClick;
    QTest::newRow("a click on the surface") << Closing::SurfaceClick;
}

// Runs once for each way of closing. The check makes the gesture and then looks whether the box
// has gone, which works because QTest delivers these events before returning.
void tst_About::closing() {
    QFETCH(Closing, how);
    gTitle = QStringLiteral("Fix Corvane Database");
    bool reached = false;
    WhenModalOpens<About>([&](About* about) {
        reached = true;
        switch (how) {
            case Closing::OkClick:
                QTest::mouseClick(about->cmdOK, Qt::LeftButton);
                break;
            case Closing::Escape:
                QTest::keyClick(about, Qt::Key_Escape);
                break;
            case Closing::Enter:
                // Focus is put on the button first, so the row tests Enter on OK itself.
                about->cmdOK->setFocus();
                QTest::keyClick(about->cmdOK, Qt::Key_Return);
                break;
            case Closing::TitleClick:
                QTest::mouseClick(about->lblAbout, Qt::LeftButton);
                break;
            case Closing::TextClick:
                QTest::mouseClick(about->lblCopyright, Qt::LeftButton);
                break;
            case Closing::SurfaceClick: {
                // Below the text, beside the button: the dialog's own surface.
                const QPoint spot(4, about->height() - 4);
                // Proves that the spot belongs to no child widget. At 96 dpi the box is 177 pixels
                // high, so the spot is (4, 173), below the text, which ends at 137, and below the
                // button, which ends at 169.
                QCOMPARE(about->childAt(spot), nullptr);
                QTest::mouseClick(about, Qt::LeftButton, {}, spot);
                break;
            }
        }
        // A gesture that did not close the box would leave ShowAbout blocked. The box is closed by
        // hand, and reached is taken back so that the test fails instead of hanging.
        if (about->isVisible()) {
            QWARN("the About box stayed open");
            about->reject();
            reached = false;
        }
    });
    ShowAbout();
    QVERIFY(reached);
}

// The first pass alters caption and text before closing. The second finds the proper values only
// if the box was built or filled again.
void tst_About::loadedAfreshEachTime() {
    gTitle = QStringLiteral("Fix Corvane Database");
    for (int opening = 0; opening < 2; ++opening) {
        QString caption, title, text;
        // Registered in each pass, because the timer behind it serves one opening and then deletes
        // itself.
        WhenModalOpens<About>([&](About* about) {
            caption = about->windowTitle();
            title = about->lblAbout->text();
            text = about->lblCopyright->text();
            // Leave a trace that a kept dialog would show at the next opening.
            about->lblCopyright->setText(QStringLiteral("changed"));
            about->setWindowTitle(QStringLiteral("changed"));
            about->reject();
        });
        ShowAbout();
        QCOMPARE(caption, QStringLiteral("About Fix Corvane Database"));
        QCOMPARE(title, QStringLiteral("Fix Corvane Database"));
        QCOMPARE(text, AboutText());
    }
}

// A desktop palette: its window ground and its text colour.
QPalette DesktopPalette(const QColor& window, const QColor& text) {
    QPalette palette = QApplication::palette();
    // A widget takes its colours from the group of its present state, so all three groups are set;
    // otherwise an inactive box would still show the desktop's own colours.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
    }
    return palette;
}

// The coloured rows tell the rule apart from a plain copy of the palette: 000080 on a light ground
// must still give black, while e0e0a0 on a dark one must come through unchanged.
void tst_About::titleColour_data() {
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("title");
    QTest::newRow("a light theme: black")
        << QColor(0xef, 0xef, 0xef) << QColor(0x20, 0x20, 0x20) << QColor(Qt::black);
    QTest::newRow("a light theme with a coloured text: black still")
        << QColor(0xff, 0xff, 0xe0) << QColor(0x00, 0x00, 0x80) << QColor(Qt::black);
    QTest::newRow("a dark theme: the palette's text colour")
        << QColor(0x35, 0x35, 0x35) << QColor(0xee, 0xee, 0xee) << QColor(0xee, 0xee, 0xee);
    QTest::newRow("a dark theme with a coloured text")
        << QColor(0x10, 0x18, 0x30) << QColor(0xe0, 0xe0, 0xa0) << QColor(0xe0, 0xe0, 0xa0);
}

// The title line stays readable: black on a light ground, the palette's text on a dark one, also when
// the desktop's theme changes while the box shows.
void tst_About::titleColour() {
    QFETCH(QColor, window);
    QFETCH(QColor, text);
    QFETCH(QColor, title);
    // The palette belongs to the whole application and would carry over into later rows.
    const QPalette before = QApplication::palette();
    const QPalette light = DesktopPalette(QColor(0xef, 0xef, 0xef), QColor(0x20, 0x20, 0x20));
    gTitle = QStringLiteral("Fix Corvane Database");
    QColor shown, afterChange;
    QApplication::setPalette(DesktopPalette(window, text));
    WhenModalOpens<About>([&](About* about) {
        // Read before the palette changes below, so it shows the colour chosen at opening.
        shown = about->lblAbout->palette().color(QPalette::WindowText);
        QApplication::setPalette(light);
        // The change reaches the open box as a posted event.
        QTRY_COMPARE_WITH_TIMEOUT(about->palette().color(QPalette::Window), QColor(0xef, 0xef, 0xef), 1000);
        afterChange = about->lblAbout->palette().color(QPalette::WindowText);
        about->reject();
    });
    ShowAbout();
    // Put back before the comparisons, since a failing QCOMPARE returns at once and would skip it.
    QApplication::setPalette(before);
    QCOMPARE(shown, title);
    // The second palette is light in every row, so the title must end black. In the dark rows this
    // means a real change, for example from eeeeee to black.
    QCOMPARE(afterChange, QColor(Qt::black));
}

// Supplies main with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(tst_About)
#include "tst_about.moc"
