// kesmzn events: the panel's events, its other lines and the driver's failures as they come, one line
// each on standard output, for a log file or a pipe. It sends nothing but the driver's acknowledgements.
// What it listens to, a long silence and the port's loss and return are said on standard error too,
// where a person sees them while standard output goes to a file.
#include <cstdio>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "port/line_settings.h"
#include "session/connection.h"
#include "session/event_lines.h"
#include "session/line_silence.h"
#include "session/link_keeper.h"
#include "session/log_files.h"
#include "session/signals.h"
#include "text/exit_status.h"
#include "text/json.h"
#include "text/time_text.h"

namespace kesmzn::tool {
namespace {

constexpr std::chrono::milliseconds kLookEvery{100};

struct EventStream {
    EventFormat format = EventFormat::kText;
    std::optional<unsigned> count;  // events to wait for
    unsigned panelEvents = 0;
    EventLogReader reader;
    LineSilence silence;
    bool announced = false;  // the start line was said
};

// A notice: standard error, dated, and the --log file.
void Say(Connection& connection, const std::string& text) {
    PrintError(NowText() + " " + text);
    LogAction(connection.log, text);
}

void Print(Connection& connection, const EventRecord& record, EventStream& stream) {
    std::puts(FormatEvent(record, stream.format).c_str());
    std::fflush(stdout);  // a pipe reader sees each line as it comes
    if (record.kind == EventKind::kPanel) ++stream.panelEvents;
    // The driver's own messages are in the --log file already; what the panel sent is only in its
    // trace, which the file keeps only with --trace.
    if (record.kind != EventKind::kDriver) {
        const std::string code = record.code.empty() ? std::string() : record.code + " ";
        LogAction(connection.log, std::string(EventKindName(record.kind)) + " " + code + record.text);
    }
}

// The port's loss and return: a line of the stream (kind port; as JSON with the fields of poll's port
// lines), and a notice for a person who does not see the stream, which goes to a file or a pipe.
void PortReport(Connection& connection, const LinkKeeper& keeper, const char* event, const std::string& text,
                EventStream& stream) {
    if (stream.format == EventFormat::kJson) {
        JsonObject object;
        object.Add("time", NowText(true)).Add("kind", EventKindName(EventKind::kPort));
        AddPortEvent(object, connection, keeper, event, text);
        std::puts(object.Done().c_str());
    } else {
        std::puts(FormatEvent(EventRecord{NowText().substr(11), EventKind::kPort, {}, text}, stream.format).c_str());
    }
    std::fflush(stdout);
    if (StandardOutputIsTerminal()) LogAction(connection.log, text);
    else Say(connection, text);
}

// Once the port is open: what is listened to, and till when.
void Announce(Connection& connection, EventStream& stream) {
    stream.announced = true;
    RestartSilence(stream.silence, SteadyClock::now());
    const std::string until = stream.count ? std::to_string(*stream.count) + (*stream.count == 1 ? " event" : " events") +
                                                 " or Ctrl-C"
                                           : "Ctrl-C";
    Say(connection, "listening to the panel on " + PortLabel(connection) + ", " + DescribeSettings(connection.settings) +
                        ", until " + until);
}

bool Done(const EventStream& stream) { return stream.count && stream.panelEvents >= *stream.count; }

// One look at the driver's log: its records printed, the panel heard or silent, the port gone.
void Look(Connection& connection, LinkKeeper& keeper, EventStream& stream) {
    const std::vector<std::string> lines = DrainLog(connection.log);
    const auto now = SteadyClock::now();
    for (const std::string& line : lines) {
        if (HeardThePanel(line)) {
            if (const auto back = PanelHeard(stream.silence, now)) Say(connection, *back);
        }
        for (const EventRecord& record : EventsFromLogLine(stream.reader, line)) {
            if (!Done(stream)) Print(connection, record, stream);
        }
    }
    const FailureClues clues = FindClues(lines);
    // The listener's reads fail on any device that went away; RTS fails only on one with modem lines.
    // A loss that the port came back from at once is said as its return.
    if (clues.portGone) {
        if (const auto report = AfterLoss(connection, keeper)) {
            PortReport(connection, keeper, keeper.lost ? "port lost" : "port back", *report, stream);
        }
    } else if (clues.portFailed) {
        if (const auto report = AfterFailure(connection, keeper)) PortReport(connection, keeper, "port lost", *report, stream);
    }
    if (keeper.lost) return;
    if (const auto silent = SilenceToSay(stream.silence, now, PortLabel(connection))) Say(connection, *silent);
}

}  // namespace

CLI::App* AddEventsCommand(CLI::App& app, EventsOptions& options) {
    auto* command = app.add_subcommand("events", "the panel's events, its other lines (late replies, stray "
                                                 "acknowledgements) and the driver's failures as they come, one line "
                                                 "each (text, --csv or --json), until Ctrl-C");
    command->add_option("-c,--count", options.count, "stop after N events from the panel")->check(AtLeast(1))->type_name("N");
    auto* json = command->add_flag("-j,--json", options.json, "one JSON object per line");
    command->add_flag("--csv", options.csv, "comma-separated values with a heading line")->excludes(json);
    command->add_option("--silence", options.silenceSeconds,
                        "say on standard error when nothing has come from the panel for S seconds (0: never)")
        ->check(Between(0, 86400))
        ->capture_default_str()
        ->type_name("S");
    AddPortOptions(*command, options.port);
    return command;
}

int RunEvents(const EventsOptions& options) {
    EventStream stream;
    stream.format = options.json ? EventFormat::kJson : options.csv ? EventFormat::kCsv : EventFormat::kText;
    stream.count = options.count;
    stream.silence.limit = std::chrono::seconds(options.silenceSeconds);
    Connection connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    // The simulated panel sends events now and then, so that there is something to see. A port not
    // there yet is waited for, as one lost later.
    const OpenMode mode{.listener = true, .panelEvents = true, .waitForPort = true};
    if (const int status = OpenForCommand(connection, options.port, mode); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    if (const auto heading = EventHeading(stream.format)) {
        std::puts(heading->c_str());
        std::fflush(stdout);
    }
    LinkKeeper keeper;
    if (connection.notOpened.empty()) KeepDevice(connection, keeper);
    else Say(connection, WaitForMissingPort(connection, keeper));
    bool interrupted = false;
    while (!Done(stream)) {
        if (!keeper.lost && !stream.announced) Announce(connection, stream);
        if (StopRequested(kLookEvery)) {
            interrupted = true;
            break;
        }
        if (keeper.lost) {
            // The driver's failures to open it only repeat the cause the loss was reported with; the
            // --log file keeps them.
            DrainLog(connection.log);
            const bool missingAtStart = keeper.missingAtStart;
            if (const auto report = TryReopen(connection, keeper, SteadyClock::now())) {
                PortReport(connection, keeper, missingAtStart ? "port opened" : "port back", *report, stream);
                RestartSilence(stream.silence, SteadyClock::now());
            }
            continue;
        }
        Look(connection, keeper, stream);
    }
    CloseConnection(connection);
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace kesmzn::tool
