// Where a command's time goes: the engine adds up, per cause, the time spent in the parts of its work
// that are not the walk itself (waiting for the check of the file, commits, the turns left to other
// programs, building keysets, batch repairs, statements, index builds). The benchmark reads the sums
// to say where the time of a command went; nothing in the program depends on them.
#pragma once

#include <array>
#include <chrono>

enum class Cause {
    CheckWait,    // waiting for the check of the whole file before the first write
    Commit,       // committing batches of changes
    Turn,         // the lock left free for other programs
    Keyset,       // filling the keyset of a dynaset
    BatchRepair,  // the statements that repair a batch of records (with their counts)
    Statement,    // statements run by Database::Execute
    IndexBuild,   // building an index
    KeyCheck,     // looking for Nulls in the fields of a new primary key
    Count_
};

class TimeByCause {
  public:
    static void Add(Cause cause, std::chrono::steady_clock::duration spent) noexcept {
        sums_[static_cast<size_t>(cause)] += spent;
    }
    static double Seconds(Cause cause) noexcept {
        return std::chrono::duration<double>(sums_[static_cast<size_t>(cause)]).count();
    }
    // The cause's name as the benchmark prints it (one word).
    static const char* Name(Cause cause) noexcept;
    static void Reset() noexcept { sums_ = {}; }

  private:
    // Added to by the thread that runs the commands only.
    static inline std::array<std::chrono::steady_clock::duration, static_cast<size_t>(Cause::Count_)> sums_{};
};

// Adds the time from its construction to its destruction to the cause.
class CauseClock {
  public:
    explicit CauseClock(Cause cause) noexcept : cause_(cause), start_(std::chrono::steady_clock::now()) {}
    ~CauseClock() { TimeByCause::Add(cause_, std::chrono::steady_clock::now() - start_); }
    CauseClock(const CauseClock&) = delete;
    CauseClock& operator=(const CauseClock&) = delete;

  private:
    Cause cause_;
    std::chrono::steady_clock::time_point start_;
};
