// kesmzn serve's Modbus register map, apart from the protocol: holding register z (protocol address
// z - 1) is zone z, register 1000 + m is mode m, register 2001 says whether the values are fresh (1) or
// stale (0): the last ones read before the panel stopped answering, or older than two intervals. Reads come from the snapshot, writes
// become panel writes; either is refused with a Modbus exception code. The gateway's health figures
// are input registers of their own (function 04), read from a snapshot of them.
#pragma once

#include <cstdint>
#include <vector>

#include "serve/serve_state.h"
#include "serve/serve_stats.h"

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

// Input register 1 (protocol address 0) holds the layout's version; the figures follow from register 2,
// each in two registers, high word first, in the order FigureRegisters in serve_registers.cpp lists them
// (docs/KESMZN.md gives the map). A master that keeps the layout learns from the version when it changed.
inline constexpr std::uint16_t kFiguresLayout = 1;
inline constexpr int kInputRegisterCount = 39;

// count input registers from address. A register outside the map gives 02.
RegisterRead ReadInputRegisters(const GatewayFigures& figures, int address, int count);

}  // namespace kesmzn::tool::serve
