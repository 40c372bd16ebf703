// Process and file helpers of the benchmark: running a fresh child process and reading its output,
// its exit status and its peak memory; copying a database file and flushing the copy to disk.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ChildResult {
    int exitStatus = -1;  // the exit code, or 128 + the signal that ended the child
    long peakRssKiB = 0;  // ru_maxrss of the child: its peak resident set, in KiB
    std::string output;   // what the child wrote to its standard output
};

// Starts argv[0] (a path) with the arguments, extra "NAME=value" entries added to the environment,
// waits for it and gives what it printed, its status and its peak RSS. Throws std::runtime_error when
// the child cannot be started.
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// The folder that holds the running program (from /proc/self/exe), without a trailing slash.
std::string ProgramFolder();

// Copies the file (replacing to if it exists) and flushes the copy to disk, so that the dirty pages of
// the copy are not written back inside a timed run's first commit. Throws std::runtime_error.
void CopyFileSynced(const std::string& from, const std::string& to);

// Removes the database file and the journal files SQLite may leave beside it.
void RemoveDatabaseFile(const std::string& path);

// Seconds on a monotonic clock.
double Now();

}  // namespace bench
