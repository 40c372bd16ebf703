// The program's work played in-process (see InProcess.h).
#include "tests/faults/InProcess.h"

#include <QFileInfo>
#include <algorithm>
#include <memory>

#include "app/Convert.h"
#include "app/Startup.h"
#include "common/ErrorReport.h"
#include "common/FIX122.h"
#include "db/Database.h"
#include "tests/support/StandIns.h"

namespace faults {

using testsupport::EscapeLine;

int Outcome::Count(BoxKind kind) const {
    return static_cast<int>(
        std::count_if(boxes.begin(), boxes.end(), [&](const ShownBox& b) { return b.kind == kind; }));
}

bool Outcome::ShowedDone() const {
    return std::any_of(boxes.begin(), boxes.end(), [](const ShownBox& b) {
        return b.kind == BoxKind::Info && b.text.startsWith("Done");
    });
}

// The summary line comes first, then one indented line per box in the order shown, for example
// "started=yes completed=no ends=0" followed by "  Info: Done".
std::string Outcome::Describe() const {
    std::string s = std::string("started=") + (started ? "yes" : "no") +
                    " completed=" + (completed ? "yes" : "no") +
                    " ends=" + std::to_string(endStatuses.size());
    for (const auto& b : boxes)
        s += "\n  " + BoxKindName(b.kind) + ": " + EscapeLine(b.text);
    return s;
}

// The flags in the outcome mark how far the run got. A failed start-up leaves both false, and a
// RunCommand that returns false leaves started true and completed false, with the Close below
// skipped. Boxes and end statuses are collected in all these cases.
Outcome RunInProcess(const Command& command, const std::string& path, WindowServices* window,
                     std::function<void(const ShownBox&)> onBox) {
    Outcome o;
    {
        YesSink sink;
        // Set before start-up, so that onBox also sees the boxes start-up shows.
        sink.onBox = std::move(onBox);
        testsupport::ProgramEndRecorder ends;
        auto form = std::make_unique<::Convert>();
        // The file name is dropped here: "/tmp/a/Corvane.mdb" gives "/tmp/a".
        const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
        RunGuarded([&] {
            if (!StartUp(*form, folder))
                return;
            o.started = true;
            if (window) {
                RunGuarded([&] { command.run(*window); });
            } else if (!form->RunCommand(command.run)) {
                return;
            }
            gDb->Close();
            o.completed = true;
        });
        // The copies must be taken inside this block, since the recorder and the sink are
        // destroyed at its end. A box shown during the clean-up below does not reach the outcome.
        o.endStatuses = ends.statuses;
        o.boxes = sink.shown;
        testsupport::ReleaseDatabase();
        form.reset();
    }
    // The hook outlives the block's locals, so it is emptied here to keep one run's hook from
    // acting in the next.
    SetBeforeMessageHook({});
    return o;
}

// Returns the first problem found, so the order of the tests decides which reason is given. Kinds
// other than Warning, Error and DefaultError need only a text and the right caption.
std::string Unclear(const ShownBox& box) {
    QString text = box.text.trimmed();
    if (text.isEmpty())
        return "the box has no text";
    if (box.caption != QStringLiteral("Fix Corvane Database"))
        return "the caption is not the title";
    // The version gate's two warnings are whole sentences of their own.
    if (box.kind == BoxKind::Warning && (box.text == QStringLiteral("Could not read Settings") ||
                                         (box.text.startsWith(QStringLiteral("Wrong database version (")) &&
                                          box.text.endsWith(QStringLiteral(") for this program version.")))))
        return {};
    if (box.kind == BoxKind::Warning || box.kind == BoxKind::Error) {
        // In "Error deleting duplicates:\r\nabc" the break is at 26, so the heading is the 26
        // characters ending in the colon and the description starts at 28.
        qsizetype br = box.text.indexOf("\r\n");
        if (br < 0)
            return "the message has no description after its heading";
        if (!box.text.left(br).endsWith(':'))
            return "the heading does not end in a colon";
        // Section -1 is the last line, so a text that ends in a line break counts as having an
        // empty description even when earlier lines are filled.
        if (box.text.mid(br + 2).section("\r\n", -1).trimmed().isEmpty())
            return "the description is empty";
    }
    if (box.kind == BoxKind::DefaultError) {
        // The report gives the error's number and its description.
        qsizetype at = box.text.indexOf(QStringLiteral("Description: "));
        if (at < 0)
            return "the report gives no description";
        // 13 is the length of "Description: ". Only the rest of that same line counts, so text on
        // later lines does not make up for an empty description.
        if (box.text.mid(at + 13).section("\r\n", 0, 0).trimmed().isEmpty())
            return "the report's description is empty";
        if (box.text.contains(QStringLiteral("Internal error")))
            return "an exception other than the engine's error reached the report";
    }
    return {};
}

// Gathers every problem, one after another, instead of stopping at the first. The loop applies the
// rules common to all commands and counts the boxes, and the switch then judges the counts by
// command kind.
std::string ErrorPathProblems(const Command& command, const std::vector<ShownBox>& boxes) {
    std::string out;
    int reports = 0, warnings = 0;
    bool done = false;
    for (const auto& b : boxes) {
        if (b.kind == BoxKind::DefaultError)
            ++reports;
        if (b.kind == BoxKind::Warning)
            ++warnings;
        if (b.kind == BoxKind::Info && b.text.startsWith("Done"))
            done = true;
        if (b.kind == BoxKind::DefaultError || b.kind == BoxKind::Warning || b.kind == BoxKind::Error)
            if (std::string u = Unclear(b); !u.empty())
                out += "unclear " + BoxKindName(b.kind) + " box (" + u + "): " + EscapeLine(b.text) + "\n";
        // Reported even when the box itself is clear, because this kind has no place in a
        // command's error path.
        if (b.kind == BoxKind::Error)
            out += "an open-failure box after the database was open\n";
    }
    if (reports > 1)
        out += "more than one default error report\n";
    switch (command.kind) {
        case CommandKind::Fix:
        case CommandKind::DeleteNulls:
            if (reports != 1)
                out += "no default error report\n";
            if (warnings)
                out += "a warning from a command that has none of its own\n";
            if (done)
                out += "\"Done\" after a failure\n";
            break;
        case CommandKind::RemoveDuplicates:
            // One warning or one report passes, but neither, or one of each, does not.
            if (reports + warnings != 1)
                out += "not exactly one warning or report\n";
            for (const auto& b : boxes)
                if (b.kind == BoxKind::Warning && !b.text.startsWith("Error deleting duplicates:\r\n"))
                    out += "a warning without its heading: " + EscapeLine(b.text) + "\n";
            if (done)
                out += "\"Done\" after a failure\n";
            break;
        case CommandKind::RestoreKeys:
            // Several boxes are accepted here, such as three warnings, or two warnings and a
            // report. "Done" is not held against this command either.
            if (reports + warnings == 0)
                out += "no warning and no report\n";
            for (const auto& b : boxes)
                if (b.kind == BoxKind::Warning && !b.text.startsWith("Error adding a primary index to "))
                    out += "a warning without its heading: " + EscapeLine(b.text) + "\n";
            break;
    }
    return out;
}

}  // namespace faults
