// One line on standard error that says what the program is waiting for, rewritten in place and wiped
// before anything else is written, so that it never mixes with the lines that stay. Only on a
// terminal: elsewhere it writes nothing.
#pragma once

#include <cstddef>
#include <string>

namespace kesmzn::tool {

struct ProgressLine {
    bool shown = false;  // on: standard error is a terminal and the line is wanted
    std::string text;    // what stands on the line now
};

// The line's text from now on: "waiting for the panel: attempt 3 of 10".
void ShowProgress(ProgressLine& line, const std::string& text);

// Wipes the line, leaving the cursor at its start.
void EraseProgress(ProgressLine& line);

// What takes text's place on a line that holds previous: back to its start, text, blanks over what
// is left of previous, and back to the end of text. Plain characters only, for any terminal.
std::string RewriteText(const std::string& previous, const std::string& text);

}  // namespace kesmzn::tool
