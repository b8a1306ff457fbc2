/*
 * Parses and carries out the text commands that a control client sends to a running simulated
 * panel, returning one answer line that starts with "ok" or "error:". RunControlCommand splits the
 * line into words and finds the command by its first word in kCommands. It checks the word count
 * against that row's bounds and only then calls the row's handler, so a handler whose least count
 * is 2 may index words[1] freely. kControlCommandsHelp lists the same commands in longer form.
 */
#include "kesmzn_sim/control.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kesmzn::sim {

const char* const kControlCommandsHelp =
    "zone N [STATE]  set zone N to STATE (0-255); without STATE, say its state\n"
    "mode N [VALUE]  set mode N (1-19) to VALUE (0-255); without VALUE, say its value\n"
    "event [CODE]    send an event line now: the next recognised code, or CODE (two hexadecimal digits)\n"
    "silent MS       hear nothing and send nothing for MS milliseconds (0 ends it)\n"
    "garbage N       answer the next N commands with bytes that are no frame, CR LF (0 ends it)\n"
    "stats           the panel's counts\n"
    "time            seconds on the clock of the log's lines\n"
    "help            these commands";

namespace {

using Words = std::vector<std::string_view>;
using Handler = std::string (*)(Panel& panel, const Words& words, Clock::time_point logStart);

// A day: longer is a mistake, not a test.
constexpr unsigned kLongestSilenceMs = 86'400'000;

// Accepts only a whole decimal number with no sign, space or trailing character, at most highest;
// with highest 19, "12" gives 12, while "12x" and "20" give nullopt. from_chars also fails when
// the digits overflow unsigned.
std::optional<unsigned> Number(std::string_view text, unsigned highest) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > highest) return std::nullopt;
    return value;
}

std::string Text(std::string_view view) { return std::string(view); }

std::string Count(std::uint64_t value) { return std::to_string(value); }

std::string ZoneCommand(Panel& panel, const Words& words, Clock::time_point) {
    const unsigned zones = static_cast<unsigned>(panel.ZoneStates().size());
    const auto zone = Number(words[1], zones);
    // Number already caps the value at the zone count, so zone 0 is the only number left to
    // refuse; with 8 zones, both "9" and "0" end here.
    if (!zone || *zone == 0) return "error: the panel has zones 1 to " + std::to_string(zones) + ", not " + Text(words[1]);
    if (words.size() == 3) {
        const auto state = Number(words[2], 255);
        if (!state) return "error: a zone state is 0 to 255, not " + Text(words[2]);
        // Without a state the command only reports; either way the answer reads the zone back from
        // the panel.
        panel.SetZoneState(*zone, static_cast<std::uint8_t>(*state));
    }
    return "ok zone " + std::to_string(*zone) + " is " + std::to_string(panel.ZoneState(*zone));
}

std::string ModeCommand(Panel& panel, const Words& words, Clock::time_point) {
    const auto mode = Number(words[1], kModeCount);
    if (!mode || *mode == 0) return "error: the modes are 1 to 19, not " + Text(words[1]);
    if (words.size() == 3) {
        const auto value = Number(words[2], 255);
        if (!value) return "error: a mode value is 0 to 255, not " + Text(words[2]);
        panel.SetMode(*mode, static_cast<std::uint8_t>(*value));
    }
    return "ok mode " + std::to_string(*mode) + " is " + std::to_string(panel.Mode(*mode));
}

std::string EventCommand(Panel& panel, const Words& words, Clock::time_point) {
    // With no code word, code stays empty, which stands for the help's "next recognised code"; a
    // given code is upper-cased first, so "a3" is sent as "A3".
    std::string code = words.size() == 2 ? Text(words[1]) : std::string();
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    try {
        panel.SendEventNow(code);
    } catch (const std::invalid_argument&) {
        return "error: an event code is two hexadecimal digits, not " + Text(words[1]);
    }
    return code.empty() ? "ok event line queued" : "ok event " + code + " queued";
}

