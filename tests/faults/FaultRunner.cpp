// faults-runner: the program's work without its window, as a child process of the fault tests.
//
//   faults-runner COMMAND FOLDER/Corvane.mdb [--pause-us N] [--wait-for FILE] [--answers yn...]
//                 [--by-record 1] [--busy-wait-ms N]
//       Runs the program's start-up on FOLDER with a main window that is never shown, prints
//       "opened", runs COMMAND (FixMatters, FixPayments, FixFees, FixRetainers,
//       RemoveDuplicatePayments, RestorePrimaryKeys, DeleteNullClientNumbers) through the window's
//       RunCommand, prints every box as "BOX <kind> <text>" (CR, LF and backslash escaped) answering
//       Yes (or as --answers says), closes the database and ends with "finished" and status 0. A
//       refused start-up and the default error report end the process with their own status, as the
//       program does. --pause-us N pauses N microseconds as each SQLite statement of the engine starts
//       inside an open batch (slower work, as it were), to stretch the work so that a test can stop it
//       at many moments while each batch still lasts about 250 ms; with it the runner prints
//       "statements S" (how many of those it ran) at the end. --wait-for FILE waits after start-up until FILE
//       exists. --by-record 1 makes the Fix commands repair record by record, never a batch of records
//       in one statement. --busy-wait-ms N makes the program give up waiting for a file that another
//       program holds after N ms instead of a minute.
//
//   faults-runner --hold-lock exclusive|immediate|read SECONDS DBPATH
//       Another program holding the file: begins an EXCLUSIVE transaction (or an IMMEDIATE one with
//       a pending write, or a read transaction, as a report being printed holds one), prints "locked",
//       holds it for SECONDS or until a file DBPATH.release appears, rolls back and ends with status 0.
//
//   faults-runner --back-to-back HOLDMS GAPMS DBPATH
//       Another program writing back to back: until DBPATH.release appears, takes the write lock,
//       holds it HOLDMS with a pending write, commits and leaves the file free for GAPMS; prints
//       "writing" after its first transaction began and "transactions N" at the end.
//
//   faults-runner --other-program COMMAND DBPATH LOGPATH
//       Another program changing rows near COMMAND's walk whenever it gets the lock, until DBPATH.stop
//       appears, logging each row it left into LOGPATH (tests/faults/OtherProgram.h).
//
//   faults-runner --vacuum-after MS DBPATH
//       Another program compacting the file: after MS, VACUUMs it (which renumbers the rows of the
//       tables without an INTEGER PRIMARY KEY when rows were deleted before) waiting up to a minute for
//       the lock, and prints "vacuumed after T ms" (status 0) or "failed: <message>" (status 2).
//
//   faults-runner --exec-after MS DBPATH SQL
//       Another program storing one change: after MS, runs SQL (waiting up to a minute for the lock) and
//       prints "done after T ms" (status 0) or "failed: <message>" (status 2).
//
//   faults-runner --write-once BUSYMS DBPATH
//       Another program storing one change: waits up to BUSYMS for the write lock, stores a change that
//       leaves the data as it was (UPDATE Settings SET Version = Version), and prints "wrote after T ms"
//       (status 0) or "busy after T ms: <message>" (status 1).
//
//   faults-runner --write-after MS BUSYMS DBPATH
//       Another program that holds the file open and stores a change later: opens DBPATH (reading its
//       schema), prints "open", waits MS doing nothing with the file, then stores the change of
//       --write-once with SQLite's own busy wait of BUSYMS (BEGIN IMMEDIATE, COMMIT) and prints as it does.
#include <sqlite3.h>

#include <QApplication>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/Convert.h"
#include "app/Startup.h"
#include "common/ErrorReport.h"
#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/Sqlite.h"
#include "repair/RepairPass.h"
#include "tests/faults/FaultSupport.h"
#include "tests/faults/OtherProgram.h"

namespace {

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int gPauseUs = -1;  // < 0: no pauses
long long gStatements = 0;
// Only statements that run inside an open batch pause: the work gets slower while the moments between
// two batches, when another program may take the lock, stay as short as they really are.
int PauseAtStatement(unsigned, void* db, void*, void*) {
    if (sqlite3_get_autocommit(static_cast<sqlite3*>(db)))
        return 0;
    ++gStatements;
    if (gPauseUs > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(gPauseUs));
    return 0;
}

// Opens the file as another program does (the plain VFS, a busy wait of busyMs of SQLite's own); when it
// cannot, prints failed and SQLite's message and gives null.
sqlite3* OpenAsOther(const std::string& path, int busyMs, const char* failed) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK) {
        Say(failed + std::string(db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyMs);
    return db;
}

int HoldLock(const std::string& mode, int seconds, const std::string& path) {
    sqlite3* db = OpenAsOther(path, 10000, "cannot open: ");
    if (!db)
        return 2;
    const char* sql = mode == "exclusive" ? "BEGIN EXCLUSIVE"
                      : mode == "read"    ? "BEGIN; SELECT count(*) FROM Settings"
                                          : "BEGIN IMMEDIATE; UPDATE Settings SET Version = Version";
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Say("cannot lock: " + std::string(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return 2;
    }
    Say("locked");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until && !std::filesystem::exists(path + ".release"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    Say("released");
    return 0;
}

// afterMs < 0: at once, else after opening the file and leaving it idle for afterMs.
int WriteOnce(int busyMs, const std::string& path, int afterMs = -1) {
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
    };
    sqlite3* db = OpenAsOther(path, busyMs, "cannot open: ");
    if (!db)
        return 2;
    if (afterMs >= 0) {
        if (sqlite3_exec(db, "SELECT count(*) FROM Settings", nullptr, nullptr, nullptr) != SQLITE_OK) {
            Say("cannot read: " + std::string(sqlite3_errmsg(db)));
            sqlite3_close(db);
            return 2;
        }
        Say("open");
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        start = std::chrono::steady_clock::now();
    }
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE Settings SET Version = Version; COMMIT", nullptr,
                          nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Say("busy after " + elapsed() + " ms: " + sqlite3_errmsg(db));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return 1;
    }
    Say("wrote after " + elapsed() + " ms");
    sqlite3_close(db);
    return 0;
}

int BackToBack(int holdMs, int gapMs, const std::string& path) {
    sqlite3* db = OpenAsOther(path, 60000, "cannot open: ");
    if (!db)
        return 2;
    long long transactions = 0;
    while (!std::filesystem::exists(path + ".release")) {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE Settings SET Version = Version", nullptr, nullptr,
                         nullptr) != SQLITE_OK) {
            Say("cannot lock: " + std::string(sqlite3_errmsg(db)));
            sqlite3_close(db);
            return 2;
        }
        if (transactions++ == 0)
            Say("writing");
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    sqlite3_close(db);
    Say("transactions " + std::to_string(transactions));
    return 0;
}

