// Program end: the one way the program stops, with a status, behind a handler that in-process tests
// replace with one that records the status and unwinds.
#include "common/ProgramEnd.h"

#include <cstdlib>
#include <utility>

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
    std::exit(status);
}
