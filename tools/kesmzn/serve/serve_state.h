// What kesmzn serve shares between its threads: the values last read from the panel, which masters
// and subscribers are answered from without waiting on the line, and the writes waiting for the one
// thread that talks to the driver.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesmzn::tool::serve {

struct StatusLog;
struct SharedStatistics;

using Clock = std::chrono::steady_clock;

inline constexpr int kModeCount = 19;

struct Snapshot {
    std::vector<std::optional<int>> zones;  // zone z at z - 1; empty until the panel's zone count is known
    std::array<std::optional<int>, kModeCount + 1> modes{};  // mode m at m; empty for a mode not (yet) answered
    bool online = false;  // the last read was answered; false before the first and while the values are stale
    bool judged = false;  // a read of the zones has ended, answered or not: online says what the panel is
    Clock::time_point readAt{};  // the last answered read of the zones
    // Two intervals after it: past this the values are stale even while the driver's thread is still
    // inside a request and cannot say so.
    Clock::time_point freshUntil{};
};

// Whether a client may take the values as the panel's own now: answered, and not yet too old.
bool Fresh(const Snapshot& snapshot, Clock::time_point now);

// Makes a snapshot that has just grown too old say so (online false). True when it did: the clients
// are then told, once.
bool TurnStale(Snapshot& snapshot, Clock::time_point now);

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

// "007 = 2", or "007 = 2, 008 = 1" for several.
std::string WritesText(const std::vector<PanelWrite>& writes);

struct WriteResult {
    bool ok = false;
    std::string cause;  // why not, in a few words
    bool busy = false;  // refused at once because too many writes wait
};

// Several values written one after the other; the answer comes after the last, or at the first failure.
struct WriteRequest {
    std::vector<PanelWrite> writes;
    std::function<void(const WriteResult&)> answer;  // called on the driver's thread, or at once when refused
    // Asked on the driver's thread just before the writes go to the panel: false when the requester has
    // given up (a master that hung up), and the writes are then left out. Empty: always wanted.
    std::function<bool()> stillWanted{};
};

// One who waits for a queued write's answer.
struct Requester {
    std::function<void(const WriteResult&)> answer;
    std::function<bool()> stillWanted;
};

// A write waiting for the driver's thread: several requesters when later sets replaced its values.
struct QueuedWrite {
    std::vector<PanelWrite> writes;
    std::vector<Requester> requesters;
};

// More waiting writes than this are refused at once: a flood of sets neither grows the memory nor
// leaves a write to land minutes after it was asked for.
inline constexpr std::size_t kMostWaitingWrites = 64;

struct WriteQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<QueuedWrite> waiting;
    std::size_t most = kMostWaitingWrites;
    std::size_t refusedBusy = 0;  // since the driver's thread last took the count
    std::string closedCause;      // set once the gateway stops: later writes are refused with it
};

// Queues the request, or answers it at once: with the cause when the queue is closed, busy when it is
// full. A request for the same addresses as the last waiting write that touches any of them takes that
// write's place in the queue: its values replace the waiting ones and both requesters get the one
// answer. A request that overlaps a waiting one only in part queues behind it, so the last value asked
// for is the one that stays on the panel.
void QueueWrite(WriteQueue& queue, WriteRequest request);

// The oldest waiting write, waiting for one until the deadline.
std::optional<QueuedWrite> NextWrite(WriteQueue& queue, Clock::time_point deadline);

// How many requests were refused as busy since the last call.
std::size_t TakeRefusedBusy(WriteQueue& queue);

// Refuses every waiting and later request with the cause.
void CloseWrites(WriteQueue& queue, const std::string& cause);

// What the MQTT and the Modbus side each take from the gateway.
struct GatewayParts {
    SharedSnapshot* snapshot = nullptr;
    WriteQueue* writes = nullptr;
    StatusLog* log = nullptr;
    SharedStatistics* statistics = nullptr;  // where each side counts its part of the health figures
};

}  // namespace kesmzn::tool::serve
