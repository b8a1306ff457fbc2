// kesmzn watch: the live view. A thread of the panel's own (watch/watch_panel) reads the zones as a
// block at every interval and the modes now and then, and carries out the writes; this thread only
// draws and reads keys, so that the view never freezes on a dead line. The arrows and Tab select a
// zone or a mode, a arms writes, 1 and 2 set the zone, 0 to 9 the mode, q quits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "session/connection.h"
#include "session/driver_log.h"
#include "session/signals.h"
#include "text/exit_status.h"
#include "text/time_text.h"
#include "watch/watch_panel.h"
#include "watch/watch_view.h"
#include "watch/watch_writes.h"

namespace kesmzn::tool {
namespace {

using Clock = std::chrono::steady_clock;

// How long q waits for a request under way before it abandons it: well within the second it promises.
constexpr std::chrono::milliseconds kWaitAtTheEnd{600};
// How often the screen is drawn again while no key comes: the clock and the arming's time move.
constexpr int kDrawEveryMs = 100;

struct View {
    WatchScreen screen;
    Arming arming;
    std::string notice;  // a key refused; shown in place of the last write until a write's text changes
    std::string writeSeen;  // the panel's write text when last looked at
    bool interrupted = false;  // Ctrl-C (a key in raw mode) rather than q
};

void Take(View& view, const WatchPanelView& panel, unsigned intervalMs) {
    WatchScreen& screen = view.screen;
    screen.values = panel.zones;
    screen.modes = panel.modes;
    screen.status = panel.status;
    screen.events = panel.events;
    const int zones = static_cast<int>(screen.values.size());
    screen.selected = std::clamp(screen.selected, 0, std::max(0, zones - 1));
    // A write's outcome is newer than any key refused while it ran.
    if (panel.writeText != view.writeSeen) {
        view.writeSeen = panel.writeText;
        view.notice.clear();
    }
    const auto now = Clock::now();
    const std::string& last = view.notice.empty() ? panel.writeText : view.notice;
    screen.writeLine = WriteLine(view.arming, now, last);
    screen.heading = "kesmzn watch   port " + panel.portLabel + "   " + std::to_string(zones) + " zones   every " +
                     std::to_string(intervalMs) + " ms   " + ClockText();
}

void Move(WatchScreen& screen, int key) {
    const bool modes = screen.focus == Focus::kModes;
    const int count = static_cast<int>(modes ? screen.modes.size() : screen.values.size());
    const int columns = GridColumns();
    int& selected = modes ? screen.selectedMode : screen.selected;
    switch (key) {
        case kKeyLeft: selected = std::max(0, selected - 1); break;
        case kKeyRight: selected = std::min(count - 1, selected + 1); break;
        case kKeyUp: if (selected >= columns) selected -= columns; break;
        case kKeyDown: if (selected + columns < count) selected += columns; break;
        case kKeyHome: selected = 0; break;
        case kKeyEnd: selected = count - 1; break;
        default: break;
    }
    selected = std::max(0, selected);
}

void Write(View& view, WatchPanel& panel, const WatchWrite& write) {
    const std::string text = WriteText(write);
    const auto now = Clock::now();
    if (view.arming.readOnly) {
        view.notice = text + " not written: read-only (--read-only)";
    } else if (!Armed(view.arming, now)) {
        view.notice = text + " not written: writes are disarmed, a arms them";
    } else if (!QueueWrite(panel, write)) {
        view.notice = text + " not written: another write is under way";  // the arming is kept for later
    } else {
        TakeArming(view.arming, now);
        view.notice.clear();
    }
}

// False when the view is to end.
bool HandleKey(View& view, WatchPanel& panel, int key) {
    WatchScreen& screen = view.screen;
    switch (key) {
        case 'q': case 'Q': return false;
        case kKeyCtrlC: view.interrupted = true; return false;
        case '\t': screen.focus = screen.focus == Focus::kZones ? Focus::kModes : Focus::kZones; return true;
        case kArmKey:
            if (!ToggleArming(view.arming, Clock::now())) view.notice = "read-only (--read-only): nothing arms writes";
            return true;
        default: break;
    }
    if (const auto write = WriteForKey(screen, key)) Write(view, panel, *write);
    else Move(screen, key);
    return true;
}

// "kesmzn read 017 --port COM3": to see where an abandoned write left the panel.
std::string ReadCommandFor(const WatchOptions& options, const WatchWrite& write) {
    std::string read = "kesmzn read " + WriteText(write).substr(0, WriteText(write).find(' '));
    if (!options.port.portName.empty()) read += " --port " + options.port.portName;
    if (options.port.baud) read += " --baud " + std::to_string(*options.port.baud);
    if (options.port.station != 1) read += " --station " + std::to_string(options.port.station);
    return read;
}

}  // namespace

CLI::App* AddWatchCommand(CLI::App& app, WatchOptions& options) {
    auto* command = app.add_subcommand("watch", "a live view: the zones as a grid and the modes under them, the panel's "
                                                "events and failures below; arrows and Tab select a zone or a mode, a arms "
                                                "writes (for one write, at most 10 s), 1 and 2 set the zone, 0 to 9 the mode, "
                                                "q quits");
    command->add_option("--zones", options.zones, "the panel's zone count (default: found out from the panel)")
        ->check(Between(1, 255))
        ->type_name("N");
    command->add_option("-i,--interval", options.intervalMs, "time between two reads of the zones")
        ->check(Between(100, 3600000))
        ->capture_default_str()
        ->type_name("MS");
    command->add_flag("--read-only", options.readOnly, "never write: the keys that write are refused and nothing arms them");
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
    Connection connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    connection.log.relay = false;  // the screen is the terminal now: the log shows in the view
    const OpenMode mode{.listener = true, .panelEvents = true, .waitForPort = true};
    if (const int status = OpenForCommand(connection, options.port, mode); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    if (!StartScreen()) {
        CloseConnection(connection);
        PrintError("cannot use the terminal (TERM=" + std::string(std::getenv("TERM") != nullptr ? std::getenv("TERM") : "") + ")");
        return kExitUsage;
    }
    WatchPanel panel{connection, {std::chrono::milliseconds(options.intervalMs), options.zones, options.port.trace}};
    LogAction(connection.log, options.readOnly ? "watch: started read-only" : "watch: started; writes wait for the a key to arm them");
    StartWatchPanel(panel);
    View view;
    view.arming.readOnly = options.readOnly;
    bool running = true;
    while (running && !StopRequested()) {
        Take(view, LookAtPanel(panel), options.intervalMs);
        DrawScreen(view.screen);
        if (const int key = NextKey(kDrawEveryMs); key >= 0) running = HandleKey(view, panel, key);
    }
    const PanelEnd end = StopWatchPanel(panel, kWaitAtTheEnd);
    EndScreen();
    // q is the way out; Ctrl-C (a key here) and the stop signals (the loop left while still running)
    // end it as they end every command. A write the view ended on, whatever became of it, ends it as an
    // interrupted write ends: its outcome was never shown on the screen, so it is said here.
    const bool signalled = running;
    const int status = view.interrupted || signalled || WriteCutShort(end) ? kExitInterrupted : kExitOk;
    if (end.unsent) PrintError(WriteText(*end.unsent) + " not written: the view ended before it went out");
    if (!end.finished.empty()) PrintError("the view ended while a write was under way: " + end.finished);
    if (end.ended) return status;
    // The panel's thread is still inside a driver call on a line that does not answer: waiting for it
    // could take seconds, so the process ends around it.
    if (end.abandoned) {
        PrintError("the write " + WriteText(*end.abandoned) + " was abandoned when the view ended: it may have reached the panel; check with " +
                   ReadCommandFor(options, *end.abandoned));
    }
    EndProcessNow(status);
}

}  // namespace kesmzn::tool
