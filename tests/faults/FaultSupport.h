// What the fault tests share: the commands by name; snapshots of the billing tables read through a
// connection of their own (bypassing the fault VFS); an independent model of what each command does
// to a row, from which the tests judge every state a fault can leave; the program's start-up played
// in-process; the runner child process and the boxes it prints.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/MessageBoxes.h"
#include "common/WindowServices.h"
#include "tests/support/BoxLines.h"
#include "tests/support/Commands.h"
#include "tests/support/StandIns.h"

namespace faults {

// ---- Commands ---------------------------------------------------------------------------------

// The commands by name: the shared table of tests/support/Commands.h.
using testsupport::Command;
using testsupport::CommandKind;
using testsupport::FindCommand;  // throws std::invalid_argument for an unknown name
using testsupport::kCommands;

// ---- Snapshots --------------------------------------------------------------------------------

// One stored value, normalised for comparison: numbers by value, amount columns as ten-thousandths
// (as the engine reads them), text and blobs by their bytes. Unreadable: an amount column holding a
// value the engine refuses to read (text, a blob, a number beyond the 64-bit range of ten-thousandths).
struct Cell {
    enum class Kind { Null, Number, Amount, Text, Blob, Unreadable };
    Kind kind = Kind::Null;
    long double number = 0;
    std::int64_t amount = 0;
    std::string bytes;  // Text and Blob; Unreadable: how the value was stored

