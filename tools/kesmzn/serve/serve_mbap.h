// The MBAP header that opens every Modbus TCP frame, checked before the frame's request is answered.
// libmodbus finds where a request ends from its function code alone and trusts the header's other
// fields; a frame whose header disagrees leaves no boundary in the byte stream worth trusting, so its
// connection is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kesmzn::tool::serve {

// Transaction identifier, protocol identifier, length (two bytes each) and unit.
inline constexpr std::size_t kMbapLength = 7;

// Empty for a sound frame (its header and what follows, as received); else what is wrong, in words
// that follow "the master's frame": "has the protocol identifier 1, not 0 (Modbus)".
std::string MbapProblem(std::span<const std::uint8_t> frame);

}  // namespace kesmzn::tool::serve
