#include "serve/serve_panel.h"
#include "serve/serve_hangup.h"

#include <algorithm>
#include <deque>

#include "session/driver_log.h"
#include "session/link_keeper.h"
#include "session/panel_io.h"
#include "session/signals.h"
#include "text/address_text.h"

namespace kesmzn::tool::serve {
namespace {

using Clock = std::chrono::steady_clock;

// How long the loop waits for a write before it looks for a stop signal and the panel's events again.
constexpr std::chrono::milliseconds kLookAgain{100};

struct Loop {
    Connection& connection;
    const PanelLoopOptions& options;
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
    bool zonesLast = false;  // the last read was of the zones: a due mode goes next
};

std::vector<int> EveryMode() {
    std::vector<int> modes;
    for (int mode = 1; mode <= kModeCount; ++mode) modes.push_back(mode);
    return modes;
}

// The driver's log since the last look: the panel's lines go out as events; the lines are returned for
// the clues of a request that failed.
std::vector<std::string> TakeLog(Loop& loop) {
    std::vector<std::string> lines = DrainLog(loop.connection.log);
    for (const std::string& line : lines) {
        for (const EventRecord& record : EventsFromLogLine(line)) {
            if (record.kind == EventKind::kPanel && loop.outputs.panelEvent) loop.outputs.panelEvent(record);
        }
    }
    return lines;
}

// Makes the loop's values the shared ones. written: a value to publish even when it did not change.
void Commit(Loop& loop, const PanelWrite* written = nullptr) {
    const std::lock_guard lock(loop.shared.mutex);
    Snapshot before = std::move(loop.shared.snapshot);
    loop.shared.snapshot = loop.current;
    if (!loop.outputs.changed) return;
    if (written != nullptr && written->target == Target::kZone && written->number <= static_cast<int>(before.zones.size())) {
        before.zones[static_cast<std::size_t>(written->number - 1)].reset();
    } else if (written != nullptr && written->target == Target::kMode) {
        before.modes[static_cast<std::size_t>(written->number)].reset();
    }
    loop.outputs.changed(before, loop.current);
}

void SetOnline(Loop& loop, bool online) {
    if (loop.current.online == online) return;
    loop.current.online = online;
    Commit(loop);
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
        SetOnline(loop, false);
    }
}

void ReadZones(Loop& loop) {
    TakeLog(loop);
    auto values = ReadBlock(loop.connection.instance, loop.zones);
    FailureClues clues;
    if (!values) clues = FindClues(TakeLog(loop));
    // The first read finds the panel's zone count: the driver names it when the block size is another.
    if (!values && clues.panelZones && *clues.panelZones != loop.zones.blockSize && *clues.panelZones > 0) {
        loop.zones.blockSize = *clues.panelZones;
        JsonObject object = StatusLine("zones");
        object.Add("zones", loop.zones.blockSize);
        Report(loop.log, object, "the panel has " + std::to_string(loop.zones.blockSize) + " zones");
        values = ReadBlock(loop.connection.instance, loop.zones);
        if (!values) clues = FindClues(TakeLog(loop));
    }
    if (!values) {
        SetOnline(loop, false);
        AfterFailedRequest(loop);
        return;
    }
    values->resize(static_cast<std::size_t>(loop.zones.blockSize));
    loop.current.zones = std::move(*values);
    const bool cameOnline = !loop.current.online;
    loop.current.online = true;
    Commit(loop);
    if (cameOnline) Report(loop.log, StatusLine("panel online"), "the panel answers");
}

void ReadMode(Loop& loop, int mode) {
    TakeLog(loop);
    const auto value = ReadSingle(loop.connection.instance, loop.modeTags[static_cast<std::size_t>(mode)]);
    TakeLog(loop);
    if (value) {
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
    const bool written = WriteSingle(loop.connection.instance, tag, write.value);
    if (!written) {
        const FailureClues clues = FindClues(TakeLog(loop));
        const std::string cause = DescribeFailure(loop.connection, tag, clues, "write");
        AfterFailedRequest(loop);
        return {false, cause};
    }
    TakeLog(loop);
    if (write.target == Target::kZone && write.number <= static_cast<int>(loop.current.zones.size())) {
        loop.current.zones[static_cast<std::size_t>(write.number - 1)] = write.value;
    } else if (write.target == Target::kMode) {
        loop.current.modes[static_cast<std::size_t>(write.number)] = write.value;
    }
    Commit(loop, &write);
    return {true, {}};
}

void CarryOut(Loop& loop, WriteRequest& request) {
    WriteResult result{true, {}};
    for (const PanelWrite& write : request.writes) {
        result = WriteOne(loop, write);
        if (!result.ok) {
            JsonObject object = StatusLine("write failed");
            object.Add("address", AddressText(write)).Add("value", write.value).Add("cause", result.cause);
            Report(loop.log, object, "write " + AddressText(write) + " = " + std::to_string(write.value) + " failed: " + result.cause);
            break;
        }
    }
    request.answer(result);
}

// While the port is lost: tries to reopen it when its pause has passed, and refuses writes meanwhile.
void WhileLost(Loop& loop) {
    const bool missingAtStart = loop.keeper.missingAtStart;
    if (const auto report = TryReopen(loop.connection, loop.keeper, Clock::now())) {
        JsonObject object = StatusLine(missingAtStart ? "port opened" : "port back");
        object.Add("port", loop.connection.portName).Add("attempts", loop.keeper.attempts);
        object.Add("awayMs", static_cast<std::int64_t>(loop.keeper.away.count()));
        Report(loop.log, object, *report);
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

// One step: a queued write first, then what is due (zones and modes by turns, so that a short interval
// does not starve the modes); else a wait for a write until the next read.
void Step(Loop& loop) {
    const auto now = Clock::now();
    if (auto request = NextWrite(loop.writes, now)) {
        CarryOut(loop, *request);
        return;
    }
    if (loop.modesDue.empty() && now >= loop.nextModeRound && loop.current.online) {
        loop.modesDue.assign(loop.modeList.begin(), loop.modeList.end());
        loop.nextModeRound = now + loop.options.modeInterval;
    }
    const bool zonesDue = now >= loop.nextZoneRead;
    if (zonesDue && (loop.modesDue.empty() || !loop.zonesLast)) {
        ReadZonesNow(loop, now);
    } else if (!loop.modesDue.empty()) {
        const int mode = loop.modesDue.front();
        loop.modesDue.pop_front();
        loop.zonesLast = false;
        if (loop.current.online) ReadMode(loop, mode);
    } else if (auto waited = NextWrite(loop.writes, std::min(loop.nextZoneRead, now + kLookAgain))) {
        CarryOut(loop, *waited);
    }
}

}  // namespace

void RunPanelLoop(Connection& connection, const PanelLoopOptions& options, SharedSnapshot& shared,
                  WriteQueue& writes, const PanelOutputs& outputs, StatusLog& log) {
    KeepHangUpApart();  // a hang-up opens the log again; INT and TERM still end the loop
    Loop loop{connection, options, shared, writes, outputs, log, {}, {}, {}, {}, EveryMode(), {}, {}, {}, false};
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
    }
    const auto start = Clock::now();
    loop.nextZoneRead = loop.nextModeRound = start;
    while (!StopRequested()) {
        TakeLog(loop);
        AnswerHangUp(connection.log, log);  // after TakeLog: the lines before the hang-up go to the old file
        if (loop.keeper.lost) WhileLost(loop);
        else Step(loop);
    }
    TakeLog(loop);
}

}  // namespace kesmzn::tool::serve
