// Helpers shared by the test suites: temporary database files made with plain SQLite, queries read
// back through a connection of their own, a recording stand-in for the main window, scripted answers
// for the message boxes, and an ending of the program that unwinds instead of exiting.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/MessageBoxes.h"
#include "common/WindowServices.h"
#include "tests/support/SchemaSql.h"

namespace testsupport {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    std::string Path() const;                         // without a trailing separator
    std::string File(const std::string& name) const;  // Path() + "/" + name
  private:
    QTemporaryDir dir_;
};

// Runs SQL (several statements allowed) on the file with a connection of its own, creating the file
// if needed. Throws std::runtime_error with SQLite's message on failure.
void ExecSql(const std::string& path, const std::string& sql);

// Rows of a query as text ("NULL" for Null; numbers as SQLite prints them, REAL with 17 digits
// trimmed: 12.35, 0.01, 1990-01-01 00:00:00), read through a connection of its own.
using Rows = std::vector<std::vector<std::string>>;
Rows Query(const std::string& path, const std::string& sql);
std::string QueryOne(const std::string& path, const std::string& sql);  // first column of first row

// A database at path with the billing tables (BillingSchemaSql, in SchemaSql.h: every field with the
// type a billing file declares) and the Settings row (1, version). Returns path.
std::string MakeBillingDb(const std::string& path, int version = 216);

// A stand-in for the main window that records what a command asked of it, in order:
// "status:<text>", "windowBusy:1", "windowBusy:0", "screenBusy:1", "screenBusy:0", "repaint".
class RecordingWindow : public WindowServices {
  public:
    void SetStatusText(const QString& text) override;
    QString StatusText() const override { return status_; }
    void SetWindowBusy(bool busy) override;
    void SetScreenBusy(bool busy) override;
    void RepaintPoint() override;

    std::vector<std::string> events;

  private:
    QString status_;
};

// Installs itself as the message sink for its lifetime: records every box and answers the questions
// from a queue (an empty queue answers No and records the fact in unexpectedQuestions).
class ScriptedMessages : public MessageSink {
  public:
    explicit ScriptedMessages(std::deque<bool> answers = {});
    ~ScriptedMessages() override;
    bool Answer(const ShownBox& box) override;

    std::vector<ShownBox> shown;
    std::deque<bool> answers;
    int unexpectedQuestions = 0;
};

// Installs an ending that records the status and throws ProgramEnded, for its lifetime.
class ProgramEndRecorder {
  public:
    ProgramEndRecorder();
    ~ProgramEndRecorder();
    std::vector<int> statuses;
};

// CRLF-joined text, for expected texts: Lines({"a", "b"}) == "a\r\nb".
QString Lines(const std::vector<QString>& lines);

}  // namespace testsupport
