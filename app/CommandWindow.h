// This file contains what stands between a command on its own thread and the main window: the
// window's services asked of the window's thread (each call waits until the window has done it, so the
// label, the pointers and the boxes follow in the order the command asks for them), and the block of
// user input for as long as the command runs.
#pragma once

#include <QObject>

#include "common/WindowServices.h"

class QEvent;

// The window's services for a command's thread: each call runs on the window's thread and returns
// once the window has done it. Progress goes its own way (common/Progress.h).
class CommandWindow : public WindowServices {
  public:
    explicit CommandWindow(WindowServices& window) : window_(window) {}

    void SetStatusText(const QString& text) override;
    QString StatusText() const override;
    void SetWindowBusy(bool busy) override;
    void SetScreenBusy(bool busy) override;
    void RepaintPoint() override;

  private:
    WindowServices& window_;
};

// Drops every key, mouse, wheel, touch and shortcut event of the program for as long as it lives,
// but those meant for the modal box that shows (the command's question waits for its answer there):
// nothing typed or clicked during a command reaches the window, and nothing is kept to reach it or a
// later box afterwards.
class InputBlock : public QObject {
  public:
    InputBlock();
    ~InputBlock() override;
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
