#include "session/panel_wait.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "session/driver_log_texts.h"
#include "session/signals.h"
#include "text/messages.h"
#include "text/progress_line.h"

namespace kesmzn::tool {
namespace {

using Clock = std::chrono::steady_clock;

// A healthy panel answers well within this: the line appears only when something is amiss.
constexpr auto kQuietBeforeProgress = std::chrono::milliseconds(500);
// How often the log is read while the request runs.
constexpr auto kLogReadEvery = std::chrono::milliseconds(50);

std::atomic<int> gRequestsRunning{0};

struct RequestEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

int FailedAttemptsIn(const std::vector<std::string>& lines) {
    int failed = 0;
    for (const std::string& line : lines) {
        if (ClassifyDriverText(ParseLogLine(line).text) == DriverText::kNoAcknowledgement) ++failed;
    }
    return failed;
}

}  // namespace

std::string AttemptText(int failedAttempts) {
    const int attempt = std::min(failedAttempts + 1, kDriverAttempts);
    return "attempt " + std::to_string(attempt) + " of " + std::to_string(kDriverAttempts);
}

bool RequestStillRunning() { return gRequestsRunning.load() > 0; }

WaitedRequest WaitForRequest(Connection& connection, std::function<void()> request, const LineWatcher& watcher) {
    // The driver would make this request wait for the one left before anyway; waiting here keeps that
    // time out of this request's own bound.
    if (connection.leftRequest.thread.joinable()) {
        connection.leftRequest.thread.join();
        DrainLog(connection.log);  // the rest of that request's attempts: no part of this one
    }

    auto end = std::make_shared<RequestEnd>();
    ++gRequestsRunning;
    std::thread thread([end, request = std::move(request)] {
        request();
        --gRequestsRunning;
        const std::lock_guard lock(end->mutex);
        end->done = true;
        end->ended.notify_all();
    });

    WaitedRequest waited;
    ProgressLine progress;
    progress.shown = connection.progress && !connection.log.relay;  // the trace tells the attempts itself
    int failed = 0;
    const auto start = Clock::now();
    for (;;) {
        bool done = false;
        {
            std::unique_lock lock(end->mutex);
            done = end->ended.wait_for(lock, kLogReadEvery, [&end] { return end->done; });
        }
        std::vector<std::string> lines = DrainLog(connection.log);
        failed += FailedAttemptsIn(lines);
        if (watcher) {
            if (const auto notice = watcher(lines)) {
                EraseProgress(progress);
                PrintError(*notice);
            }
        }
        waited.lines.insert(waited.lines.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
        if (done) {
            waited.ended = true;
            break;
        }
        const auto elapsed = Clock::now() - start;
        if (connection.requestBound && elapsed >= *connection.requestBound) break;
        if (elapsed >= kQuietBeforeProgress && progress.shown) {
            ShowProgress(progress, "waiting for the panel: " + AttemptText(failed));
            WipeIfInterrupted(progress.text.size());
        }
    }
    EraseProgress(progress);
    WipeIfInterrupted(0);
    if (waited.ended) thread.join();
    else connection.leftRequest.thread = std::move(thread);
    return waited;
}

}  // namespace kesmzn::tool
