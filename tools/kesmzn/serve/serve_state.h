// What kesmzn serve shares between its threads: the values last read from the panel, which masters
// and subscribers are answered from without waiting on the line, and the writes waiting for the one
// thread that talks to the driver.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesmzn::tool::serve {

struct StatusLog;

inline constexpr int kModeCount = 19;

struct Snapshot {
    std::vector<std::optional<int>> zones;  // zone z at z - 1; empty until the panel's zone count is known
    std::array<std::optional<int>, kModeCount + 1> modes{};  // mode m at m; empty for a mode not (yet) answered
    bool online = false;  // the last read was answered; false before the first and while the values are stale
};

struct SharedSnapshot {
    std::mutex mutex;
    Snapshot snapshot;
};

Snapshot CopySnapshot(SharedSnapshot& shared);

enum class Target { kZone, kMode };

struct PanelWrite {
    Target target = Target::kZone;
    int number = 0;  // zone 1..999, mode 1..19
    int value = 0;
};

// "007", "S05": the address as the driver and the topics name it.
std::string AddressText(const PanelWrite& write);

struct WriteResult {
    bool ok = false;
    std::string cause;  // why not, in a few words
};

// Several values written one after the other; the answer comes after the last, or at the first failure.
struct WriteRequest {
    std::vector<PanelWrite> writes;
    std::function<void(const WriteResult&)> answer;  // called on the driver's thread
};

struct WriteQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<WriteRequest> requests;
    std::string closedCause;  // set once the gateway stops: later writes are refused with it
};

// Queues the request, or answers it at once with the cause when the queue is closed.
void QueueWrite(WriteQueue& queue, WriteRequest request);

// The oldest request, waiting for one until the deadline.
std::optional<WriteRequest> NextWrite(WriteQueue& queue, std::chrono::steady_clock::time_point deadline);

// Refuses every waiting and later request with the cause.
void CloseWrites(WriteQueue& queue, const std::string& cause);

// What the MQTT and the Modbus side each take from the gateway.
struct GatewayParts {
    SharedSnapshot* snapshot = nullptr;
    WriteQueue* writes = nullptr;
    StatusLog* log = nullptr;
};

}  // namespace kesmzn::tool::serve
