#include "serve/serve_panel.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "serve/serve_hangup.h"
#include "session/driver_log.h"
#include "session/link_keeper.h"
#include "session/panel_io.h"
#include "session/signals.h"
#include "text/address_text.h"

namespace kesmzn::tool::serve {
namespace {

using Clock = std::chrono::steady_clock;

// How long the loop waits for a write before it looks for a stop signal again.
constexpr std::chrono::milliseconds kLookAgain{25};
// How often the driver's log is read for the panel's events while the loop is inside a request (a
// block read of many zones takes a second on a slow line): part of an event's way to the clients, and
// a read of the log costs next to nothing.
constexpr std::chrono::milliseconds kReadLogEvery{25};
// Writes refused as busy are counted in one line at most this often: a flood of sets is not a flood of lines.
constexpr std::chrono::seconds kBusyReportEvery{10};

struct Loop {
    Connection& connection;
    PanelLoopOptions options;  // a copy: a reload changes it
    SharedSnapshot& shared;
    WriteQueue& writes;
    const PanelOutputs& outputs;
    StatusLog& log;
    LinkKeeper keeper;
    Snapshot current;
    Tag zones;                                  // the block from 001; its size is the panel's zone count once known
    std::array<Tag, kModeCount + 1> modeTags;  // S01..S19 at 1..19
    std::vector<int> modeList;                  // the modes read each round: those the panel answers
    std::deque<int> modesDue;                   // the rest of the round under way
    Clock::time_point nextZoneRead{};
    Clock::time_point nextModeRound{};
    bool zonesLast = false;  // the last request read the zones: a write or a mode goes next
    bool writeSinceMode = false;  // a write was carried out since the last mode read: a due mode goes next
    std::size_t refusedBusy = 0;  // writes refused as busy and not said yet
    Clock::time_point busySaidAt{};
    // The driver's log is read on two threads: the loop's, around its requests, and the log reader's,
    // which passes the panel's events on while the loop waits inside a request. This lock keeps the
    // log's reading, the events' order and the lines for the loop whole.
    std::mutex logMutex{};
    EventLogReader events{};
    std::vector<std::string> unclaimed{};  // read from the log since the loop last took its lines
};

std::vector<int> EveryMode() {
    std::vector<int> modes;
    for (int mode = 1; mode <= kModeCount; ++mode) modes.push_back(mode);
    return modes;
}

const char* OtherLineWords(EventKind kind) {
    switch (kind) {
        case EventKind::kReply: return "a reply that came after its request gave up";
        case EventKind::kAck: return "an acknowledgement that no request waited for";
        default: return "a line that is no event";
    }
}

// Counts a record; true for the first of its kind, other than an event.
bool Count(Loop& loop, EventKind kind) {
    if (loop.outputs.lineCounts == nullptr) return false;
    const std::lock_guard lock(loop.outputs.lineCounts->mutex);
    LineCounts& counts = loop.outputs.lineCounts->counts;
    std::uint64_t& count = kind == EventKind::kPanel ? counts.events
                           : kind == EventKind::kReply ? counts.replies
                           : kind == EventKind::kAck   ? counts.acks
                                                       : counts.other;
    return ++count == 1 && kind != EventKind::kPanel;
}

// A panel line that is no event is never published as one: counted, and the first of its kind told.
void OtherPanelLine(Loop& loop, const EventRecord& record) {
    if (!Count(loop, record.kind)) return;
    JsonObject object = StatusLine("not an event");
    object.Add("kind", EventKindName(record.kind)).Add("code", record.code).Add("line", record.text);
    Report(loop.log, object, std::string("the panel sent ") + OtherLineWords(record.kind) + " (" + record.text +
                                 "): counted, not published as an event; the next ones are only counted");
}

// Reads the driver's log on: the panel's events go out, its other lines are counted, and the lines
// wait for the loop. With loop.logMutex held.
void ReadLog(Loop& loop) {
    for (std::string& line : DrainLog(loop.connection.log)) {
        for (const EventRecord& record : EventsFromLogLine(loop.events, line)) {
            if (record.kind == EventKind::kPanel) {
                Count(loop, record.kind);
                if (loop.outputs.panelEvent) loop.outputs.panelEvent(record);
            } else if (IsOtherPanelLine(record.kind)) {
                OtherPanelLine(loop, record);
            }
        }
        loop.unclaimed.push_back(std::move(line));
    }
}

// The driver's log since the loop's last look, read to its end now: the lines for the clues of a
// request that failed.
std::vector<std::string> TakeLog(Loop& loop) {
    const std::lock_guard lock(loop.logMutex);
    ReadLog(loop);
    return std::exchange(loop.unclaimed, {});
}

// One line of the --log file's audit (a write and its outcome, the port lost and back, values that
// changed), in order with the driver's lines around it.
void Audit(Loop& loop, const std::string& text) {
    const std::lock_guard lock(loop.logMutex);
    LogAction(loop.connection.log, text);
}

// The log reader's thread. The lines it reads wait for the loop, which takes them at every step.
void ReadLogMeanwhile(std::stop_token stop, Loop& loop) {
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(kReadLogEvery);
        const std::lock_guard lock(loop.logMutex);
        ReadLog(loop);
    }
}

// Under the snapshot's lock, on whichever thread saw it first: the values too old, and the clients told.
void SayStale(const Snapshot& before, SharedSnapshot& shared, const PanelOutputs& outputs, StatusLog& log, Clock::time_point now) {
    if (outputs.changed) outputs.changed(before, shared.snapshot);
    const auto ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - shared.snapshot.readAt).count();
    char age[32];
    std::snprintf(age, sizeof age, "%.1f s", static_cast<double>(ageMs) / 1000.0);
    JsonObject object = StatusLine("panel stale");
    object.Add("ageMs", static_cast<std::int64_t>(ageMs));
    Report(log, object, std::string("the zones were last read ") + age + " ago, more than two intervals: their values are stale until the next read");
}