int ExecAfter(int ms, const std::string& path, const std::string& sql, const char* done) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = OpenAsOther(path, 60000, "failed: ");
    if (!db)
        return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        Say("failed: " + std::string(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return 2;
    }
    sqlite3_close(db);
    Say(std::string(done) + " after " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count()) +
        " ms");
    return 0;
}

int Usage() {
    std::fputs(
        "usage: faults-runner COMMAND FOLDER/Corvane.mdb [--pause-us N] [--wait-for FILE] [--answers yn...]\n"
        "                     [--by-record 1] [--busy-wait-ms N]\n"
        "       faults-runner --hold-lock exclusive|immediate|read SECONDS DBPATH\n"
        "       faults-runner --back-to-back HOLDMS GAPMS DBPATH\n"
        "       faults-runner --other-program COMMAND DBPATH LOGPATH\n"
        "       faults-runner --vacuum-after MS DBPATH\n"
        "       faults-runner --exec-after MS DBPATH SQL\n"
        "       faults-runner --write-once BUSYMS DBPATH\n"
        "       faults-runner --write-after MS BUSYMS DBPATH\n",
        stderr);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--hold-lock") == 0)
        return HoldLock(argv[2], std::atoi(argv[3]), argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "--back-to-back") == 0)
        return BackToBack(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "--other-program") == 0)
        return faults::RunOtherProgram(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "--vacuum-after") == 0)
        return ExecAfter(std::atoi(argv[2]), argv[3], "VACUUM", "vacuumed");
    if (argc == 5 && std::strcmp(argv[1], "--exec-after") == 0)
        return ExecAfter(std::atoi(argv[2]), argv[3], argv[4], "done");
    if (argc == 4 && std::strcmp(argv[1], "--write-once") == 0)
        return WriteOnce(std::atoi(argv[2]), argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--write-after") == 0)
        return WriteOnce(std::atoi(argv[3]), argv[4], std::atoi(argv[2]));
    if (argc < 3)
        return Usage();
    const faults::Command* command = nullptr;
    try {
        command = &faults::FindCommand(argv[1]);
    } catch (const std::exception&) {
        return Usage();
    }
    const QFileInfo file(QString::fromLocal8Bit(argv[2]));
    if (file.fileName() != QStringLiteral("Corvane.mdb"))
        return Usage();
    std::string waitFor;
    // Every box printed as it shows; the questions answered as --answers says, Yes once they run out.
    testsupport::ScriptedMessages sink({}, testsupport::ScriptedMessages::WhenEmpty::Yes);
    sink.onBox = [](const ShownBox& box) { Say(testsupport::BoxLine(box)); };
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--pause-us")
            gPauseUs = std::atoi(argv[i + 1]);
        else if (opt == "--wait-for")
            waitFor = argv[i + 1];
        else if (opt == "--by-record")
            SetBatchRepairs(std::atoi(argv[i + 1]) == 0);
        else if (opt == "--busy-wait-ms")
            dbsql::SetBusyLimit(std::chrono::milliseconds(std::atoi(argv[i + 1])));
        else if (opt == "--answers")
            for (const char* a = argv[i + 1]; *a; ++a)
                sink.answers.push_back(*a == 'y');
        else
            return Usage();
    }
    Convert form;
    bool completed = false;
    RunGuarded([&] {
        if (!StartUp(form, file.absolutePath()))
            return;
        Say("opened");
        if (gPauseUs >= 0)
            sqlite3_trace_v2(gDb->Handle(), SQLITE_TRACE_STMT, PauseAtStatement, gDb->Handle());
        if (!waitFor.empty()) {
            for (int i = 0; i < 12000 && !std::filesystem::exists(waitFor); ++i)
                QThread::msleep(5);
        }
        if (!form.RunCommand(command->run))
            return;
        gDb->Close();
        completed = true;
    });
    if (gPauseUs >= 0)
        Say("statements " + std::to_string(gStatements));
    // Reached only when the program's end was not taken (it exits from within the report).
    Say(completed ? "finished" : "stopped");
    return completed ? 0 : 3;
}
