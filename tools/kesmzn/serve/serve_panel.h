// The one thread of kesmzn serve that talks to the driver: it reads the zones every interval and the
// modes at a slower pace, carries out the writes that MQTT and Modbus queue (between two requests, so a
// write waits for the request in progress only), passes the panel's events on, and keeps the port
// through a loss as poll does.
#pragma once

#include <chrono>
#include <functional>

#include "serve/serve_line_counts.h"
#include "serve/serve_report.h"
#include "serve/serve_state.h"
#include "serve/serve_stats.h"
#include "session/connection.h"
#include "session/event_lines.h"

namespace kesmzn::tool::serve {

struct PanelLoopOptions {
    std::chrono::milliseconds interval{1000};      // from one read of the zones to the next
    std::chrono::milliseconds modeInterval{10000};  // from one round of mode reads to the next
    int zoneGuess = 16;  // the zone count tried first; the panel's own count replaces it
};

struct PanelOutputs {
    // Called with the snapshot's lock held, so that what is published keeps the order of the reads.
    // A value just written counts as changed in before even when it is the same.
    std::function<void(const Snapshot& before, const Snapshot& now)> changed;
    std::function<void(const EventRecord&)> panelEvent;
    // Where the events and the panel's other lines are counted; the first of each other kind is also
    // reported. None: not counted.
    SharedLineCounts* lineCounts = nullptr;
    // Where the reads and the port's returns are counted for the health figures. None: not counted.
    SharedStatistics* statistics = nullptr;
    // Called on the loop's thread at every turn: the loop is alive (the service manager's watchdog).
    std::function<void()> alive{};
    // Called on the loop's thread after a hang-up signal (a reloaded configuration): may change the
    // loop's options, which hold from its next step.
    std::function<void(PanelLoopOptions&)> hangUp{};
};

// Runs until a stop signal arrives. Every driver call of the gateway is made here.
void RunPanelLoop(Connection& connection, const PanelLoopOptions& options, SharedSnapshot& shared,
                  WriteQueue& writes, const PanelOutputs& outputs, StatusLog& log);

}  // namespace kesmzn::tool::serve
