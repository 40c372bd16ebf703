// The check of the whole file (PRAGMA quick_check) that must pass before the program first writes to
// it, run on a read-only connection of its own in a worker thread from the moment the file is opened,
// so that it is usually done by the time the first command begins. It runs in parts at once (see
// db/CheckInParts.h); whatever they do not show sound is checked whole, and that check's finding is the
// one given.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/CheckInParts.h"

struct sqlite3;

class IntactCheck final : private checkparts::Connections {
  public:
    enum class Outcome { Sound, Damaged, NotChecked };
    struct Result {
        Outcome outcome = Outcome::NotChecked;
        std::string finding;   // Damaged: what the check found; NotChecked: why it could not run
        bool inParts = false;  // Sound: shown sound by the check in parts, without the whole check
    };

    // Starts the check of the file at path.
    explicit IntactCheck(std::string path);
    // Stops a check still under way (it is interrupted) and waits for its thread. Never throws.
    ~IntactCheck();
    IntactCheck(const IntactCheck&) = delete;
    IntactCheck& operator=(const IntactCheck&) = delete;

    // Waits for the check to end and gives its result. NotChecked when the worker could not read the file
    // (another program's exclusive lock, a journal to roll back, a file it may not open read-only): the
    // caller then checks on its own connection.
    Result Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
        return result_;
    }

  private:
    void Run();
    Result Check();  // on a connection of its own, closed before it returns
    // The check on the open connection db, in parts when they show the file sound, else whole.
    Result CheckOn(sqlite3* db);
    // Reads the whole file once from start to end, a small piece at a time, before the check: the check
    // reads its pages in the order of its trees, all over the file, which from disk costs many times
    // one reading of the file in order; read in order first, the pages are in the system's cache when
    // the check asks for them. A piece the system holds in its cache already is not read again. Stops
    // early when the check is stopped or a read fails.
    void ReadAhead(sqlite3* db);
    bool Stopping();
    bool Enter(sqlite3* db) override;
    void Leave(sqlite3* db) noexcept override;

    std::string path_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    Result result_;
    std::vector<sqlite3*> dbs_;  // the check's connections while they run, to interrupt them (under mutex_)
    bool stopping_ = false;
    std::thread thread_;
};
