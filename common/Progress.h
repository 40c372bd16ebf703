// This file contains the progress of a long command as the main window shows it: the step the command
// is in, in plain words, and how far it has come ("Fixing matters (1 of 2): 412000"), shown
// in lblStatus once the command has worked for half a second and refreshed four times a second; and
// the beat that keeps the window alive (repainting, answering the window system, no user input) about
// twenty times a second while a command works.
//
// Everything runs on the one thread of the window. The beat comes from the walks of the commands
// (ProgressRecords) and from inside SQLite while one long statement runs (the engine's progress
// handler), so nothing the beat does touches the database: it sets the label's text and lets the
// window process its pending events; while a command runs the window starts no other command and
// closes nothing (Convert::RunCommand).
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

#include "common/WindowServices.h"
#include "db/WaitObserver.h"

class QLabel;

class Database;

class ProgressStep;

// Marks a command as running in window for as long as it lives: the beat runs, from the walks and,
// while gDb is open, from the engine's progress handler; while the engine waits for a file that another
// program holds, the label says so at once and how long the command has waited (WaitWords), and the
// window is kept alive, until the wait is over and the step's text shows again; the steps show their progress
// once the command has worked half a second, and words, when given, show while no step runs. At its end the
// window's status text shows again. Outside its life steps and records do nothing, so a command run
// against a stand-in window alone shows no progress.
class CommandProgress {
  public:
    explicit CommandProgress(WindowServices& window, const QString& words = QString());
    ~CommandProgress();
    CommandProgress(const CommandProgress&) = delete;
    CommandProgress& operator=(const CommandProgress&) = delete;

  private:
    Database* db_ = nullptr;              // where the progress handler is set
    std::unique_ptr<ProgressStep> step_;  // the command's words
};

// A step of the running command for as long as it lives; steps nest, and the innermost one shows. Its
// words say what it does; a walk adds the records it has done (ProgressRecords). The number of records
// to do is not shown: counting a table costs as much as the whole display and keep-alive allow (about
// 2% of a walk of a million rows), since SQLite reads the whole table to count it.
class ProgressStep {
  public:
    explicit ProgressStep(QString words);
    ~ProgressStep();
    ProgressStep(const ProgressStep&) = delete;
    ProgressStep& operator=(const ProgressStep&) = delete;

    // The words, and once the walk has reported records, how many it has done: "Fixing matters (1 of
    // 2)", "Fixing matters (1 of 2): 412000".
    QString Text() const;

  private:
    friend void ProgressTick(std::int64_t records);
    QString words_;
    std::int64_t done_ = -1;  // -1: no record reported yet
    ProgressStep* outer_ = nullptr;
};

// "Waiting for another program to finish with the database (waited 12 seconds)": what shows while the
// engine waits for the file, waited being how long it has waited so far.
QString WaitWords(std::chrono::milliseconds waited);

// The wait of the open at start-up, before the main window shows: from the engine's first word of a
// wait (a quarter of a second into it) a small window of its own, titled with the program's title,
// says the WaitWords, brought up to date and kept alive four times a second; it closes when the wait is
// over or this object goes. Pass it to DBEngine::OpenDatabase.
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

// "Fixing matters (1 of 2)": the words of one of the parts of a command.
QString StepWords(const QString& words, int part, int parts);

// The innermost step has done `records` records of its walk. Cheap enough for every record: after
// each 16 records more (or fewer, in a new walk) it reads the clock and, when a beat is due, shows the
// step's text and keeps the window alive. A walk that repairs a batch of records at a time calls it
// once a batch. Touches no database.
void ProgressTick(std::int64_t records);
extern std::int64_t gProgressTicked;  // the records of the last tick
inline void ProgressRecords(std::int64_t records) {
    if (records - gProgressTicked >= 16 || records < gProgressTicked)
        ProgressTick(records);
}

// The message boxes' part, for as long as a box shows: before it opens the window's status text shows
// again, and the half second starts again when it closes, since the time a box waits for its answer is
// not the command's work.
class ProgressPause {
  public:
    ProgressPause();
    ~ProgressPause();
    ProgressPause(const ProgressPause&) = delete;
    ProgressPause& operator=(const ProgressPause&) = delete;
};
