// The default error report: the one place every error that start-up or a command does not trap
// reaches. It commits the database's pending changes (through the before-message hook), shows a
// critical box captioned gTitle with the error's number and description, and ends the program with a
// non-zero status. RunGuarded is the edge of every event handler: no exception crosses it.
#pragma once

#include <QString>
#include <optional>

#include "common/ProgramEnd.h"

// The numbers the report gives errors that do not come from the engine layer (DbError carries its own).
namespace errNumber {
inline constexpr int OutOfMemory = 7;  // std::bad_alloc
inline constexpr int Internal = 51;    // any other exception: a fault of the program itself
}  // namespace errNumber

// Runs the before-message hook (an error there is added to the text), shows the DefaultError box,
// then EndProgram(programStatus::ErrorReported). Never returns; in tests it ends by ProgramEnded.
[[noreturn]] void DefaultErrorReport(int number, const QString& description);

// Runs work; a DbError, any other exception, or anything thrown goes to DefaultErrorReport. A
// ProgramEnded (the test ending) passes through every RunGuarded edge and stops at the outermost one,
// which returns false. Returns true when work ran to its end.
template <class Work>
bool RunGuarded(Work&& work);

// RunGuarded for work that another thread's edge started (a command on its own thread): an error goes
// to the default error report as there, and an ending comes back instead of stopping here, for the
// starting thread to pass on (PassEndingOn) once it has taken the work's thread back.
template <class Work>
std::optional<ProgramEnded> RunGuardedFor(Work&& work);

// Throws the ending again where an edge of this thread is there to stop it; otherwise (a handler that
// Qt called) the ending stops here. Does nothing without an ending.
void PassEndingOn(const std::optional<ProgramEnded>& ending);

#include "common/ErrorReport.inl"
