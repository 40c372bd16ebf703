// The timed runs of the benchmark's child processes (see Child.h).
#include "bench/Child.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "bench/Commands.h"
#include "bench/Process.h"
#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/Database.h"
#include "db/IntactCheck.h"
#include "db/TimeByCause.h"
#include "tests/support/BoxLines.h"
#include "tests/support/PlainSql.h"
#include "tests/support/StandIns.h"

namespace bench {

namespace {

// The value is escaped but the key is not, so keys must be plain words. A line break inside an
// error's text would otherwise split one item into two.
void PrintLine(const std::string& key, const std::string& value) {
    std::printf("%s %s\n", key.c_str(), testsupport::EscapeLine(value).c_str());
}

}  // namespace

// Exit status 2 means an unknown command, found before the file is opened; 1 means the run threw;
// 0 means it finished. The figures are printed after the try block, so a failed run reports its
// error line and no partial times.
int RunOursChild(const std::string& commandName, const std::string& file, int startAfterMs) {
    const BenchCommand* command = FindCommand(commandName);
    if (!command) {
        PrintLine("error", "no command " + commandName);
        return 2;
    }
    // The main window's services, keeping nothing but the status text; every question answered Yes.
    testsupport::RecordingWindow window;
    window.recordEvents = false;
    testsupport::ScriptedMessages answers({}, testsupport::ScriptedMessages::WhenEmpty::Yes);
    // As start-up does: the pending batch is committed before any box opens.
    SetBeforeMessageHook([] {
        // The hook is installed before gDb is opened and outlives its reset, hence the test.
        if (gDb)
            gDb->CommitPending();
    });
    gTitle = QStringLiteral("Fix Corvane Database");
    gBaseDate = Date{1990, 1, 1, 0, 0, 0};
    double seconds = 0;
    try {
        double start = Now();
        gDb = DBEngine::OpenDatabase(file);
        if (startAfterMs > 0) {
            // A person's pace: the command is chosen a while after the window appears, and the time
            // counts from then.
            const double chosen = start + startAfterMs / 1000.0;
            // The wait counts from before the open: with startAfterMs 1500 and an open of 200 ms,
            // about 1300 ms are left to wait. An open that took longer than that is not waited for
            // at all.
            while (Now() < chosen)
                usleep(10000);
            start = Now();
        }
        // Time charged to the causes during the open is dropped here, so they cover the command
        // and the close.
        TimeByCause::Reset();
        command->run(window);
        // Closing is part of the measured time, and an error in it still reaches the handlers
        // below; releasing the object comes after the clock is read.
        gDb->Close();
        seconds = Now() - start;
        gDb.reset();
    } catch (const DbError& e) {
        PrintLine("error", "error " + std::to_string(e.Number()) + ": " + e.Description());
        return 1;
    } catch (const std::exception& e) {
        PrintLine("error", e.what());
        return 1;
    }
    std::printf("seconds %.6f\n", seconds);
    // Where the time went, by cause; the rest is the walk itself and the work on each record.
    for (int c = 0; c < static_cast<int>(Cause::Count_); ++c)
        std::printf("cause %s %.6f\n", TimeByCause::Name(static_cast<Cause>(c)),
                    TimeByCause::Seconds(static_cast<Cause>(c)));
    for (const ShownBox& box : answers.shown)
        std::printf("%s\n", testsupport::BoxLine(box).c_str());
    PrintLine("status", window.StatusText().toStdString());
    return 0;
}

int RunCheckChild(const std::string& file) {
    // The check the program makes before its first write: its own worker, on its own guarded connection.
    const double start = Now();
    // The clock started before the construction, so setting up the check is counted with the wait
    // for its outcome.
    IntactCheck check(file);
    const bool sound = check.Wait().outcome == IntactCheck::Outcome::Sound;
    const double seconds = Now() - start;
    if (!sound) {
        PrintLine("error", "the file is not sound");
        return 1;
    }
    std::printf("seconds %.6f\n", seconds);
    return 0;
}

// The match is exact, case included. On false, *form is left as it was.
bool PeerFormByName(const std::string& name, PeerForm* form) {
    const std::pair<const char*, PeerForm> forms[] = {{"PerPass", PeerForm::PerPass},
                                                      {"PerPassRounded", PeerForm::PerPassRounded},
                                                      {"Combined", PeerForm::Combined}};
    for (const auto& [text, value] : forms)
        if (name == text) {
            *form = value;
            return true;
        }
    return false;
}

int RunPeerChild(const std::string& commandName, const std::string& file, const std::string& formName,
                 int cacheKiB, const std::string& synchronous, const std::string& journalMode) {
    const BenchCommand* command = FindCommand(commandName);
    PeerForm form = PeerForm::PerPass;
    if (!command || !PeerFormByName(formName, &form) || (journalMode != "DELETE" && journalMode != "WAL")) {
        PrintLine("error", "no command " + commandName + ", no peer form " + formName +
                               " or no journal mode " + journalMode);
        return 2;
    }
    // The SQL is built before the clock starts, so its making is not counted.
    const std::vector<std::string> statements = command->peer(form);
    std::string changes;
    double seconds = 0;
    try {
        const double start = Now();
        {
            plainsql::Connection db = plainsql::Open(file);
            // The settings come before BEGIN because SQLite refuses to change synchronous, or to
            // enter or leave WAL, inside a transaction.
            plainsql::Exec(db.get(), "PRAGMA synchronous = " + synchronous);
            if (cacheKiB > 0)
                plainsql::Exec(db.get(), "PRAGMA cache_size = -" + std::to_string(cacheKiB));
            if (journalMode != "DELETE")
                plainsql::Exec(db.get(), "PRAGMA journal_mode = " + journalMode);
            plainsql::Exec(db.get(), "BEGIN");
            for (const std::string& sql : statements) {
                plainsql::Exec(db.get(), sql);
                if (!changes.empty())
                    changes += ' ';
                // SQLite keeps only the count of the latest INSERT, UPDATE or DELETE, so it is
                // read after each statement. Three statements changing 5, 0 and 12 rows give "5 0
                // 12".
                changes += std::to_string(sqlite3_changes64(db.get()));
            }
            plainsql::Exec(db.get(), "COMMIT");
            if (journalMode != "DELETE")
                plainsql::Exec(db.get(), "PRAGMA journal_mode = DELETE");
            // release() gives up ownership so that the handle is closed once, here, within the
            // measured time and with its result checked. sqlite3_close refuses while a statement
            // is still unfinalized.
            if (sqlite3_close(db.release()) != SQLITE_OK)
                throw std::runtime_error("close failed");
        }
        seconds = Now() - start;
    } catch (const std::exception& e) {
        PrintLine("error", e.what());
        return 1;
    }
    std::printf("seconds %.6f\n", seconds);
    PrintLine("changes", changes);
    return 0;
}

}  // namespace bench
