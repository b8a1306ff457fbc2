#include "serve/serve_state.h"

#include <cstdio>

namespace kesmzn::tool::serve {

Snapshot CopySnapshot(SharedSnapshot& shared) {
    const std::lock_guard lock(shared.mutex);
    return shared.snapshot;
}

std::string AddressText(const PanelWrite& write) {
    char text[8];
    if (write.target == Target::kZone) std::snprintf(text, sizeof text, "%03d", write.number);
    else std::snprintf(text, sizeof text, "S%02d", write.number);
    return text;
}

void QueueWrite(WriteQueue& queue, WriteRequest request) {
    std::unique_lock lock(queue.mutex);
    if (!queue.closedCause.empty()) {
        const std::string cause = queue.closedCause;
        lock.unlock();
        request.answer(WriteResult{false, cause});
        return;
    }
    queue.requests.push_back(std::move(request));
    lock.unlock();
    queue.ready.notify_one();
}

std::optional<WriteRequest> NextWrite(WriteQueue& queue, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(queue.mutex);
    if (!queue.ready.wait_until(lock, deadline, [&] { return !queue.requests.empty(); })) return std::nullopt;
    WriteRequest request = std::move(queue.requests.front());
    queue.requests.pop_front();
    return request;
}

void CloseWrites(WriteQueue& queue, const std::string& cause) {
    std::deque<WriteRequest> left;
    {
        const std::lock_guard lock(queue.mutex);
        queue.closedCause = cause;
        left.swap(queue.requests);
    }
    for (WriteRequest& request : left) request.answer(WriteResult{false, cause});
}

}  // namespace kesmzn::tool::serve
