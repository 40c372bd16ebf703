// The services the main window offers to commands: the status label, the window and screen busy
// pointers and the repaint point. The main window implements it; tests use a recording stand-in.
#pragma once

#include <QString>

class WindowServices {
public:
    virtual ~WindowServices() = default;
    virtual void SetStatusText(const QString& text) = 0;  // lblStatus
    virtual QString StatusText() const = 0;
    virtual void SetWindowBusy(bool busy) = 0;  // hourglass on the main window, or back to default
    virtual void SetScreenBusy(bool busy) = 0;  // hourglass for every window of the program, or back
    virtual void RepaintPoint() = 0;            // process all pending window events once
};
