// The check of the whole file (PRAGMA quick_check) that must pass before the program first writes to
// it, run on a read-only connection of its own in a worker thread from the moment the file is opened,
// so that it is usually done by the time the first command begins.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

class IntactCheck {
  public:
    enum class Outcome { Sound, Damaged, NotChecked };
    struct Result {
        Outcome outcome = Outcome::NotChecked;
        std::string finding;  // Damaged: what the check found; NotChecked: why it could not run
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
    // Reads the whole file once from start to end, a small piece at a time, before the check: the check
    // reads its pages in the order of its trees, all over the file, which from disk costs many times
    // one reading of the file in order; read in order first, the pages are in the system's cache when
    // the check asks for them. Stops early when the check is stopped or a read fails.
    void ReadAhead(sqlite3* db);

    std::string path_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    Result result_;
    sqlite3* db_ = nullptr;  // the worker's connection while it runs, to interrupt it (under mutex_)
    bool stopping_ = false;
    std::thread thread_;
};
