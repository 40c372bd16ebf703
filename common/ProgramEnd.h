// Program end: ends the program at once with a status (0 after a normal shutdown, non-zero after a
// refused start-up or the default error report). In-process tests replace the ending with one that
// records the status and unwinds by throwing ProgramEnded.
#pragma once

#include <functional>

// The exit statuses of the program.
namespace programStatus {
inline constexpr int Normal = 0;         // shutdown after File > Exit or the close box
inline constexpr int Refused = 1;        // start-up refused: the open failed or the version gate said no
inline constexpr int ErrorReported = 2;  // the default error report ended the program
}  // namespace programStatus

struct ProgramEnded {
    int status;
};

// The handler is called with the status; if it returns, the program exits with std::exit(status).
void SetProgramEndHandler(std::function<void(int)> handler);  // empty: std::exit
[[noreturn]] void EndProgram(int status);
