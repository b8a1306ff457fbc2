// kesmzn serve under systemd: the service manager told when the gateway is ready, what state it is in,
// that its panel loop is alive (the watchdog) and that it is stopping; and the status lines' priorities
// for the journal. Nothing is sent where no service manager listens (NOTIFY_SOCKET unset).
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace kesmzn::tool::serve {

struct Notifier {
    bool enabled = false;  // NOTIFY_SOCKET is set
    std::chrono::microseconds watchdogEvery{0};  // half of WATCHDOG_USEC; zero: no watchdog asked for
    std::mutex mutex;
    std::chrono::steady_clock::time_point watchdogSentAt{};
    bool panelSilent = false;
    bool brokerAway = false;
    std::string status;  // the last STATUS= sent
};

// Looks at the environment systemd gives a service.
void StartNotifier(Notifier& notifier);

// READY=1 with the first STATUS=.
void NotifyReady(Notifier& notifier);

// Follows the gateway's status lines (their event names) into a short STATUS=: serving, panel silent,
// broker away. Any thread.
void NotifyEvent(Notifier& notifier, const std::string& event);

// WATCHDOG=1, at most every half of the watchdog's time: called from the panel loop at every turn, so
// that a loop that hangs stops the pings and systemd restarts the gateway.
void NotifyAlive(Notifier& notifier);

// STOPPING=1, at a stop signal.
void NotifyStopping(Notifier& notifier);

// Whether standard error is the journal's stream (JOURNAL_STREAM names its device and inode): the
// status lines then carry their syslog priority ("<4>") in front. Never for a terminal or a file.
bool StandardErrorIsJournal();

}  // namespace kesmzn::tool::serve
