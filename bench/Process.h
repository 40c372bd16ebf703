// Process and file helpers of the benchmark: running a fresh child process and reading its output,
// its exit status and its peak memory, or starting one to run beside the benchmark; copying a
// database file, flushing the copy to disk and dropping it from the page cache.
#pragma once

#include <string>
#include <vector>

namespace bench {

// A file descriptor closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

struct ChildResult {
    int exitStatus = -1;  // the exit code, or 128 + the signal that ended the child
    long peakRssKiB = 0;  // ru_maxrss of the child: its peak resident set, in KiB
    std::string output;   // what the child wrote to its standard output
};

// Starts argv[0] (a path) with the arguments, extra "NAME=value" entries added to the environment
// (in place of the benchmark's own entries of those names), waits for it and gives what it printed,
// its status and its peak RSS. Throws std::runtime_error when the child cannot be started.
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// Starts argv[0] with the arguments and the environment as RunChild does, its standard streams on
// /dev/null, and gives its pid without waiting. Throws std::runtime_error when fork fails.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// Asks the process to end (SIGTERM), and kills it when it has not ended within a second; reaps it.
void Stop(int pid);

// Waits up to seconds for the process to end; gives its status as ChildResult's, or -1 if it has not
// ended (it is then left running). peakRssKiB, when given, gets the ended process's ru_maxrss.
int WaitFor(int pid, double seconds, long* peakRssKiB = nullptr);

// The folder that holds the running program (from /proc/self/exe), without a trailing slash.
std::string ProgramFolder();

// Copies the file (replacing to if it exists) and flushes the copy to disk, so that the dirty pages of
// the copy are not written back inside a timed run's first commit. Throws std::runtime_error.
void CopyFileSynced(const std::string& from, const std::string& to);

// Drops the file's pages from the page cache (after a sync, posix_fadvise DONTNEED) and gives the
// part of the file still cached afterwards (0 to 1, by mincore). Throws std::runtime_error.
double DropFromPageCache(const std::string& path);

// Removes the database file and the journal files SQLite may leave beside it.
void RemoveDatabaseFile(const std::string& path);

// Seconds on a monotonic clock.
double Now();

}  // namespace bench
