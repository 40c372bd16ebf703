// Program end: ends the program at once with a status (0 after a normal shutdown, non-zero after a
// refused start-up or the default error report). In-process tests replace the ending with one that
// records the status and unwinds by throwing ProgramEnded.
#pragma once

#include <functional>

struct ProgramEnded {
    int status;
};

// The handler is called with the status; if it returns, the program exits with std::exit(status).
void SetProgramEndHandler(std::function<void(int)> handler);  // empty: std::exit
[[noreturn]] void EndProgram(int status);
