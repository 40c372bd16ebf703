// Malformed files: copies of a small demo database with random bytes overwritten or the file cut short
// (seeded), each put through start-up and every command in-process as a user would, starting the
// program afresh for each command. Never a crash or a hang (each file has a time limit, and the
// sanitizer build runs the same cases); either a command completes and integrity_check reports
// nothing it did not report before the command, or a clear message is shown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/faults/FaultSupport.h"
#include "tests/support/TestSupport.h"

using namespace faults;

namespace {

constexpr int kFiles = 1000;
constexpr int kShards = 8;
constexpr int kSecondsPerFile = 120;

// Ends the process when one file takes longer than its limit: a hang is a failure.
class Watchdog {
  public:
    Watchdog() : thread_([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Begin(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kSecondsPerFile);
    }

  private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            cv_.wait_for(lock, std::chrono::seconds(1));
            if (!stop_ && !what_.empty() && std::chrono::steady_clock::now() > deadline_) {
                std::fprintf(stderr, "[faults] HANG: %s took more than %d s\n", what_.c_str(),
                             kSecondsPerFile);
                std::abort();
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

// One way of damaging a file, chosen and applied with the seeded generator; describes what it did.
std::string Damage(std::string& bytes, int pageSize, std::mt19937_64& rng) {
    auto below = [&](std::size_t n) { return n ? static_cast<std::size_t>(rng() % n) : 0; };
    auto randomByte = [&] { return static_cast<char>(rng() & 0xff); };
    const std::size_t size = bytes.size();
    const std::size_t pages = size / static_cast<std::size_t>(pageSize);
    std::string what;
    switch (rng() % 9) {
        case 0: {  // a few bytes anywhere
            int n = 1 + static_cast<int>(below(8));
            what = "bytes at";
            for (int i = 0; i < n; ++i) {
                std::size_t at = below(size);
                bytes[at] = randomByte();
                what += " " + std::to_string(at);
            }
            break;
        }
        case 1: {  // the file header
            std::size_t at = below(100);
            bytes[at] = randomByte();
            what = "header byte " + std::to_string(at);
            break;
        }
        case 2: {  // a b-tree page header
            std::size_t page = below(pages);
            std::size_t at = page * static_cast<std::size_t>(pageSize) + (page == 0 ? 100 : 0) + below(12);
            bytes[at] = randomByte();
            what = "page header byte " + std::to_string(at);
            break;
        }
        case 3: {  // cut short anywhere
            std::size_t at = below(size);
            bytes.resize(at);
            what = "truncated to " + std::to_string(at);
            break;
        }
        case 4: {  // cut short at a page boundary
            std::size_t at = below(pages) * static_cast<std::size_t>(pageSize);
            bytes.resize(at);
            what = "truncated to page boundary " + std::to_string(at);
            break;
        }
        case 5: {  // a page of zeros
            std::size_t page = below(pages);
            std::fill_n(
                bytes.begin() + static_cast<std::ptrdiff_t>(page * static_cast<std::size_t>(pageSize)),
                pageSize, '\0');
            what = "zeroed page " + std::to_string(page + 1);
            break;
        }
        case 6: {  // one page copied over another
            std::size_t from = below(pages), to = below(pages);
            std::copy_n(
                bytes.begin() + static_cast<std::ptrdiff_t>(from * static_cast<std::size_t>(pageSize)),
                pageSize,
                bytes.begin() + static_cast<std::ptrdiff_t>(to * static_cast<std::size_t>(pageSize)));
            what = "page " + std::to_string(from + 1) + " copied over page " + std::to_string(to + 1);
            break;
        }
        case 7: {  // a run of random bytes
            std::size_t n = 16 + below(240);
            std::size_t at = below(size > n ? size - n : 1);
            for (std::size_t i = 0; i < n && at + i < size; ++i)
                bytes[at + i] = randomByte();
            what = std::to_string(n) + " random bytes at " + std::to_string(at);
            break;
        }
        default: {  // the schema's page
            std::size_t at = 100 + below(static_cast<std::size_t>(pageSize) - 100);
            bytes[at] = randomByte();
            what = "schema page byte " + std::to_string(at);
            break;
        }
    }
    return what;
}

std::set<std::string> Problems(const std::string& path) {
    std::set<std::string> lines;
    for (auto& l : IntegrityCheck(path, true))
        if (l != "ok")
            lines.insert(l);
    return lines;
}

class Malformed : public testing::TestWithParam<int> {};

TEST_P(Malformed, NeverCrashesOrHangsAndEitherCompletesSoundlyOrSaysWhy) {
    const int shard = GetParam();
    // The files live in memory where the system has a tmpfs for it: the commands' commits then cost no
    // disk syncs, which would otherwise take most of the time.
    QTemporaryDir scratch(QDir("/dev/shm").exists() && QFileInfo("/dev/shm").isWritable()
                              ? QStringLiteral("/dev/shm/faults-malformed-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/faults-malformed-XXXXXX"));
    ASSERT_TRUE(scratch.isValid());
    struct {
        std::string base;
        std::string File(const std::string& name) const { return base + "/" + name; }
    } dir{scratch.path().toStdString()};
    // Two demo databases to damage: as the tool writes it, and with small pages (more pages, deeper trees).
    std::string plain = dir.File("plain.mdb"), small = dir.File("small.mdb");
    MakeSample(plain);
    MakeSample(small);
    testsupport::ExecSql(small, "PRAGMA page_size = 512; VACUUM;");
    const std::string bases[] = {ReadBytes(plain), ReadBytes(small)};
    const int pageSizes[] = {4096, 512};

    std::mt19937_64 rng(Seed(0x6d616c66 + static_cast<std::uint64_t>(shard),
                             ("malformed shard " + std::to_string(shard)).c_str()));
    Watchdog watchdog;
    std::string path = dir.File("Corvane.mdb");
    int completed = 0, refused = 0, failed = 0;
    for (int file = shard; file < kFiles; file += kShards) {
        int which = static_cast<int>(rng() % 2);
        std::string bytes = bases[which];
        std::string what = Damage(bytes, pageSizes[which], rng);
        if (rng() % 4 == 0)
            what += "; " + Damage(bytes, pageSizes[which], rng);
        std::string label = "file " + std::to_string(file) + " (" +
                            (which ? "512-byte pages" : "4096-byte pages") + "): " + what;
        std::printf("[faults] %s\n", label.c_str());
        std::fflush(stdout);
        watchdog.Begin(label);
        SCOPED_TRACE(label);
        WriteBytes(path, bytes);
        for (const Command& command : kCommands) {
            SCOPED_TRACE(command.name);
            // The file as the command found it, checked only if the command completes.
            const std::string found = ReadBytes(path);
            Outcome o = RunInProcess(command, path);
            bool clean = o.completed;
            for (const auto& b : o.boxes) {
                if (b.kind == BoxKind::DefaultError || b.kind == BoxKind::Warning ||
                    b.kind == BoxKind::Error) {
                    clean = false;
                    EXPECT_EQ(Unclear(b), "") << o.Describe();
                }
            }
            if (!o.started) {
                ++refused;
                EXPECT_EQ(o.boxes.size(), 1u) << "a refused start-up shows one message\n" << o.Describe();
                continue;
            }
            if (!clean) {
                ++failed;
                continue;
            }
            ++completed;
            EXPECT_TRUE(o.ShowedDone()) << o.Describe();
            std::set<std::string> after = Problems(path);
            const std::string foundCopy = dir.File("found.mdb");
            WriteBytes(foundCopy, found);
            std::set<std::string> before = Problems(foundCopy);
            for (const auto& line : after)
                if (!before.count(line))
                    ADD_FAILURE() << "the command completed but left a new fault: " << line;
        }
        if (HasFailure())
            break;
    }
    std::printf(
        "[faults] shard %d: %d runs completed, %d ended with a clear message, %d refused at start-up\n",
        shard, completed, failed, refused);
}

INSTANTIATE_TEST_SUITE_P(Shards, Malformed, testing::Range(0, kShards));

}  // namespace
