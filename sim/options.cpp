/*
 * Parses the option texts for fault rates and initial mode values into the config's types. Each
 * returns nullopt for any text that is not wholly numbers within range. Number is the strict
 * conversion both parsers share.
 */
#include "kesmzn_sim/panel_options.h"

#include <charconv>
#include <string>

namespace kesmzn::sim {

namespace {

template <typename T>
std::optional<T> Number(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Rejects empty text, text that is not a number, and trailing characters: "12x" stops at 'x'
    // and fails.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<FaultRate> ParseFaultRate(std::string_view text) {
    FaultRate rate;
    // "n3" sets nextCommands to 3 and leaves probability at its default. A bare "n" hands Number
    // an empty text and fails.
    if (!text.empty() && text.front() == 'n') {
        const auto count = Number<unsigned>(text.substr(1));
        if (!count) return std::nullopt;
        rate.nextCommands = *count;
        return rate;
    }
    const auto probability = Number<double>(text);
    // The negated comparison also rejects NaN, which from_chars can produce from "nan".
    if (!probability || !(*probability >= 0.0 && *probability <= 1.0)) return std::nullopt;
    rate.probability = *probability;
    return rate;
}

std::optional<std::array<std::uint8_t, kModeCount + 1>> ParseModes(std::string_view text) {
    // Index 0 stays unused so that mode numbers, which start at 1, index the array directly. Modes
    // not listed stay 0.
    std::array<std::uint8_t, kModeCount + 1> modes{};
    unsigned mode = 1;
    while (true) {
        const std::size_t comma = text.find(',');
        const auto value = Number<unsigned>(text.substr(0, comma));
        // A value after the last mode is rejected before any write, so the whole text fails. Empty
        // items such as "7,,3" or a trailing comma as in "7," fail as well.
        if (!value || *value > 255 || mode > kModeCount) return std::nullopt;
        modes[mode++] = static_cast<std::uint8_t>(*value);
        if (comma == std::string_view::npos) return modes;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace kesmzn::sim
