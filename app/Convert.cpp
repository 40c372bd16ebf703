// The main window Convert: its controls, its menu, the services it offers to commands, the rule of one
// command at a time, and the unload that ends the program.
#include "app/Convert.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <thread>

#include "app/About.h"
#include "app/CommandWindow.h"
#include "app/Twips.h"
#include "common/ErrorReport.h"
#include "common/FIX122.h"
#include "common/ProgramEnd.h"
#include "common/Progress.h"
#include "repair/FixCommands.h"
#include "special/SpecialCommands.h"

namespace {
// The client area below the menu bar, in twips.
constexpr int kClientWidth = 6225;
constexpr int kClientHeight = 3315;
}  // namespace

Convert::Convert(QWidget* parent) : QMainWindow(parent) {
    Q_INIT_RESOURCE(resources);
    setObjectName(QStringLiteral("Convert"));
    // A fixed single border: a close box, no minimise or maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/fixcorvane/fixcorvane.png")));
    dpi_ = logicalDpiY();

    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    client_->setFont(ProgramFont(8.25, true));
    client_->setFixedSize(Pixels(kClientWidth), Pixels(kClientHeight));
    setCentralWidget(client_);

    Line1.widget = new QWidget(client_);
    Line1.widget->setObjectName(QStringLiteral("Line1"));
    Line1.widget->setBackgroundRole(QPalette::Dark);  // the button shadow
    Line1.widget->setAutoFillBackground(true);
    Line2.widget = new QWidget(client_);
    Line2.widget->setObjectName(QStringLiteral("Line2"));
    Line2.widget->setBackgroundRole(QPalette::Light);  // the button highlight
    Line2.widget->setAutoFillBackground(true);
    PlaceLines();

    lblStatus = new QLabel(client_);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblStatus->setWordWrap(true);
    lblStatus->setForegroundRole(QPalette::WindowText);
    lblStatus->setGeometry(Pixels(240), Pixels(2040), Pixels(2655), Pixels(975));

    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    AddItem(mnuFile, "fixMatters", QStringLiteral("Fix &Matters"), &Convert::fixMatters_Click);
    AddItem(mnuFile, "fixPayments", QStringLiteral("Fix &Payments and Adjustments"),
            &Convert::fixPayments_Click);
    AddItem(mnuFile, "fixFees", QStringLiteral("Fix &Fees and Expenses"), &Convert::fixFees_Click);
    AddItem(mnuFile, "fixRetainers", QStringLiteral("Fix &Retainers"), &Convert::fixRetainers_Click);
    fileSpecial = mnuFile->addMenu(QStringLiteral("&Special"));
    fileSpecial->setObjectName(QStringLiteral("fileSpecial"));
    AddItem(fileSpecial, "specialNull", QStringLiteral("&Delete Null Client Numbers"),
            &Convert::specialNull_Click);
    AddItem(fileSpecial, "specialDups", QStringLiteral("Remove &Duplicate Payments and Adjustments"),
            &Convert::specialDups_Click);
    AddItem(fileSpecial, "specialKeys", QStringLiteral("&Restore Primary Keys"), &Convert::specialKeys_Click);
    AddItem(mnuFile, "fileExit", QStringLiteral("E&xit"), &Convert::fileExit_Click);
    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    AddItem(mnuHelp, "helpAbout", QStringLiteral("&About..."), &Convert::helpAbout_Click);

    // The window keeps the size of its menu bar and client area; the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

Convert::~Convert() {
    if (screenBusy_)
        QApplication::restoreOverrideCursor();
}

QAction* Convert::AddItem(QMenu* menu, const char* name, const QString& caption, void (Convert::*handler)()) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setMenuRole(QAction::NoRole);  // Exit and About stay where the menu puts them
    connect(action, &QAction::triggered, this, handler);
    return action;
}

int Convert::Pixels(int twips) const {
    return TwipsToPixels(twips, dpi_);
}

void Convert::PlaceLines() {
    // Both lines are horizontal. Line2 lies 10 twips (under one pixel at 96 DPI) below Line1, so it is
    // drawn at least one pixel below it, or the separator would show one colour only.
    const int y1 = Pixels(Line1.Y1);
    int y2 = Pixels(Line2.Y1);
    if (Line2.Y1 > Line1.Y1)
        y2 = std::max(y2, y1 + 1);
    Line1.widget->setGeometry(Pixels(Line1.X1), y1, Pixels(Line1.X2 - Line1.X1) + 1, 1);
    Line2.widget->setGeometry(Pixels(Line2.X1), y2, Pixels(Line2.X2 - Line2.X1) + 1, 1);
}

void Convert::MoveLine2BelowLine1() {
    Line2.Y1 = Line1.Y1 + 10;
    Line2.Y2 = Line1.Y2 + 10;
    PlaceLines();
}

