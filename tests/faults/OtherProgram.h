// Another program writing to the file while a command runs (faults-runner --other-program).
#pragma once

#include <string>

namespace faults {

// Until a file path + ".stop" appears: waits for the write lock, changes a few rows near the walk of
// the command (by name) — ahead of it, at it and behind it — logs each row as it left it (or that it
// deleted it) into the table V of the database logPath in the same transaction, commits, and sleeps a
// moment. Prints "ready", "round R at P" for each turn that changed rows, and "rounds N" at the end.
// Gives 0, or 2 (with "failed: ...") on an error.
int RunOtherProgram(const std::string& commandName, const std::string& path, const std::string& logPath);

}  // namespace faults