// Makes the loop's values the shared ones; past their time they say stale. written: a value to publish
// even when it did not change. Returns whether the clients took the values as fresh before.
bool Commit(Loop& loop, const PanelWrite* written = nullptr) {
    const auto now = Clock::now();
    const std::lock_guard lock(loop.shared.mutex);
    Snapshot before = std::move(loop.shared.snapshot);
    loop.shared.snapshot = loop.current;
    const bool wasFresh = before.online;
    if (written != nullptr && written->target == Target::kZone && written->number <= static_cast<int>(before.zones.size())) {
        before.zones[static_cast<std::size_t>(written->number - 1)].reset();
    } else if (written != nullptr && written->target == Target::kMode) {
        before.modes[static_cast<std::size_t>(written->number)].reset();
    }
    if (TurnStale(loop.shared.snapshot, now) && wasFresh) SayStale(before, loop.shared, loop.outputs, loop.log, now);
    else if (loop.outputs.changed) loop.outputs.changed(before, loop.shared.snapshot);
    return wasFresh;
}

// The driver's thread may be inside one request for seconds on a dead line: meanwhile this thread tells
// the clients when the values grow too old.
void WatchFreshness(std::stop_token stop, SharedSnapshot& shared, const PanelOutputs& outputs, StatusLog& log) {
    constexpr std::chrono::milliseconds kLookEvery{100};
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(kLookEvery);
        const auto now = Clock::now();
        const std::lock_guard lock(shared.mutex);
        Snapshot before = shared.snapshot;
        if (TurnStale(shared.snapshot, now)) SayStale(before, shared, outputs, log, now);
    }
}

void SetOnline(Loop& loop, bool online) {
    if (loop.current.online == online && loop.current.judged) return;
    const bool changed = loop.current.online != online;
    loop.current.online = online;
    loop.current.judged = true;
    Commit(loop);
    if (!changed) return;  // the first verdict, offline: nothing changed for the status lines
    const char* event = online ? "panel online" : "panel offline";
    Report(loop.log, StatusLine(event), online ? "the panel answers" : "the panel does not answer: its values are stale");
}

// After a request failed: the port reopened, or counted as lost.
void AfterFailedRequest(Loop& loop) {
    if (const auto report = AfterFailure(loop.connection, loop.keeper)) {
        JsonObject object = StatusLine("port lost");
        object.Add("port", loop.connection.portName).Add("cause", loop.keeper.cause);
        object.Add("retryMs", static_cast<std::int64_t>(loop.keeper.pause.count()));
        Report(loop.log, object, *report);
        Audit(loop, *report);
        SetOnline(loop, false);
    }
}

