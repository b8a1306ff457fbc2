// The block reply decoder: input = the reply as received, then the CRC switch (1 byte) and the tag's
// block size (2 bytes, signed) at its end. The value area has exactly the slots the tag's size promises, so a
// store past them is caught.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/block_reply.h"
#include "quiet_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kesmzn::fuzz::LogToNowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesmzn::protocol;
    using kesmzn::core::Status;
    FuzzedDataProvider input(data, size);
    const std::int32_t blockSize = input.ConsumeIntegral<std::int16_t>();
    const std::int32_t crcOn = input.ConsumeIntegralInRange<std::int32_t>(-1, 2);
    const std::string reply = input.ConsumeRemainingBytesAsString();

    // A block has 1 to 256 zones; a size outside that is never matched, and one slot catches a store.
    const bool sizeOfABlock = blockSize >= 1 && blockSize <= 256;
    const auto slots = sizeOfABlock ? static_cast<std::size_t>(blockSize) : 0;
    std::vector<std::uint16_t> values(slots == 0 ? 1 : slots, 0xBEEF);
    std::uint8_t rxLrc = 0;
    const Status result = DecodeBlockReply(std::string_view(reply), blockSize, crcOn, values.data(), rxLrc);
    if (result != Status::kOk && result != Status::kBadReply) std::abort();
    for (const std::uint16_t value : values) {
        // Stored values are bytes; slots stay untouched unless a whole block was taken, "01E5" among
        // its values or not.
        if (value != 0xBEEF && (result != Status::kOk || value > 0xFF)) std::abort();
    }
    if (slots == 0 && values[0] != 0xBEEF) std::abort();  // no block of that size exists
    return 0;
}
