// The reply to a mode query, decoded apart from the line so that any text can be tried on it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/status.h"

namespace kesmzn::protocol {

// reply: the line read after the acknowledgement; frame: the mode query that was sent. kOk with value
// set when the reply carries the value of the mode asked for (plain reply: the mode number at 11-12
// must be the query's, the value at 13-14; or a D5 status reply echoing the query); kBadReply otherwise,
// with value untouched. With crcOn 1 the LRC of a plain reply (at 15-16, over 3-14) must be right.
core::Status DecodeModeReply(std::string_view reply, const char* frame, std::int32_t crcOn, std::uint16_t& value);

}  // namespace kesmzn::protocol
