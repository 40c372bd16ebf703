// Template part of ErrorReport.h.
#pragma once

#include <exception>

#include "common/ProgramEnd.h"
#include "db/DbError.h"

namespace errorreport_detail {
// Maps the exception in flight to the default error report.
[[noreturn]] void ReportCurrentException();
}  // namespace errorreport_detail

template <class Work>
bool RunGuarded(Work&& work) {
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
        return false;
    }
}
