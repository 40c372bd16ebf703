// The timed runs, each in a fresh child process of its own so that its peak memory is its own: our
// command run headless on a copy of the database, and the peer SQL run on another copy. The child
// reports on its standard output, one item a line:
//   seconds <s>          the time from opening the database (or from the command's start) to closing it
//   BOX <kind> <text>    a message box our command showed (tests/support/BoxLines.h)
//   status <text>        the status label's text at the end of our command
//   changes <n> ...      the peer: the rows each statement changed
//   error <text>         the run failed (the exit status is then non-zero)
// Texts are escaped as one line as the box lines are (testsupport::EscapeLine).
#pragma once

#include <string>

#include "bench/PeerSql.h"

namespace bench {

// Runs our command on the file: the globals set as start-up sets them, gDb opened on the file, a
// window stand-in that keeps only the status text, every question answered Yes. Gives the exit status.
// startAfterMs > 0: the command starts that long after the open, and its time counts from then (work
// the program begins at the open, such as the check of the file, is then partly or wholly done).
int RunOursChild(const std::string& command, const std::string& file, int startAfterMs);
// Times the check of the whole file that the program makes before its first write (PRAGMA quick_check).
int RunCheckChild(const std::string& file);

// The peer's durability: the synchronous setting of the program's own connection (EXTRA: a commit
// that has returned survives a power cut, the folder synced after the journal is deleted), so that
// both sides sync the same way at a commit.
inline constexpr const char* kPeerSynchronous = "EXTRA";

// The peer's statements of a form by its name ("PerPass", "PerPassRounded", "Combined"); false for
// another name.
bool PeerFormByName(const std::string& name, PeerForm* form);

// Runs the command's peer statements of the form on the file in one transaction through the SQLite
// library, with a page cache of cacheKiB (0: SQLite's default, as the sqlite3 shell has it), PRAGMA
// synchronous = synchronous and the journal mode journalMode ("DELETE", the file's own, or "WAL": the
// file is put back in DELETE mode after the commit, which writes the log into it and removes the log,
// so that no file is left beside it and the file's header is as it was).
int RunPeerChild(const std::string& command, const std::string& file, const std::string& form, int cacheKiB,
                 const std::string& synchronous, const std::string& journalMode);

}  // namespace bench
