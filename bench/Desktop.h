// A private X display for the runs of the real program: an Xvfb server on a display number it picks
// itself, optionally a window manager on it (openbox, as a desktop has one), a connection that
// watches the root window for the map of every top-level window, and keys sent as a person types
// them (xdotool). Everything it started ends with the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class VirtualDesktop {
  public:
    // Starts the server (and openbox when withWindowManager). Throws std::runtime_error saying what is
    // missing or did not start.
    explicit VirtualDesktop(bool withWindowManager);
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    const std::string& Display() const { return display_; }

    // Waits until deadline (Now()'s clock) for the map of the next top-level window that is not an
    // override-redirect popup (a menu); under a window manager that is the frame it puts around the
    // program's window. Gives Now() when the event was read and the window, or 0 on timeout.
    double WaitForMap(double deadline, std::uint32_t* window);

    // The title of the window or, for a frame, of the program's window inside it; "" when none.
    std::string TitleOf(std::uint32_t window);

    // The innermost window inside window (itself included) that has a title; 0 when none.
    std::uint32_t TitledWindow(std::uint32_t window);

    // Runs xdotool with the arguments on this display; false when it fails.
    bool XDo(const std::vector<std::string>& args);

  private:
    struct Connection;
    std::string display_;
    std::string xdotool_;
    int server_ = -1;
    int manager_ = -1;
    std::unique_ptr<Connection> connection_;
};

// True when the desktop's programs are installed (Xvfb, openbox, xdotool) and the benchmark was built
// with X support; else false with the reason in *why.
bool DesktopAvailable(std::string* why);

}  // namespace bench
