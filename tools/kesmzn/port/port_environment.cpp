/*
 * Fills the port and the speed from KESMZN_PORT and KESMZN_BAUD where the options lack them, and
 * records where each came from. OriginText reads those origins and leaves out the ones that came
 * from the command line.
 */
#include "port/port_environment.h"

#include <cstdlib>

namespace kesmzn::tool {
namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::string ApplyPortEnvironment(PortOptions& options) {
    // A port already set without an origin is credited to --port.
    if (!options.portName.empty() && options.portOrigin.empty()) options.portOrigin = "--port";
    if (options.portName.empty() && !options.sim) {
        // An empty value is a script's unset variable: no port, as if the variable were not there.
        if (std::string port = Variable(kPortVariable); !port.empty()) {
            options.portName = std::move(port);
            options.portOrigin = kPortVariable;
        }
    }
    // A speed already given wins, and KESMZN_BAUD is then never read, so a bad value in it goes
    // unreported.
    if (options.baud) {
        if (options.baudOrigin.empty()) options.baudOrigin = "--baud";
        return {};
    }
    const std::string baud = Variable(kBaudVariable);
    if (baud.empty()) return {};
    char* end = nullptr;
    // Only plain digits are converted; a sign, a space or a suffix gives 0, which the range check
    // refuses.
    const unsigned long value = baud.find_first_not_of("0123456789") == std::string::npos ? std::strtoul(baud.c_str(), &end, 10) : 0;
    // The length check also refuses digit strings that would overflow or carry zeros: "000009600"
    // has nine characters and is refused.
    if (value < 1 || value > 65535 || baud.size() > 5) {
        return std::string(kBaudVariable) + "=" + baud + " is no line speed: give a number of baud from 1 to 65535 (9600, 19200, ...)";
    }
    options.baud = static_cast<unsigned>(value);
    options.baudOrigin = kBaudVariable;
    return {};
}

std::string OriginText(const PortOptions& options) {
    std::string text;
    // Origins from the command line need no note. With nothing to report the result is empty;
    // otherwise it is wrapped in parentheses.
    if (!options.portOrigin.empty() && options.portOrigin != "--port") text = "from " + options.portOrigin;
    if (options.baud && !options.baudOrigin.empty() && options.baudOrigin != "--baud") {
        text += (text.empty() ? "" : "; ") + std::to_string(*options.baud) + " baud from " + options.baudOrigin;
    }
    return text.empty() ? text : " (" + text + ")";
}

}  // namespace kesmzn::tool
