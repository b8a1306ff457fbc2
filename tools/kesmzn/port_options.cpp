/*
 * Registers the port options on a CLI11 command, each with its own range or member check.
 * SettingsFrom later turns the parsed PortOptions into the LineSettings handed to the driver.
 * Options left unset take the driver's announced defaults. Parity and stop bits are given as words
 * and become codes by their position in kParityNames and kStopBitNames.
 */
#include "port_options.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cctype>
#include <string_view>

#include "command_line.h"
#include "port_name.h"

namespace kesmzn::tool {
namespace {

// The index is the code: none 0, odd 1, even 2, mark 3, space 4.
constexpr std::array<std::string_view, 5> kParityNames = {"none", "odd", "even", "mark", "space"};
// 1.5 holds index 1, so "2" maps to code 2 even though CheckStopBits never lets 1.5 through.
constexpr std::array<std::string_view, 3> kStopBitNames = {"1", "1.5", "2"};

// The port takes one or two stop bits only: 1.5 is refused here rather than by the port at open.
std::string CheckStopBits(const std::string& text) {
    if (text == "1" || text == "2") return {};
    if (text == "1.5") return "1.5 stop bits: serial ports on Linux have no such setting; give 1 or 2";
    return "stop bits are 1 or 2, not " + text;
}

template <std::size_t N>
std::uint16_t CodeOf(const std::array<std::string_view, N>& names, std::string text) {
    // Lowered first because the parity check ignores case: "EVEN" passes it and must still match
    // "even".
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t code = 0; code < N; ++code) {
        if (names[code] == text) return static_cast<std::uint16_t>(code);
    }
    // No match gives 0, the first entry's code.
    return 0;
}

}  // namespace

void AddPortOptions(CLI::App& command, PortOptions& options) {
    command.add_option("-p,--port", options.portName, PortNameHelp())
        ->type_name("NAME")
        // An empty name is most often a script's unset variable: it must not quietly mean the simulated panel.
        ->check([](const std::string& name) {
            // CLI11 treats an empty returned string as passing and any other string as the error
            // message.
            return name.empty() ? std::string("an empty port name; leave --port out for the simulated panel") : std::string();
        });
    command.add_option("-b,--baud", options.baud,
                       "line speed (default: the driver's, 4800); standard: 1200, 2400, 4800, 9600, 19200, 38400, 57600 "
                       "(and 50 to 1800); another speed is set only as near as the adapter can, and flagged")
        ->check(Between(1, 65535));
    command.add_option("--data-bits", options.dataBits, "data bits, 5 to 8 (default 8)")->check(Between(5, 8));
    command.add_option("--parity", options.parity, "none, odd, even, mark or space (default none)")
        ->check(CLI::IsMember({"none", "odd", "even", "mark", "space"}, CLI::ignore_case));
    command.add_option("--stop-bits", options.stopBits, "1 or 2 (default 1)")
        ->check(CLI::Validator(CheckStopBits, "1|2"));
    command.add_option("-t,--timeout", options.timeoutMs,
                       "the read time-out handed to the driver at start (rounded up to 10 ms); the driver keeps it as "
                       "the port's time-out but times each reply by the line itself (100 ms of quiet ends a reply, a "
                       "request gives up after ten attempts), so it does not change how long a read waits")
        ->check(Between(10, 600000))
        ->capture_default_str()
        ->type_name("MS");
    command.add_option("--station", options.station,
                       "station number, 0 to 99: selects KESMZNnn.int (password, CRC) in the current folder")
        ->check(Between(0, 99))
        ->capture_default_str();
    command.add_flag("--trace", options.trace, "copy the driver's log with the exchange trace to standard error");
    command.add_option("--log", options.logFile, "append the driver's log to FILE")->type_name("FILE");
}

LineSettings SettingsFrom(const PortOptions& options, const DriverInfoData& defaults) {
    LineSettings settings;
    // The checks cap baud at 65535 and data bits at 8, so both casts to 16 bits keep the value.
    settings.baud = static_cast<std::uint16_t>(options.baud.value_or(defaults.baud));
    settings.dataBits = static_cast<std::uint16_t>(options.dataBits.value_or(defaults.dataBits));
    settings.parity = options.parity.empty() ? defaults.parity : CodeOf(kParityNames, options.parity);
    settings.stopBits = options.stopBits.empty() ? defaults.stopBits : CodeOf(kStopBitNames, options.stopBits);
    // Whole 10 ms units, rounded up: 1000 ms gives 1009/10 = 100, and 15 ms gives 24/10 = 2, i.e.
    // 20 ms.
    settings.timeoutUnits = static_cast<std::int32_t>((options.timeoutMs + 9) / 10);
    return settings;
}

}  // namespace kesmzn::tool
