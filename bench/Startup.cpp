// Start-up time of the real program under a private Xvfb, seen through the X server (see Startup.h).
#include "bench/Startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "bench/Desktop.h"
#include "bench/Process.h"

namespace bench {

// Each run starts the copy, waits for a window to be mapped, reads its title and ends the process
// before the next run starts. One bad run discards all the times, so a result is either complete
// or not measured.
StartupResult MeasureStartup(const std::string& program, const std::string& database,
                             const std::string& folder, const std::string& title, int runs) {
    StartupResult result;
    std::string why;
    // A missing openbox alone does not matter, since the desktop below is started without a window
    // manager.
    if (!DesktopAvailable(&why) && why.find("openbox") == std::string::npos) {
        result.note = "not measured: " + why;
        return result;
    }
    mkdir(folder.c_str(), 0755);
    // The copies are made outside the try block, so a failure here throws to the caller instead of
    // becoming a note.
    const std::string copy = folder + "/fixcorvane";
    CopyFileSynced(program, copy);
    // CopyFileSynced creates its file with mode 0644, which could not be executed.
    chmod(copy.c_str(), 0755);
    CopyFileSynced(database, folder + "/Corvane.mdb");
    try {
        // No window manager: the map is the program's own window, at once.
        VirtualDesktop desktop(false);
        for (int run = 0; run < runs; ++run) {
            // Taken before Spawn, so the time includes the fork and the loading of the program.
            const double start = Now();
            const int pid = Spawn({copy}, {"DISPLAY=" + desktop.Display(), "QT_QPA_PLATFORM=xcb"});
            std::uint32_t window = 0;
            const double mapped = desktop.WaitForMap(start + 20, &window);
            const std::string shownTitle = mapped > 0 ? desktop.TitleOf(window) : "";
            // A zero wait polls once. If it finds the process ended it has also reaped it, so Stop
            // must then not be called.
            const bool exited = WaitFor(pid, 0) >= 0;
            if (!exited)
                Stop(pid);
            if (mapped <= 0 || shownTitle != title) {
                result.note = mapped <= 0
                                  ? (exited ? "not measured: the program ended without showing its window"
                                            : "not measured: no window was shown within 20 s")
                                  : "not measured: the window shown is titled \"" + shownTitle + "\"";
                // Times from earlier good runs go too, which leaves measured false below.
                result.seconds.clear();
                break;
            }
            result.seconds.push_back(mapped - start);
            usleep(100000);
        }
    } catch (const std::runtime_error& e) {
        result.note = std::string("not measured: ") + e.what();
        return result;
    }
    result.measured = !result.seconds.empty();
    if (result.measured)
        result.note = "from the start of the fixcorvane process to the map of its window \"" + title +
                      "\" under Xvfb, median of " + std::to_string(result.seconds.size()) + " starts";
    return result;
}

}  // namespace bench
