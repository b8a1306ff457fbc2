// The port handle and the line settings, kept in the instance record: the ground floor's part of the
// port vocabulary. The serial layer owns everything else about ports.
#pragma once

#include <cstdint>

namespace kesmzn::core {

// A handle names a slot of the port layer's own table together with the generation of that slot,
// never a bare descriptor: a handle kept after its port was closed fails cleanly instead of reaching
// whatever file the next open was given. The all-zero value is "no port".
struct PortHandle {
    std::uint32_t id;
};

inline constexpr PortHandle kNoPort{0};

constexpr bool HasPort(PortHandle handle) { return handle.id != 0; }

// Speed and framing, in the order the host's records use.
struct PortParams {
    std::uint16_t baud;
    std::uint16_t dataBits;  // low 8 bits used
    std::uint16_t stopBits;  // 0 one, 1 one and a half, 2 two; low 8 bits used
    std::uint16_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space; low 8 bits used
};

}  // namespace kesmzn::core
