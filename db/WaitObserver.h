// The listener that hears of the program's waits for a file that another program holds (see
// Database::SetWaitObserver). It knows nothing of windows: what a wait shows is the listener's affair.
#pragma once

#include <chrono>

class WaitObserver {
  public:
    // The running statement has waited `waited` for a lock that another program holds, and waits on.
    // Heard about four times a second while a wait lasts, from inside SQLite on the thread that runs the
    // statement: it must not use the database and must not throw.
    virtual void Waiting(std::chrono::milliseconds waited) noexcept = 0;
    // The wait is over: the lock was got, or the wait gave up (the statement then fails with the busy
    // error). Heard once after Waiting; must not use the database and must not throw.
    virtual void WaitOver() noexcept = 0;

  protected:
    ~WaitObserver() = default;
};
