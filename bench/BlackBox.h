// A command of the real program, run as a person runs it: the unchanged fixcorvane started in a
// folder of its own beside Corvane.mdb, on a private desktop with a window manager; the command
// chosen from the menu by its keys a while after the window appears; each question answered at once
// with its default button (Yes); timed from the command's key to the appearance of the box that ends
// it ("Done"), seen from outside as the map of a new window. Nothing of the program is instrumented.
#pragma once

#include <string>

#include "bench/Commands.h"
#include "bench/Desktop.h"

namespace bench {

struct BlackBoxRun {
    double startup = 0;   // from the start of the process to the map of its window
    double seconds = 0;   // from the command's key to the map of the box that ends the command, less
                          // the time from each question's appearance to its answer
    double keyCost = 0;   // the time xdotool took to send the command's key, included in seconds
    long peakRssKiB = 0;  // the program's peak resident set over the whole run
    std::string failure;  // "" when the run went as it should
};

// Starts folder/fixcorvane (beside folder/Corvane.mdb) on the desktop; pauseSeconds after its window
// appears sends the command's key, its menu keys 0.3 s apart before it; answers the command's
// questions with Return as each appears (0.1 s after it, not counted) and times to the next box; then closes
// that box with Return, ends the program by File > Exit and checks that it ended normally. A failure ends the
// program.
BlackBoxRun RunBlackBox(VirtualDesktop& desktop, const BenchCommand& command, const std::string& folder,
                        double pauseSeconds);

}  // namespace bench
