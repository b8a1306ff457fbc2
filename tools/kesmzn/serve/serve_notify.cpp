/*
 * Tells systemd's service manager, through sd_notify, when the gateway is ready, what state it is
 * in, that it is alive and that it is stopping. StartNotifier must run first, since it sets the
 * enabled flag and the ping period that every other call reads. The panel and broker flags, the
 * last STATUS= text and the last ping's time are shared under the notifier's mutex.
 */
#include "serve/serve_notify.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kesmzn::tool::serve {
namespace {

void Send(const Notifier& notifier, const std::string& state) {
    if (notifier.enabled) sd_notify(0, state.c_str());
}

std::string StatusText(const Notifier& notifier) {
    // Both flags are checked together first, so two troubles at once get one combined text instead
    // of only the first flag's.
    if (notifier.panelSilent && notifier.brokerAway) return "panel silent, broker away";
    if (notifier.panelSilent) return "panel silent";
    if (notifier.brokerAway) return "broker away";
    return "serving";
}

}  // namespace

// watchdogEvery stays zero unless NOTIFY_SOCKET is non-empty and sd_watchdog_enabled reports a
// watchdog; a WATCHDOG_USEC of 20000000 gives a ping every 10 s.
void StartNotifier(Notifier& notifier) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    notifier.enabled = socket != nullptr && *socket != '\0';
    std::uint64_t usec = 0;
    if (notifier.enabled && sd_watchdog_enabled(0, &usec) > 0) notifier.watchdogEvery = std::chrono::microseconds(usec / 2);
}

void NotifyReady(Notifier& notifier) {
    const std::lock_guard lock(notifier.mutex);
    notifier.status = StatusText(notifier);
    Send(notifier, "READY=1\nSTATUS=" + notifier.status);
    notifier.watchdogSentAt = std::chrono::steady_clock::now();
    if (notifier.watchdogEvery.count() > 0) Send(notifier, "WATCHDOG=1");
}

void NotifyEvent(Notifier& notifier, const std::string& event) {
    const std::lock_guard lock(notifier.mutex);
    // Any other event name leaves both flags as they were and sends nothing.
    if (event == "panel offline" || event == "panel stale" || event == "port lost" || event == "port missing") {
        notifier.panelSilent = true;
    } else if (event == "panel online" || event == "panel fresh") {
        notifier.panelSilent = false;
    } else if (event == "broker lost") {
        notifier.brokerAway = true;
    } else if (event == "broker connected") {
        notifier.brokerAway = false;
    } else {
        return;
    }
    // Only a change is sent; before READY=1 the state is kept for it.
    const std::string status = StatusText(notifier);
    if (notifier.status.empty() || status == notifier.status) return;
    notifier.status = status;
    Send(notifier, "STATUS=" + status);
}

void NotifyAlive(Notifier& notifier) {
    if (!notifier.enabled || notifier.watchdogEvery.count() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(notifier.mutex);
    // Calls that come sooner than watchdogEvery after the last ping send nothing, so one call per
    // loop turn still gives at most one ping per half period.
    if (now - notifier.watchdogSentAt < notifier.watchdogEvery) return;
    notifier.watchdogSentAt = now;
    Send(notifier, "WATCHDOG=1");
}

void NotifyStopping(Notifier& notifier) {
    const std::lock_guard lock(notifier.mutex);
    Send(notifier, "STOPPING=1\nSTATUS=stopping");
}

bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // Both numbers must parse from a text such as "8:12345", or the answer is false.
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat status {};
    if (fstat(2, &status) != 0) return false;
    // Standard error counts as the journal only when its device and its inode both match.
    return status.st_dev == device && status.st_ino == inode;
}

}  // namespace kesmzn::tool::serve
