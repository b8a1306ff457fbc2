// The port layer's vocabulary: the handle, the line settings, the modem-line control flags and the
// port result codes.
#pragma once

#include <cstdint>

#include "core/port_handle.h"

namespace kesmzn::serial {

// The handle and the line settings live on the ground floor (the instance record holds them); the
// port layer names them as its own.
using core::HasPort;
using core::kNoPort;
using core::PortHandle;
using core::PortParams;

// Modem-line control flags, tested in this order; each pair of bits is set by one flag.
inline constexpr std::uint16_t PORT_DTR_ON = 0x0101;
inline constexpr std::uint16_t PORT_DTR_HANDSHAKE = 0x8000;
inline constexpr std::uint16_t PORT_RTS_ON = 0x0202;
inline constexpr std::uint16_t PORT_RTS_HANDSHAKE = 0x1000;
inline constexpr std::uint16_t PORT_RTS_TOGGLE = 0x2000;

// Results of the port operations.
enum PortResult : int {
    kPortOk = 0,
    kPortNotOpened = 1,       // device not opened, or its time-outs not set
    kPortShortWrite = 2,      // fewer bytes written than asked
    kPortNoSettings = 4,      // line settings could not be read
    kPortBadSettings = 5,     // line settings could not be applied
    kPortIoFailed = 7,        // a read, write or close failed, or a read got no byte
};

}  // namespace kesmzn::serial
