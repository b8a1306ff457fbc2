/*
 * Builds a panel from a config on an existing descriptor, a device path, or a new pseudo-terminal,
 * and implements the handle's methods. Every Start function goes through Prepare, which validates
 * the config, builds the Impl and opens the wake eventfd, and then through Launch, which wraps the
 * Impl in a handle and starts RunPanel. The handle's methods lock impl's mutex because the thread
 * reads the same state. Those the thread must act on promptly then write wakeFd, so its poll
 * returns.
 */
#include "link_claim.h"
#include "panel_impl.h"
#include "tty.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace kesmzn::sim {

namespace {

// Resetting to -1 lets Stop and then ~Impl both call this on the same descriptor without closing
// it twice.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// Returns an empty string when the config is usable, otherwise the first problem found.
std::string Validate(const PanelConfig& config) {
    if (config.zones < 1 || config.zones > kMaxZones) return "zones must be 1 to 256";
    if (config.zoneStates.size() > config.zones) return "more initial zone states than zones";
    if (config.password && *config.password > 65535) return "password must be 0 to 65535";
    // The negated form rejects NaN, and isfinite rejects infinity.
    if (!(config.eventIntervalSeconds >= 0.0) || !std::isfinite(config.eventIntervalSeconds)) {
        return "event interval must be 0 or more seconds";
    }
    if (config.maxPendingEvents < 1 || config.maxPendingEvents > kMaxPendingEvents) {
        return "pending events must be 1 to 17";
    }
    if (config.baud < 50 || config.baud > 4'000'000) return "baud must be 50 to 4000000";
    for (const FaultRate& rate : config.faults) {
        if (!(rate.probability >= 0.0 && rate.probability <= 1.0)) return "fault probability must be 0 to 1";
    }
    if (config.eventAckWait.count() < 0) return "event acknowledgement wait must not be negative";
    if (config.ackLead != kAckLeadColon && config.ackLead != kAckLeadAscii) {
        return "acknowledgement lead must be ':' or ASCII ACK (0x06)";
    }
    if (!(config.splitProbability >= 0.0 && config.splitProbability <= 1.0)) return "split probability must be 0 to 1";
    if (config.splitMaxGap.count() < 1) return "split pause must be at least 1 ms";
    return {};
}

// Descriptors already closed by Stop are -1 by now. wakeFd is closed only here, after the thread
// that polls it has ended.
Panel::Impl::~Impl() {
    CloseFd(ioFd);
    CloseFd(slaveFd);
    CloseFd(wakeFd);
    CloseFd(linkClaimFd);
}

void Panel::Impl::Wake() const {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes the thread's poll report it readable. The loop
    // drains it with a single read.
    [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
}

namespace {

std::unique_ptr<Panel::Impl> Prepare(PanelConfig config) {
    if (const std::string problem = Validate(config); !problem.empty()) throw std::invalid_argument(problem);
    auto impl = std::make_unique<Panel::Impl>();
    impl->config = std::move(config);
    // The password is formatted once into the field compared against commands.
    if (impl->config.password) impl->password = PasswordField(*impl->config.password);
    impl->state = InitialState(impl->config);
    impl->dice.rates = impl->config.faults;
    impl->dice.rng.seed(impl->config.seed);
    impl->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    return impl;
}

std::unique_ptr<Panel> Launch(std::unique_ptr<Panel::Impl> impl) {
    // The reference is taken before impl moves into the handle; the Impl stays at the same address
    // inside the handle, so the thread's reference remains valid.
    Panel::Impl& panel = *impl;
    auto handle = std::make_unique<Panel>(std::move(impl));
    panel.thread = std::thread([&panel] { RunPanel(panel); });
    return handle;
}

}  // namespace

Panel::Panel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Dropping the handle stops the thread; a Stop already done makes this return at once.
Panel::~Panel() { Stop(); }

void Panel::Stop() {
    // stopMutex serialises Stop calls. It is separate from mutex so that the thread can keep
    // taking mutex while Stop waits in join.
    std::lock_guard stopLock(impl_->stopMutex);
    if (impl_->stopped) return;
    {
        std::lock_guard lock(impl_->mutex);
        // Set under mutex because the thread reads stopping under the same lock in TakeRequests.
        impl_->stopping = true;
    }
    // Wakes the thread out of ppoll so it sees stopping and returns; join would otherwise wait out
    // its timeout.
    impl_->Wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    CloseFd(impl_->ioFd);
    CloseFd(impl_->slaveFd);
    if (!impl_->linkPath.empty()) RemoveLinkIfOurs(impl_->linkPath, impl_->devicePath);
    CloseFd(impl_->linkClaimFd);  // after the link is gone: the next panel finds the name free
    impl_->stopped = true;
}

const std::string& Panel::DevicePath() const { return impl_->devicePath; }

std::uint8_t Panel::Mode(unsigned number) const {
    // The range check uses only the constant, so it runs before the lock.
    if (number < 1 || number > kModeCount) throw std::out_of_range("mode number");
    std::lock_guard lock(impl_->mutex);
    return impl_->state.modes[number];
}

void Panel::SetMode(unsigned number, std::uint8_t value) {
    if (number < 1 || number > kModeCount) throw std::out_of_range("mode number");
    std::lock_guard lock(impl_->mutex);
    impl_->state.modes[number] = value;
}

std::uint8_t Panel::ZoneState(unsigned zone) const {
    std::lock_guard lock(impl_->mutex);
    // Checked under the lock because the zone count comes from the shared state; zone 1 is index
    // 0.
    if (zone < 1 || zone > impl_->state.zones.size()) throw std::out_of_range("zone number");
    return impl_->state.zones[zone - 1];
}

void Panel::SetZoneState(unsigned zone, std::uint8_t state) {
    std::lock_guard lock(impl_->mutex);
    if (zone < 1 || zone > impl_->state.zones.size()) throw std::out_of_range("zone number");
    impl_->state.zones[zone - 1] = state;
}

std::vector<std::uint8_t> Panel::ZoneStates() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state.zones;
}

sim::Stats Panel::Stats() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stats;
}

