// The fixture of the special commands' tests: a billing database in a temporary folder, the globals a
// command relies on set as start-up sets them, the before-message hook that commits the pending
// changes, and helpers to read back the boxes shown and the rows stored.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/Database.h"
#include "tests/support/TestSupport.h"

namespace specialtest {

inline const QString kTitle = QStringLiteral("Fix Corvane Database");

// Scripted answers that also run a probe at every box, before it is answered: the probe sees the
// database and the window as they are while the box is open.
class ProbingMessages : public testsupport::ScriptedMessages {
  public:
    ProbingMessages(std::deque<bool> scripted, std::function<void(const ShownBox&)> probe)
        : ScriptedMessages(std::move(scripted)), probe_(std::move(probe)) {}
    bool Answer(const ShownBox& box) override {
        probe_(box);
        return ScriptedMessages::Answer(box);
    }

  private:
    std::function<void(const ShownBox&)> probe_;
};

// Names the data rows of a parameterised test by their tag.
struct TagName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& row) const {
        return row.param.tag;
    }
};

// "question: <text>", "info: <text>", "warning: <text>", "error: <text>", "default-error: <text>".
inline std::string BoxLine(const ShownBox& box) {
    const char* kind = "";
    switch (box.kind) {
        case BoxKind::Info:
            kind = "info: ";
            break;
        case BoxKind::Error:
            kind = "error: ";
            break;
        case BoxKind::Warning:
            kind = "warning: ";
            break;
        case BoxKind::Question:
            kind = "question: ";
            break;
        case BoxKind::DefaultError:
            kind = "default-error: ";
            break;
    }
    return kind + box.text.toStdString();
}

class SpecialFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        gTitle = kTitle;
        path = testsupport::MakeBillingDb(dir.File("Corvane.mdb"));
        SetBeforeMessageHook([] {
            if (gDb)
                gDb->CommitPending();
        });
    }
    void TearDown() override {
        SetBeforeMessageHook({});
        gDb.reset();
    }

    void Sql(const std::string& sql) { testsupport::ExecSql(path, sql); }
    testsupport::Rows Rows(const std::string& sql) { return testsupport::Query(path, sql); }
    std::string One(const std::string& sql) { return testsupport::QueryOne(path, sql); }
    void OpenDb() { gDb = DBEngine::OpenDatabase(path); }

    // Every box shown, in order, as BoxLine gives it; each must carry the program's caption.
    static std::vector<std::string> Boxes(const testsupport::ScriptedMessages& messages) {
        std::vector<std::string> lines;
        for (const ShownBox& box : messages.shown) {
            EXPECT_EQ(box.caption, kTitle) << BoxLine(box);
            lines.push_back(BoxLine(box));
        }
        return lines;
    }

    // The whole stored schema and every row of the billing tables, to show that nothing changed.
    std::string Snapshot() {
        std::string out;
        for (const auto& row : Rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"))
            for (const auto& cell : row)
                out += cell + "|";
        for (const auto& table : Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
            for (const auto& row : Rows("SELECT rowid, * FROM \"" + table[0] + "\" ORDER BY rowid")) {
                out += "\n" + table[0] + ":";
                for (const auto& cell : row)
                    out += cell + "|";
            }
        return out;
    }

    testsupport::TempDir dir;
    std::string path;
    testsupport::RecordingWindow window;
};

}  // namespace specialtest
