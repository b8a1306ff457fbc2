/*
 * Registers the same set of port options on any command that talks to a panel. Each option is
 * bound to a field of the caller's PortOptions and given a check, so bad values fail at parse time
 * with a message in words.
 */
#include "cli/port_option_parser.h"

#include <CLI/CLI.hpp>

#include <string>

#include "cli/command_line.h"
#include "port/port_argument.h"

namespace kesmzn::tool {
namespace {

// The port takes one or two stop bits only: 1.5 is refused here rather than by the port at open.
std::string CheckStopBits(const std::string& text) {
    // Only the exact texts "1" and "2" pass; "1.0" or "01" get the general message.
    if (text == "1" || text == "2") return {};
    if (text == "1.5") return "1.5 stop bits: serial ports on Linux have no such setting; give 1 or 2";
    return "stop bits are 1 or 2, not " + text;
}

}  // namespace

// CLI11 writes parsed values into the bound fields of options, so that object has to live until
// parsing is done.
void AddPortOptions(CLI::App& command, PortOptions& options) {
    CLI::Option* port = command.add_option("-p,--port", options.portName, PortNameHelp() + std::string(" (default: $KESMZN_PORT)"))
        ->type_name("NAME")
        // An empty name is most often a script's unset variable: it must not quietly mean another port.
        ->check([](const std::string& name) {
            return name.empty() ? std::string("an empty port name (an unset variable?): name the panel's port") : std::string();
        });
    // Giving both --sim and --port is a parse error.
    command.add_flag("--sim", options.sim, "talk to a simulated panel started in-process instead of a port")->excludes(port);
    command.add_option("-b,--baud", options.baud,
                       "line speed (default: $KESMZN_BAUD, else the driver's, 4800); standard: 1200, 2400, 4800, 9600, 19200, 38400, 57600 "
                       "(and 50 to 1800); another speed is set only as near as the adapter can, and flagged")
        ->check(Between(1, 65535));
    command.add_option("--data-bits", options.dataBits, "data bits, 5 to 8 (default 8)")->check(Between(5, 8));
    command.add_option("--parity", options.parity, "none, odd, even, mark or space (default none)")
        ->check(CLI::IsMember({"none", "odd", "even", "mark", "space"}, CLI::ignore_case));
    command.add_option("--stop-bits", options.stopBits, "1 or 2 (default 1)")
        ->check(CLI::Validator(CheckStopBits, "1|2"));
    command.add_option("-t,--timeout", options.timeoutMs,
                       "how long one read or write waits for the panel, all its attempts together (read, write, poll, "
                       "doctor); when it passes, the request counts as unanswered (default: no bound, the driver's ten "
                       "attempts, a few seconds for a silent panel)")
        ->check(Between(10, 600000))
        ->type_name("MS");
    command.add_option("--station", options.station,
                       "station number, 0 to 99: selects KESMZNnn.int (password, CRC) in the current folder")
        ->check(Between(0, 99))
        ->capture_default_str();
    command.add_flag("--trace", options.trace, "copy the driver's log with the exchange trace to standard error");
    command.add_option("--log", options.logFile, "append the driver's log to FILE, with the tool's audit: each value read, each write and its outcome, the port lost and back")->type_name("FILE");
    command.add_flag("--show-password", options.showPassword,
                     "keep the panel's password in the driver's lines that --trace shows and --log keeps (hidden as "
                     "**** by default)");
}

}  // namespace kesmzn::tool
