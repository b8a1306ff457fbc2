/*
 * Turns the parsed port options into the LineSettings handed to ColdStart, taking each field the
 * options leave empty from the driver's announced defaults.
 */
#include "port/port_options.h"

#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace kesmzn::tool {
namespace {

constexpr std::array<std::string_view, 5> kParityNames = {"none", "odd", "even", "mark", "space"};
constexpr std::array<std::string_view, 3> kStopBitNames = {"1", "1.5", "2"};

template <std::size_t N>
std::uint16_t CodeOf(const std::array<std::string_view, N>& names, std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t code = 0; code < N; ++code) {
        if (names[code] == text) return static_cast<std::uint16_t>(code);
    }
    // An unknown name falls back to code 0, meaning no parity or one stop bit, instead of failing.
    return 0;
}

}  // namespace

LineSettings SettingsFrom(const PortOptions& options, const DriverInfoData& defaults) {
    LineSettings settings;
    settings.baud = static_cast<std::uint16_t>(options.baud.value_or(defaults.baud));
    settings.dataBits = static_cast<std::uint16_t>(options.dataBits.value_or(defaults.dataBits));
    // Parity names are matched without regard to case: "EVEN" gives code 2.
    settings.parity = options.parity.empty() ? defaults.parity : CodeOf(kParityNames, options.parity);
    settings.stopBits = options.stopBits.empty() ? defaults.stopBits : CodeOf(kStopBitNames, options.stopBits);
    return settings;
}

}  // namespace kesmzn::tool
