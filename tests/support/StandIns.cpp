// The stand-ins for the main window, the message boxes and the program's ending (see StandIns.h).
#include "tests/support/StandIns.h"

#include <chrono>
#include <thread>

#include "common/FIX122.h"
#include "common/ProgramEnd.h"

namespace testsupport {

// Puts recorders where a command expects a window, a message sink and a program ending. Each keeps
// what it was given for the test to read afterwards; the sink and the ending install themselves on
// construction and uninstall on destruction.
void RecordingWindow::Record(std::string event) {
    if (recordEvents)
        events.push_back(std::move(event));
}

void RecordingWindow::SetStatusText(const QString& text) {
    status = text;
    Record("status:" + text.toStdString());
}
void RecordingWindow::SetWindowBusy(bool busy) {
    Record(busy ? "windowBusy:1" : "windowBusy:0");
}
void RecordingWindow::SetScreenBusy(bool busy) {
    Record(busy ? "screenBusy:1" : "screenBusy:0");
}
void RecordingWindow::RepaintPoint() {
    Record("repaint");
    // Counted before the callback, so the first call of onRepaint gets 1.
    ++repaints;
    if (onRepaint)
        onRepaint(repaints);
    if (sleepFromRepaint > 0 && repaints >= sleepFromRepaint && sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
}

ScriptedMessages::ScriptedMessages(std::deque<bool> a, WhenEmpty whenEmpty)
    : answers(std::move(a)), whenEmpty_(whenEmpty) {
    SetMessageSink(this);
}
ScriptedMessages::~ScriptedMessages() {
    // Clears the sink instead of putting back an earlier one, so two of these should not overlap.
    SetMessageSink(nullptr);
}
bool ScriptedMessages::Answer(const ShownBox& box) {
    shown.push_back(box);
    if (onBox)
        onBox(box);
    // Other boxes need no decision and use up no scripted answer.
    if (box.kind != BoxKind::Question)
        return true;
    if (answers.empty()) {
        ++unexpectedQuestions;
        return whenEmpty_ == WhenEmpty::Yes;
    }
    bool a = answers.front();
    answers.pop_front();
    return a;
}

ProgramEndRecorder::ProgramEndRecorder() {
    SetProgramEndHandler([this](int status) {
        statuses.push_back(status);
        throw ProgramEnded{status};
    });
}
ProgramEndRecorder::~ProgramEndRecorder() {
    SetProgramEndHandler({});
}

void ReleaseDatabase() {
    // The recordsets go before the database they were opened on.
    for (auto* rs : {&rsMatters, &rsPmt, &rsTime, &rsTrust, &rsSettings})
        rs->reset();
    gDb.reset();
}

}  // namespace testsupport
