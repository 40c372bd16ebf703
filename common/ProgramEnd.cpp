// Program end: the one way the program stops, with a status, behind a handler that in-process tests
// replace with one that records the status and unwinds.
#include "common/ProgramEnd.h"

#include <cstdlib>
#include <utility>

#include "common/WindowThread.h"

namespace {
std::function<void(int)>& Handler() {
    static std::function<void(int)> handler;
    return handler;
}
}  // namespace

void SetProgramEndHandler(std::function<void(int)> handler) {
    Handler() = std::move(handler);
}

void EndProgram(int status) {
    if (Handler())
        Handler()(status);
    // The program ends on the window's thread, while a command's thread that asks for it waits: no
    // window is torn down under a thread that still paints it.
    RunOnWindowThread([status] { std::exit(status); });
    std::exit(status);
}
