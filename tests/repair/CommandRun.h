// One run of a Fix command on a database file, as the program runs it: the globals set, the database
// opened into gDb, the pending batch committed before every box, the command run at a handler's edge
// (so an error reaches the default error report), and the database released afterwards. The batch
// path is switched on or off for the run only.
#pragma once

#include <string>
#include <vector>

#include "common/ErrorReport.h"
#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/Database.h"
#include "repair/RepairPass.h"
#include "tests/support/TestSupport.h"

namespace repairtest {

struct CommandRun {
    std::vector<ShownBox> boxes;
    std::vector<int> ended;  // the statuses the program was ended with
    QString status;          // the status label afterwards
};

// window: the window the command works with (its repaint points may act), else one of the run's own.
inline CommandRun RunFixCommand(void (*command)(WindowServices&), const std::string& path, bool inBatches,
                                testsupport::RecordingWindow* window = nullptr) {
    CommandRun out;
    SetBatchRepairs(inBatches);
    gTitle = QStringLiteral("Fix Corvane Database");
    gBaseDate = Date{1990, 1, 1};
    gDb = DBEngine::OpenDatabase(path);
    SetBeforeMessageHook([] {
        if (gDb)
            gDb->CommitPending();
    });
    {
        testsupport::ScriptedMessages messages;
        testsupport::ProgramEndRecorder ending;
        testsupport::RecordingWindow own;
        testsupport::RecordingWindow& used = window ? *window : own;
        RunGuarded([&] { command(used); });
        out.boxes = messages.shown;
        out.ended = ending.statuses;
        out.status = used.StatusText();
    }
    SetBeforeMessageHook({});
    testsupport::ReleaseDatabase();
    SetBatchRepairs(true);
    return out;
}

}  // namespace repairtest
