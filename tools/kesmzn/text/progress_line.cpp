/*
 * Draws a one-line status on standard error and wipes it using only carriage returns, spaces and
 * backspaces. The text now on screen is kept in the ProgressLine so that each rewrite knows how
 * much to blank.
 */
#include "text/progress_line.h"

#include <cstdio>

namespace kesmzn::tool {

std::string RewriteText(const std::string& previous, const std::string& text) {
    std::string out = "\r" + text;
    if (previous.size() > text.size()) {
        const std::size_t left = previous.size() - text.size();
        // Example: previous "attempt 10" (10 characters) and text "done" (4) give 6 blanks over
        // the leftover, then 6 backspaces so the cursor ends just after "done".
        out += std::string(left, ' ') + std::string(left, '\b');
    }
    return out;
}

void ShowProgress(ProgressLine& line, const std::string& text) {
    if (!line.shown || text == line.text) return;
    std::fputs(RewriteText(line.text, text).c_str(), stderr);
    std::fflush(stderr);
    line.text = text;
}

void EraseProgress(ProgressLine& line) {
    if (!line.shown || line.text.empty()) return;
    std::fputs(("\r" + std::string(line.text.size(), ' ') + "\r").c_str(), stderr);
    std::fflush(stderr);
    line.text.clear();
}

}  // namespace kesmzn::tool
