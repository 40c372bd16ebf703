// The About box: the program's title, its version and three lines about its maker, in a small modal
// dialog closed by OK, Esc, or a click on either label or on its surface.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class About : public QDialog {
    Q_OBJECT

  public:
    // The load: builds the controls and sets the caption "About " & gTitle.
    explicit About(QWidget* parent = nullptr);

    QLabel* lblAbout = nullptr;
    QLabel* lblCopyright = nullptr;
    QPushButton* cmdOK = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;  // Form_Click
    void changeEvent(QEvent* event) override;             // the desktop's colours changed

  private slots:
    void cmdOK_Click();

  private:
    // The title line is black on a light ground; on a dark one (a dark desktop theme) black would not
    // show, and it takes the palette's text colour instead.
    void ColourTitle();
    void lblAbout_Click();
    void lblCopyright_Click();
};

// The About text: "Version 2.16a", the copyright line, the maker's name and its web address, joined by
// CRLF, with no CRLF after the last line.
QString AboutText();

// Loads a new About box over the program's main window, sets its texts and shows it modally; returns
// when it has been closed, and nothing of it is kept.
void ShowAbout();
