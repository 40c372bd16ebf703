// Template part of ErrorReport.h.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "common/ProgramEnd.h"
#include "db/DbError.h"

namespace errorreport_detail {
// Maps the exception in flight to the default error report.
[[noreturn]] void ReportCurrentException();

// How many RunGuarded edges are running, so that an ending unwinds through every one of them and stops
// at the outermost: no further step of the ended work runs.
int& GuardDepth();
struct GuardLevel {
    GuardLevel() { ++GuardDepth(); }
    ~GuardLevel() { --GuardDepth(); }
    GuardLevel(const GuardLevel&) = delete;
    GuardLevel& operator=(const GuardLevel&) = delete;
    bool Outermost() const { return GuardDepth() == 1; }
};
}  // namespace errorreport_detail

template <class Work>
bool RunGuarded(Work&& work) {
    errorreport_detail::GuardLevel level;
    try {
        try {
            work();
            return true;
        } catch (const ProgramEnded&) {
            throw;
        } catch (...) {
            errorreport_detail::ReportCurrentException();
        }
    } catch (const ProgramEnded&) {
        if (!level.Outermost())
            throw;
        return false;
    }
}

template <class Work>
std::optional<ProgramEnded> RunGuardedFor(Work&& work) {
    const errorreport_detail::GuardLevel startingEdge;  // stands for the edge of the starting thread
    try {
        RunGuarded(std::forward<Work>(work));
    } catch (const ProgramEnded& ending) {
        return ending;
    }
    return std::nullopt;
}
