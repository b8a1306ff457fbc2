// The host's request records, filled in as a host fills them: the tests' hosts and the benchmark build
// them here, whichever KesMain they hand them to (linked, or loaded with dlopen()).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kesmzn.h"

namespace kesmzn::testing {

inline RequestBlock HostRequest(void* instance, int station, std::uint32_t code, void* data) {
    RequestBlock request{};
    request.instance = instance;
    request.code = code;
    request.station = station;
    request.data = data;
    return request;
}

// ColdStart's record at the panel's usual line settings (4800 baud 8N1); the time-out in 10 ms units.
// A port name longer than the record takes is cut, so that the driver sees a terminated name.
inline ColdStartData ColdStartRecord(std::string_view portName, std::int32_t enabled = 1, std::int32_t timeoutUnits = 100) {
    ColdStartData data{};
    std::memcpy(data.name, portName.data(), std::min(portName.size(), sizeof data.name - 1));
    data.enabled = enabled;
    data.timeout = timeoutUnits;
    data.baud = 4800;
    data.dataBits = 8;
    return data;
}

}  // namespace kesmzn::testing
