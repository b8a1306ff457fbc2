// The port layer's vocabulary: the handle, the line settings, the modem-line control flags and the
// status the operations report.
#pragma once

#include <cstdint>

#include "codec/line_shape.h"
#include "core/port_handle.h"
#include "core/status.h"

namespace kesmzn::serial {

// The handle and the line settings live on the ground floor (the instance record holds them); the
// port layer names them as its own.
using core::HasPort;
using core::kNoPort;
using core::PortHandle;
using core::PortParams;

// The settings as the line shape counts a character's time on the wire.
constexpr codec::LineFormat LineFormatOf(const PortParams& params) {
    return {params.baud, params.dataBits, params.stopBits, params.parity};
}

// Modem-line control flags, tested in this order; each pair of bits is set by one flag.
inline constexpr std::uint16_t PORT_DTR_ON = 0x0101;
inline constexpr std::uint16_t PORT_DTR_HANDSHAKE = 0x8000;
inline constexpr std::uint16_t PORT_RTS_ON = 0x0202;
inline constexpr std::uint16_t PORT_RTS_HANDSHAKE = 0x1000;
inline constexpr std::uint16_t PORT_RTS_TOGGLE = 0x2000;

// Every port operation that can fail reports a Status; the port failures are its first values.
using core::Status;

}  // namespace kesmzn::serial
