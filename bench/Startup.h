// Start-up time of the real program: from the moment the benchmark starts the unchanged fixcorvane
// process to the moment its main window is mapped on an X display (a private Xvfb server that the
// benchmark starts and stops), seen from outside as the X server's MapNotify event. Nothing in the
// program is instrumented and no environment variable of ours changes what it does.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct StartupResult {
    bool measured = false;
    std::string note;             // why it was not measured, or what was seen
    std::vector<double> seconds;  // one time a run
};

// Copies the program and the database (as Corvane.mdb beside it) into folder, then starts the program
// runs times under a private Xvfb and times each start to its main window's map. The window's title
// must be title. Returns measured = false with a note when there is no Xvfb or no X support.
StartupResult MeasureStartup(const std::string& program, const std::string& database,
                             const std::string& folder, const std::string& title, int runs);

}  // namespace bench
