// The panel's side of kesmzn watch: one thread makes every driver call (the zones read every interval,
// the modes at a slower pace, the writes the keys ask for), so that the view goes on drawing and
// reading keys while a request waits on a dead line for seconds. The view only looks at what it
// publishes and hands it writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/connection.h"
#include "watch/watch_writes.h"

namespace kesmzn::tool {

inline constexpr int kWatchModes = 19;  // S01..S19

struct WatchPanelOptions {
    std::chrono::milliseconds interval{1000};  // from one read of the zones to the next
    std::optional<int> zones;                  // --zones; else the panel's count, found out
    bool trace = false;                        // the whole exchange trace among the events
};

// What the view shows of the panel.
struct WatchPanelView {
    std::string portLabel;
    std::vector<std::optional<int>> zones;  // one per zone: "--" until read, and while stale
    std::vector<std::optional<int>> modes;  // S01 first
    std::string status;                     // the last refresh: read at, or why the zones show --
    std::deque<std::string> events;         // newest last
    std::string writeText;                  // "writing 017 = 2 ...", then "017 = 2 written" or why not
    std::optional<WatchWrite> queued;       // asked for, not yet taken up
    std::optional<WatchWrite> inFlight;     // under way in the driver
};

struct WatchPanel {
    Connection& connection;  // opened; the panel's thread owns it from the start on, and closes it
    WatchPanelOptions options;
    std::mutex mutex{};  // view, stop and done
    std::condition_variable changed{};
    WatchPanelView view{};
    bool stop = false;
    bool done = false;  // the thread has closed the connection and ended
    // connection.log. Never held across a driver call, so that the view's thread can still log a write
    // it abandons while the driver is inside it.
    std::timed_mutex logMutex{};
    std::thread thread{};
};

// Starts the panel's thread. Call once the connection is open.
void StartWatchPanel(WatchPanel& panel);

// A copy of what the view shows.
WatchPanelView LookAtPanel(WatchPanel& panel);

// Hands a write to the panel's thread; it shows "writing 017 = 2 ..." until the outcome. False when a
// write is already waiting or under way: one at a time.
bool QueueWrite(WatchPanel& panel, const WatchWrite& write);

struct PanelEnd {
    bool ended = true;                    // the thread closed the connection and was joined
    std::optional<WatchWrite> abandoned;  // not ended: the write the driver is still inside
    std::optional<WatchWrite> unsent;     // asked for and never sent: the view ended before it went out
    std::string finished;  // the outcome of a write under way at the end that ended meanwhile ("017 = 2 written")
};

// Whether a write was asked for and its outcome not yet shown when the view ended: the user pressed q on
// it, and is told after the screen closes what became of it.
bool WriteCutShort(const PanelEnd& end);

// Asks the panel's thread to end and waits up to wait for it. Not ended in time, the thread is inside
// a driver call that may go on for seconds on a dead line: it is left there, a write it is inside is
// logged as abandoned, and the caller ends the process without touching the connection again. A write
// waiting to go out is never sent.
PanelEnd StopWatchPanel(WatchPanel& panel, std::chrono::milliseconds wait);

}  // namespace kesmzn::tool
