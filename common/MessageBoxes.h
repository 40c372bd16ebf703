// The four message boxes through which the program shows every message of its own, the count phrase of
// the reports, and the seam through which tests answer the boxes and read them back.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

enum class BoxKind {
    Info,          // information icon, OK            (ShowInfo)
    Error,         // critical icon, OK               (ShowError)
    Warning,       // exclamation icon, OK            (ShowWarning)
    Question,      // question icon, Yes and No       (AskYesNo)
    DefaultError,  // critical icon, OK: the default error report (common/ErrorReport.h)
};

struct ShownBox {
    BoxKind kind;
    QString caption;
    QString text;
};

// Answers boxes in place of the real QMessageBox. Answer returns true for Yes (for the OK boxes the
// result is ignored).
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual bool Answer(const ShownBox& box) = 0;
};

// nullptr (the default) shows real modal QMessageBoxes.
void SetMessageSink(MessageSink* sink);

// Called before any box opens, the default error report included: the program commits the database's
// pending changes there. It may throw; the four boxes let the error pass (no box is shown), the
// default error report adds it to its text.
void SetBeforeMessageHook(std::function<void()> hook);
void RunBeforeMessageHook();

// Shows one box of the kind, captioned gTitle, with the prompt unchanged: through the sink when one is
// set, else as a modal QMessageBox over the active window; from a command's thread it asks the window's
// thread to show it (the sink is asked there too) and waits. Gives true for Yes. Does not run the
// before-message hook (the four boxes below and the default error report run it themselves). While
// the box shows, lblStatus holds the status text, never a command's progress (common/Progress.h).
bool ShowBox(BoxKind kind, const QString& prompt);

// Each runs the before-message hook (its error passes to the caller, and no box is shown), then shows
// one modal box captioned gTitle with the prompt unchanged (CRLF line breaks).
void ShowInfo(const QString& prompt);
void ShowError(const QString& prompt);
void ShowWarning(const QString& prompt);
bool AskYesNo(const QString& prompt);  // true on Yes; Yes is the default button

// "1 matter"; "0 matters", "12 bad payments", "-3 records": the count in plain digits, a blank, the
// noun, and the suffix unless the count is 1.
QString CountText(std::int32_t count, const QString& noun, const QString& suffix);

// The line break between the lines of every message and status text.
inline const QString kCrLf = QStringLiteral("\r\n");
