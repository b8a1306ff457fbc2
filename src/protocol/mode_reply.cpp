#include "protocol/mode_reply.h"

#include "codec/frame_codec.h"
#include "protocol/reply.h"

namespace kesmzn::protocol {

using core::Status;

namespace {
constexpr std::size_t kModeValueAt = 13;
constexpr std::size_t kModeLrcAt = 15;
constexpr std::size_t kModeLrcFrom = 3;
constexpr int kModeLrcPairs = 6;
constexpr std::size_t kModeKeyLength = 8;  // password, "68", mode number
constexpr std::uint16_t kModeReplyBytes = 6;  // command, key, value: at least these
}  // namespace

Status DecodeModeReply(std::string_view reply, const char* frame, std::int32_t crcOn, std::uint16_t& value) {
    if (reply.empty() || reply[0] != ':') return Status::kBadReply;
    std::uint16_t read = 0;
    if (FieldEquals(reply, 3, "D5")) {
        if (!ReadD5Value(reply, frame, kModeKeyLength, read)) return Status::kBadReply;
    } else {
        // The reply to this query only: not the query's own echo, nor a late reply about another mode.
        // The LRC is read only with CRC on, as it always was.
        if (!IsPlainReplyTo(reply, frame, kModeKeyLength, kModeReplyBytes, crcOn != 1) ||
            !ReadHexPair(reply, kModeValueAt, read)) {
            return Status::kBadReply;
        }
        if (crcOn == 1) {
            std::uint16_t lrc = 0;
            if (!ReadHexPair(reply, kModeLrcAt, lrc)) return Status::kBadReply;
            if (codec::CalcLrc(reply.data() + kModeLrcFrom, kModeLrcPairs) != lrc) return Status::kBadReply;
        }
    }
    value = read;
    return Status::kOk;
}

}  // namespace kesmzn::protocol
