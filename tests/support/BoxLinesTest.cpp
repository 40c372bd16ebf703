// The one-line form of the boxes that child processes print: every kind and every awkward text comes
// back as it was shown, one box a line, and no other line is taken for a box.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/BoxLines.h"

namespace {

using testsupport::BoxLine;
using testsupport::ParseBoxes;
using testsupport::ParseBoxLine;

struct TextCase {
    const char* tag;
    const char* text;
};

const TextCase kTexts[] = {
    {"Plain", "Done"},
    {"Empty", ""},
    {"CrLfLines", "Error deleting duplicates:\r\nThe database file is in use."},
    {"LoneLf", "a\nb"},
    {"BackslashBeforeN", "C:\\new\\records"},  // a backslash and an n are not a line break
    {"TrailingBackslash", "ends in \\"},
    {"EscapesWritten", "\\r\\n"},
    {"LeadingAndTrailingSpaces", "  two spaces  "},
    {"NonAscii", "Copyright \xC2\xA9 M\xC3\xBCller"},
};

TEST(BoxLines, EveryKindAndTextComesBackAsShown) {
    for (BoxKind kind :
         {BoxKind::Info, BoxKind::Error, BoxKind::Warning, BoxKind::Question, BoxKind::DefaultError}) {
        for (const TextCase& c : kTexts) {
            SCOPED_TRACE(testsupport::BoxKindName(kind) + " " + c.tag);
            const ShownBox shown{kind, QStringLiteral("Fix Corvane Database"), QString::fromUtf8(c.text)};
            const std::string line = BoxLine(shown);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "one line";
            std::optional<ShownBox> back = ParseBoxLine(line);
            ASSERT_TRUE(back.has_value()) << line;
            EXPECT_EQ(back->kind, kind);
            EXPECT_EQ(back->caption, shown.caption);
            EXPECT_EQ(back->text, shown.text);
        }
    }
}

TEST(BoxLines, TheLineNamesTheKindAndEscapesTheText) {
    EXPECT_EQ(
        BoxLine({BoxKind::Warning, QStringLiteral("Fix Corvane Database"), QStringLiteral("a:\r\nb\\c")}),
        "BOX Warning a:\\r\\nb\\\\c");
}

TEST(BoxLines, AnOutputGivesItsBoxesInOrderAndPassesOverOtherLines) {
    const std::string output =
        "opened\n" + BoxLine({BoxKind::Question, {}, QStringLiteral("Delete?")}) + "\nstatements 12\n" +
        BoxLine({BoxKind::Info, {}, QStringLiteral("Done")}) +
        "\nBOXES 3\nBOX Unknown text\nbox Info lower case\n BOX Info indented\nfinished\n";
    const std::vector<ShownBox> boxes = ParseBoxes(output);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Question);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Delete?"));
    EXPECT_EQ(boxes[1].kind, BoxKind::Info);
    EXPECT_EQ(boxes[1].text, QStringLiteral("Done"));
}

}  // namespace
