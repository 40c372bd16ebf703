// The real program driven from the keyboard and timed from outside (see BlackBox.h).
#include "bench/BlackBox.h"

#include <unistd.h>

#include <cstdint>

#include "bench/Process.h"

namespace bench {

namespace {

constexpr const char* kTitle = "Fix Corvane Database";
constexpr double kMenuPause = 0.3;       // a menu opens before the next key
constexpr double kLongestCommand = 900;  // seconds, at 10^7 rows

void SleepUntil(double at) {
    while (Now() < at)
        usleep(2000);
}

bool Key(VirtualDesktop& desktop, const std::string& key) {
    return desktop.XDo({"key", "--clearmodifiers", key});
}

}  // namespace

BlackBoxRun RunBlackBox(VirtualDesktop& desktop, const BenchCommand& command, const std::string& folder,
                        double pauseSeconds) {
    BlackBoxRun run;
    const double start = Now();
    const int pid = Spawn({folder + "/fixcorvane"}, {"DISPLAY=" + desktop.Display(), "QT_QPA_PLATFORM=xcb"});
    auto fail = [&](const std::string& why) {
        if (WaitFor(pid, 0) < 0)
            Stop(pid);
        run.failure = why;
        return run;
    };
    std::uint32_t frame = 0;
    const double shown = desktop.WaitForMap(start + 30, &frame);
    if (shown <= 0)
        return fail("the program showed no window within 30 s");
    const std::uint32_t window = desktop.TitledWindow(frame);
    if (desktop.TitleOf(frame) != kTitle)
        return fail("the first window shown is titled \"" + desktop.TitleOf(frame) + "\"");
    run.startup = shown - start;
    if (!desktop.XDo({"windowactivate", "--sync", std::to_string(window)}))
        return fail("the program's window could not be activated");

    // A person's pace: the menu keys, then the command's key pauseSeconds after the window appeared.
    const double keyAt = shown + pauseSeconds;
    double at = keyAt - kMenuPause * static_cast<double>(command.menuKeys.size());
    for (const char* key : command.menuKeys) {
        SleepUntil(at);
        if (!Key(desktop, key))
            return fail(std::string("xdotool could not send ") + key);
        at += kMenuPause;
    }
    SleepUntil(keyAt);
    const double pressed = Now();
    if (!Key(desktop, command.commandKey))
        return fail(std::string("xdotool could not send ") + command.commandKey);
    run.keyCost = Now() - pressed;
    // Each question is answered as it appears; the box after the last ends the command. The time
    // from a question's appearance to its answer is the person's, not the program's: it is left out.
    double answering = 0;
    for (int box = 0; box <= command.questions; ++box) {
        const double appeared = desktop.WaitForMap(pressed + kLongestCommand, &frame);
        if (appeared <= 0)
            return fail("box " + std::to_string(box + 1) + " did not appear");
        if (desktop.TitleOf(frame) != kTitle)
            return fail("a window titled \"" + desktop.TitleOf(frame) + "\" appeared");
        run.seconds = appeared - pressed - answering;
        usleep(100000);  // the box takes the focus
        if (!Key(desktop, "Return"))
            return fail("the box could not be answered");
        answering += Now() - appeared;
    }
    // File > Exit, on the main window again.
    usleep(300000);
    if (!desktop.XDo({"windowactivate", "--sync", std::to_string(window)}) || !Key(desktop, "alt+f"))
        return fail("File could not be opened after the command");
    usleep(300000);
    if (!Key(desktop, "x"))
        return fail("File > Exit could not be chosen");
    const int status = WaitFor(pid, 30, &run.peakRssKiB);
    if (status < 0)
        return fail("the program did not end after File > Exit");
    if (status != 0)
        run.failure = "the program ended with status " + std::to_string(status);
    return run;
}

}  // namespace bench
