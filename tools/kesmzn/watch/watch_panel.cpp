#include "watch/watch_panel.h"

#include <algorithm>
#include <array>
#include <future>
#include <iterator>
#include <utility>

#include "session/driver_log.h"
#include "session/driver_log_texts.h"
#include "session/link_keeper.h"
#include "session/panel_io.h"
#include "text/address_text.h"
#include "text/time_text.h"

namespace kesmzn::tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kEventLines = 200;
// How often the idle thread reads the driver's log for the panel's events.
constexpr std::chrono::milliseconds kLookAgain{200};
// The modes change seldom and take one exchange each: a round of them every ten zone reads at most.
constexpr std::chrono::milliseconds kShortestModeInterval{10000};
constexpr int kModeRoundEvery = 10;

// What only the panel's thread touches.
struct Loop {
    WatchPanel& panel;
    LinkKeeper keeper{};
    Tag block{};
    bool zonesKnown = false;  // --zones given, or found out from the panel
    std::array<Tag, kWatchModes + 1> modeTags{};  // S01..S19 at 1..19
    std::vector<int> modeList{};  // the modes read each round: those the panel answers
    std::deque<int> modesDue{};   // the rest of the round under way
    Clock::time_point nextRefresh{};
    Clock::time_point nextModeRound{};
    std::chrono::milliseconds modeInterval{};
    bool answering = false;  // the last block read succeeded
    std::string lastRead{};  // the clock time of the last block read that succeeded; empty: none yet
};

void AddEvent(WatchPanelView& view, std::string line) {
    view.events.push_back(std::move(line));
    while (view.events.size() > kEventLines) view.events.pop_front();
}

void Say(Loop& loop, const std::string& text) {
    const std::lock_guard lock(loop.panel.mutex);
    AddEvent(loop.panel.view, ClockText() + " kesmzn: " + text);
}

// Events and faults (level 32) and the version line always; of the exchange trace only the panel's
// events and their acknowledgements, unless the whole trace was asked for. The driver logs each event
// once, wherever it met it: during a read too, and a late reply that its listener received is none.
bool Shown(const LogLine& line, bool trace) {
    if (trace || line.level != kTraceLevel) return true;
    const DriverText kind = ClassifyDriverText(line.text);
    return kind == DriverText::kPanelEvent || kind == DriverText::kAckSent || kind == DriverText::kAckNotSent;
}

std::vector<std::string> TakeLog(Loop& loop) {
    const std::lock_guard lock(loop.panel.logMutex);
    return DrainLog(loop.panel.connection.log);
}

// One "[kesmzn]" line in the --log file: what watch did to the panel.
void Audit(WatchPanel& panel, const std::string& text) {
    const std::lock_guard lock(panel.logMutex);
    LogAction(panel.connection.log, "watch: " + text);
}

void Show(Loop& loop, const std::vector<std::string>& lines) {
    const std::lock_guard lock(loop.panel.mutex);
    for (const std::string& text : lines) {
        if (Shown(ParseLogLine(text), loop.panel.options.trace)) AddEvent(loop.panel.view, text);
    }
}

void SetZoneCount(Loop& loop, int zones) {
    loop.block.blockSize = zones;
    const std::lock_guard lock(loop.panel.mutex);
    loop.panel.view.zones.assign(static_cast<std::size_t>(zones), std::nullopt);
}

// States that no read confirms any more are not shown as if current: every zone and mode shows "--"
// until a read succeeds again, and the status line says since when.
void ShowStale(Loop& loop, const std::string& why) {
    const std::lock_guard lock(loop.panel.mutex);
    WatchPanelView& view = loop.panel.view;
    std::fill(view.zones.begin(), view.zones.end(), std::nullopt);
    std::fill(view.modes.begin(), view.modes.end(), std::nullopt);
    view.status = why + ": the zones show -- until a read succeeds" +
                  (loop.lastRead.empty() ? std::string(" (none has yet)") : " (last at " + loop.lastRead + ")");
}

void EveryModeAgain(Loop& loop, Clock::time_point now) {
    loop.modeList.clear();
    for (int mode = 1; mode <= kWatchModes; ++mode) loop.modeList.push_back(mode);
    loop.modesDue.clear();
    loop.nextModeRound = now;
}

