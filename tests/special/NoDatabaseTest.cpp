// The three special commands with no database open: each ends with the same clear "not open" error as
// the Fix commands (through its own warning where it traps errors, else the default report), and
// never works through a missing database.
#include <gtest/gtest.h>

#include <functional>

#include "common/ErrorReport.h"
#include "special/SpecialCommands.h"
#include "tests/special/SpecialFixture.h"

namespace specialtest {
namespace {

struct NoDbCase {
    const char* tag;
    void (*command)(WindowServices&);
    std::deque<bool> answers;
    std::vector<std::string> boxes;  // as BoxLine gives them, the questions left out
    bool reported;                   // the default report ended the program
};

const char* const kNotOpen = "The database is not open.";

class NoDatabase : public SpecialFixture, public ::testing::WithParamInterface<NoDbCase> {};

TEST_P(NoDatabase, EndsWithTheNotOpenError) {
    const NoDbCase& c = GetParam();
    ASSERT_FALSE(gDb);
    testsupport::ScriptedMessages messages(c.answers);
    testsupport::ProgramEndRecorder ending;

    RunGuarded([&] { c.command(window); });

    std::vector<std::string> boxes;
    for (const std::string& line : Boxes(messages))
        if (line.rfind("question: ", 0) != 0)
            boxes.push_back(line);
    ASSERT_EQ(boxes.size(), c.boxes.size()) << ::testing::PrintToString(boxes);
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (c.reported && i + 1 == boxes.size()) {
            // The default report adds the error's number; its text ends with the description.
            EXPECT_EQ(boxes[i].rfind("default-error: ", 0), 0u) << boxes[i];
            EXPECT_NE(boxes[i].find(kNotOpen), std::string::npos) << boxes[i];
        } else {
            EXPECT_EQ(boxes[i], c.boxes[i]);
        }
    }
    EXPECT_EQ(ending.statuses.size(), c.reported ? 1u : 0u);
}

const std::string kDupWarning = std::string("warning: Error deleting duplicates:\r\n") + kNotOpen;
std::string KeyWarning(const char* table) {
    return std::string("warning: Error adding a primary index to ") + table + " table:\r\n" + kNotOpen;
}
const std::string kNoDefinition =
    "warning: Error adding a primary index to TimeTrx table:\r\nThere is no "
    "table definition to add the index to.";
const std::string kNoPmtDefinition =
    "warning: Error adding a primary index to PmtTrx table:\r\nThere is no "
    "table definition to add the index to.";

INSTANTIATE_TEST_SUITE_P(
    SpecialCommands, NoDatabase,
    ::testing::Values(
        NoDbCase{"DeleteNullClientNumbers", DeleteNullClientNumbers, {true, true}, {"default-error"}, true},
        NoDbCase{"RemoveDuplicatePayments", RemoveDuplicatePayments, {true}, {kDupWarning}, false},
        // Each table's steps warn and go on; the matters table's stops the command before "Done".
        NoDbCase{"RestorePrimaryKeys",
                 RestorePrimaryKeys,
                 {true, true},
                 {KeyWarning("TimeTrx"), kNoDefinition, KeyWarning("PmtTrx"), kNoPmtDefinition,
                  KeyWarning("Matters")},
                 false}),
    TagName());

}  // namespace
}  // namespace specialtest
