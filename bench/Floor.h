// The floor of a command: what the disk must do at the least to make the command's change durable in
// the rollback-journal mode, measured on this machine. Which pages the command changes is found by
// comparing the starting file with the peer's result page by page; which pages it reads are all the
// pages of the tables those pages belong to (their rows and their indexes). The floor then, on a copy
// of the starting file dropped from the page cache: reads those pages in the file's order (runs of
// neighbouring pages in one read), writes the original of every changed page to a journal beside the
// copy, syncs it, writes the journal's header, syncs it again, writes the changed pages into the copy
// (their bytes from the peer's result), syncs the copy, deletes the journal and syncs the folder: the
// four syncs of one commit with synchronous EXTRA. Nothing else: no b-tree, no SQL, no cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct FloorPlan {
    int pageSize = 0;
    std::uint32_t startPages = 0;        // pages of the starting file
    std::vector<std::uint32_t> read;     // the pages read, numbered from 1, ascending
    std::vector<std::uint32_t> changed;  // the pages written, numbered from 1, ascending
    std::vector<std::string> tables;     // the tables the read pages belong to
};

// Compares the starting file with the peer's result and plans the floor's reads and writes. Throws
// std::runtime_error when a file cannot be read or the two have different page sizes.
FloorPlan PlanFloor(const std::string& start, const std::string& result);

struct FloorRun {
    double seconds = 0;  // the whole floor, as below
    double read = 0;     // reading the pages
    double journal = 0;  // the journal written and synced twice
    double write = 0;    // the changed pages written into the copy and synced
    double finish = 0;   // the journal deleted and the folder synced
};

// Runs the plan on copy (a fresh copy of the starting file, dropped from the page cache), the new
// pages read from result. Afterwards copy holds the same bytes as result: checked, a difference
// throws std::runtime_error, as does a failed read, write or sync.
FloorRun RunFloor(const FloorPlan& plan, const std::string& copy, const std::string& result);

}  // namespace bench
