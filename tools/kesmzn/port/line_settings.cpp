/*
 * Renders line settings as short text such as "4800 baud 8N1", used in messages and to compare
 * requested with actual settings.
 */
#include "port/line_settings.h"

namespace kesmzn::tool {

std::string DescribeSettings(const LineSettings& settings) {
    static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    static const char* const kStop[] = {"1", "1.5", "2"};
    // A code past the end of a table shows as '?' instead of being read out of bounds: parity 5
    // gives "4800 baud 8?1".
    const char parity = settings.parity < sizeof kParity ? kParity[settings.parity] : '?';
    const char* stop = settings.stopBits < 3 ? kStop[settings.stopBits] : "?";
    return std::to_string(settings.baud) + " baud " + std::to_string(settings.dataBits) + parity + stop;
}

}  // namespace kesmzn::tool
