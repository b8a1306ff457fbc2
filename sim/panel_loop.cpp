#include "panel_impl.h"
#include "replies.h"
#include "tty.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kesmzn::sim {

namespace {

using namespace std::chrono_literals;

// How long a line that went away is left alone before it is tried again: short enough to catch a
// driver reopening its port, long enough not to spin.
constexpr auto kRetryAfterHangup = 50ms;
constexpr auto kReopenDeviceEvery = 100ms;
// The driver may change terminal settings between two exchanges; looking again before every write
// would cost a system call per paced byte.
constexpr auto kRawCheckEvery = 5ms;
// Bytes written to a pseudo-terminal reach its reader's queue a moment later.
constexpr auto kTransferGrace = 5ms;
// The answer to a garbled command: no ":" in it, so no reader can take any of it for a frame.
constexpr std::string_view kGarbage = "#?\x7F~ garbage ~\x7F?#\r\n";

struct Loop {
    Panel::Impl& panel;
    LineAssembler input;
    Wire wire;
    EventSource events;
    EventCounts eventCounts;
    Stats local;  // published to panel.stats once per turn
    std::vector<LogEntry> newEntries;
    std::optional<HeldAnswer> held;
    std::deque<std::string> eventsAsked;  // codes of event lines asked for, waiting for silence to end

    std::optional<Clock::time_point> nextTick;
    Clock::duration interval{};

    bool down = false;  // left out of the poll until retryAt
    bool gone = false;  // the other side went away; counted once until bytes arrive again
    Clock::time_point retryAt{};
    bool blockedOnWrite = false;
    Clock::time_point lastRawCheck{};
    Clock::time_point lastWriteAt{};
    std::size_t burstBytes = 0;  // written in writes less than kTransferGrace apart

    explicit Loop(Panel::Impl& p) : panel(p) {}

    int RawFd() const {
        if (panel.slaveFd >= 0) return panel.slaveFd;
        return panel.ioFd >= 0 && isatty(panel.ioFd) ? panel.ioFd : -1;
    }

    void Note(Direction direction, std::string_view bytes, Clock::time_point now) {
        newEntries.push_back(LogEntry{direction, std::string(bytes), now});
    }

    void Send(std::string_view bytes, Clock::time_point now) {
        if (bytes.empty()) return;
        if (!Enqueue(wire, bytes, now)) {
            local.writeDrops += bytes.size();
            return;
        }
        Note(Direction::Sent, bytes, now);
    }

