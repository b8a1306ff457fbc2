/*
 * Holds the state that kesmzn serve's threads share: a snapshot copied out under its lock, its
 * freshness, and a queue of panel writes. QueueWrite merges a request into the last waiting write
 * with the same addresses, appends it while there is room, or refuses it at once. NextWrite takes
 * writes in order of arrival, and CloseWrites answers every waiting requester with the cause.
 * CloseWrites also sets the cause that refuses every later request.
 */
#include "serve/serve_state.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kesmzn::tool::serve {
namespace {

// Only the target and number decide this; the values may differ.
bool SameAddress(const PanelWrite& a, const PanelWrite& b) { return a.target == b.target && a.number == b.number; }

bool SameAddresses(const std::vector<PanelWrite>& a, const std::vector<PanelWrite>& b) {
    // Same length and same addresses in the same order: a request for {zone 1, zone 2} does not
    // merge into a waiting {zone 2, zone 1}.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameAddress);
}

bool Overlap(const std::vector<PanelWrite>& a, const std::vector<PanelWrite>& b) {
    return std::any_of(a.begin(), a.end(), [&](const PanelWrite& each) {
        return std::any_of(b.begin(), b.end(), [&](const PanelWrite& other) { return SameAddress(each, other); });
    });
}

}  // namespace

// At exactly freshUntil the values still count as fresh.
bool Fresh(const Snapshot& snapshot, Clock::time_point now) { return snapshot.online && now <= snapshot.freshUntil; }

// True only on the change from online to stale, so a caller reports it once and not at every
// check.
bool TurnStale(Snapshot& snapshot, Clock::time_point now) {
    if (!snapshot.online || Fresh(snapshot, now)) return false;
    snapshot.online = false;
    return true;
}

Snapshot CopySnapshot(SharedSnapshot& shared) {
    const std::lock_guard lock(shared.mutex);
    return shared.snapshot;
}

std::string AddressText(const PanelWrite& write) {
    char text[8];
    // Zone 7 gives "007", mode 3 gives "S03".
    if (write.target == Target::kZone) std::snprintf(text, sizeof text, "%03d", write.number);
    else std::snprintf(text, sizeof text, "S%02d", write.number);
    return text;
}

std::string WritesText(const std::vector<PanelWrite>& writes) {
    std::string text;
    for (const PanelWrite& write : writes) {
        if (!text.empty()) text += ", ";
        text += AddressText(write) + " = " + std::to_string(write.value);
    }
    return text;
}

void QueueWrite(WriteQueue& queue, WriteRequest request) {
    std::unique_lock lock(queue.mutex);
    WriteResult refusal;
    if (!queue.closedCause.empty()) {
        refusal.cause = queue.closedCause;
    } else {
        // Only the last waiting write that touches these addresses may take the new values: one before
        // it would be overwritten on the panel by the later one.
        const auto last = std::find_if(queue.waiting.rbegin(), queue.waiting.rend(),
                                       [&](const QueuedWrite& waiting) { return Overlap(waiting.writes, request.writes); });
        // When the last overlapping write covers other addresses, the request gets its own entry
        // behind it, so the panel still sees the writes in the order they came.
        if (last != queue.waiting.rend() && SameAddresses(last->writes, request.writes)) {
            last->writes = std::move(request.writes);
            // Every merged requester is answered when this one entry is carried out.
            last->requesters.push_back({std::move(request.answer), std::move(request.stillWanted)});
            return;
        }
        if (queue.waiting.size() < queue.most) {
            queue.waiting.push_back({std::move(request.writes), {{std::move(request.answer), std::move(request.stillWanted)}}});
            // Unlocked before notifying, and before answering further down, so no callback runs
            // with the queue's lock held.
            lock.unlock();
            queue.ready.notify_one();
            return;
        }
        ++queue.refusedBusy;
        refusal.busy = true;
        refusal.cause = "the gateway is busy: " + std::to_string(queue.waiting.size()) + " writes wait";
    }
    lock.unlock();
    request.answer(refusal);
}

std::optional<QueuedWrite> NextWrite(WriteQueue& queue, Clock::time_point deadline) {
    std::unique_lock lock(queue.mutex);
    // Nothing by the deadline gives nullopt.
    if (!queue.ready.wait_until(lock, deadline, [&] { return !queue.waiting.empty(); })) return std::nullopt;
    QueuedWrite write = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    return write;
}

std::size_t TakeRefusedBusy(WriteQueue& queue) {
    const std::lock_guard lock(queue.mutex);
    // The count since the last call; it starts again from zero.
    return std::exchange(queue.refusedBusy, 0);
}

void CloseWrites(WriteQueue& queue, const std::string& cause) {
    std::deque<QueuedWrite> left;
    {
        const std::lock_guard lock(queue.mutex);
        queue.closedCause = cause;
        // Emptied under the lock, answered outside it.
        left.swap(queue.waiting);
    }
    for (QueuedWrite& write : left) {
        for (Requester& requester : write.requesters) requester.answer(WriteResult{false, cause});
    }
}

}  // namespace kesmzn::tool::serve
