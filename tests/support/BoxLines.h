// The one-line form in which a child process (the fault tests' runner, the benchmark's timed runs)
// prints each message box it showed, for the parent to read back:
//   BOX <kind> <text>
// the kind by name (Info, Error, Warning, Question, DefaultError) and the text escaped as one line
// (backslash, CR and LF as \\, \r and \n). The caption is not printed: every box of the program
// carries its title, which the parsed box gets.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "common/MessageBoxes.h"

namespace testsupport {

std::string BoxKindName(BoxKind kind);  // "Info", ...; "?" for a value outside the enum

// The text as one line, backslash, CR and LF escaped; UnescapeLine gives the text back.
std::string EscapeLine(const std::string& text);
std::string EscapeLine(const QString& text);
std::string UnescapeLine(const std::string& line);

// "BOX <kind> <escaped text>", without a line break.
std::string BoxLine(const ShownBox& box);
// The box of a line that BoxLine made, captioned with the program's title; nullopt for any other
// line, an unknown kind among them.
std::optional<ShownBox> ParseBoxLine(const std::string& line);
// The boxes of a child's whole output, in order; its other lines are passed over.
std::vector<ShownBox> ParseBoxes(const std::string& output);

}  // namespace testsupport
