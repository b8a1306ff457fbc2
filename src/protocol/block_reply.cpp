#include "protocol/block_reply.h"

#include <cstddef>

#include "codec/frame_codec.h"
#include "protocol/reply.h"
#include "zubpro.h"

namespace kesmzn::protocol {

using core::Status;

namespace {

// The status that answers a block query without values.
constexpr std::string_view kNoValuesStatus = "01E5";

struct BlockLayout {
    std::size_t zones;        // 1 to 256
    std::size_t valuesStart;  // position of the first value pair
};

// The zone count and where the values start, for the two reply shapes. False when the reply does not
// carry them.
bool FindBlockLayout(std::string_view reply, BlockLayout& layout) {
    std::uint16_t count = 0;
    if (FieldEquals(reply, 3, "D5")) {
        std::uint16_t n = 0;
        if (!ReadHexPair(reply, 5, n)) return false;
        if (FieldEquals(reply, 7, "66")) {
            count = n;
            layout.valuesStart = 9;
        } else {
            // Zone groups before the block: "66" follows them, preceded by the count.
            const std::size_t p = (2u * n + 9u) % 256u;
            if (!FieldEquals(reply, p + 1, "66") || !ReadHexPair(reply, p - 1, count)) return false;
            layout.valuesStart = p + 3;
        }
    } else {
        if (!ReadHexPair(reply, 1, count)) return false;
        layout.valuesStart = 5;
    }
    layout.zones = static_cast<std::size_t>(count % 256) + 1;
    return true;
}

// Every value pair and the LRC after them are there and hexadecimal.
bool HasEveryPair(std::string_view reply, const BlockLayout& layout) {
    std::uint16_t unused = 0;
    for (std::size_t i = 0; i <= layout.zones; ++i) {
        if (!ReadHexPair(reply, layout.valuesStart + 2 * i, unused)) return false;
    }
    return true;
}

}  // namespace

Status DecodeBlockReply(std::string_view reply, std::int32_t blockSize, std::int32_t crcOn, std::uint16_t* values,
                        std::uint8_t& rxLrc) {
    if (reply.empty()) return Status::kBadReply;

    // A block reply for the asked size is decoded as one, whatever its values or LRC spell: "01E5" may
    // stand among them. Only a reply of another shape that carries it is the status without values.
    BlockLayout layout{};
    const bool hasLayout = FindBlockLayout(reply, layout);
    const bool sizeMatches = hasLayout && static_cast<std::int64_t>(layout.zones) == blockSize;
    if (!sizeMatches || !HasEveryPair(reply, layout)) {
        if (reply.find(kNoValuesStatus) != std::string_view::npos) return Status::kOk;
        if (!hasLayout) return Status::kBadReply;
    }
    if (!sizeMatches) {
        err(ZUB_LEVEL_EVENT, "KesMZN: GetBlock() No of Zones in MINTZ system is: %d", static_cast<int>(layout.zones));
        err(ZUB_LEVEL_EVENT, "KesMZN: GetBlock() Block size in Zubrix is: %d", blockSize);
        err(ZUB_LEVEL_EVENT, "KesMZN: GetBlock() Please set Block size in Zubrix to: %d",
            static_cast<int>(layout.zones));
        return Status::kBadReply;
    }
    // A cut or garbled reply fails the attempt and leaves the slots as they were.
    if (!HasEveryPair(reply, layout)) return Status::kBadReply;

    std::uint16_t lrc = 0;
    ReadHexPair(reply, layout.valuesStart + 2 * layout.zones, lrc);
    rxLrc = static_cast<std::uint8_t>(lrc);
    if (crcOn == 1 && codec::CalcLrc(reply.data() + layout.valuesStart, static_cast<int>(layout.zones)) != rxLrc) {
        err(ZUB_LEVEL_EVENT, "KesMZN: GetBlock() bad LRC received");
        return Status::kBadReply;
    }
    for (std::size_t i = 0; i < layout.zones; ++i) ReadHexPair(reply, layout.valuesStart + 2 * i, values[i]);
    return Status::kOk;
}

}  // namespace kesmzn::protocol
