// The progress text of a command as the window shows it: the step's words, the records done with the
// thousands separators of the user's locale, the total where it is known and the share done, the time
// a step that reports no records has run, nested steps, and a text set aside of the step.
#include <gtest/gtest.h>

#include <QLocale>
#include <chrono>
#include <string>

#include "common/Progress.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// A locale of the test's choice for its lifetime.
class LocaleFor {
  public:
    explicit LocaleFor(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleFor() { QLocale::setDefault(QLocale::c()); }
};

std::string Text(seconds later = seconds(0)) {
    return ProgressText(steady_clock::now() + later).toStdString();
}

struct WalkCase {
    const char* name;
    QLocale locale;
    std::int64_t total;  // -1: unknown
    std::int64_t done;
    double share;  // -1: unknown
    const char* text;
};

const WalkCase kWalks[] = {
    {"CountAlone", QLocale(QLocale::English, QLocale::UnitedStates), -1, 417000, -1.0,
     "Fixing matters (1 of 2): 417,000"},
    {"TotalAndShare", QLocale(QLocale::English, QLocale::UnitedStates), 1000000, 417000, -1.0,
     "Fixing matters (1 of 2): 417,000 of 1,000,000 (42%)"},
    {"ShareOfTheRowidRange", QLocale(QLocale::English, QLocale::UnitedStates), -1, 417000, 0.4166,
     "Fixing matters (1 of 2): 417,000 (42%)"},
    {"TheTotalWinsOverTheShare", QLocale(QLocale::English, QLocale::UnitedStates), 2000, 1000, 0.9,
     "Fixing matters (1 of 2): 1,000 of 2,000 (50%)"},
    {"NotAHundredBeforeTheEnd", QLocale(QLocale::English, QLocale::UnitedStates), 1000000, 999999, -1.0,
     "Fixing matters (1 of 2): 999,999 of 1,000,000 (99%)"},
    {"AHundredAtTheEnd", QLocale(QLocale::English, QLocale::UnitedStates), 1000000, 1000000, -1.0,
     "Fixing matters (1 of 2): 1,000,000 of 1,000,000 (100%)"},
    {"MoreThanTheTotal", QLocale(QLocale::English, QLocale::UnitedStates), 10, 12, -1.0,
     "Fixing matters (1 of 2): 12 of 10 (100%)"},
    {"NoneDoneYet", QLocale(QLocale::English, QLocale::UnitedStates), 3000, 0, -1.0,
     "Fixing matters (1 of 2): 0 of 3,000 (0%)"},
    {"GermanSeparators", QLocale(QLocale::German, QLocale::Germany), 1000000, 417000, -1.0,
     "Fixing matters (1 of 2): 417.000 of 1.000.000 (42%)"},
    {"NoSeparatorsInTheCLocale", QLocale::c(), 1000000, 417000, -1.0,
     "Fixing matters (1 of 2): 417000 of 1000000 (42%)"},
};

class WalkText : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkText, SaysHowFarTheWalkHasCome) {
    const WalkCase& c = GetParam();
    const LocaleFor locale(c.locale);
    const ProgressStep step(StepWords(QStringLiteral("Fixing matters"), 1, 2), c.total);
    ProgressRecords(c.done, c.share);
    EXPECT_EQ(Text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Walks, WalkText, ::testing::ValuesIn(kWalks),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ProgressText, OutsideEveryStepThereIsNone) {
    EXPECT_EQ(Text(), "");
    {
        const ProgressStep step(QStringLiteral("Fixing retainers"));
        ProgressRecords(5);
    }
    EXPECT_EQ(Text(seconds(30)), "");
}

TEST(ProgressText, AStepWithoutRecordsSaysHowLongItHasRun) {
    const LocaleFor locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const ProgressStep step(QStringLiteral("Deleting clients without a client number"));
    EXPECT_EQ(Text(), "Deleting clients without a client number");
    EXPECT_EQ(Text(seconds(12)), "Deleting clients without a client number (12 s)");
    EXPECT_EQ(Text(seconds(1234)), "Deleting clients without a client number (1,234 s)");
}

TEST(ProgressText, TheInnermostStepShowsAndTheOuterOneAgainAfterIt) {
    const LocaleFor locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const ProgressStep outer(QStringLiteral("Fixing matters"));
    {
        const ProgressStep inner(StepWords(QStringLiteral("Fixing matters"), 2, 2), 4000);
        ProgressRecords(1000);
        EXPECT_EQ(Text(), "Fixing matters (2 of 2): 1,000 of 4,000 (25%)");
        // A total learnt once the walk has begun.
        ProgressTotal(2000);
        EXPECT_EQ(Text(), "Fixing matters (2 of 2): 1,000 of 2,000 (50%)");
    }
    // The inner step's count and total went with it.
    EXPECT_EQ(Text(), "Fixing matters");
}

TEST(ProgressText, AnAsideShowsInPlaceOfTheStepUntilItIsOver) {
    const LocaleFor locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const ProgressStep step(QStringLiteral("Removing duplicate payments and adjustments"), 3000);
    ProgressRecords(1500);
    ProgressAside(QStringLiteral("another wait (3 s)"));
    EXPECT_EQ(Text(), "another wait (3 s)");
    ProgressAsideOver();
    EXPECT_EQ(Text(), "Removing duplicate payments and adjustments: 1,500 of 3,000 (50%)");
}

}  // namespace
