// The check of the whole file in parts that run at once, each on a read-only connection of its own: the
// check of each table's trees (PRAGMA quick_check of the table) and an account of the file's pages. What
// a table's own check cannot see, the account sees: every page of the file must belong to exactly one
// tree of the schema or to the freelist, so a page that two trees share, a page that nothing uses and a
// freelist that points at a live page are found. It only ever says that the file is sound; whatever it
// cannot show sound (a finding of any part, a file it does not handle, a part that could not run) is
// left to the check of the whole file, whose finding is the one the user reads:
//
//     sqlite3_exec(lead, "BEGIN", ...);  // and a first read: the lead holds the file still
//     const bool sound = checkparts::SoundInParts(lead, path, connections);
//     sqlite3_exec(lead, "ROLLBACK", ...);
//     if (!sound)
//         result = dbsql::QuickCheck(lead);  // the whole check, and its finding
#pragma once

#include <string>

struct sqlite3;

namespace checkparts {

// The connections the parts open, told to the owner of the check so that a stop interrupts them all.
class Connections {
  public:
    // A part's connection is about to run; false when the check is stopping (the part does not run).
    virtual bool Enter(sqlite3* db) = 0;
    virtual void Leave(sqlite3* db) noexcept = 0;

  protected:
    ~Connections() = default;
};

// True when the file at path is shown sound by its parts. lead is a read-only connection of the same
// file inside a read transaction that it holds until this returns: while it holds it no other program
// can commit, so every part reads the same file. Never throws.
bool SoundInParts(sqlite3* lead, const std::string& path, Connections& connections) noexcept;

}  // namespace checkparts
