// The floor of a command (see Floor.h).
#include "bench/Floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "bench/Process.h"
#include "tests/support/PlainSql.h"

namespace bench {

namespace {

constexpr size_t kChunk = 1 << 20;  // the most one read or write moves

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

int OpenOrThrow(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throw SystemError("open " + path);
    return fd;
}

// Reads exactly n bytes at offset, or fewer at the end of the file; gives how many were read.
size_t ReadAt(int fd, char* to, size_t n, off_t offset, const std::string& what) {
    // pread may give less than was asked for, so the loop goes on until n bytes are there or the
    // file ends. Callers rely on this: a short count means the end of the file and nothing else.
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, to + done, n - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw SystemError("read " + what);
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

void WriteAt(int fd, const char* from, size_t n, off_t offset, const std::string& what) {
    size_t done = 0;
    while (done < n) {
        const ssize_t put = pwrite(fd, from + done, n - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too, since repeating it could loop forever.
        if (put <= 0)
            throw SystemError("write " + what);
        done += static_cast<size_t>(put);
    }
}

void SyncOrThrow(int fd, const std::string& what) {
    // fdatasync also writes the metadata needed to read the data back, such as a grown file size,
    // but not the timestamps.
    if (fdatasync(fd) != 0)
        throw SystemError("sync " + what);
}

// The file's page size from its header (bytes 16-17, big-endian; 1 stands for 65536).
int PageSizeOf(int fd, const std::string& path) {
    unsigned char header[100];
    if (ReadAt(fd, reinterpret_cast<char*>(header), sizeof header, 0, path) != sizeof header)
        throw std::runtime_error(path + " is not a database file");
    // Bytes 0x10 0x00 give 4096. The size 65536 does not fit into 16 bits, hence the special
    // value.
    const int size = header[16] << 8 | header[17];
    return size == 1 ? 65536 : size;
}

std::uint32_t PagesOf(int fd, int pageSize, const std::string& path) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        throw SystemError("stat " + path);
    // Whole pages only: 12288 bytes at a page size of 4096 are 3 pages.
    return static_cast<std::uint32_t>(st.st_size / pageSize);
}

// The table each page of the file belongs to (by dbstat; an index belongs to its table), "" for a
// page of none (the freelist). Index 0 is unused: pages are numbered from 1.
std::vector<std::string> TablesOfPages(const std::string& path, std::uint32_t pages) {
    plainsql::Connection db = plainsql::Open(path, SQLITE_OPEN_READONLY);
    std::map<std::string, std::string> tableOf;
    auto schema = plainsql::Prepare(db.get(), "SELECT name, tbl_name FROM sqlite_schema");
    while (sqlite3_step(schema.get()) == SQLITE_ROW)
        tableOf[plainsql::ColumnText(schema.get(), 0)] = plainsql::ColumnText(schema.get(), 1);
    // One element more than there are pages, so that a page number is its own index.
    std::vector<std::string> out(pages + 1);
    auto st = plainsql::Prepare(db.get(), "SELECT name, pageno FROM dbstat");
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        const std::string name = plainsql::ColumnText(st.get(), 0);
        const sqlite3_int64 page = sqlite3_column_int64(st.get(), 1);
        // A number beyond the counted pages would write outside the vector.
        if (page < 1 || page > static_cast<sqlite3_int64>(pages))
            continue;
        const auto table = tableOf.find(name);
        // The schema table is not listed in itself, so its pages are kept under the name dbstat
        // gives them.
        out[static_cast<size_t>(page)] = table == tableOf.end() ? name : table->second;
    }
    return out;
}

// Calls f(first, count) for each run of consecutive page numbers in pages (ascending), each run at
// most kChunk bytes.
template <typename F>
void ForEachRun(const std::vector<std::uint32_t>& pages, int pageSize, F f) {
    // The callers' buffers hold kChunk bytes, so this limit keeps a run inside them: 256 pages of
    // 4096 bytes.
    const std::uint32_t most = static_cast<std::uint32_t>(kChunk / static_cast<size_t>(pageSize));
    for (size_t i = 0; i < pages.size();) {
        size_t j = i + 1;
        // Pages 3, 4, 5, 9 give f(3, 3) and f(9, 1); 300 neighbouring pages of 4096 bytes are
        // split into 256 and 44.
        while (j < pages.size() && pages[j] == pages[j - 1] + 1 && j - i < most)
            ++j;
        f(pages[i], static_cast<std::uint32_t>(j - i));
        i = j;
    }
}

// "/tmp/a.db" gives "/tmp", "/a.db" gives "/" and a bare "a.db" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Works in two passes: the bytes of both files tell which pages changed, then dbstat tells whose
// pages they are. Both lists come out ascending, which ForEachRun needs to find its runs.
FloorPlan PlanFloor(const std::string& start, const std::string& result) {
    FloorPlan plan;
    std::uint32_t resultPages = 0;
    {
        Fd a(OpenOrThrow(start, O_RDONLY)), b(OpenOrThrow(result, O_RDONLY));
        plan.pageSize = PageSizeOf(a.fd, start);
        if (PageSizeOf(b.fd, result) != plan.pageSize)
            throw std::runtime_error("the peer's result has another page size");
        plan.startPages = PagesOf(a.fd, plan.pageSize, start);
        resultPages = PagesOf(b.fd, plan.pageSize, result);
        const size_t page = static_cast<size_t>(plan.pageSize);
        std::vector<char> x(kChunk), y(kChunk);
        const std::uint32_t pages = std::max(plan.startPages, resultPages);
        // SQLite's page sizes are powers of two up to 65536, so a chunk holds whole pages. At 4096
        // bytes the second chunk starts with page 257, at byte 1048576.
        for (std::uint32_t first = 1; first <= pages; first += static_cast<std::uint32_t>(kChunk / page)) {
            const off_t at = static_cast<off_t>(first - 1) * plan.pageSize;
            const size_t gotA = ReadAt(a.fd, x.data(), kChunk, at, start);
            const size_t gotB = ReadAt(b.fd, y.data(), kChunk, at, result);
            for (size_t k = 0; k * page < std::max(gotA, gotB); ++k) {
                const bool inA = (k + 1) * page <= gotA, inB = (k + 1) * page <= gotB;
                // A page that only one of the files has counts as changed; it is tested first, so
                // such a page is not compared with leftover bytes in the other buffer.
                if (inA != inB || std::memcmp(x.data() + k * page, y.data() + k * page, page) != 0)
                    plan.changed.push_back(first + static_cast<std::uint32_t>(k));
            }
        }
    }
    // The tables whose pages change (a page the result no longer uses is the start's table's), and
    // every page of those tables in the starting file.
    const std::vector<std::string> before = TablesOfPages(start, plan.startPages);
    const std::vector<std::string> after = TablesOfPages(result, resultPages);
    std::set<std::string> tables;
    for (std::uint32_t p : plan.changed) {
        // The result's owner comes first: a page that went from one table to another counts for
        // the new one. A page with no owner in either file adds no table.
        const std::string& owner = p < after.size() && !after[p].empty() ? after[p]
                                   : p < before.size()                   ? before[p]
                                                                         : std::string();
        if (!owner.empty())
            tables.insert(owner);
    }
    // All the starting pages of these tables are read, changed or not. Free pages have an empty
    // owner, which was never put into the set, so they are left out.
    for (std::uint32_t p = 1; p <= plan.startPages; ++p)
        if (tables.count(before[p]))
            plan.read.push_back(p);
    plan.tables.assign(tables.begin(), tables.end());
    return plan;
}

// Each phase ends with a clock reading and the order of the phases is that of a commit: the
// originals are on disk before the copy is touched, and the journal goes only once the copy is
// synced. The copy must still equal the starting file, or the plan's page numbers do not fit it.
FloorRun RunFloor(const FloorPlan& plan, const std::string& copy, const std::string& result) {
    FloorRun run;
    const size_t page = static_cast<size_t>(plan.pageSize);
    const std::string journalPath = copy + "-journal";
    std::vector<char> buffer(kChunk), original(kChunk);
    Fd db(OpenOrThrow(copy, O_RDWR)), peer(OpenOrThrow(result, O_RDONLY));
    // The clock starts after the buffers are allocated and the files opened, so neither is
    // counted.
    const double start = Now();

    // The bytes are dropped; only the cost of reading counts. Pages brought into the page cache
    // here can serve the journal's reads of the originals below.
    ForEachRun(plan.read, plan.pageSize, [&](std::uint32_t first, std::uint32_t count) {
        ReadAt(db.fd, buffer.data(), count * page, static_cast<off_t>(first - 1) * plan.pageSize, copy);
    });
    const double read = Now();

    // The journal: a header of one sector, then each original page as a record (its number, the page,
    // a checksum), in writes of up to kChunk; synced, its header written, synced again.
    {
        Fd journal(OpenOrThrow(journalPath, O_WRONLY | O_CREAT | O_TRUNC));
        const size_t headerSize = 4096, record = page + 8;
        std::vector<char> out;
        // A record is added only while fewer than kChunk bytes are waiting, so this capacity is
        // enough and the buffer never grows within the timed part.
        out.reserve(kChunk + record);
        out.assign(headerSize, 0);
        off_t at = 0;
        std::uint32_t records = 0;
        for (std::uint32_t p : plan.changed) {
            if (p > plan.startPages)
                continue;  // a page past the file's end has no original to keep
            const size_t from = out.size();
            // The new bytes are zero, and the last four, the checksum's place, stay so. A page of
            // 4096 bytes makes a record of 4104.
            out.resize(from + record);
            std::memcpy(out.data() + from, &p, 4);
            ReadAt(db.fd, out.data() + from + 4, page, static_cast<off_t>(p - 1) * plan.pageSize, copy);
            ++records;
            // With pages of 4096 bytes the first write comes after 255 records: 4096 + 255 * 4104
            // = 1050616 bytes, the first total to reach 1048576.
            if (out.size() >= kChunk) {
                WriteAt(journal.fd, out.data(), out.size(), at, journalPath);
                at += static_cast<off_t>(out.size());
                out.clear();
            }
        }
        WriteAt(journal.fd, out.data(), out.size(), at, journalPath);
        // The records must be durable before the header that counts them, so that a header on disk
        // never promises records that are not there. Joining the two syncs would lose that order
        // and measure less than a commit does.
        SyncOrThrow(journal.fd, journalPath);
        char header[28] = {};
        // The count goes into bytes 8 to 11, where SQLite's journal header keeps it, over the
        // zeros written at first.
        std::memcpy(header + 8, &records, 4);
        WriteAt(journal.fd, header, sizeof header, 0, journalPath);
        SyncOrThrow(journal.fd, journalPath);
    }
    const double journaled = Now();

    ForEachRun(plan.changed, plan.pageSize, [&](std::uint32_t first, std::uint32_t count) {
        const off_t at = static_cast<off_t>(first - 1) * plan.pageSize;
        // The time of reading the result counts as part of the write phase. A changed page that
        // the result does not have ends the run here.
        if (ReadAt(peer.fd, buffer.data(), count * page, at, result) != count * page)
            throw std::runtime_error("the peer's result ends before page " +
                                     std::to_string(first + count - 1));
        WriteAt(db.fd, buffer.data(), count * page, at, copy);
    });
    // Until this sync is done the journal is the only full record of the old pages, so it must not
    // be deleted earlier.
    SyncOrThrow(db.fd, copy);
    const double written = Now();

    if (unlink(journalPath.c_str()) != 0)
        throw SystemError("delete " + journalPath);
    {
        Fd folder(OpenOrThrow(FolderOf(copy), O_RDONLY | O_DIRECTORY));
        // Deleting a file changes its folder, and the deletion is durable only once the folder
        // itself is synced.
        if (fsync(folder.fd) != 0)
            throw SystemError("sync the folder of " + copy);
    }
    const double finished = Now();
    // The values follow the order of FloorRun's fields, and the last four add up to the first. The
    // check below comes after the last clock reading and is not timed.
    run = {finished - start, read - start, journaled - read, written - journaled, finished - written};

    // The floor wrote what the command changes: the copy is now the peer's result, byte for byte.
    for (off_t at = 0;; at += static_cast<off_t>(kChunk)) {
        const size_t a = ReadAt(db.fd, buffer.data(), kChunk, at, copy);
        const size_t b = ReadAt(peer.fd, original.data(), kChunk, at, result);
        // Unequal counts mean files of different length, and they are tested first, so only bytes
        // read in this pass are compared.
        if (a != b || std::memcmp(buffer.data(), original.data(), a) != 0)
            throw std::runtime_error(
                "after the floor's writes the copy differs from the peer's result near byte " +
                std::to_string(at));
        // A short chunk is the end of both files. If their length is a multiple of kChunk, one
        // more pass reads 0 bytes from each and ends here.
        if (a < kChunk)
            break;
    }
    return run;
}

}  // namespace bench
