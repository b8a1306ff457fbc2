// The reply to a block query, decoded apart from the line so that any text can be tried on it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/status.h"

namespace kesmzn::protocol {

// reply: the line read after the acknowledgement; blockSize: the block tag's size, compared whole with
// the panel's zone count (1 to 256); crcOn: 1 to check the LRC over the zone values. kOk when the reply
// is a block of blockSize zones whose values were all stored, values[0] on, one slot per zone; or, when
// it is not such a block, a status that holds "01E5" (nothing stored). kBadReply otherwise, with the
// slots untouched; a count mismatch and a bad LRC are logged. rxLrc receives the block's LRC once every
// value pair and the LRC were found.
core::Status DecodeBlockReply(std::string_view reply, std::int32_t blockSize, std::int32_t crcOn,
                              std::uint16_t* values, std::uint8_t& rxLrc);

}  // namespace kesmzn::protocol
