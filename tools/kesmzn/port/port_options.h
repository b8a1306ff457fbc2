// The options that say which port to open and how: shared by every command that talks to the panel.
// The command line fills them (cli/port_option_parser.h).
#pragma once

#include <optional>
#include <string>

#include "kesmzn.h"
#include "port/line_settings.h"

namespace kesmzn::tool {

struct PortOptions {
    std::string portName;  // empty: none named (refused), or the simulated panel with sim
    bool sim = false;      // --sim: the simulated panel in-process, asked for by name
    std::string portOrigin;  // where portName came from: "--port", "KESMZN_PORT", a configuration file
    std::string baudOrigin;  // the same for baud
    std::optional<unsigned> baud;
    std::optional<unsigned> dataBits;
    std::string parity;    // empty: the driver's default
    std::string stopBits;  // empty: the driver's default
    // --timeout: how long a read or write is waited for, all its attempts together; none: until the
    // driver's ten attempts are over. The driver's own read time-out is its default, whatever is given.
    std::optional<unsigned> timeoutMs;
    int station = 1;
    bool trace = false;
    bool showPassword = false;  // the driver's lines shown and copied keep the panel's password
    std::string logFile;
};

// The settings for ColdStart: the options given, the driver's announced defaults for the others.
LineSettings SettingsFrom(const PortOptions& options, const DriverInfoData& defaults);

}  // namespace kesmzn::tool