// A block read at the count not yet known. The driver names the panel's count in its first reply, and
// then makes its ten attempts at the guess all the same (seconds, tens of seconds at a slow speed): the
// view takes the count from that first reply at once, and says the option that spares the wait.
std::optional<BlockValues> ReadNoticingCount(Loop& loop, std::vector<std::string>& lines, bool& said) {
    Instance& instance = loop.panel.connection.instance;
    auto read = std::async(std::launch::async, [&instance, block = loop.block] { return ReadBlock(instance, block); });
    while (read.wait_for(kLookAgain) != std::future_status::ready) {
        std::vector<std::string> more = TakeLog(loop);
        const auto zones = said ? std::nullopt : PanelZonesIn(more);
        if (zones && *zones > 0 && *zones != loop.block.blockSize) {
            said = true;
            Say(loop, ZoneCountNotice(*zones, loop.block.blockSize, "--zones"));
            const std::lock_guard lock(loop.panel.mutex);
            loop.panel.view.zones.assign(static_cast<std::size_t>(*zones), std::nullopt);
            const std::string count = std::to_string(*zones);
            loop.panel.view.status = count + " zones: read once the driver's attempts at " + std::to_string(loop.block.blockSize) +
                                     " end; --zones " + count + " spares them";
        }
        lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    std::vector<std::string> more = TakeLog(loop);
    lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return read.get();
}

// A block read of every zone. The first, at a guessed count, finds the panel's count: the driver names
// it when the block size is another, and the read is made again at it. Those complaints belong to
// finding the count, not to a failure: they stay out of the events.
std::optional<BlockValues> ReadZones(Loop& loop, FailureClues& clues) {
    Show(loop, TakeLog(loop));  // what came before belongs to the view, not to this read's failure
    std::vector<std::string> lines;
    bool said = false;
    std::optional<BlockValues> values;
    if (loop.zonesKnown) {
        values = ReadBlock(loop.panel.connection.instance, loop.block);
        lines = TakeLog(loop);
    } else {
        values = ReadNoticingCount(loop, lines, said);
    }
    if (!values) clues = FindClues(lines);
    if (!values && clues.panelZones && *clues.panelZones > 0 && *clues.panelZones != loop.block.blockSize) {
        std::erase_if(lines, [](const std::string& line) { return IsZoneCountComplaint(ClassifyDriverText(ParseLogLine(line).text)); });
        Show(loop, lines);
        const int zones = *clues.panelZones;
        if (!said) Say(loop, "the panel has " + std::to_string(zones) + " zones" + (loop.zonesKnown ? ": showing them all" : ""));
        SetZoneCount(loop, zones);
        clues = {};
        values = ReadBlock(loop.panel.connection.instance, loop.block);
        lines = TakeLog(loop);
        if (!values) clues = FindClues(lines);
    }
    Show(loop, lines);
    if (values) loop.zonesKnown = true;
    return values;
}

void Refresh(Loop& loop) {
    const auto now = Clock::now();
    loop.nextRefresh = now + loop.panel.options.interval;
    {
        std::string label = PortLabel(loop.panel.connection);  // looks at the device: not under the view's lock
        const std::lock_guard lock(loop.panel.mutex);
        loop.panel.view.portLabel = std::move(label);
    }
    if (loop.keeper.lost) {
        if (const auto report = TryReopen(loop.panel.connection, loop.keeper, now)) Say(loop, *report);
        if (loop.keeper.lost) {
            ShowStale(loop, loop.keeper.missingAtStart ? "port not opened: waiting for it" : "port lost: reopening");
            return;
        }
    }
    FailureClues clues;
    if (auto values = ReadZones(loop, clues)) {
        loop.lastRead = ClockText();
        {
            const std::lock_guard lock(loop.panel.mutex);
            values->resize(static_cast<std::size_t>(loop.block.blockSize));
            loop.panel.view.zones = std::move(*values);
            loop.panel.view.status = "read at " + loop.lastRead;
        }
        // Back after a silence: every mode is asked again, at once.
        if (!loop.answering) EveryModeAgain(loop, now);
        loop.answering = true;
        if (loop.modesDue.empty() && now >= loop.nextModeRound) {
            loop.modesDue.assign(loop.modeList.begin(), loop.modeList.end());
            loop.nextModeRound = now + loop.modeInterval;
        }
        return;
    }
    loop.answering = false;
    loop.modesDue.clear();
    ShowStale(loop, "no answer at " + ClockText());
    Say(loop, "block read failed: " + DescribeClues(clues, loop.panel.connection.instance.station, loop.panel.connection.settings));
    if (const auto report = AfterFailure(loop.panel.connection, loop.keeper)) Say(loop, *report);
    if (loop.keeper.lost) ShowStale(loop, "port lost: reopening");
}

void ReadMode(Loop& loop, int mode) {
    Show(loop, TakeLog(loop));
    const auto value = ReadSingle(loop.panel.connection.instance, loop.modeTags[static_cast<std::size_t>(mode)]);
    Show(loop, TakeLog(loop));
    {
        const std::lock_guard lock(loop.panel.mutex);
        loop.panel.view.modes[static_cast<std::size_t>(mode - 1)] = value;
    }
    if (value) return;
    // The zones answered just before: the panel has no such mode, or the line has just gone. Either way
    // the round stops here, and the next block read says which.
    std::erase(loop.modeList, mode);
    loop.modesDue.clear();
    Say(loop, "mode " + TagLabel(loop.modeTags[static_cast<std::size_t>(mode)]) +
                  " not answered: shown -- until the panel answers again after a silence");
    if (const auto report = AfterFailure(loop.panel.connection, loop.keeper)) Say(loop, *report);
}

Tag TagFor(const WatchWrite& write) {
    Tag tag;
    tag.kind = write.kind;
    tag.number = write.number;
    tag.address = TagLabel(tag);  // "017", "S03": as the driver takes them
    return tag;
}

void CarryOut(Loop& loop, const WatchWrite& write) {
    const std::string text = WriteText(write);
    WatchPanel& panel = loop.panel;
    Audit(panel, "writing " + text);
    std::string outcome;
    if (loop.keeper.lost) {
        outcome = text + " not written: the port is lost";
        Audit(panel, outcome);
    } else {
        const Tag tag = TagFor(write);
        Show(loop, TakeLog(loop));
        const bool written = WriteSingle(panel.connection.instance, tag, write.value);
        const std::vector<std::string> lines = TakeLog(loop);
        Show(loop, lines);
        if (written) {
            outcome = text + " written";
            Audit(panel, outcome);
            const std::lock_guard lock(panel.mutex);
            auto& values = write.kind == kKindZone ? panel.view.zones : panel.view.modes;
            if (write.number <= static_cast<int>(values.size())) values[static_cast<std::size_t>(write.number - 1)] = write.value;
            loop.nextRefresh = Clock::now();  // the panel's own word on it at once
        } else {
            const FailureClues clues = FindClues(lines);
            const std::string cause = DescribeFailure(panel.connection, tag, clues, "write");
            // A frame that went out may have been carried out, its acknowledgement lost: never "not written".
            outcome = text + " " + UnwrittenVerdict(clues) + ": the panel did not acknowledge it after ten attempts";
            Audit(panel, text + " " + UnwrittenVerdict(clues) + ": " + cause);
            Say(loop, cause);
            if (const auto report = AfterFailure(panel.connection, loop.keeper)) Say(loop, *report);
        }
    }
    Say(loop, outcome);
    const std::lock_guard lock(panel.mutex);
    panel.view.writeText = outcome;
    panel.view.inFlight.reset();
}

void Start(Loop& loop) {
    WatchPanel& panel = loop.panel;
    loop.modeInterval = std::max(kShortestModeInterval, panel.options.interval * kModeRoundEvery);
    loop.block.address = "001";
    loop.block.kind = kKindZone;
    loop.block.number = 1;
    loop.block.blockSize = panel.options.zones.value_or(kZoneCountGuess);
    loop.zonesKnown = panel.options.zones.has_value();
    for (int mode = 1; mode <= kWatchModes; ++mode) loop.modeTags[static_cast<std::size_t>(mode)] = TagFor({kKindMode, mode, 0});
    EveryModeAgain(loop, Clock::now());
    if (panel.connection.embedded) {
        Say(loop, "no --port given: a simulated panel runs in-process on " + panel.connection.embedded->device);
    }
    if (!panel.connection.notOpened.empty()) Say(loop, WaitForMissingPort(panel.connection, loop.keeper));
}

void Run(WatchPanel& panel) {
    Loop loop{panel};
    Start(loop);
    for (;;) {
        std::optional<WatchWrite> write;
        {
            const std::lock_guard lock(panel.mutex);
            if (panel.stop) break;
            // A write goes before anything else: the one who pressed the key waits for it.
            if (panel.view.queued) {
                write = panel.view.inFlight = panel.view.queued;
                panel.view.queued.reset();
            }
        }
        if (write) {
            CarryOut(loop, *write);
            continue;
        }
        Show(loop, TakeLog(loop));
        const auto now = Clock::now();
        if (now >= loop.nextRefresh) {
            Refresh(loop);
            continue;
        }
        if (!loop.modesDue.empty() && !loop.keeper.lost) {
            const int mode = loop.modesDue.front();
            loop.modesDue.pop_front();
            ReadMode(loop, mode);
            continue;
        }
        std::unique_lock lock(panel.mutex);
        panel.changed.wait_until(lock, std::min(loop.nextRefresh, now + kLookAgain),
                                 [&] { return panel.stop || panel.view.queued.has_value(); });
    }
    std::optional<WatchWrite> unsent;
    {
        const std::lock_guard lock(panel.mutex);
        unsent = std::exchange(panel.view.queued, std::nullopt);
    }
    if (unsent) Audit(panel, WriteText(*unsent) + " not written: the view ended before it went out");
    {
        const std::lock_guard lock(panel.logMutex);
        CloseConnection(panel.connection);
    }
    const std::lock_guard lock(panel.mutex);
    panel.done = true;
    panel.changed.notify_all();
}

}  // namespace

