// The port options on a command's command line (--port, --baud, ... --log), with their help and checks.
#pragma once

#include "port/port_options.h"

// Declared only: CLI11 is all headers, and most of the program's files need these options without it.
namespace CLI {
class App;
}

namespace kesmzn::tool {

void AddPortOptions(CLI::App& command, PortOptions& options);

}  // namespace kesmzn::tool