void Convert::CentreOnScreen() {
    adjustSize();  // the fixed size of menu bar and client area, before the window is first shown
    const QRect area = screen()->availableGeometry();
    move(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, size(), area).topLeft());
}

void Convert::SetStatusText(const QString& text) {
    if (progressShown_)
        statusText_ = text;
    else
        lblStatus->setText(text);
}

QString Convert::StatusText() const {
    return progressShown_ ? statusText_ : lblStatus->text();
}

void Convert::ShowProgress(const QString& text) {
    if (!progressShown_) {
        statusText_ = lblStatus->text();
        progressShown_ = true;
    }
    lblStatus->setText(text);
}

void Convert::EndProgress() {
    if (!progressShown_)
        return;
    progressShown_ = false;
    lblStatus->setText(statusText_);
    statusText_.clear();
}

void Convert::SetWindowBusy(bool busy) {
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void Convert::SetScreenBusy(bool busy) {
    if (busy == screenBusy_)
        return;
    screenBusy_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// The window paints what the command has set so far (a cleared label) before the command goes on.
void Convert::RepaintPoint() {
    repaint();
}

namespace {

// The running command's listener to gDb's waits for the file, on the command's thread, for as long as
// it lives.
class CommandWaitWords {
  public:
    CommandWaitWords() : db_(gDb.get()) {
        if (db_)
            db_->SetWaitObserver(&CommandWaitObserver());
    }
    ~CommandWaitWords() {
        if (db_ && gDb.get() == db_) {
            try {
                db_->SetWaitObserver(nullptr);
            } catch (const DbError&) {
                // Closed by the command: no listener is left to remove.
            }
        }
        ProgressAsideOver();
    }
    CommandWaitWords(const CommandWaitWords&) = delete;
    CommandWaitWords& operator=(const CommandWaitWords&) = delete;

  private:
    Database* db_;
};

}  // namespace

bool Convert::RunCommand(const std::function<void(WindowServices&)>& command, const QString& words) {
    if (busy_)
        return false;
    busy_ = true;
    menuBar()->setEnabled(false);
    std::optional<ProgramEnded> ending;  // how the command ended the program (in tests, which go on)
    {
        const InputBlock input;
        const CommandProgress progress(*this);
        CommandWindow window(*this);
        QEventLoop untilEnd;
        // gDb and the recordsets pass to the command's thread as it starts, and back as it is joined;
        // the window's thread does not touch them in between.
        std::thread worker([&] {
            ending = RunGuardedFor([&] {
                // The engine's waits for a file that another program holds show in the label.
                const CommandWaitWords waitWords;
                std::unique_ptr<ProgressStep> step;
                if (!words.isEmpty())
                    step = std::make_unique<ProgressStep>(words);
                command(window);
            });
            QMetaObject::invokeMethod(&untilEnd, &QEventLoop::quit, Qt::QueuedConnection);
        });
        untilEnd.exec();
        worker.join();
    }
    menuBar()->setEnabled(true);
    busy_ = false;
    PassEndingOn(ending);
    return true;
}

// The words of a Fix command's progress while it opens its table, before its first pass says more.
void Convert::fixMatters_Click() {
    RunCommand(FixMatters, QStringLiteral("Fixing matters"));
}
void Convert::fixPayments_Click() {
    RunCommand(FixPayments, QStringLiteral("Fixing payments and adjustments"));
}
void Convert::fixFees_Click() {
    RunCommand(FixFees, QStringLiteral("Fixing fees and expenses"));
}
void Convert::fixRetainers_Click() {
    RunCommand(FixRetainers, QStringLiteral("Fixing retainers"));
}
void Convert::specialNull_Click() {
    RunCommand(DeleteNullClientNumbers);
}
void Convert::specialDups_Click() {
    RunCommand(RemoveDuplicatePayments);
}
void Convert::specialKeys_Click() {
    RunCommand(RestorePrimaryKeys);
}

void Convert::fileExit_Click() {
    if (busy_)
        return;
    close();
}

// The About box is modal and touches no database: the menu stays as it is while it shows.
void Convert::helpAbout_Click() {
    if (busy_)
        return;
    RunGuarded([] { ShowAbout(); });
}

void Convert::closeEvent(QCloseEvent* event) {
    if (busy_) {
        // Closing now would close gDb under the running command's recordset.
        event->ignore();
        return;
    }
    event->accept();
    Form_Unload();
}

void Convert::Form_Unload() {
    RunGuarded([this] {
        SetWindowBusy(true);
        if (gDb) {
            gDb->Close();
            gDb.reset();
        }
        SetWindowBusy(false);
        EndProgram(programStatus::Normal);
    });
}
