// kesmzn watch: the live view. The zones are read as a block at every interval; the arrow keys
// select a zone, 1 and 2 set it (a zone write), q quits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "session/connection.h"
#include "session/driver_log_texts.h"
#include "session/link_keeper.h"
#include "session/panel_io.h"
#include "session/signals.h"
#include "text/exit_status.h"
#include "text/time_text.h"
#include "watch/watch_view.h"

namespace kesmzn::tool {
namespace {

constexpr std::size_t kEventLines = 200;

struct Watch {
    Connection connection;
    WatchScreen screen;
    LinkKeeper keeper;
    Tag block;
    unsigned intervalMs = 1000;
    bool zonesKnown = false;  // --zones given, or found out from the panel
    bool trace = false;
    SteadyClock::time_point nextRefresh{};
    std::string lastRead;  // the clock time of the last block read that succeeded; empty: none yet
    bool interrupted = false;  // Ctrl-C (a key in raw mode) rather than q
};

void AddEvent(Watch& watch, std::string line) {
    watch.screen.events.push_back(std::move(line));
    while (watch.screen.events.size() > kEventLines) watch.screen.events.pop_front();
}

void Say(Watch& watch, const std::string& text) { AddEvent(watch, ClockText() + " kesmzn: " + text); }

// Events and faults (level 32) and the version line always; of the exchange trace only the panel's
// events and their acknowledgements, unless the whole trace was asked for. The driver logs each event
// once, wherever it met it: during a read too, and a late reply that its listener received is none.
bool Shown(const LogLine& line, bool trace) {
    if (trace || line.level != kTraceLevel) return true;
    const DriverText kind = ClassifyDriverText(line.text);
    return kind == DriverText::kPanelEvent || kind == DriverText::kAckSent || kind == DriverText::kAckNotSent;
}

void TakeLog(Watch& watch, const std::vector<std::string>& lines) {
    for (const std::string& text : lines) {
        if (Shown(ParseLogLine(text), watch.trace)) AddEvent(watch, text);
    }
}

void SetZones(Watch& watch, int zones) {
    watch.block.blockSize = zones;
    watch.screen.values.assign(static_cast<std::size_t>(zones), std::nullopt);
    watch.screen.selected = std::min(watch.screen.selected, zones - 1);
}

void UpdateHeading(Watch& watch) {
    watch.screen.heading = "kesmzn watch   port " + PortLabel(watch.connection) + "   " +
                           std::to_string(watch.block.blockSize) + " zones   every " + std::to_string(watch.intervalMs) +
                           " ms   " + ClockText();
}

// States that no read confirms any more are not shown as if current: every zone shows "--" until a
// read succeeds again, and the status line says since when.
void ShowStale(Watch& watch, const std::string& why) {
    std::fill(watch.screen.values.begin(), watch.screen.values.end(), std::nullopt);
    watch.screen.status = why + ": the zones show -- until a read succeeds" +
                          (watch.lastRead.empty() ? std::string(" (none has yet)") : " (last at " + watch.lastRead + ")");
}

void Refresh(Watch& watch) {
    const auto now = SteadyClock::now();
    watch.nextRefresh = now + std::chrono::milliseconds(watch.intervalMs);
    if (watch.keeper.lost) {
        if (const auto report = TryReopen(watch.connection, watch.keeper, now)) Say(watch, *report);
        if (watch.keeper.lost) {
            ShowStale(watch, watch.keeper.missingAtStart ? "port not opened: waiting for it" : "port lost: reopening");
            return;
        }
    }
    // What came before belongs to the view, not to this read's failure.
    TakeLog(watch, DrainLog(watch.connection.log));
    std::optional<BlockValues> values;
    FailureClues clues;
    if (!watch.zonesKnown) {
        // Found once, the way read --block does it, without the count's probe filling the events.
        ReadOutcome outcome = ReadEveryZone(watch.connection, watch.block, watch.block.blockSize);
        TakeLog(watch, outcome.otherLines);
        if (outcome.ok) {
            watch.zonesKnown = true;
            Say(watch, "the panel has " + std::to_string(watch.block.blockSize) + " zones");
            SetZones(watch, watch.block.blockSize);
            values = std::move(outcome.values);
        }
        clues = outcome.clues;
    } else {
        values = ReadBlock(watch.connection.instance, watch.block);
        const auto lines = DrainLog(watch.connection.log);
        TakeLog(watch, lines);
        if (!values) clues = FindClues(lines);
    }
    if (values) {
        watch.screen.values = std::move(*values);
        watch.lastRead = ClockText();
        watch.screen.status = "read at " + watch.lastRead;
        return;
    }
    if (clues.panelZones && *clues.panelZones != watch.block.blockSize && *clues.panelZones > 0) {
        Say(watch, "the panel has " + std::to_string(*clues.panelZones) + " zones: showing them all");
        SetZones(watch, *clues.panelZones);
        watch.nextRefresh = SteadyClock::now();
        return;
    }
    ShowStale(watch, "no answer at " + ClockText());
    Say(watch, "block read failed: " + DescribeClues(clues, watch.connection.instance.station, watch.connection.settings));
    if (const auto report = AfterFailure(watch.connection, watch.keeper)) Say(watch, *report);
    if (watch.keeper.lost) ShowStale(watch, "port lost: reopening");
}

void SetSelectedZone(Watch& watch, int state) {
    Tag zone;
    zone.kind = kKindZone;
    zone.number = watch.screen.selected + 1;
    zone.address = TagLabel(zone);
    if (watch.keeper.lost) {
        Say(watch, "cannot set zone " + TagLabel(zone) + ": the port is lost");
        return;
    }
    TakeLog(watch, DrainLog(watch.connection.log));
    const bool written = WriteSingle(watch.connection.instance, zone, state);
    TakeLog(watch, DrainLog(watch.connection.log));
    if (written) {
        Say(watch, "zone " + TagLabel(zone) + " set to " + std::to_string(state));
        watch.nextRefresh = SteadyClock::now();  // show the new state at once
    } else {
        Say(watch, "zone " + TagLabel(zone) + " not set: the panel did not answer after ten attempts");
    }
}

// False when the view is to end.
bool HandleKey(Watch& watch, int key) {
    const int zones = static_cast<int>(watch.screen.values.size());
    const int columns = GridColumns();
    int& selected = watch.screen.selected;
    switch (key) {
        case 'q': case 'Q': return false;
        case kKeyCtrlC: watch.interrupted = true; return false;
        case kKeyLeft: selected = std::max(0, selected - 1); break;
        case kKeyRight: selected = std::min(zones - 1, selected + 1); break;
        case kKeyUp: if (selected >= columns) selected -= columns; break;
        case kKeyDown: if (selected + columns < zones) selected += columns; break;
        case kKeyHome: selected = 0; break;
        case kKeyEnd: selected = zones - 1; break;
        case '1': case '2': SetSelectedZone(watch, key - '0'); break;
        default: break;
    }
    return true;
}

}  // namespace

CLI::App* AddWatchCommand(CLI::App& app, WatchOptions& options) {
    auto* command = app.add_subcommand("watch", "a live view: the zones as a grid, the panel's events and failures "
                                                "under it; arrows select a zone, 1 and 2 set it, q quits");
    command->add_option("--zones", options.zones, "the panel's zone count (default: found out from the panel)")
        ->check(Between(1, 255))
        ->type_name("N");
    command->add_option("-i,--interval", options.intervalMs, "time between two reads of the zones")
        ->check(Between(100, 3600000))
        ->capture_default_str()
        ->type_name("MS");
    AddPortOptions(*command, options.port);
    return command;
}

int RunWatch(const WatchOptions& options) {
    if (!HasTerminal()) {
        PrintError("watch needs a terminal; poll gives the same reads as lines of text");
        return kExitUsage;
    }
    // Refused before anything opens: drawn on such a terminal the view would only be garbage.
    if (const auto unfit = TerminalUnfitForView()) {
        PrintError("watch needs a terminal that can draw the view (" + *unfit +
                   "); read 001 --block shows every zone as text (poll ADDRESS... --interval MS reads again and again), or run "
                   "it in a terminal with TERM=xterm-256color");
        return kExitUsage;
    }
    Watch watch;
    watch.intervalMs = options.intervalMs;
    watch.trace = options.port.trace;
    Connection& connection = watch.connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    connection.log.relay = false;  // the screen is the terminal now: the log shows in the view
    watch.block.address = "001";
    watch.block.kind = kKindZone;
    watch.block.number = 1;
    SetZones(watch, options.zones.value_or(kZoneCountGuess));
    watch.zonesKnown = options.zones.has_value();
    const OpenMode mode{.listener = true, .panelEvents = true, .waitForPort = true};
    if (const int status = OpenForCommand(connection, options.port, mode); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    if (connection.embedded) {
        Say(watch, "no --port given: a simulated panel runs in-process on " + connection.embedded->device);
    }
    if (!connection.notOpened.empty()) Say(watch, WaitForMissingPort(connection, watch.keeper));
    if (!StartScreen()) {
        CloseConnection(connection);
        PrintError("cannot use the terminal (TERM=" + std::string(std::getenv("TERM") != nullptr ? std::getenv("TERM") : "") + ")");
        return kExitUsage;
    }
    // The first read may take a while (the zone count is found out by it): show the frame at once.
    watch.screen.status = "reading the zones...";
    UpdateHeading(watch);
    DrawScreen(watch.screen);
    bool running = true;
    while (running && !StopRequested()) {
        const auto now = SteadyClock::now();
        if (now >= watch.nextRefresh) Refresh(watch);
        TakeLog(watch, DrainLog(connection.log));
        UpdateHeading(watch);
        DrawScreen(watch.screen);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(watch.nextRefresh - SteadyClock::now());
        // Short waits keep the clock and the log moving while nothing is pressed.
        const int key = NextKey(static_cast<int>(std::clamp<long long>(wait.count(), 0, 200)));
        if (key >= 0) running = HandleKey(watch, key);
    }
    EndScreen();
    CloseConnection(connection);
    // q is the way out; Ctrl-C (a key here) and the stop signals (the loop left while still running)
    // end it as they end every command.
    const bool signalled = running;
    return watch.interrupted || signalled ? kExitInterrupted : kExitOk;
}

}  // namespace kesmzn::tool
