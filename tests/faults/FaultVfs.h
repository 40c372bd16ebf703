// An SQLite VFS of the fault tests: it wraps the platform's "unix" VFS, counts the writes, syncs and
// deletes made on files under one folder, and makes the N-th of them (and, when sticky, every one
// after it) fail with a chosen error code, as a failing disk or a full one would. Installed as the
// default VFS, so that the engine layer's connection goes through it without knowing.
#pragma once

#include <cstdint>
#include <string>

namespace faultvfs {

// The operations the shim can make fail; a plan counts those in its mask together.
enum Op : unsigned { Write = 1u, Sync = 2u, Delete = 4u };

struct Plan {
    unsigned ops = Write;     // which operations are counted (and may fail)
    std::int64_t failAt = 0;  // the 1-based number of the counted operation that fails; 0: none fails
    bool sticky = false;      // true: every counted operation after the failing one fails too
    int errorCode = 0;        // 0: the usual code of the operation (SQLITE_IOERR_WRITE, _FSYNC, _DELETE)
};

// What the shim saw since the last Arm.
struct Counts {
    std::int64_t writes = 0, syncs = 0, deletes = 0;  // calls under the folder, counted or not
    std::int64_t counted = 0;                         // calls of the plan's operations
    std::int64_t injected = 0;                        // calls made to fail
    std::int64_t journalDeletes = 0;  // journals deleted (commits completed) before the first fault
};

// Registers the shim as the default VFS (once; later calls do nothing). Connections that name the
// VFS "unix" explicitly bypass it.
void Install();

// Starts counting (from zero) the operations on files whose path begins with folder, and failing
// them as the plan says.
void Arm(const Plan& plan, const std::string& folder);
// Stops failing operations; the counts stay readable.
void Disarm();
Counts Get();

}  // namespace faultvfs
