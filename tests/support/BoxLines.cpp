// The one-line form of a shown message box (see BoxLines.h).
#include "tests/support/BoxLines.h"

#include <sstream>

namespace testsupport {

namespace {
// ParseBoxLine tries just these kinds, so a kind missing here could be written by BoxLine but not
// read back.
constexpr BoxKind kKinds[] = {BoxKind::Info, BoxKind::Error, BoxKind::Warning, BoxKind::Question,
                              BoxKind::DefaultError};
constexpr const char* kPrefix = "BOX ";
}  // namespace

std::string BoxKindName(BoxKind kind) {
    switch (kind) {
        case BoxKind::Info:
            return "Info";
        case BoxKind::Error:
            return "Error";
        case BoxKind::Warning:
            return "Warning";
        case BoxKind::Question:
            return "Question";
        case BoxKind::DefaultError:
            return "DefaultError";
    }
    return "?";
}

// Keeps a box text on one line. The backslash is doubled too, so that a typed backslash and n stay
// distinct from a line feed.
std::string EscapeLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string EscapeLine(const QString& text) {
    return EscapeLine(text.toStdString());
}

// Undoes EscapeLine in one pass from the left: an escaped backslash followed by n gives a
// backslash and an n, not a line feed.
std::string UnescapeLine(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept.
        if (line[i] == '\\' && i + 1 < line.size()) {
            char c = line[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else {
            out += line[i];
        }
    }
    return out;
}

// The caption is not written; ParseBoxLine fills in the fixed one.
std::string BoxLine(const ShownBox& box) {
    return kPrefix + BoxKindName(box.kind) + " " + EscapeLine(box.text);
}

std::optional<ShownBox> ParseBoxLine(const std::string& line) {
    if (line.rfind(kPrefix, 0) != 0)
        return std::nullopt;
    const size_t start = std::char_traits<char>::length(kPrefix);
    // Kind names hold no space, so the first one ends the name: "BOX Info a b" has start 4 and
    // space 8, giving "Info" and "a b".
    const size_t space = line.find(' ', start);
    const std::string name =
        line.substr(start, space == std::string::npos ? std::string::npos : space - start);
    const std::string text =
        space == std::string::npos ? std::string() : UnescapeLine(line.substr(space + 1));
    for (BoxKind kind : kKinds)
        if (BoxKindName(kind) == name)
            return ShownBox{kind, QStringLiteral("Fix Corvane Database"), QString::fromStdString(text)};
    return std::nullopt;
}

// Lines that ParseBoxLine refuses are skipped; the boxes keep their order in the output.
std::vector<ShownBox> ParseBoxes(const std::string& output) {
    std::vector<ShownBox> boxes;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (std::optional<ShownBox> box = ParseBoxLine(line))
            boxes.push_back(*box);
    return boxes;
}

}  // namespace testsupport
