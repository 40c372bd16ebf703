// The program's work played in-process: a command run from a fresh start-up with every box answered
// Yes and the program's ending recorded, and the judges of the boxes it showed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/MessageBoxes.h"
#include "common/WindowServices.h"
#include "tests/support/BoxLines.h"
#include "tests/support/Commands.h"
#include "tests/support/StandIns.h"

namespace faults {

using testsupport::Command;
using testsupport::CommandKind;

// Records every box and answers Yes; onBox runs as each box is shown (shown, onBox).
class YesSink : public testsupport::ScriptedMessages {
  public:
    YesSink() : ScriptedMessages({}, WhenEmpty::Yes) {}
};

// A window stand-in that records nothing but the status text and can sleep at its repaint points
// (from sleepFromRepaint on, sleepMs; onRepaint first), so that the engine's batch clock runs out
// inside a command.
class QuietWindow : public testsupport::RecordingWindow {
  public:
    QuietWindow() { recordEvents = false; }
};

// Runs one command in-process as the program would from a fresh start: a new main window, the
// program's start-up (app/Startup.h) on the folder of path (which must be named Corvane.mdb), the
// command through the window's RunCommand (or, when window is given, through RunGuarded against it),
// then gDb closed. Program ends are recorded instead of exiting; every box is answered Yes.
struct Outcome {
    bool started = false;    // start-up succeeded
    bool completed = false;  // the command ran to its end
    std::vector<int> endStatuses;
    std::vector<ShownBox> boxes;
    int Count(BoxKind kind) const;
    bool ShowedDone() const;  // an information box beginning with "Done"
    std::string Describe() const;
};
Outcome RunInProcess(const Command& command, const std::string& path, WindowServices* window = nullptr,
                     std::function<void(const ShownBox&)> onBox = {});

// Empty when the box is a clear message: a non-empty text, and for the error boxes a description
// after the heading (a warning "Heading:\r\ndescription", the default report naming an error).
std::string Unclear(const ShownBox& box);

// Empty when the boxes are the command's error path: the default report, or the warnings of Remove
// duplicates and Restore primary keys; each clear; no "Done" where the path ends the command.
std::string ErrorPathProblems(const Command& command, const std::vector<ShownBox>& boxes);
using testsupport::BoxKindName;  // "Info", ... (tests/support/BoxLines.h)

}  // namespace faults
