// The running panel: what its thread owns and what it shares with the threads that hold the handle.
#pragma once

#include "behaviour.h"
#include "events.h"
#include "faults.h"
#include "kesmzn_sim/panel.h"
#include "line_assembler.h"
#include "wire.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kesmzn::sim {

// An answer kept back until the driver has acknowledged the event line that went out before it:
// the driver's acknowledgement flushes its input, which would throw the answer away.
struct HeldAnswer {
    std::string ack;
    std::string foreign;  // another panel's reply before ours (Fault::ForeignReply); empty: none
    std::string reply;
    Clock::time_point deadline{};
    std::optional<std::string> awaitCode;  // the event line sent on purpose before this answer
};

struct Panel::Impl {
    PanelConfig config;
    std::optional<std::string> password;  // the four characters accepted; none: any

    // The line. ioFd is what the panel reads and writes; slaveFd is the slave of its own
    // pseudo-terminal, kept open so that a driver closing and reopening the port does not hang the
    // line up, and so that the bytes the driver has not read yet can be counted.
    int ioFd = -1;
    int slaveFd = -1;
    int wakeFd = -1;
    std::string devicePath;
    std::string linkPath;
    int linkClaimFd = -1;       // held while the panel runs: no other panel takes the link meanwhile
    bool reopenDevice = false;  // the line is a device path: open it again after a hang-up

    std::thread thread;
    bool stopped = false;  // guarded by stopMutex
    std::mutex stopMutex;

    // Shared with the handle's threads.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    PanelState state;
    sim::Stats stats;  // sim:: since inside Panel, Stats is the method
    std::deque<LogEntry> log;
    FaultDice dice;
    std::string rawOut;
    bool generateEvents = true;
    bool stopping = false;
    std::vector<std::string> eventRequests;  // codes of event lines asked for; empty: the next free one
    Clock::time_point silentUntil{};
    unsigned garbleLeft = 0;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();  // closes whatever descriptors are still open; the thread must have ended

    void Wake() const;
};

// The panel's thread.
void RunPanel(Panel::Impl& panel);

}  // namespace kesmzn::sim