// How long values stay fresh after a read: two intervals. An interval counts as at least twice the
// read's time where reads cannot keep up with --interval (a short one, many zones on a slow line):
// between two reads the loop may carry out a write of about a read's length, and a panel that answers
// is not to be called stale at every read.
Clock::duration FreshFor(std::chrono::milliseconds interval, Clock::duration readTook) {
    return 2 * std::max<Clock::duration>(interval, 2 * readTook);
}

// A read for the health figures, counted as kesmzn poll counts its reads.
void CountReadOf(Loop& loop, bool answered, Clock::time_point started, Clock::time_point ended) {
    if (loop.outputs.statistics != nullptr) CountPanelRead(*loop.outputs.statistics, answered, started, ended);
}

void ReadZones(Loop& loop) {
    TakeLog(loop);
    auto started = Clock::now();
    auto values = ReadBlock(loop.connection.instance, loop.zones);
    auto ended = Clock::now();
    FailureClues clues;
    if (!values) clues = FindClues(TakeLog(loop));
    // The first read finds the panel's zone count: the driver names it when the block size is another.
    // That read is not counted: the panel answered it, with another count than the one asked for.
    if (!values && clues.panelZones && *clues.panelZones != loop.zones.blockSize && *clues.panelZones > 0) {
        loop.zones.blockSize = *clues.panelZones;
        JsonObject object = StatusLine("zones");
        object.Add("zones", loop.zones.blockSize);
        Report(loop.log, object, "the panel has " + std::to_string(loop.zones.blockSize) + " zones");
        started = Clock::now();
        values = ReadBlock(loop.connection.instance, loop.zones);
        ended = Clock::now();
        if (!values) clues = FindClues(TakeLog(loop));
    }
    CountReadOf(loop, values.has_value(), started, ended);
    if (!values) {
        SetOnline(loop, false);
        AfterFailedRequest(loop);
        return;
    }
    values->resize(static_cast<std::size_t>(loop.zones.blockSize));
    if (*values != loop.current.zones) Audit(loop, BlockReadAuditText(loop.connection, loop.zones, *values));
    loop.current.zones = std::move(*values);
    loop.current.readAt = Clock::now();
    loop.current.freshUntil = loop.current.readAt + FreshFor(loop.options.interval, loop.current.readAt - started);
    const bool cameOnline = !loop.current.online;
    loop.current.online = true;
    loop.current.judged = true;
    const bool wasFresh = Commit(loop);
    if (cameOnline) Report(loop.log, StatusLine("panel online"), "the panel answers");
    else if (!wasFresh) Report(loop.log, StatusLine("panel fresh"), "the zones are read again: their values are fresh");
}

void ReadMode(Loop& loop, int mode) {
    TakeLog(loop);
    const auto started = Clock::now();
    const auto value = ReadSingle(loop.connection.instance, loop.modeTags[static_cast<std::size_t>(mode)]);
    CountReadOf(loop, value.has_value(), started, Clock::now());
    TakeLog(loop);
    if (value) {
        if (loop.current.modes[static_cast<std::size_t>(mode)] != value) {
            Audit(loop, ReadAuditText(loop.connection, loop.modeTags[static_cast<std::size_t>(mode)], value));
        }
        loop.current.modes[static_cast<std::size_t>(mode)] = value;
        Commit(loop);
        return;
    }
    AfterFailedRequest(loop);
    if (loop.keeper.lost) return;
    // The port is there and the zones answer: the panel has no such mode. Asked again once it comes back.
    std::erase(loop.modeList, mode);
    loop.current.modes[static_cast<std::size_t>(mode)].reset();
    Commit(loop);
    const std::string address = AddressText(PanelWrite{Target::kMode, mode, 0});
    JsonObject object = StatusLine("mode not answered");
    object.Add("address", address);
    Report(loop.log, object, "mode " + address + " not answered: left out until the panel comes back");
}

