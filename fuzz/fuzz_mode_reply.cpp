// The mode reply decoder, on any line after any mode query: input = the reply as received, then the
// mode number (1 byte) and the password (2 bytes) at its end, where FuzzedDataProvider takes numbers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/frame_codec.h"
#include "protocol/mode_reply.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kesmzn::fuzz::LogToNowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesmzn::protocol;
    using kesmzn::core::Status;
    FuzzedDataProvider input(data, size);
    const auto password = input.ConsumeIntegral<std::uint16_t>();
    const auto mode = input.ConsumeIntegral<std::uint8_t>();
    const std::int32_t crcOn = input.ConsumeBool() ? 1 : 0;
    // The reply in a buffer of its exact size: a read past its end is caught.
    const std::string reply = input.ConsumeRemainingBytesAsString();

    kesmzn::codec::FrameText frame;
    kesmzn::codec::BuildModeQuery(frame, password, mode);
    std::uint16_t value = 0xBEEF;
    const Status result = DecodeModeReply(std::string_view(reply), frame, crcOn, value);
    if (result != Status::kOk && result != Status::kBadReply) std::abort();
    // A value comes from two hexadecimal digits, and a failure leaves it alone.
    if (result == Status::kOk && value > 0xFF) std::abort();
    if (result == Status::kBadReply && value != 0xBEEF) std::abort();
    // A plain reply is taken only when it answers this query (its command, password and mode), and the
    // query's own frame, come back, never is.
    const bool d5 = reply.size() >= 5 && (reply[3] == 'D' || reply[3] == 'd') && reply[4] == '5';
    if (result == Status::kOk && !d5 && reply.compare(3, 10, frame + 3, 10) != 0) std::abort();
    if (result == Status::kOk && reply == frame) std::abort();
    return 0;
}
