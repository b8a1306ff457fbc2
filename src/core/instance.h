// The ground floor: the per-port record, kept inside the block the host allocates with the size
// announced by the driver information request. The driver allocates nothing of its own. Every layer
// stands on this one; it includes nothing of theirs.
#pragma once

#include <atomic>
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
    // kListenerStarting from the listener's start through its first pause, kListenerRunning while it
    // waits for messages and makes passes, kListenerEnding from the moment the host has stopped its
    // client until it has ended; only touched through ListenerStateOf and SetListenerState.
    std::uint8_t listening;
    std::uint16_t password;
    std::int32_t crcOn;  // 1: check the LRC of block replies
    // kStartedMark once ColdStart has registered the client and initialised the lock; kStoppedMark once
    // the listener has ended with its client (the lock stays initialised, the port may still be open).
    // Any other value is garbage: neither the lock nor the port handle may be used. The host does not
    // clear its block, so a plain flag could be mistaken in garbage.
    std::uint32_t startMark;
    // Host requests waiting for the lock (see instance_turns.h); only touched through std::atomic_ref.
    std::uint32_t hostWaiting;
    std::uint8_t portLost;  // 1 once a loss of the port was said, until a read works again
    // The code of the last acknowledgement sent, as the byte its two digits spell (0, which no event
    // code spells: none), until its echo came back: on a line that echoes what the driver sends, that
    // echo has an event's code and would be acknowledged again, without end.
    std::uint8_t lastAckCode;
    // Counts the turns of the lock (listener passes, host requests), never 0: what the port layer
    // allows a turn as a whole (the drain of a flood) is kept under the turn's number.
    std::uint16_t turn;
    InstanceLock lock;
};

inline constexpr std::uint32_t kStartedMark = 0x4E5A4D4Bu;  // "KMZN"
inline constexpr std::uint32_t kStoppedMark = 0x504F5453u;  // "STOP"

// The mark is read by every request without the lock while the listener may set it at its end.
inline void SetStartMark(InstanceData& instance, std::uint32_t mark) {
    std::atomic_ref<std::uint32_t>(instance.startMark).store(mark, std::memory_order_release);
}
inline std::uint32_t StartMarkOf(InstanceData& instance) {
    return std::atomic_ref<std::uint32_t>(instance.startMark).load(std::memory_order_acquire);
}

inline constexpr std::uint8_t kNoListener = 0;
inline constexpr std::uint8_t kListenerRunning = 1;
inline constexpr std::uint8_t kListenerEnding = 2;
inline constexpr std::uint8_t kListenerStarting = 3;

// The listener says that it ends without the lock, while a ColdStart may be looking.
inline void SetListenerState(InstanceData& instance, std::uint8_t state) {
    std::atomic_ref<std::uint8_t>(instance.listening).store(state, std::memory_order_release);
}
inline std::uint8_t ListenerStateOf(InstanceData& instance) {
    return std::atomic_ref<std::uint8_t>(instance.listening).load(std::memory_order_acquire);
}

// Whether a ColdStart has initialised the block's lock and port handle, so that both may be used.
inline bool HasStartMark(InstanceData& instance) {
    const std::uint32_t mark = StartMarkOf(instance);
    return mark == kStartedMark || mark == kStoppedMark;
}

static_assert(sizeof(InstanceData) <= kInstanceSize, "the instance record must fit the announced block size");

inline InstanceData& InstanceOf(const RequestBlock& request) {
    return *static_cast<InstanceData*>(request.instance);
}

}  // namespace kesmzn::core