void StartWatchPanel(WatchPanel& panel) {
    {
        const std::lock_guard lock(panel.mutex);
        panel.view.portLabel = PortLabel(panel.connection);
        panel.view.zones.assign(static_cast<std::size_t>(panel.options.zones.value_or(kZoneCountGuess)), std::nullopt);
        panel.view.modes.assign(kWatchModes, std::nullopt);
        // The first read may take a while (the zone count is found out by it): the frame shows at once.
        panel.view.status = "reading the zones...";
    }
    panel.thread = std::thread([&panel] { Run(panel); });
}

WatchPanelView LookAtPanel(WatchPanel& panel) {
    const std::lock_guard lock(panel.mutex);
    return panel.view;
}

bool QueueWrite(WatchPanel& panel, const WatchWrite& write) {
    {
        const std::lock_guard lock(panel.mutex);
        if (panel.view.queued || panel.view.inFlight) return false;
        panel.view.queued = write;
        panel.view.writeText = "writing " + WriteText(write) + " ...";
    }
    panel.changed.notify_all();
    return true;
}

bool WriteCutShort(const PanelEnd& end) { return end.abandoned || end.unsent || !end.finished.empty(); }

PanelEnd StopWatchPanel(WatchPanel& panel, std::chrono::milliseconds wait) {
    std::unique_lock lock(panel.mutex);
    panel.stop = true;
    // Once stop is set the thread takes no write up: one waiting now is never sent.
    const std::optional<WatchWrite> unsent = panel.view.queued;
    const bool underWay = panel.view.inFlight.has_value();
    panel.changed.notify_all();
    if (panel.changed.wait_for(lock, wait, [&] { return panel.done; })) {
        PanelEnd end;
        end.unsent = unsent;
        if (underWay) end.finished = panel.view.writeText;
        lock.unlock();
        panel.thread.join();
        return end;
    }
    PanelEnd end{false, panel.view.inFlight, unsent, {}};
    lock.unlock();
    // The thread takes the log's lock only between driver calls, and briefly: it is free or soon will be.
    std::unique_lock log(panel.logMutex, std::defer_lock);
    if (log.try_lock_for(std::chrono::milliseconds(200))) {
        if (end.abandoned) {
            LogAction(panel.connection.log, "watch: " + WriteText(*end.abandoned) +
                                                " abandoned: the view ended before the panel answered; it may have reached the panel");
        }
        if (unsent) LogAction(panel.connection.log, "watch: " + WriteText(*unsent) + " not written: the view ended before it went out");
    }
    return end;
}

}  // namespace kesmzn::tool
