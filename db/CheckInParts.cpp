// The check of the whole file in parts that run at once: each table's own check and the account of pages.
#include "db/CheckInParts.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "db/Sqlite.h"

namespace checkparts {
namespace {

// A part does not wait for a lock: the lead holds the file, so a part finds it locked only when another
// program waits to commit (it holds the pending lock, and waits for the lead): the whole check then
// runs on the lead, which needs no new lock.
constexpr std::chrono::milliseconds kPartWait{1};
// The page of the file that holds the byte SQLite locks on (its first byte at 1 GiB) is never used by
// any tree; the whole check counts it as used.
constexpr std::int64_t kPendingByte = 0x40000000;

std::uint32_t Get4(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The file as the lead reads it: its own handle, read within its read transaction.
class LeadFile {
  public:
    explicit LeadFile(sqlite3* lead) {
        if (sqlite3_file_control(lead, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK || !file_ ||
            !file_->pMethods)
            file_ = nullptr;
    }
    bool Read(std::vector<unsigned char>& into, std::int64_t offset) const {
        return file_ &&
               file_->pMethods->xRead(file_, into.data(), static_cast<int>(into.size()), offset) == SQLITE_OK;
    }

  private:
    sqlite3_file* file_ = nullptr;
};

std::optional<std::int64_t> OneInt(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return std::nullopt;
    dbsql::Statement st(raw);
    std::optional<std::int64_t> value;
    if (st.StepCode() == SQLITE_ROW && st.Type(0) == SQLITE_INTEGER)
        value = st.Int64(0);
    if (st.StepCode() != SQLITE_DONE)
        return std::nullopt;
    return value;
}

// What the parts need to know of the file, read on the lead. Absent when the file is of a kind the parts
// do not handle: a WAL file (its readers do not hold the file still), one with pointer-map pages (auto-
// or incremental vacuum), a schema with other trees than rowid tables and their indexes, or one whose
// rows with a root page are not exactly the trees the schema gives (each such row must make one tree).
struct Layout {
    std::int64_t pageSize = 0;
    std::int64_t usable = 0;
    std::int64_t pages = 0;
    std::uint32_t freelistTrunk = 0;
    std::uint32_t freelistPages = 0;
    // sqlite_schema among them, the costliest to check first: by rows (the largest rowid) times columns,
    // as a table's own check looks at every column of every row.
    std::vector<std::string> tables;
};

std::optional<Layout> ReadLayout(sqlite3* lead, const LeadFile& file) {
    Layout l;
    std::vector<unsigned char> header(100);
    if (!file.Read(header, 0))
        return std::nullopt;
    if (header[18] != 1 || header[19] != 1 || Get4(&header[52]) != 0 || Get4(&header[64]) != 0)
        return std::nullopt;
    const std::optional<std::int64_t> pageSize = OneInt(lead, "PRAGMA main.page_size");
    const std::optional<std::int64_t> pages = OneInt(lead, "PRAGMA main.page_count");
    const std::optional<std::int64_t> unusual =
        OneInt(lead,
               "SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND (type NOT IN "
               "('table', 'view') OR wr <> 0)");
    const std::optional<std::int64_t> trees = OneInt(
        lead,
        "SELECT (SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND name "
        "<> 'sqlite_schema') + (SELECT count(*) FROM pragma_table_list AS t, pragma_index_list(t.name, "
        "'main') WHERE t.schema = 'main' AND t.type = 'table')");
    // The rows the page account walks (the same as the walk's own choice of rows).
    const std::optional<std::int64_t> rows =
        OneInt(lead, "SELECT count(*) FROM main.sqlite_schema WHERE rootpage <> 0");
    if (!pageSize || !pages || !unusual || !trees || !rows || *unusual != 0 || *trees != *rows || *pages < 1)
        return std::nullopt;
    l.pageSize = *pageSize;
    l.usable = *pageSize - header[20];
    l.pages = *pages;
    l.freelistTrunk = Get4(&header[32]);
    l.freelistPages = Get4(&header[36]);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(
            lead, "SELECT name, ncol FROM pragma_table_list WHERE schema = 'main' AND type = 'table'", -1,
            &raw, nullptr) != SQLITE_OK)
        return std::nullopt;
    dbsql::Statement names(raw);
    // A table's cost is guessed as its largest rowid times its columns, in floating point: rowids may
    // lie anywhere in 64 bits, and the guess only orders the parts.
    std::vector<std::pair<double, std::string>> costs;
    int rc;
    while ((rc = names.StepCode()) == SQLITE_ROW) {
        const std::string name = names.Text(0);
        const std::string largest = "SELECT max(rowid) FROM main." + dbsql::Quote(name);
        const double rowids =
            static_cast<double>(std::max<std::int64_t>(0, OneInt(lead, largest.c_str()).value_or(0)));
        costs.emplace_back(rowids * static_cast<double>(names.Int64(1)), name);
    }
    if (rc != SQLITE_DONE)
        return std::nullopt;
    std::stable_sort(costs.begin(), costs.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    for (auto& cost : costs)
        l.tables.push_back(std::move(cost.second));
    return l;
}

// The pages of the file, each counted as the trees and the freelist use it. Each part of the account
// fails at the first page it cannot count once: outside the file, or counted already.
class PageAccount {
  public:
    explicit PageAccount(std::int64_t pages) : used_(static_cast<std::size_t>(pages) + 1, 0) {}
    bool Use(std::int64_t page) {
        if (page < 1 || page >= static_cast<std::int64_t>(used_.size()) ||
            used_[static_cast<std::size_t>(page)])
            return false;
        used_[static_cast<std::size_t>(page)] = 1;
        return true;
    }
    bool AllUsed() const {
        return std::all_of(used_.begin() + 1, used_.end(), [](char u) { return u != 0; });
    }

  private:
    std::vector<char> used_;
};

// The freelist's trunk pages and the leaves they list, read on the lead, as the whole check walks it.
bool UseFreelist(const Layout& l, const LeadFile& file, PageAccount& account) {
    std::vector<unsigned char> trunk(static_cast<std::size_t>(l.pageSize));
    std::int64_t counted = 0;
    for (std::uint32_t page = l.freelistTrunk; page != 0;) {
        if (!account.Use(page) || !file.Read(trunk, (std::int64_t{page} - 1) * l.pageSize))
            return false;
        const std::uint32_t leaves = Get4(&trunk[4]);
        if (leaves > static_cast<std::uint32_t>(l.usable / 4 - 2))
            return false;
        for (std::uint32_t i = 0; i < leaves; ++i)
            if (!account.Use(Get4(&trunk[8 + 4 * i])))
                return false;
        counted += 1 + leaves;
        page = Get4(&trunk[0]);
    }
    return counted == l.freelistPages;
}

// One part on a connection of its own; true when it shows its part sound.
class Part {
  public:
    virtual ~Part() = default;
    virtual std::string Sql() const = 0;
    // Each row of the statement; false: the part is not sound.
    virtual bool Row(sqlite3_stmt* st) = 0;
    virtual bool Done(int rows) const = 0;
};

// A table's own check: its trees (the table's and its indexes') and its rows, as the whole check checks
// them, but not what it shares with other trees.
class TableCheck final : public Part {
  public:
    explicit TableCheck(std::string table) : table_(std::move(table)) {}
    std::string Sql() const override { return "PRAGMA main.quick_check(" + dbsql::Quote(table_) + ")"; }
    bool Row(sqlite3_stmt* st) override { return dbsql::ColumnText(st, 0) == "ok"; }
    bool Done(int rows) const override { return rows == 1; }

  private:
    std::string table_;
};

// Every page of every tree of the schema (sqlite_schema's too), their overflow pages among them.
class TreePages final : public Part {
  public:
    explicit TreePages(PageAccount& account) : account_(account) {}
    std::string Sql() const override { return "SELECT pageno FROM dbstat('main')"; }
    bool Row(sqlite3_stmt* st) override {
        return sqlite3_column_type(st, 0) == SQLITE_INTEGER && account_.Use(sqlite3_column_int64(st, 0));
    }
    bool Done(int) const override { return true; }

  private:
    PageAccount& account_;
};

bool RunPart(Part& part, const std::string& path, Connections& connections) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const dbsql::Connection db(raw);
    if (rc != SQLITE_OK)
        return false;
    dbsql::BusyWait wait;
    wait.limit = kPartWait;
    if (dbsql::GuardConnection(raw, wait) != SQLITE_OK || !connections.Enter(raw))
        return false;
    bool sound = false;
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(raw, part.Sql().c_str(), -1, &prepared, nullptr) == SQLITE_OK) {
        dbsql::Statement st(prepared);
        int rows = 0, step;
        sound = true;
        while (sound && (step = st.StepCode()) == SQLITE_ROW) {
            sound = part.Row(st.get());
            ++rows;
        }
        sound = sound && step == SQLITE_DONE && part.Done(rows);
    }
    connections.Leave(raw);
    return sound;
}

}  // namespace

bool SoundInParts(sqlite3* lead, const std::string& path, Connections& connections) noexcept try {
    const LeadFile file(lead);
    const std::optional<Layout> layout = ReadLayout(lead, file);
    if (!layout)
        return false;
    PageAccount account(layout->pages);
    if (kPendingByte / layout->pageSize + 1 <= layout->pages)
        account.Use(kPendingByte / layout->pageSize + 1);
    // The costliest table first, then the account (a walk of every tree, without the rows), then the
    // others: when the machine runs fewer parts at once than there are, the longest start first.
    std::vector<std::unique_ptr<Part>> parts;
    for (const std::string& table : layout->tables) {
        parts.push_back(std::make_unique<TableCheck>(table));
        if (parts.size() == 1)
            parts.push_back(std::make_unique<TreePages>(account));
    }
    // As many at once as the machine runs; each worker takes the next part until none is left.
    const unsigned workers =
        std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, static_cast<unsigned>(parts.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> sound{true};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        try {
            threads.emplace_back([&]() noexcept {
                try {
                    for (std::size_t i; sound && (i = next++) < parts.size();)
                        if (!RunPart(*parts[i], path, connections))
                            sound = false;
                } catch (...) {
                    sound = false;  // out of memory: the whole check runs instead
                }
            });
        } catch (const std::system_error&) {
            break;  // the workers that started take every part
        }
    }
    for (std::thread& t : threads)
        t.join();
    // A failed read may have ended the lead's transaction: the parts may then have read different files.
    return !threads.empty() && sound && !sqlite3_get_autocommit(lead) &&
           UseFreelist(*layout, file, account) && account.AllUsed();
} catch (...) {
    return false;  // out of memory or threads: the whole check runs instead
}

}  // namespace checkparts
