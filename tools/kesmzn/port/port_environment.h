// The port and speed a site sets once in the environment (KESMZN_PORT, KESMZN_BAUD, as mbpoll users
// keep theirs), for the commands that talk to a panel: the command line wins over them.
#pragma once

#include <string>

#include "port/port_options.h"

namespace kesmzn::tool {

inline constexpr const char* kPortVariable = "KESMZN_PORT";
inline constexpr const char* kBaudVariable = "KESMZN_BAUD";

// Fills the port and the speed the options leave out from the environment, and notes where each
// came from (portOrigin, baudOrigin). --sim takes no port from it. Empty, or why a variable's value
// cannot be used.
std::string ApplyPortEnvironment(PortOptions& options);

// Where the port and a speed not given on the command line came from, for a first line:
// " (from KESMZN_PORT; 9600 baud from KESMZN_BAUD)"; empty when both came from the command line.
std::string OriginText(const PortOptions& options);

}  // namespace kesmzn::tool