    static Cell Null() { return {}; }
    static Cell Number(long double v) { return {Kind::Number, v, 0, {}}; }
    static Cell Amount(std::int64_t t) { return {Kind::Amount, 0, t, {}}; }
    static Cell Text(std::string s) { return {Kind::Text, 0, 0, std::move(s)}; }
    bool IsNull() const { return kind == Kind::Null; }
    bool operator==(const Cell&) const = default;
    std::string Describe() const;
};

struct TableSnapshot {
    std::string name;
    bool exists = false;
    std::vector<std::string> columns;
    std::vector<bool> amount;  // the column is an amount column (declared CURRENCY or MONEY)
    std::map<std::int64_t, std::vector<Cell>> rows;  // by rowid
    int Column(std::string_view name) const;         // case-insensitive; -1 when there is none
};

// Reads a table (every column, every row) through the "unix" VFS; a missing table gives exists false.
// The open rolls back a hot journal left by a killed or failed writer.
TableSnapshot ReadTable(const std::string& path, const std::string& table);

// The billing tables and the names of the indexes of a database file.
struct DbSnapshot {
    std::map<std::string, TableSnapshot> tables;
    std::vector<std::string> indexes;  // sorted
    bool HasIndex(std::string_view name) const;
};
// busyMs: how long to wait for a lock another connection holds (then it throws std::runtime_error).
DbSnapshot ReadDb(const std::string& path, int busyMs = 5000);

// Empty when equal, else the first differences, one a line.
std::string Diff(const TableSnapshot& expected, const TableSnapshot& actual);
std::string Diff(const DbSnapshot& expected, const DbSnapshot& actual);

// PRAGMA integrity_check through the "unix" VFS (rolling back a hot journal first): its lines, or one
// line "open: ..." when the file cannot be read at all. {"ok"} for a sound file.
std::vector<std::string> IntegrityCheck(const std::string& path, bool readOnly = false);

// ---- The model of the commands -----------------------------------------------------------------

// A value a pass writes, before the column's kind converts it.
struct Written {
    enum class Kind { Integer, Text, True, BaseDate } kind;
    std::int64_t integer = 0;
    std::string text;
};
struct GroupModel {
    std::vector<const char*> tests;                       // fields tested for Null
    std::vector<std::pair<const char*, Written>> writes;  // in order
};
struct PassModel {
    std::vector<GroupModel> groups;    // a null pass
    std::vector<const char*> amounts;  // an amount pass (groups empty)
};
struct FixModel {
    const char* table;
    std::vector<PassModel> passes;
};
const FixModel& ModelOf(const Command& fix);  // the Fix commands only

std::int64_t FixCurr2(std::int64_t tenThousandths);  // whole cents, half away from zero

// The states a row goes through: stages[0] as it was, stages[k] after pass k (equal to stages[k-1]
// where pass k leaves the row alone). failPass: the 1-based pass that cannot read the row (the engine
// stops there), or 0.
struct RowStages {
    std::vector<std::vector<Cell>> stages;
    int failPass = 0;
};
RowStages Stages(const FixModel& model, const TableSnapshot& table, const std::vector<Cell>& row);

// The table as a whole run of the command leaves it: every pass in order, stopping at the first row
// that a pass cannot read (that row and all after it as the previous pass left them). failRowid: that
// row, if any; failPass its pass.
TableSnapshot PredictFix(const FixModel& model, const TableSnapshot& original,
                         std::optional<std::int64_t>* failRowid = nullptr, int* failPass = nullptr);

// Empty when final is a state the command can leave when stopped at any moment: the same rows, each
// row exactly at one of its stages, the rows of the pass under way a prefix in rowid order (rows
// before it at that pass's stage, rows after it at the stage before). Otherwise the problems.
std::string CheckFixState(const FixModel& model, const TableSnapshot& original, const TableSnapshot& final);

// Remove duplicates: the walk in TrxNum order (ties by rowid), keeping the first of each run of equal
// numbers. PredictDedup gives the table after a whole run (stopping at the first number it cannot read,
// failRowid); CheckDedupState is empty when final is what the walk leaves when stopped at any moment:
// no row changed, no row but a repeat deleted, the first (lowest rowid) of each group kept, and the
// deleted rows the repeats of a prefix of the walk.
TableSnapshot PredictDedup(const TableSnapshot& original, std::optional<std::int64_t>* failRowid = nullptr);
std::string CheckDedupState(const TableSnapshot& original, const TableSnapshot& final);

// Delete null client numbers (both answers Yes): empty when each of the four tables, in the command's
// order, has either lost exactly its rows with a Null ClientID or is unchanged, the changed tables
// a prefix of that order.
std::string CheckDeleteNullsState(const DbSnapshot& original, const DbSnapshot& final);
DbSnapshot PredictDeleteNulls(const DbSnapshot& original);  // both statements pairs run

// Any command: empty when after is a state the command can leave when stopped at any moment (the
// checks above for its table), every table it does not touch unchanged. Restore primary keys changes
// no row, and a table may have gained its key index only when no warning about it was shown.
std::string CheckAnyStop(const Command& command, const DbSnapshot& before, const DbSnapshot& after,
                         const std::vector<ShownBox>& boxes);

// ---- Running the program's work ------------------------------------------------------------------

// Records every box and answers Yes; onBox runs as each box is shown (shown, onBox).
class YesSink : public testsupport::ScriptedMessages {
  public:
    YesSink() : ScriptedMessages({}, WhenEmpty::Yes) {}
};

// A window stand-in that records nothing but the status text and can sleep at its repaint points
// (from sleepFromRepaint on, sleepMs; onRepaint first), so that the engine's batch clock runs out
// inside a command.
class QuietWindow : public testsupport::RecordingWindow {
  public:
    QuietWindow() { recordEvents = false; }
};

// Runs one command in-process as the program would from a fresh start: a new main window, the
// program's start-up (app/Startup.h) on the folder of path (which must be named Corvane.mdb), the
// command through the window's RunCommand (or, when window is given, through RunGuarded against it),
// then gDb closed. Program ends are recorded instead of exiting; every box is answered Yes.
struct Outcome {
    bool started = false;    // start-up succeeded
    bool completed = false;  // the command ran to its end
    std::vector<int> endStatuses;
    std::vector<ShownBox> boxes;
    int Count(BoxKind kind) const;
    bool ShowedDone() const;  // an information box beginning with "Done"
    std::string Describe() const;
};
Outcome RunInProcess(const Command& command, const std::string& path, WindowServices* window = nullptr,
                     std::function<void(const ShownBox&)> onBox = {});

// Empty when the box is a clear message: a non-empty text, and for the error boxes a description
// after the heading (a warning "Heading:\r\ndescription", the default report naming an error).
std::string Unclear(const ShownBox& box);

// Empty when the boxes are the command's error path: the default report, or the warnings of Remove
// duplicates and Restore primary keys; each clear; no "Done" where the path ends the command.
std::string ErrorPathProblems(const Command& command, const std::vector<ShownBox>& boxes);
using testsupport::BoxKindName;  // "Info", ... (tests/support/BoxLines.h)

// ---- The runner child process --------------------------------------------------------------------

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

void CopyFile(const std::string& from, const std::string& to);
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// The seed of a randomised test: FAULTS_SEED when set, else the given default; printed either way.
std::uint64_t Seed(std::uint64_t fallback, const char* what);

}  // namespace faults
