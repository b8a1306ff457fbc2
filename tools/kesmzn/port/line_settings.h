// The line settings a port is opened with: speed and framing in the codes of the host's records, and
// the normal read time-out.
#pragma once

#include <cstdint>
#include <string>

namespace kesmzn::tool {

struct LineSettings {
    std::uint16_t baud = 4800;
    std::uint16_t dataBits = 8;
    std::uint16_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::uint16_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    // 10 ms units. The driver only keeps it as the port's time-out between its reads, and times each
    // reply by the line itself: the program hands it the usual 1000 ms.
    std::int32_t timeoutUnits = 100;
};

// "4800 baud 8N1"
std::string DescribeSettings(const LineSettings& settings);

}  // namespace kesmzn::tool