    // A line of the panel's own, split by the dice into pieces with pauses between them when the
    // configuration asks for a slow sender.
    void SendLine(std::string_view bytes, Clock::time_point now) {
        if (bytes.size() < 2 || panel.config.splitProbability <= 0.0) return Send(bytes, now);
        std::vector<std::size_t> cuts;
        std::vector<Clock::duration> gaps;
        {
            std::lock_guard lock(panel.mutex);
            auto& rng = panel.dice.rng;
            if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) >= panel.config.splitProbability) {
                return Send(bytes, now);
            }
            const auto pieces = std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(3, bytes.size() - 1))(rng);
            std::uniform_int_distribution<std::size_t> at(1, bytes.size() - 1);
            std::uniform_int_distribution<long long> gap(1, panel.config.splitMaxGap.count());
            for (std::size_t i = 0; i < pieces; ++i) cuts.push_back(at(rng));
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            for (std::size_t i = 0; i < cuts.size(); ++i) gaps.emplace_back(std::chrono::milliseconds(gap(rng)));
        }
        if (!EnqueueSplit(wire, bytes, cuts, gaps, now)) {
            local.writeDrops += bytes.size();
            return;
        }
        ++local.linesSplit;
        Note(Direction::Sent, bytes, now);
    }

    // True when an event line of a pending event is still ahead of anything queued now: the driver
    // will read it first and acknowledge it, flushing its input.
    bool EventLineAhead() const {
        if (events.pending.empty()) return false;
        std::size_t unread = 0;
        if (panel.slaveFd >= 0) {
            unread = UnreadInput(panel.slaveFd).value_or(0);
            // A pseudo-terminal hands written bytes to its reader's side a moment later; until then
            // the count does not show them.
            if (Clock::now() - lastWriteAt < kTransferGrace) unread = std::max(unread, burstBytes);
        }
        const std::string ahead = AheadOfReader(wire, unread);
        for (std::size_t i = ahead.find(':'); i != std::string::npos; i = ahead.find(':', i + 1)) {
            if (i + 5 <= ahead.size() && IsPendingCode(events, std::string_view(ahead).substr(i + 3, 2))) {
                return true;
            }
        }
        return false;
    }

    void Answer(const HeldAnswer& answer, Clock::time_point now) {
        SendLine(answer.ack, now);
        SendLine(answer.foreign, now);
        SendLine(answer.reply, now);
        ++local.commandsAnswered;
    }

    // Looked up each time, not once per turn: a silence asked for must hold for a line that arrives in
    // the same wake-up.
    Clock::time_point SilentUntil() const {
        std::lock_guard lock(panel.mutex);
        return panel.silentUntil;
    }
    bool Silent(Clock::time_point now) const { return now < SilentUntil(); }

    void Release(Clock::time_point now) {
        if (!held) return;
        if (Silent(now)) {  // a silent panel answers nothing, not even what it heard before
            held.reset();
            return;
        }
        Answer(*held, now);
        held.reset();
    }

    void Tick(Clock::time_point now) {
        // A panel does not repeat itself while it is still sending or waiting to answer, nor pile
        // lines up behind a reader that has stopped reading.
        if (!wire.queue.empty() || held || Silent(now)) return;
        bool generate = true;
        {
            std::lock_guard lock(panel.mutex);
            generate = panel.generateEvents;
        }
        // Half an interval: a line sent out of turn (before an answer) is not repeated at once.
        for (const std::string& line : EventTick(events, generate, now, interval / 2, eventCounts)) SendLine(line, now);
    }

    void OnCommand(const Command& command, Clock::time_point now) {
        FaultSet faults{};
        std::string reply;
        std::string foreign;
        bool garble = false;
        {
            std::lock_guard lock(panel.mutex);
            switch (Judge(panel.state, command, panel.password)) {
            case Verdict::WrongPassword: ++local.rejectedPassword; return;
            case Verdict::OutOfRange: ++local.rejectedUnknown; return;
            case Verdict::Answer: break;
            }
            ++local.commandsReceived;
            ++local.perKind[static_cast<std::size_t>(command.kind)];
            if (panel.garbleLeft > 0) {
                --panel.garbleLeft;
                garble = true;
            }
        }
        if (garble) {
            held.reset();
            Send(kGarbage, now);
            ++local.garbledAnswers;
            return;
        }
        {
            std::lock_guard lock(panel.mutex);
            faults = RollFaults(panel.dice);
            if (!Has(faults, Fault::Silent)) {
                if (Has(faults, Fault::ForeignReply)) {
                    foreign = ForeignReply(command, AnsweredValue(panel.state, command), panel.config.d5);
                }
                reply = Perform(panel.state, command, panel.config.d5, Has(faults, Fault::BadLrc));
            }
        }
        for (std::size_t i = 0; i < kFaultKinds; ++i) {
            if (faults[i]) ++local.faultsApplied[i];
        }
        // A new command means the driver gave up waiting for an answer still held back.
        held.reset();
        if (Has(faults, Fault::Silent)) return;
        const std::string ack =
            Has(faults, Fault::DropAck) ? std::string() : AckLine(command.lrc, panel.config.ackLead);
        HeldAnswer answer{ack, foreign, reply, now + panel.config.eventAckWait, std::nullopt};
        if (Has(faults, Fault::UnsolicitedBeforeAck)) {
            std::string code;
            SendLine(EventNow(events, now, eventCounts, code), now);
            answer.awaitCode = code;
            held = std::move(answer);
        } else if (EventLineAhead()) {
            held = std::move(answer);
        } else {
            Answer(answer, now);
            return;
        }
        ++local.answersHeld;
    }

    void OnEventAck(std::string_view code, Clock::time_point now) {
        if (!AcknowledgeEvent(events, code, eventCounts)) return;
        if (!held) return;
        if (held->awaitCode && *held->awaitCode == code) held->awaitCode.reset();
        if (!held->awaitCode && !EventLineAhead()) Release(now);
    }

    void OnLine(std::string_view line, Clock::time_point now) {
        Note(Direction::Received, line, now);
        ++local.linesReceived;
        if (Silent(now)) {
            ++local.linesUnheard;
            return;
        }
        const std::string_view frameText = FrameOf(line);
        local.noiseBytes += line.size() - frameText.size();
        if (frameText.empty()) return;
        const ParsedFrame parsed = ParseFrame(frameText);
        switch (parsed.error) {
        case FrameError::None: break;
        case FrameError::Malformed:
        case FrameError::Count: ++local.rejectedMalformed; return;
        case FrameError::Lrc: ++local.rejectedLrc; return;
        }
        const Classified classified = Classify(parsed.frame);
        switch (classified.kind) {
        case FrameKind::EventAck: OnEventAck(classified.ackCode, now); break;
        case FrameKind::Command: OnCommand(classified.command, now); break;
        case FrameKind::Unknown: ++local.rejectedUnknown; break;
        }
    }

    void HangUp(Clock::time_point now) {
        if (!gone) ++local.hangups;
        gone = true;
        down = true;
        blockedOnWrite = false;
        if (panel.reopenDevice && panel.ioFd >= 0) {
            close(panel.ioFd);
            panel.ioFd = -1;
            retryAt = now + kReopenDeviceEvery;
        } else {
            retryAt = now + kRetryAfterHangup;
        }
    }

    void ReadInput(Clock::time_point now) {
        char buffer[4096];
        for (int round = 0; round < 16; ++round) {
            const ssize_t n = read(panel.ioFd, buffer, sizeof buffer);
            if (n > 0) {
                gone = false;
                local.bytesReceived += static_cast<std::uint64_t>(n);
                if (panel.config.echo) {
                    // The line's, not the panel's: it goes back ahead of any answer to what it carries.
                    Send(std::string_view(buffer, static_cast<std::size_t>(n)), now);
                    local.bytesEchoed += static_cast<std::uint64_t>(n);
                }
                if (const int fd = RawFd(); fd >= 0) KeepRaw(fd);
                FeedBytes(input, std::string_view(buffer, static_cast<std::size_t>(n)),
                          [&](std::string_view line) { OnLine(line, now); });
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // End of file or an error (EIO from a pseudo-terminal master nobody holds open).
            HangUp(now);
            return;
        }
    }

    void WriteDue(Clock::time_point now) {
        if (wire.queue.empty() || blockedOnWrite) return;
        if (panel.ioFd < 0) {
            local.writeDrops += DropQueued(wire);
            return;
        }
        const std::size_t due = DueBytes(wire, now);
        if (due == 0) return;
        if (const int fd = RawFd(); fd >= 0 && now - lastRawCheck >= kRawCheckEvery) {
            KeepRaw(fd);
            lastRawCheck = now;
        }
        const ssize_t n = write(panel.ioFd, wire.queue.data(), due);
        if (n > 0) {
            const auto written = Clock::now();
            if (written - lastWriteAt >= kTransferGrace) burstBytes = 0;
            burstBytes += static_cast<std::size_t>(n);
            lastWriteAt = written;
            local.bytesSent += static_cast<std::uint64_t>(n);
            MarkWritten(wire, static_cast<std::size_t>(n), written);
            if (static_cast<std::size_t>(n) < due) blockedOnWrite = true;
            return;
        }
        if (n < 0 && errno == EINTR) return;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            blockedOnWrite = true;
            return;
        }
        local.writeDrops += DropQueued(wire);
        HangUp(now);
    }

    void RetryLine(Clock::time_point now) {
        if (!down || now < retryAt) return;
        if (panel.reopenDevice && panel.ioFd < 0) {
            panel.ioFd = OpenDevice(panel.devicePath, panel.config.baud);
            if (panel.ioFd < 0) {
                retryAt = now + kReopenDeviceEvery;
                return;
            }
        }
        // Polled again; a line still gone reports its hang-up at once and waits another round.
        down = false;
    }

    // Takes what the handle's threads asked for; false when the panel is to stop.
    bool TakeRequests(Clock::time_point now) {
        std::string raw;
        {
            std::lock_guard lock(panel.mutex);
            if (panel.stopping) return false;
            raw.swap(panel.rawOut);
            eventsAsked.insert(eventsAsked.end(), panel.eventRequests.begin(), panel.eventRequests.end());
            panel.eventRequests.clear();
        }
        Send(raw, now);
        if (Silent(now)) return true;
        for (const std::string& code : eventsAsked) SendLine(RequestedEvent(events, code, now, eventCounts), now);
        eventsAsked.clear();
        return true;
    }

    void Publish() {
        local.overlongLines = input.overlong;
        local.eventsEmitted = eventCounts.emitted;
        local.eventRepeats = eventCounts.repeats;
        local.eventsAcknowledged = eventCounts.acknowledged;
        local.unrecognisedEmitted = eventCounts.unrecognised;
        local.strayAcks = eventCounts.stray;
        std::vector<LogEntry> entries;
        entries.swap(newEntries);
        {
            std::lock_guard lock(panel.mutex);
            panel.stats = local;
            for (const LogEntry& entry : entries) {
                panel.log.push_back(entry);
                if (panel.log.size() > panel.config.logCapacity) panel.log.pop_front();
            }
        }
        panel.changed.notify_all();
        if (panel.config.onLog) {
            for (const LogEntry& entry : entries) panel.config.onLog(entry);
        }
    }

    std::optional<Clock::time_point> Deadline(Clock::time_point now) const {
        std::optional<Clock::time_point> when;
        const auto consider = [&](std::optional<Clock::time_point> t) {
            if (t && (!when || *t < *when)) when = t;
        };
        if (held) consider(held->deadline);
        if (const auto until = SilentUntil(); !eventsAsked.empty() && now < until) consider(until);
        consider(nextTick);
        if (!wire.queue.empty() && !blockedOnWrite) consider(std::max(*NextDue(wire), now));
        if (down) consider(retryAt);
        return when;
    }

    void Run() {
        // Paced bytes at 115200 baud are 87 microseconds apart: the default timer slack of 50
        // microseconds would smear them.
        prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
        // A write to a socket whose peer has gone must fail with EPIPE here, not kill the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const Clock::time_point start = Clock::now();
        wire.paced = panel.config.pace;
        wire.byteTime = ByteTimeAt(panel.config.baud);
        events.maxPending = panel.config.maxPendingEvents;
        events.unrecognisedEvery = panel.config.unrecognisedEvery;
        events.zones = panel.config.zones;
        if (panel.config.eventIntervalSeconds > 0) {
            interval = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(panel.config.eventIntervalSeconds));
            interval = std::max<Clock::duration>(interval, 1ms);
            nextTick = start + interval;
        }
        while (true) {
            Clock::time_point now = Clock::now();
            if (!TakeRequests(now)) break;
            if (held && now >= held->deadline) Release(now);
            if (nextTick && now >= *nextTick) {
                Tick(now);
                *nextTick += interval;
                if (*nextTick <= now) *nextTick = now + interval;
            }
            RetryLine(now);
            Publish();
            WriteDue(now);

            pollfd fds[2] = {{panel.wakeFd, POLLIN, 0}, {panel.ioFd, 0, 0}};
            nfds_t count = 1;
            if (panel.ioFd >= 0 && !down) {
                fds[1].events = static_cast<short>(POLLIN | (blockedOnWrite ? POLLOUT : 0));
                count = 2;
            }
            timespec timeout{};
            timespec* timeoutPointer = nullptr;
            if (const auto when = Deadline(now)) {
                const auto left = std::max<Clock::duration>(*when - Clock::now(), Clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
                timeoutPointer = &timeout;
            }
            if (ppoll(fds, count, timeoutPointer, nullptr) < 0 && errno != EINTR) break;
            now = Clock::now();
            if (fds[0].revents & POLLIN) {
                std::uint64_t value = 0;
                [[maybe_unused]] const ssize_t n = read(panel.wakeFd, &value, sizeof value);
            }
            if (count == 2) {
                if (fds[1].revents & POLLOUT) blockedOnWrite = false;
                if (fds[1].revents & POLLIN) {
                    ReadInput(now);
                } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                    HangUp(now);
                }
            }
        }
        Publish();
    }
};

}  // namespace

void RunPanel(Panel::Impl& panel) {
    Loop loop(panel);
    loop.Run();
}

}  // namespace kesmzn::sim
