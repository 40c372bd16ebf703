// The About box and ShowAbout, which loads it afresh at each opening.
#include "app/About.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>

#include "app/Twips.h"
#include "common/FIX122.h"

// The program's version, the project's version in the build (app/CMakeLists.txt).
#ifndef FIXCORVANE_VERSION
#error "FIXCORVANE_VERSION must be defined by the build"
#endif

namespace {
constexpr int kClientWidth = 4740;  // twips
constexpr int kClientHeight = 2655;

// A click is a press and a release of the left button, released over the control.
bool IsClick(QWidget* control, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    return mouse->button() == Qt::LeftButton && control->rect().contains(mouse->position().toPoint());
}

// The window the box opens over: the program's main window when it is shown.
QWidget* MainWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top) && top->isVisible())
            return top;
    return QApplication::activeWindow();
}
}  // namespace

About::About(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("About"));
    // A fixed dialog border: a caption and a close box, no minimise, maximise or help button. As a
    // dialog owned by the main window it has no task bar entry of its own.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    const double dpi = logicalDpiY();
    auto px = [dpi](int twips) { return TwipsToPixels(twips, dpi); };
    setFont(ProgramFont(8.25, false));
    setFixedSize(px(kClientWidth), px(kClientHeight));

    lblAbout = new QLabel(this);
    lblAbout->setObjectName(QStringLiteral("lblAbout"));
    lblAbout->setTextFormat(Qt::PlainText);
    lblAbout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblAbout->setFont(ProgramFont(12, true));
    ColourTitle();
    lblAbout->setGeometry(px(240), px(240), px(4215), px(495));
    lblAbout->installEventFilter(this);

    lblCopyright = new QLabel(this);
    lblCopyright->setObjectName(QStringLiteral("lblCopyright"));
    lblCopyright->setTextFormat(Qt::PlainText);
    lblCopyright->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblCopyright->setForegroundRole(QPalette::WindowText);
    lblCopyright->setGeometry(px(120), px(1080), px(4455), px(975));
    lblCopyright->installEventFilter(this);

    cmdOK = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(px(1920), px(2160), px(855), px(375));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &About::cmdOK_Click);

    // The load step.
    setWindowTitle(QStringLiteral("About ") + gTitle);
}

bool About::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblAbout && IsClick(lblAbout, event)) {
        lblAbout_Click();
        return true;
    }
    if (watched == lblCopyright && IsClick(lblCopyright, event)) {
        lblCopyright_Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void About::mouseReleaseEvent(QMouseEvent* event) {
    if (IsClick(this, event)) {
        reject();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

// Esc reaches QDialog::reject, the same unload as OK: cmdOK is the dialog's cancel button.
void About::cmdOK_Click() {
    reject();
}
void About::ColourTitle() {
    const QPalette& own = palette();
    const bool dark = own.color(QPalette::Window).lightnessF() < 0.5;
    QPalette title = lblAbout->palette();
    title.setColor(QPalette::WindowText, dark ? own.color(QPalette::WindowText) : QColor(Qt::black));
    lblAbout->setPalette(title);
}

void About::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        ColourTitle();
    QDialog::changeEvent(event);
}

void About::lblAbout_Click() {
    reject();
}
void About::lblCopyright_Click() {
    reject();
}

QString AboutText() {
    return QStringLiteral("Version ") + QStringLiteral(FIXCORVANE_VERSION) + QStringLiteral("a") +
           QStringLiteral("\r\n") + QStringLiteral("Copyright \u00A9 2026 Fix Corvane Database developers") +
           QStringLiteral("\r\n") + QStringLiteral("The Fix Corvane Database Project") +
           QStringLiteral("\r\n") + QStringLiteral("fixcorvane.example");
}

void ShowAbout() {
    About about(MainWindow());
    about.lblAbout->setText(gTitle);
    about.lblCopyright->setText(AboutText());
    about.exec();
}
