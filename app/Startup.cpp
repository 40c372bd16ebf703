// Start-up of the program: the steps of the main window's load, in their order.
#include "app/Startup.h"

#include <QDir>
#include <QFile>

#include "app/Convert.h"
#include "common/ErrorReport.h"
#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "common/ProgramEnd.h"
#include "common/Progress.h"

QString AppPathOf(const QString& programFolder) {
    QString path = QDir::toNativeSeparators(programFolder);
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path;
}

namespace {
// The open of the database, the only step of start-up that traps its own error.
bool OpenDatabase(const QString& dbPath) {
    QString description;
    try {
        // The main window does not show yet: a wait for another program says so in a window of its own.
        OpenWait wait;
        gDb = DBEngine::OpenDatabase(QFile::encodeName(dbPath).toStdString(), &wait);
        return true;
    } catch (const DbError& e) {
        description = QString::fromStdString(e.Description());
    }
    ShowError(QStringLiteral("Error opening database:") + kCrLf + dbPath + kCrLf + description);
    return false;
}
}  // namespace

bool StartUp(Convert& form, const QString& programFolder) {
    // Every box commits what the engine holds uncommitted before it opens, so that what a message
    // reports as done is stored.
    SetBeforeMessageHook([] {
        if (gDb)
            gDb->CommitPending();
    });
    bool shown = false;
    RunGuarded([&] {
        gBaseDate = Date{1990, 1, 1, 0, 0, 0};
        gTitle = QStringLiteral("Fix ") + QStringLiteral("Corvane") + QStringLiteral(" Database");
        form.setWindowTitle(gTitle);
        form.MoveLine2BelowLine1();
        gAppPath = AppPathOf(programFolder);
        form.DbPath = gAppPath + QStringLiteral("Corvane") + QStringLiteral(".mdb");
        if (!OpenDatabase(form.DbPath))
            EndProgram(programStatus::Refused);
        if (!CheckDbVersion(205, 216)) {
            gDb->Close();
            gDb.reset();
            EndProgram(programStatus::Refused);
        }
        shown = true;
    });
    return shown;
}