std::string SilentCommand(Panel& panel, const Words& words, Clock::time_point) {
    // The upper bound refuses anything longer than a day; 0 passes, and the help text says 0 ends
    // a silence.
    const auto ms = Number(words[1], kLongestSilenceMs);
    if (!ms) return "error: a silence is 0 to " + std::to_string(kLongestSilenceMs) + " ms, not " + Text(words[1]);
    panel.SilentFor(std::chrono::milliseconds(*ms));
    return "ok silent for " + std::to_string(*ms) + " ms";
}

std::string GarbageCommand(Panel& panel, const Words& words, Clock::time_point) {
    const auto count = Number(words[1], 1'000'000);
    if (!count) return "error: a count of commands is 0 to 1000000, not " + Text(words[1]);
    panel.GarbleNext(*count);
    return "ok garbage for the next " + std::to_string(*count) + " commands";
}

std::string StatsCommand(Panel& panel, const Words&, Clock::time_point) {
    const sim::Stats stats = panel.Stats();
    return "ok commands " + Count(stats.commandsReceived) + " answered " + Count(stats.commandsAnswered) + " garbled " +
           Count(stats.garbledAnswers) + " unheard " + Count(stats.linesUnheard) + "; events " +
           Count(stats.eventsEmitted) + " acknowledged " + Count(stats.eventsAcknowledged) + " repeated " +
           Count(stats.eventRepeats) + " unrecognised " + Count(stats.unrecognisedEmitted);
}

std::string TimeCommand(Panel&, const Words&, Clock::time_point logStart) {
    char text[48];
    // Seconds since logStart with six decimals, measured on the same clock as the log's lines;
    // snprintf truncates rather than overflowing if the number outgrows the 48 bytes.
    std::snprintf(text, sizeof text, "ok time %.6f", std::chrono::duration<double>(Clock::now() - logStart).count());
    return text;
}

// Declared ahead so that kCommands can name it; its body walks kCommands.
std::string HelpCommand(Panel&, const Words&, Clock::time_point);

// One row of the command table: the word that selects it, the allowed word counts, the usage shown
// on a count error and in help, and its handler.
struct ControlCommand {
    std::string_view word;
    std::size_t leastWords;  // the command's word included
    std::size_t mostWords;
    std::string_view usage;
    Handler handler;
};

// Help lists the rows in this order, and the lookup takes the first row whose word matches, so a
// repeated word would hide its later row.
constexpr ControlCommand kCommands[] = {
    {"zone", 2, 3, "zone N [STATE]", ZoneCommand},
    {"mode", 2, 3, "mode N [VALUE]", ModeCommand},
    {"event", 1, 2, "event [CODE]", EventCommand},
    {"silent", 2, 2, "silent MS", SilentCommand},
    {"garbage", 2, 2, "garbage N", GarbageCommand},
    {"stats", 1, 1, "stats", StatsCommand},
    {"time", 1, 1, "time", TimeCommand},
    {"help", 1, 1, "help", HelpCommand},
};

std::string HelpCommand(Panel&, const Words&, Clock::time_point) {
    std::string answer = "ok commands:";
    for (const ControlCommand& command : kCommands) {
        answer += ' ';
        answer += command.usage;
        answer += ',';
    }
    // Drops the comma after the last usage; kCommands has rows, so there is always one to drop.
    answer.pop_back();
    return answer;
}

// Splits on spaces and tabs only and yields no empty words, so "  mode\t3  7" gives mode, 3 and 7.
// The views point into line and live only as long as it.
Words Split(std::string_view line) {
    Words words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        // find_first_of gives npos for the last word, and min turns that into the line's end.
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

}  // namespace

std::string RunControlCommand(Panel& panel, std::string_view line, Clock::time_point logStart) {
    const Words words = Split(line);
    if (words.empty()) return "error: an empty line (help lists the commands)";
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const ControlCommand& c) { return c.word == words[0]; });
    if (command == std::end(kCommands)) {
        return "error: unknown command " + Text(words[0]) + " (help lists the commands)";
    }
    // The bounds count the command word itself, so mode takes 2 or 3 words in all.
    if (words.size() < command->leastWords || words.size() > command->mostWords) {
        return "error: usage: " + Text(command->usage);
    }
    return command->handler(panel, words, logStart);
}

}  // namespace kesmzn::sim
