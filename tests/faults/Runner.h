// The child processes of the fault tests: the runner (faults-runner) and corvane-sample, started with
// the environment they need, and what they printed, their boxes among it.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "common/MessageBoxes.h"
#include "tests/support/BoxLines.h"
#include "tests/support/Commands.h"
#include "tests/support/TestSupport.h"

namespace faults {

using testsupport::Command;

std::string RunnerPath();  // the built faults-runner
std::string SamplePath();  // the built corvane-sample

struct ChildResult {
    bool finished = false;  // exited on its own (not killed, not timed out)
    int exitCode = -1;
    bool crashed = false;         // ended by a signal
    std::vector<ShownBox> boxes;  // parsed from its "BOX" lines
    std::string out, err;
    std::string Describe() const;
};
// The environment of the child processes: this process's, plus a LeakSanitizer suppression of the
// font library's allocations, which the sanitizer build reports when the program ends through its
// ending (std::exit) while its Qt application object still holds them; nothing of the program's own
// is suppressed.
QProcessEnvironment ChildEnvironment();

// Starts program with args (in ChildEnvironment), waits up to timeoutMs and gives what it printed (killing it
// on timeout).
ChildResult RunChild(const QString& program, const QStringList& args, int timeoutMs);
// The boxes of a runner's standard output, and the escaped one-line form in which it prints a box
// text (\r, \n, \\): the shared codec of tests/support/BoxLines.h.
using testsupport::EscapeLine;
using testsupport::ParseBoxes;

// Runner arguments that stretch command on the database at path (a FOLDER/Corvane.mdb, which a
// measuring run changes: copy the original back afterwards) to about targetMs: a pause at the start of
// each of the engine's statements, as a slower disk would give.
// extra: further runner arguments of the run to stretch (such as "--by-record", "1"), passed to the
// measuring run and included in what is returned.
QStringList StretchArgs(const Command& command, const std::string& path, int targetMs,
                        const QStringList& extra = {});

// Writes a demo database with corvane-sample (extra arguments such as "--rows", "3000"); throws on failure.
void MakeSample(const std::string& path, const QStringList& extra = {});

// Reads a running child's standard output into seen until it holds text (or the child ends, or
// timeoutMs pass); true when it does.
bool WaitForLine(QProcess& child, const char* text, std::string& seen, int timeoutMs);
// Copies base to work (a FOLDER/Corvane.mdb), measures how to stretch command on it to about targetMs
// (StretchArgs, with the runner arguments extra), copies base over it again and starts the runner on it
// in child with those arguments. True once the child has printed "opened"; out holds its output so far.
bool StartStretched(QProcess& child, const Command& command, const std::string& base, const std::string& work,
                    int targetMs, const QStringList& extra, std::string& out);
// The command run undisturbed in the runner on a copy of base at `alone` (a FOLDER/Corvane.mdb, the
// folder made when missing): what a disturbed run must end as.
ChildResult RunAlone(const Command& command, const std::string& base, const std::string& alone);
// A run that another program disturbs, set up beside the same run undisturbed, in the folder dir: the
// command run alone (RunAlone) on a copy of base at alone (dir/alone/Corvane.mdb), and the path of the
// program's copy for the disturbed run, work (dir/app/Corvane.mdb: the folder made, the file not yet).
struct BesideAlone {
    ChildResult undisturbed;
    std::string alone, work;
};
BesideAlone RunAloneBeside(const Command& command, const std::string& base, const testsupport::TempDir& dir);
// Writes a small file at path, for a child that waits for it to appear.
void Touch(const std::string& path);

}  // namespace faults
