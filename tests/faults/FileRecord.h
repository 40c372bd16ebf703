// A recording SQLite VFS of the power-cut tests: while armed, it keeps every operation that changes
// what a disk holds for the files of one folder, in the order they were made: each file created, each
// write (with its bytes), truncation, sync and deletion of the database, its rollback journal and its
// write-ahead log, and each sync of the folder itself (the platform VFS opens the folder only to sync
// it: after the first sync of a new journal or log, and when a deletion asks for it). It also marks
// where each write transaction of the program ended, so a test knows which commits had returned at any
// point of the record. Installed as the default VFS over the one that was the default before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace filerecord {

struct Event {
    enum class Kind {
        Create,      // a file that did not exist was created (its name entered in the folder)
        Write,       // bytes at offset
        Truncate,    // the file cut (or extended) to offset bytes
        Sync,        // the file's data and size made durable
        Delete,      // the file's name removed from the folder
        FolderSync,  // the folder's entries made durable
        Committed,   // a write transaction of the program's connection ended: its COMMIT returned
    };
    Kind kind;
    std::string file;  // the file's name within the folder; empty for FolderSync and Committed
    std::int64_t offset = 0;
    std::string bytes;
};

// Registers the VFS as the default (once; later calls do nothing).
void Install();

// Starts a new record of the operations on files directly in folder (a path without a trailing '/').
void Arm(const std::string& folder);
// Ends the record and gives it. failed is set when an operation that was recorded then failed in the
// VFS below (the record no longer says what the disk saw).
std::vector<Event> Disarm(bool* failed = nullptr);

}  // namespace filerecord
