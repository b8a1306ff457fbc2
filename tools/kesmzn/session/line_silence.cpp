/*
 * Tracks how long the panel has been silent and says so once per silence. RestartSilence or
 * PanelHeard starts a new span, SilenceToSay reports when the span passes the limit, and
 * PanelHeard announces the panel's return only after such a report.
 */
#include "session/line_silence.h"

#include <cstdio>

namespace kesmzn::tool {
namespace {

// "75.2 s", or "60 s" whole.
std::string Seconds(std::chrono::steady_clock::duration span, bool whole) {
    char text[32];
    // The precision is 0 or 1: 75.23 s gives "75.2 s" and a whole 60 gives "60 s".
    std::snprintf(text, sizeof text, "%.*f s", whole ? 0 : 1, std::chrono::duration<double>(span).count());
    return text;
}

}  // namespace

void RestartSilence(LineSilence& silence, std::chrono::steady_clock::time_point now) {
    silence.since = now;
    silence.said = false;
}

std::optional<std::string> PanelHeard(LineSilence& silence, std::chrono::steady_clock::time_point now) {
    const bool said = silence.said;
    const auto span = now - silence.since;
    RestartSilence(silence, now);
    if (!said) return std::nullopt;
    return "the panel is heard again after " + Seconds(span, false) + " of silence";
}

std::optional<std::string> SilenceToSay(LineSilence& silence, std::chrono::steady_clock::time_point now,
                                        const std::string& where) {
    // A limit of zero turns the report off, and said keeps it to one report per silence.
    if (silence.said || silence.limit.count() == 0 || now - silence.since < silence.limit) return std::nullopt;
    silence.said = true;
    // A panel with nothing to report is quiet too: the words must not cry failure.
    return "nothing heard from the panel on " + where + " for " + Seconds(silence.limit, true) +
           ": a panel with nothing to report is quiet, and so is one that is off or cut off";
}

}  // namespace kesmzn::tool
