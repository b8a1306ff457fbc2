// kesmzn serve's Modbus register map, apart from the protocol: holding register z (protocol address
// z - 1) is zone z, register 1000 + m is mode m, register 2001 says whether the values are fresh (1) or
// stale (0): the last ones read before the panel stopped answering, or older than two intervals. Reads come from the snapshot, writes
// become panel writes; either is refused with a Modbus exception code.
#pragma once

#include <cstdint>
#include <vector>

#include "serve/serve_state.h"

namespace kesmzn::tool::serve {

// Modbus exception codes.
inline constexpr int kIllegalFunction = 1;
inline constexpr int kIllegalAddress = 2;
inline constexpr int kIllegalValue = 3;
inline constexpr int kDeviceFailure = 4;
inline constexpr int kServerBusy = 6;

inline constexpr int kFirstModeAddress = 1000;  // mode 1; reference 1001
inline constexpr int kStatusAddress = 2000;     // reference 2001

struct RegisterRead {
    int exception = 0;
    std::vector<std::uint16_t> values;
};

// count registers from address, as they stand at now. An address outside the map gives 02; a register
// the panel has not given a value for yet gives 04.
RegisterRead ReadRegisters(const Snapshot& snapshot, int address, int count, Clock::time_point now);

struct RegisterWrite {
    int exception = 0;
    std::vector<PanelWrite> writes;
};

// The panel writes for values from address on. An address outside the map or the status gives 02, a
// value the address cannot take 03, a zone before the panel's zone count is known 04.
RegisterWrite PlanWrites(const Snapshot& snapshot, int address, const std::vector<std::uint16_t>& values);

}  // namespace kesmzn::tool::serve