bool Panel::WaitFor(const std::function<bool(const sim::Stats&)>& predicate,
                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // The predicate is checked now, and again each time the thread's Publish notifies changed,
    // always with mutex held. At the timeout the result is the predicate's last value.
    return impl_->changed.wait_for(lock, timeout, [&] { return predicate(impl_->stats); });
}

std::vector<LogEntry> Panel::Log() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->log.begin(), impl_->log.end()};
}

void Panel::ClearLog() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

void Panel::SendRaw(std::string_view bytes) {
    {
        std::lock_guard lock(impl_->mutex);
        // The bytes go out as they are at the thread's next turn, unsplit and ahead of any
        // requested event lines.
        impl_->rawOut.append(bytes);
    }
    impl_->Wake();
}

void Panel::SetFault(sim::Fault fault, FaultRate rate) {
    // The same rule as Validate, checked before the lock is taken.
    if (!(rate.probability >= 0.0 && rate.probability <= 1.0)) {
        throw std::invalid_argument("fault probability must be 0 to 1");
    }
    std::lock_guard lock(impl_->mutex);
    impl_->dice.rates[static_cast<std::size_t>(fault)] = rate;
}

FaultRate Panel::Fault(sim::Fault fault) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->dice.rates[static_cast<std::size_t>(fault)];
}

void Panel::SetEventGeneration(bool on) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->generateEvents = on;
    }
    impl_->Wake();
}

namespace {

bool IsEventCode(std::string_view code) {
    const auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    return code.size() == 2 && hexDigit(code[0]) && hexDigit(code[1]);
}

}  // namespace

void Panel::SendEventNow(std::string_view code) {
    // An empty code is accepted and asks for the next free event; otherwise the code must be
    // upper-case, so "5f" is refused.
    if (!code.empty() && !IsEventCode(code)) {
        throw std::invalid_argument("an event code is two upper-case hexadecimal digits");
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->eventRequests.emplace_back(code);
    }
    impl_->Wake();
}

void Panel::SilentFor(std::chrono::milliseconds duration) {
    {
        std::lock_guard lock(impl_->mutex);
        // A negative duration is clamped to 0, which ends silence at once. Each call replaces the
        // previous end, even a later one.
        impl_->silentUntil = Clock::now() + std::max(duration, std::chrono::milliseconds(0));
    }
    impl_->Wake();
}

void Panel::GarbleNext(unsigned count) {
    std::lock_guard lock(impl_->mutex);
    // Replaces any remaining count; there is no wake because it acts only on the next command
    // received.
    impl_->garbleLeft = count;
}

std::unique_ptr<Panel> StartOnFd(int fd, PanelConfig config) {
    if (fd < 0) throw std::invalid_argument("no file descriptor");
    auto impl = Prepare(std::move(config));
    // Made non-blocking because the loop reads and writes until EAGAIN rather than waiting in a
    // call.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    impl->ioFd = fd;
    // The device path names the descriptor, for example "fd:5".
    impl->devicePath = "fd:" + std::to_string(fd);
    return Launch(std::move(impl));
}

std::unique_ptr<Panel> StartOnDevice(const std::string& path, PanelConfig config) {
    auto impl = Prepare(std::move(config));
    impl->ioFd = OpenDevice(path, impl->config.baud);
    if (impl->ioFd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    // The speed check applies only to a terminal; the descriptor is closed before the throw.
    if (isatty(impl->ioFd) && !IsStandardBaud(impl->config.baud)) {
        CloseFd(impl->ioFd);
        throw std::invalid_argument("baud " + std::to_string(impl->config.baud) + " is not a standard speed");
    }
    impl->devicePath = path;
    // Lets the loop close the device after a hang-up and open the path again every 100 ms.
    impl->reopenDevice = true;
    return Launch(std::move(impl));
}

std::unique_ptr<Panel> StartOnPty(PanelConfig config, const std::string& linkPath) {
    auto impl = Prepare(std::move(config));
    const PtyPair pair = OpenPty(impl->config.baud);
    impl->ioFd = pair.master;
    impl->slaveFd = pair.slave;
    impl->devicePath = pair.slavePath;
    if (!linkPath.empty()) {
        try {
            // The name is claimed before the link is placed, so PlaceLink runs only when this
            // panel holds it. A failure in either step closes the descriptors opened so far and
            // rethrows.
            impl->linkClaimFd = ClaimLinkName(linkPath);
            PlaceLink(linkPath, pair.slavePath);
        } catch (...) {
            CloseFd(impl->ioFd);
            CloseFd(impl->slaveFd);
            CloseFd(impl->linkClaimFd);
            throw;
        }
        // Recorded only after both steps succeed, so Stop removes only a link this panel placed.
        impl->linkPath = linkPath;
    }
    return Launch(std::move(impl));
}

}  // namespace kesmzn::sim