WriteResult WriteOne(Loop& loop, const PanelWrite& write) {
    if (loop.keeper.lost) return {false, "the port is lost: " + loop.keeper.cause};
    Tag tag;
    if (MakeTag(loop.connection.driver, AddressText(write), std::nullopt, std::nullopt, tag) != 0) {
        return {false, "the driver refuses the address"};
    }
    TakeLog(loop);
    const std::string audit = WriteAuditText(loop.connection, tag, write.value);
    Audit(loop, audit + ": sending");
    const bool written = WriteSingle(loop.connection.instance, tag, write.value);
    if (!written) {
        const FailureClues clues = FindClues(TakeLog(loop));
        const std::string cause = DescribeFailure(loop.connection, tag, clues, "write");
        Audit(loop, audit + ": " + UnwrittenVerdict(clues) + ": " + cause);
        AfterFailedRequest(loop);
        return {false, cause};
    }
    Audit(loop, audit + ": written");
    TakeLog(loop);
    if (write.target == Target::kZone && write.number <= static_cast<int>(loop.current.zones.size())) {
        loop.current.zones[static_cast<std::size_t>(write.number - 1)] = write.value;
    } else if (write.target == Target::kMode) {
        loop.current.modes[static_cast<std::size_t>(write.number)] = write.value;
    }
    Commit(loop, &write);
    return {true, {}};
}

void CarryOut(Loop& loop, QueuedWrite& queued) {
    // Left out for whoever gave up on it (a master that hung up); carried out if anyone still waits.
    std::vector<Requester> waiting;
    for (Requester& requester : queued.requesters) {
        if (!requester.stillWanted || requester.stillWanted()) waiting.push_back(std::move(requester));
        else requester.answer(WriteResult{false, "given up before it reached the panel"});
    }
    if (waiting.empty()) {
        JsonObject object = StatusLine("write dropped");
        object.Add("writes", WritesText(queued.writes)).Add("cause", "the Modbus master hung up");
        const std::string text = "write " + WritesText(queued.writes) + " dropped: the Modbus master that sent it hung up before it reached the panel";
        Report(loop.log, object, text);
        Audit(loop, text);
        return;
    }
    WriteResult result{true, {}};
    for (const PanelWrite& write : queued.writes) {
        result = WriteOne(loop, write);
        if (!result.ok) {
            JsonObject object = StatusLine("write failed");
            object.Add("address", AddressText(write)).Add("value", write.value).Add("cause", result.cause);
            Report(loop.log, object, "write " + AddressText(write) + " = " + std::to_string(write.value) + " failed: " + result.cause);
            break;
        }
    }
    for (Requester& requester : waiting) requester.answer(result);
}

// While the port is lost: tries to reopen it when its pause has passed, and refuses writes meanwhile.
void WhileLost(Loop& loop) {
    const bool missingAtStart = loop.keeper.missingAtStart;
    if (const auto report = TryReopen(loop.connection, loop.keeper, Clock::now())) {
        JsonObject object = StatusLine(missingAtStart ? "port opened" : "port back");
        object.Add("port", loop.connection.portName).Add("attempts", loop.keeper.attempts);
        object.Add("awayMs", static_cast<std::int64_t>(loop.keeper.away.count()));
        Report(loop.log, object, *report);
        Audit(loop, *report);
        if (loop.outputs.statistics != nullptr) SetReconnects(*loop.outputs.statistics, loop.keeper.reconnects);
        loop.modeList = EveryMode();
        loop.modesDue.clear();
        loop.nextZoneRead = loop.nextModeRound = Clock::now();
        return;
    }
    const auto deadline = std::min(loop.keeper.nextTry, Clock::now() + kLookAgain);
    if (auto request = NextWrite(loop.writes, deadline)) CarryOut(loop, *request);
}

void ReadZonesNow(Loop& loop, Clock::time_point now) {
    loop.nextZoneRead = now + loop.options.interval;
    const bool wasOnline = loop.current.online;
    ReadZones(loop);
    loop.zonesLast = true;
    // Back after a silence: every mode is asked again, at once.
    if (!wasOnline && loop.current.online) {
        loop.modeList = EveryMode();
        loop.modesDue.clear();
        loop.nextModeRound = now;
    }
}

void CarryOutTurn(Loop& loop, QueuedWrite& queued) {
    loop.zonesLast = false;
    loop.writeSinceMode = true;
    CarryOut(loop, queued);
}

