// The main window: the menu from which every command starts, the status label lblStatus, the etched
// separator under the menu bar, and the services the commands use (status label, busy pointers,
// repaint point, a long command's progress). A command runs on a thread of its own while the window
// keeps answering. Closing it by any way runs the unload, which closes gDb and ends the program.
#pragma once

#include <QMainWindow>
#include <functional>

#include "common/WindowServices.h"

class QAction;
class QLabel;
class QMenu;

class Convert : public QMainWindow, public WindowServices {
    Q_OBJECT

  public:
    // A line control: its end points in twips from the top left of the client area, and the strip of
    // one pixel that draws it.
    struct LineControl {
        int X1, Y1, X2, Y2;
        QWidget* widget;
    };

    // Builds the window, its controls and its menu, not yet shown: the load of the window is
    // StartUp (app/Startup.h).
    explicit Convert(QWidget* parent = nullptr);
    ~Convert() override;

    // WindowServices.
    void SetStatusText(const QString& text) override;
    QString StatusText() const override;
    void SetWindowBusy(bool busy) override;
    void SetScreenBusy(bool busy) override;
    void RepaintPoint() override;
    void ShowProgress(const QString& text) override;
    void EndProgress() override;

    // Moves Line2's end points to 10 twips below Line1's (the X coordinates stay) and redraws both.
    void MoveLine2BelowLine1();

    // Places the window centred on its screen.
    void CentreOnScreen();

    // Runs one command against this window, unless one runs already, and returns when it has ended.
    // The command runs on a thread of its own, which has gDb and the recordsets to itself until it
    // ends; the window's thread goes on painting and answering the window system and screen readers,
    // does what the command asks of the window (its services, every message box, in order, while the
    // command waits) and touches no database. Meanwhile the menu bar is disabled, every key and click
    // but those meant for a box that shows is dropped, a menu item that is still triggered starts
    // nothing and a request to close the window is ignored. Its progress shows in lblStatus once it has
    // worked half a second (common/Progress.h); at its end lblStatus holds the status text the command
    // left. What the command does not trap goes to the default error report, from the command's
    // thread. words, when given, say what the command does while none of its steps says more
    // ("Fixing matters", while the table opens). Gives false when the call started nothing.
    bool RunCommand(const std::function<void(WindowServices&)>& command, const QString& words = QString());
    bool IsBusy() const { return busy_; }

    QString DbPath;  // the full path of the database file, set at start-up
    LineControl Line1{0, 0, 6240, 0, nullptr};
    LineControl Line2{0, 120, 6240, 120, nullptr};

  protected:
    // The unload: ignored while a command runs; otherwise busy pointer, close gDb, default pointer,
    // end of the program.
    void closeEvent(QCloseEvent* event) override;

  private slots:
    void fixMatters_Click();
    void fixPayments_Click();
    void fixFees_Click();
    void fixRetainers_Click();
    void specialNull_Click();
    void specialDups_Click();
    void specialKeys_Click();
    void fileExit_Click();
    void helpAbout_Click();

  private:
    void Form_Unload();
    void PlaceLines();
    int Pixels(int twips) const;
    QAction* AddItem(QMenu* menu, const char* name, const QString& caption, void (Convert::*handler)());

    QWidget* client_ = nullptr;  // the client area below the menu bar
    QLabel* lblStatus = nullptr;
    QMenu* mnuFile = nullptr;
    QMenu* fileSpecial = nullptr;
    QMenu* mnuHelp = nullptr;
    bool busy_ = false;
    // While a progress text shows in lblStatus: true, and the status text the commands see.
    bool progressShown_ = false;
    QString statusText_;
    bool screenBusy_ = false;
    double dpi_ = 96.0;
};
