// The stand-ins of the tests and the benchmark for what surrounds a command in the program: the main
// window's services, the message boxes (answered by a script and read back) and the program's ending.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/MessageBoxes.h"
#include "common/WindowServices.h"

namespace testsupport {

// A stand-in for the main window. It keeps the status text and records what a command asked of it, in
// order, in events: "status:<text>", "windowBusy:1", "windowBusy:0", "screenBusy:1", "screenBusy:0",
// "repaint" (nothing when recordEvents is false, for long runs that need only the status text). At
// each repaint point it counts (repaints), calls onRepaint with the count and, from the
// sleepFromRepaint-th on (0: never), sleeps sleepMs, so that the engine's batch clock runs out inside
// a command.
class RecordingWindow : public WindowServices {
  public:
    void SetStatusText(const QString& text) override;
    QString StatusText() const override { return status; }
    void SetWindowBusy(bool busy) override;
    void SetScreenBusy(bool busy) override;
    void RepaintPoint() override;

    QString status;
    std::vector<std::string> events;
    bool recordEvents = true;
    int repaints = 0;
    int sleepFromRepaint = 0;
    int sleepMs = 0;
    std::function<void(int)> onRepaint;

  private:
    void Record(std::string event);
};

// Installs itself as the message sink for its lifetime: records every box in shown, calls onBox with
// it, and answers each question from the queue. A question that finds the queue empty is counted in
// unexpectedQuestions and answered as whenEmpty says: No (a test that scripts every answer), or Yes
// (the runs that answer every question Yes).
class ScriptedMessages : public MessageSink {
  public:
    enum class WhenEmpty { No, Yes };
    explicit ScriptedMessages(std::deque<bool> answers = {}, WhenEmpty whenEmpty = WhenEmpty::No);
    ~ScriptedMessages() override;
    ScriptedMessages(const ScriptedMessages&) = delete;
    ScriptedMessages& operator=(const ScriptedMessages&) = delete;
    bool Answer(const ShownBox& box) override;

    std::vector<ShownBox> shown;
    std::deque<bool> answers;
    int unexpectedQuestions = 0;
    std::function<void(const ShownBox&)> onBox;

  private:
    WhenEmpty whenEmpty_;
};

// Installs an ending that records the status and throws ProgramEnded, for its lifetime.
class ProgramEndRecorder {
  public:
    ProgramEndRecorder();
    ~ProgramEndRecorder();
    ProgramEndRecorder(const ProgramEndRecorder&) = delete;
    ProgramEndRecorder& operator=(const ProgramEndRecorder&) = delete;
    std::vector<int> statuses;
};

// Releases the recordset globals and the database global (in that order), as a test ends.
void ReleaseDatabase();

}  // namespace testsupport
