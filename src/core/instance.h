// The ground floor: the per-port record, kept inside the block the host allocates with the size
// announced by the driver information request. The driver allocates nothing of its own. Every layer
// stands on this one; it includes nothing of theirs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/instance_lock.h"
#include "core/port_handle.h"
#include "kesmzn.h"

namespace kesmzn::core {

inline constexpr std::uint32_t kInstanceSize = KESMZN_INSTANCE_SIZE;
inline constexpr std::size_t kPortNameCapacity = 12;  // 11 characters and the terminator
inline constexpr std::size_t kRxBufferSize = 600;     // bytes of one received line
inline constexpr std::size_t kTxFrameCapacity = 20;   // the longest frame (19) and the terminator

struct PortConfig {
    char name[kPortNameCapacity];
    PortParams params;
    std::uint16_t controlFlags;
};

struct InstanceData {
    std::int32_t timeout;  // normal total read time-out, 10 ms units
    PortHandle port;
    PortConfig portConfig;
    char txFrame[kTxFrameCapacity];
    // One byte beyond the 600 of a line, so a full line keeps its terminator.
    char rxBuf[kRxBufferSize + 1];
    std::uint8_t rxLrc;
    std::uint8_t clientId;
    std::uint8_t listening;  // 1 while the listener thread runs on this block
    std::uint16_t password;
    std::int32_t crcOn;  // 1: check the LRC of block replies
    // kStartedMark once ColdStart has registered the client and initialised the lock; cleared when the
    // listener ends. The host does not clear its block, so a plain flag could be mistaken in garbage.
    std::uint32_t startMark;
    InstanceLock lock;
};

inline constexpr std::uint32_t kStartedMark = 0x4E5A4D4Bu;  // "KMZN"

static_assert(sizeof(InstanceData) <= kInstanceSize, "the instance record must fit the announced block size");

inline InstanceData& InstanceOf(const RequestBlock& request) {
    return *static_cast<InstanceData*>(request.instance);
}

}  // namespace kesmzn::core
