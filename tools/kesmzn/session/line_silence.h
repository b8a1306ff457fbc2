// Noticing a silent line: a panel that is off, a cable out or a line at the wrong speed all look the
// same from here, nothing at all, so the silence itself is said once it has lasted, and its end when
// the panel is heard again. Times are given by the caller, for tests with times of their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kesmzn::tool {

struct LineSilence {
    std::chrono::milliseconds limit{0};  // silence worth saying; 0: never said
    std::chrono::steady_clock::time_point since{};  // the last sign of the panel, or the port's opening
    bool said = false;  // this silence has been said
};

// The line starts again from quiet without a word: the port opened, or opened again after a loss
// (which was said on its own).
void RestartSilence(LineSilence& silence, std::chrono::steady_clock::time_point now);

// The panel was heard. Its return after a silence that was said, in words; nothing otherwise.
std::optional<std::string> PanelHeard(LineSilence& silence, std::chrono::steady_clock::time_point now);

// The silence in words, once, when it has lasted the limit: "nothing heard from the panel on " + where +
// " for 60 s: ...".
std::optional<std::string> SilenceToSay(LineSilence& silence, std::chrono::steady_clock::time_point now,
                                        const std::string& where);

}  // namespace kesmzn::tool
