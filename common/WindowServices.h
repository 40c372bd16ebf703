// The services the main window offers to commands: the status label, the window and screen busy
// pointers, the repaint point, and what a long command's progress needs (a progress text in the label,
// common/Progress.h). The main window implements it, and a command on its own thread reaches it through
// a stand-in that asks the window's thread (app/CommandWindow.h); tests use a recording stand-in, which
// may leave the progress services as they are here: they do nothing.
#pragma once

#include <QString>

class WindowServices {
  public:
    virtual ~WindowServices() = default;
    virtual void SetStatusText(const QString& text) = 0;  // lblStatus
    virtual QString StatusText() const = 0;
    virtual void SetWindowBusy(bool busy) = 0;  // hourglass on the main window, or back to default
    virtual void SetScreenBusy(bool busy) = 0;  // hourglass for every window of the program, or back
    virtual void RepaintPoint() = 0;            // the window shows what the command set so far

    // Shows a progress text in lblStatus in place of the status text. The status text stays what
    // StatusText gives, and SetStatusText changes it without showing it, until EndProgress.
    virtual void ShowProgress(const QString& text) { static_cast<void>(text); }
    // Shows the status text in lblStatus again, if a progress text shows.
    virtual void EndProgress() {}
};
