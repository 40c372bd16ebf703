// The default error report: commits what the engine holds uncommitted, shows the error's number and
// description in one critical box captioned gTitle, and ends the program with a non-zero status.
#include "common/ErrorReport.h"

#include <new>

#include "common/MessageBoxes.h"

namespace {

QString Described(int number, const QString& description) {
    return QStringLiteral("Error number: ") + QString::number(number) + QStringLiteral("\r\nDescription: ") +
           description;
}

// The error in flight, as a number and a description.
void CurrentError(int& number, QString& description) {
    try {
        throw;
    } catch (const DbError& e) {
        number = e.Number();
        description = QString::fromStdString(e.Description());
    } catch (const std::bad_alloc&) {
        number = errNumber::OutOfMemory;
        description = QStringLiteral("There is not enough memory to go on.");
    } catch (const std::exception& e) {
        number = errNumber::Internal;
        description = QStringLiteral("Internal error: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        number = errNumber::Internal;
        description = QStringLiteral("Internal error of an unknown kind.");
    }
}

}  // namespace

void DefaultErrorReport(int number, const QString& description) {
    QString text =
        QStringLiteral("The program met an error it cannot recover from and will close now.\r\n\r\n") +
        Described(number, description);
    try {
        RunBeforeMessageHook();
    } catch (...) {
        int hookNumber = 0;
        QString hookDescription;
        CurrentError(hookNumber, hookDescription);
        text += QStringLiteral("\r\n\r\nWriting the pending changes to the database failed as well:\r\n") +
                Described(hookNumber, hookDescription);
    }
    ShowBox(BoxKind::DefaultError, text);
    EndProgram(programStatus::ErrorReported);
}

void PassEndingOn(const std::optional<ProgramEnded>& ending) {
    if (ending && errorreport_detail::GuardDepth() > 0)
        throw *ending;
}

namespace errorreport_detail {
int& GuardDepth() {
    // Each thread has its edges: a command's thread ends at its own outermost one.
    thread_local int depth = 0;
    return depth;
}

void ReportCurrentException() {
    int number = 0;
    QString description;
    CurrentError(number, description);
    DefaultErrorReport(number, description);
}
}  // namespace errorreport_detail