void SayRefusedBusy(Loop& loop, Clock::time_point now) {
    loop.refusedBusy += TakeRefusedBusy(loop.writes);
    if (loop.refusedBusy == 0 || now - loop.busySaidAt < kBusyReportEvery) return;
    JsonObject object = StatusLine("writes refused busy");
    object.Add("refused", static_cast<std::int64_t>(loop.refusedBusy)).Add("most", static_cast<std::int64_t>(loop.writes.most));
    Report(loop.log, object, std::to_string(loop.refusedBusy) + " writes refused at once: the gateway was busy, " +
                                 std::to_string(loop.writes.most) + " writes waited for the panel");
    loop.refusedBusy = 0;
    loop.busySaidAt = now;
}

// One step: the zones when due, so that writes that keep coming cannot hold them up for longer than one
// request; else a waiting write, then a due mode (writes and modes by turns, so that neither starves the
// other); else the zones again when a read takes longer than the interval; else a wait for a write until
// the next read.
void Step(Loop& loop) {
    const auto now = Clock::now();
    SayRefusedBusy(loop, now);
    if (loop.modesDue.empty() && now >= loop.nextModeRound && loop.current.online) {
        loop.modesDue.assign(loop.modeList.begin(), loop.modeList.end());
        loop.nextModeRound = now + loop.options.modeInterval;
    }
    const bool zonesDue = now >= loop.nextZoneRead;
    if (zonesDue && !loop.zonesLast) {
        ReadZonesNow(loop, now);
        return;
    }
    const bool modeTurn = !loop.modesDue.empty() && loop.writeSinceMode;
    if (!modeTurn) {
        if (auto queued = NextWrite(loop.writes, now)) {
            CarryOutTurn(loop, *queued);
            return;
        }
    }
    if (!loop.modesDue.empty()) {
        const int mode = loop.modesDue.front();
        loop.modesDue.pop_front();
        loop.zonesLast = false;
        loop.writeSinceMode = false;
        if (loop.current.online) ReadMode(loop, mode);
    } else if (zonesDue) {
        ReadZonesNow(loop, now);
    } else if (auto waited = NextWrite(loop.writes, std::min(loop.nextZoneRead, now + kLookAgain))) {
        CarryOutTurn(loop, *waited);
    }
}

}  // namespace

void RunPanelLoop(Connection& connection, const PanelLoopOptions& options, SharedSnapshot& shared,
                  WriteQueue& writes, const PanelOutputs& outputs, StatusLog& log) {
    KeepHangUpApart();  // a hang-up opens the log again; INT and TERM still end the loop
    Loop loop{connection, options, shared, writes, outputs, log, {}, {}, {}, {}, EveryMode(), {}, {}, {}, false};
    const std::jthread freshness([&](std::stop_token stop) { WatchFreshness(stop, shared, outputs, log); });
    const std::jthread logReader([&loop](std::stop_token stop) { ReadLogMeanwhile(stop, loop); });
    MakeTag(connection.driver, "001", options.zoneGuess, std::nullopt, loop.zones);
    for (int mode = 1; mode <= kModeCount; ++mode) {
        MakeTag(connection.driver, AddressText(PanelWrite{Target::kMode, mode, 0}), std::nullopt, std::nullopt,
                loop.modeTags[static_cast<std::size_t>(mode)]);
    }
    if (!connection.notOpened.empty()) {
        const std::string report = WaitForMissingPort(connection, loop.keeper);
        JsonObject object = StatusLine("port missing");
        object.Add("port", connection.portName).Add("cause", loop.keeper.cause);
        Report(log, object, report);
        SetOnline(loop, false);  // a verdict too: no panel can answer while its port is missing
    }
    const auto start = Clock::now();
    loop.nextZoneRead = loop.nextModeRound = start;
    while (!StopRequested()) {
        if (outputs.alive) outputs.alive();
        bool hungUp = false;
        {
            // The log read to its end (what it held belongs to no request), then a hang-up answered:
            // the lines before it go to the old file.
            const std::lock_guard lock(loop.logMutex);
            ReadLog(loop);
            loop.unclaimed.clear();
            hungUp = AnswerHangUp(connection.log, log);
        }
        if (hungUp && outputs.hangUp) outputs.hangUp(loop.options);
        if (loop.keeper.lost) WhileLost(loop);
        else Step(loop);
    }
    TakeLog(loop);
}

}  // namespace kesmzn::tool::serve
