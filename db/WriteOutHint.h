// The write-out hint: an SQLite VFS that passes every call through to the VFS that was the default when
// it was registered, and that, on Linux, asks the kernel to start writing a rollback journal out once a
// MiB or more has been written to it since the last such request (sync_file_range with
// SYNC_FILE_RANGE_WRITE, which does not wait). The commit's fsyncs then find less left to write. The
// VFS also holds a descriptor of each journal open until SQLite deletes it, so that the deletion at a
// commit only takes the name away and the freeing of the file's blocks waits for a thread of its own.
// Not one of SQLite's writes, syncs or deletions is moved, skipped or added. Elsewhere there is no
// such VFS.
#pragma once

#include <cstdint>

namespace writeouthint {

// The bytes written to a file between two hints.
inline constexpr std::int64_t kHintBytes = 1 << 20;

// The VFS name for sqlite3_open_v2 (registering the VFS on the first call, not as the default), or
// nullptr for the default VFS: on systems other than Linux, and when the default VFS has changed since
// the registration (the hint never stands between a connection and the default VFS of the moment).
// Never throws.
const char* VfsName() noexcept;

// The hint itself: starts the write-out of bytes bytes at offset of the file open as fd, without
// waiting; 0, or -1 with errno set. A file whose hint fails is given no more hints.
using HintFunction = int (*)(int fd, std::int64_t offset, std::int64_t bytes);
int StartWriteOut(int fd, std::int64_t offset, std::int64_t bytes) noexcept;

// For tests: every later hint goes to hint instead of StartWriteOut; nullptr restores StartWriteOut.
void SetHintForTest(HintFunction hint) noexcept;
// For tests: returns once the descriptors of deleted journals handed to closer threads are closed.
void WaitForClosesForTest() noexcept;

}  // namespace writeouthint
