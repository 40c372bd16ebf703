// Tests of the count phrase, the "Fixed" format, and the four message boxes through the seam: what
// each records, what AskYesNo gives back, and the before-message hook that runs first.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "common/FIX122.h"
#include "common/MessageBoxes.h"
#include "db/DbError.h"
#include "tests/support/TestSupport.h"

using testsupport::Lines;
using testsupport::ScriptedMessages;

namespace {

struct CountCase {
    const char* tag;
    std::int32_t count;
    const char* noun;
    const char* suffix;
    const char* expected;
};

class CountTextTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountTextTest, GivesThePhrase) {
    const CountCase& c = GetParam();
    EXPECT_EQ(CountText(c.count, QString::fromUtf8(c.noun), QString::fromUtf8(c.suffix)),
              QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CountTextTest,
    ::testing::Values(CountCase{"one_takes_no_suffix", 1, "matter", "s", "1 matter"},
                      CountCase{"zero_takes_the_suffix", 0, "matter", "s", "0 matters"},
                      CountCase{"two_words_noun", 12, "bad payment", "s", "12 bad payments"},
                      CountCase{"no_thousands_separator", 1234, "record", "s", "1234 records"},
                      CountCase{"minus_one_is_not_one", -1, "record", "s", "-1 records"},
                      CountCase{"negative", -3, "duplicate", "s", "-3 duplicates"},
                      CountCase{"largest", INT32_MAX, "fee", "s", "2147483647 fees"},
                      CountCase{"smallest", INT32_MIN, "fee", "s", "-2147483648 fees"},
                      CountCase{"suffix_unchanged", 2, "bad retainer", "es", "2 bad retaineres"},
                      CountCase{"empty_suffix", 5, "retainer", "", "5 retainer"}),
    [](const auto& param) { return std::string(param.param.tag); });

struct FixedCase {
    const char* tag;
    double value;
    const char* separator;
    const char* expected;
};

class FormatFixedTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixedTest, GivesTwoDecimals) {
    const FixedCase& c = GetParam();
    EXPECT_EQ(FormatFixed(c.value, QString::fromUtf8(c.separator)), QString::fromUtf8(c.expected));
}

// The values are stored versions divided by 100, as the version gate computes them.
INSTANTIATE_TEST_SUITE_P(Versions, FormatFixedTest,
                         ::testing::Values(FixedCase{"v217", 217 / 100.0, ".", "2.17"},
                                           FixedCase{"v204", 204 / 100.0, ".", "2.04"},
                                           FixedCase{"v1000", 1000 / 100.0, ".", "10.00"},
                                           FixedCase{"v0", 0 / 100.0, ".", "0.00"},
                                           FixedCase{"v5_leading_zero", 5 / 100.0, ".", "0.05"},
                                           FixedCase{"negative", -5 / 100.0, ".", "-0.05"},
                                           FixedCase{"largest_int16", 32767 / 100.0, ".", "327.67"},
                                           FixedCase{"smallest_int16", -32768 / 100.0, ".", "-327.68"},
                                           FixedCase{"comma_separator", 217 / 100.0, ",", "2,17"},
                                           FixedCase{"no_grouping", 32000 / 100.0, ",", "320,00"}),
                         [](const auto& param) { return std::string(param.param.tag); });

class BoxesTest : public ::testing::Test {
  protected:
    void SetUp() override { gTitle = QStringLiteral("Fix Corvane Database"); }
    void TearDown() override {
        SetBeforeMessageHook({});
        gTitle.clear();
    }
};

TEST_F(BoxesTest, EachBoxRecordsItsKindCaptionAndTextUnchanged) {
    // Two CRLF in a row (an empty line) and text that looks like markup must come through as they are.
    const QString text = Lines({"Done", "", "<b>12 bad payments</b> & more"});
    ScriptedMessages boxes({true});
    ShowInfo(text);
    ShowError(text);
    ShowWarning(text);
    EXPECT_TRUE(AskYesNo(text));
    ASSERT_EQ(boxes.shown.size(), 4u);
    const BoxKind kinds[] = {BoxKind::Info, BoxKind::Error, BoxKind::Warning, BoxKind::Question};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(boxes.shown[i].kind, kinds[i]) << i;
        EXPECT_EQ(boxes.shown[i].caption, QStringLiteral("Fix Corvane Database")) << i;
        EXPECT_EQ(boxes.shown[i].text, QStringLiteral("Done\r\n\r\n<b>12 bad payments</b> & more")) << i;
    }
    EXPECT_EQ(boxes.unexpectedQuestions, 0);
}

TEST_F(BoxesTest, AskYesNoGivesTheAnswer) {
    ScriptedMessages boxes({true, false});
    EXPECT_TRUE(AskYesNo(QStringLiteral("First?")));
    EXPECT_FALSE(AskYesNo(QStringLiteral("Second?")));
    EXPECT_EQ(boxes.shown.size(), 2u);
}

TEST_F(BoxesTest, TheCaptionFollowsTheTitle) {
    gTitle = QStringLiteral("Another Title");
    ScriptedMessages boxes;
    ShowInfo(QStringLiteral("Done"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("Another Title"));
}

TEST_F(BoxesTest, TheHookRunsBeforeEveryBox) {
    ScriptedMessages boxes({false});
    std::vector<size_t> shownWhenHookRan;
    SetBeforeMessageHook([&] { shownWhenHookRan.push_back(boxes.shown.size()); });
    ShowInfo(QStringLiteral("a"));
    ShowError(QStringLiteral("b"));
    ShowWarning(QStringLiteral("c"));
    AskYesNo(QStringLiteral("d"));
    EXPECT_EQ(shownWhenHookRan, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST_F(BoxesTest, AFailingHookPassesItsErrorAndNoBoxIsShown) {
    ScriptedMessages boxes({true});
    SetBeforeMessageHook([] { throw DbError(5, "Another program is using the database file."); });
    using Box = void (*)();
    const Box boxesToShow[] = {
        [] { ShowInfo(QStringLiteral("Done")); },
        [] { ShowError(QStringLiteral("x")); },
        [] { ShowWarning(QStringLiteral("x")); },
        [] { AskYesNo(QStringLiteral("x")); },
    };
    for (Box show : boxesToShow) {
        try {
            show();
            ADD_FAILURE() << "the hook's error did not pass";
        } catch (const DbError& e) {
            EXPECT_EQ(e.Number(), 5);
            EXPECT_EQ(e.Description(), "Another program is using the database file.");
        }
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(BoxesTest, ShowBoxDoesNotRunTheHook) {
    ScriptedMessages boxes;
    int hookRuns = 0;
    SetBeforeMessageHook([&] { ++hookRuns; });
    ShowBox(BoxKind::DefaultError, QStringLiteral("x"));
    EXPECT_EQ(hookRuns, 0);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, BoxKind::DefaultError);
}

}  // namespace
