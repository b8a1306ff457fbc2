#include "protocol/point_reply.h"

#include "codec/frame_codec.h"
#include "protocol/reply.h"

namespace kesmzn::protocol {

using core::Status;

namespace {
constexpr std::size_t kPointValueAt = 15;
constexpr std::size_t kPointLrcAt = 19;
constexpr std::size_t kPointLrcFrom = 3;
constexpr int kPointLrcPairs = 8;
constexpr std::size_t kPointKeyLength = 10;  // password, "66", zone number, "0"
constexpr std::uint16_t kPointReplyBytes = 8;  // command, key, state, two more digits
}  // namespace

Status DecodePointReply(std::string_view reply, const char* frame, std::uint16_t& value, std::uint8_t& rxLrc) {
    if (reply.empty() || reply[0] != ':') return Status::kBadReply;
    std::uint16_t read = 0;
    if (FieldEquals(reply, 3, "D5")) {
        if (!ReadD5Value(reply, frame, kPointKeyLength, read)) return Status::kBadReply;
    } else {
        // The reply to this query only: not another command's frame, nor a reply about another zone or
        // to another password (a late one, or one the panel mixed up).
        if (!IsPlainReplyTo(reply, frame, kPointKeyLength, kPointReplyBytes, false)) return Status::kBadReply;
        std::uint16_t lrc = 0;
        if (!ReadHexPair(reply, kPointLrcAt, lrc) || !ReadHexPair(reply, kPointValueAt, read)) return Status::kBadReply;
        rxLrc = static_cast<std::uint8_t>(lrc);
        if (codec::CalcLrc(reply.data() + kPointLrcFrom, kPointLrcPairs) != rxLrc) return Status::kBadReply;
    }
    value = read;
    return Status::kOk;
}

}  // namespace kesmzn::protocol
