// This file contains the progress of a long command as the main window shows it: the step the command
// is in, in plain words, and how far it has come ("Fixing matters (1 of 2): 417,000 of 1,000,000
// (42%)"; a single long statement says how long it has run: "Deleting clients without a client number
// (12 s)"), shown in lblStatus once the command has worked half a second and brought up to date four
// times a second.
//
// A command runs on a thread of its own (Convert::RunCommand); the window's thread shows. The two meet
// on one board: the command's thread writes its steps and counts into it without waiting for anything
// (ProgressStep, ProgressRecords, ProgressAside), and a timer of the window's thread reads it and sets
// the label's text (CommandProgress). Nothing here touches the database or calls into the command.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "common/WindowServices.h"
#include "db/WaitObserver.h"

class QLabel;

// The window's side, for as long as a command runs: from half a second after its start a timer shows
// the board's text in the window (WindowServices::ShowProgress) and brings it up to date four times a
// second; at its end the window's status text shows again. Lives on the window's thread.
class CommandProgress {
  public:
    explicit CommandProgress(WindowServices& window);
    ~CommandProgress();
    CommandProgress(const CommandProgress&) = delete;
    CommandProgress& operator=(const CommandProgress&) = delete;

    struct Shown;  // the timer and what shows

  private:
    std::unique_ptr<Shown> shown_;
};

// A step of the running command for as long as it lives, on the command's thread; steps nest, and
// the innermost one shows. Its words say what it does; total, when known without cost, is the number
// of records its walk will do (-1: unknown). A walk adds the records it has done (ProgressRecords).
class ProgressStep {
  public:
    explicit ProgressStep(QString words, std::int64_t total = -1);
    ~ProgressStep();
    ProgressStep(const ProgressStep&) = delete;
    ProgressStep& operator=(const ProgressStep&) = delete;

  private:
    void Publish() const;
    QString words_;
    std::int64_t total_;
    ProgressStep* outer_ = nullptr;
};

// "Fixing matters (1 of 2)": the words of one of the parts of a command.
QString StepWords(const QString& words, int part, int parts);

// What the board holds of the innermost step's walk, written by the command's thread alone.
namespace progress_detail {
extern std::atomic<std::int64_t> gDone;        // records done; -1: none reported
extern std::atomic<std::int32_t> gShareBasis;  // share done in 1/10000; -1: not known
}  // namespace progress_detail

// The innermost step has done `records` records of its walk. One relaxed store: cheap enough for
// every record.
inline void ProgressRecords(std::int64_t records) {
    progress_detail::gDone.store(records, std::memory_order_relaxed);
}
// The innermost step's walk will do `total` records, learnt once the step has begun (-1: unknown).
void ProgressTotal(std::int64_t total);

// The same, with the share of the walk done (0 to 1) where the number of records to do is not known
// but the share is (a walk in rowid order: the share of the rowid range passed). A negative share says
// nothing of it.
void ProgressRecords(std::int64_t records, double share);

// A text that shows in place of the step's while it is set, from the command's thread (a wait the
// command cannot shorten: "waiting for another program ..."); ProgressAsideOver ends it. Empty ends
// it too.
void ProgressAside(const QString& text);
void ProgressAsideOver();

// "Waiting for another program to finish with the database (waited 12 seconds)": what shows while the
// engine waits for the file, waited being how long it has waited so far.
QString WaitWords(std::chrono::milliseconds waited);

// The running command's listener to the engine's waits for the file that another program holds, on the
// command's thread: each word of the wait sets the WaitWords as the aside (ProgressAside), and the end
// of the wait ends it. An aside that no word of the wait has renewed for a second shows no more, so a
// long statement that goes on after its wait shows its own text again. Set it on gDb for the command.
WaitObserver& CommandWaitObserver();

// The wait of the open at start-up, before the main window shows: from the engine's first word of a
// wait (a quarter of a second into it) a small window of its own, titled with the program's title,
// says the WaitWords, brought up to date and repainted four times a second; it closes when the wait is
// over or this object goes. Pass it to DBEngine::OpenDatabase. Lives on the window's thread, the only
// one at start-up.
class OpenWait : public WaitObserver {
  public:
    OpenWait();
    ~OpenWait();
    OpenWait(const OpenWait&) = delete;
    OpenWait& operator=(const OpenWait&) = delete;

    void Waiting(std::chrono::milliseconds waited) noexcept override;
    void WaitOver() noexcept override;
    // The words it shows; empty while no wait shows.
    QString Shown() const;

  private:
    std::unique_ptr<QLabel> label_;
};

// The text the board gives now, as the window shows it: the aside if one is set, else the innermost
// step's words and how far it is; empty outside every step. For the window's side and its tests.
QString ProgressText(std::chrono::steady_clock::time_point now);

// The message boxes' part, for as long as a box shows, on the window's thread: before it opens the
// window's status text shows again, and the half second starts again when it closes, since the time a
// box waits for its answer is not the command's work.
class ProgressPause {
  public:
    ProgressPause();
    ~ProgressPause();
    ProgressPause(const ProgressPause&) = delete;
    ProgressPause& operator=(const ProgressPause&) = delete;
};
