// Whether another program may be waiting for the file's write lock, so that the batches of a long
// command must leave the file free for a moment (a turn) once in a while.
//
//   OtherOpeners others(path);        // at the open, before this process holds the file
//   ...
//   if (others.MayWait())             // when a turn is due
//       LeaveTheFileFree();
//
// Another program waiting for the lock leaves no mark of its own on the file: SQLite's busy handler
// sleeps between its tries holding no lock, and a try holds a shared lock for some microseconds only.
// What the system does tell is who holds the file open, and a program must have the file open to wait
// for it. So a turn is needed unless every process that could hold the file open can be seen and none
// but this one (with one handle) does: on a network share or a file system this program does not know
// to be local, programs on other machines may hold it unseen, and a process whose open files this one
// may not read (another user's, when not run by root) may hold it too.
#pragma once

#include <sys/types.h>

#include <string>

class OtherOpeners {
  public:
    // Takes note of the file at path as it is now (the file system it lies on, its identity). Never
    // throws: a file it cannot look at is taken as one that others may hold.
    explicit OtherOpeners(const std::string& path) noexcept;

    // True unless no other process, and no second handle in this process, holds the file open, and
    // every process that might can be seen (the file lies on a local file system, in view of every
    // process). Reads the open files of the processes (about a millisecond per hundred processes).
    // Never throws: whatever cannot be read counts as a holder.
    bool MayWait() const noexcept;

  private:
    bool known_ = false;  // the file's identity was read and it lies on a local file system
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};
