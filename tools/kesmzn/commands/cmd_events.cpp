// kesmzn events: the panel's events, its other lines and the driver's failures as they come, one line
// each on standard output, for a log file or a pipe. It sends nothing but the driver's acknowledgements.
#include <cstdio>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "session/connection.h"
#include "session/event_lines.h"
#include "session/link_keeper.h"
#include "session/signals.h"
#include "text/exit_status.h"
#include "text/time_text.h"

namespace kesmzn::tool {
namespace {

constexpr std::chrono::milliseconds kLookEvery{100};

struct EventStream {
    EventFormat format = EventFormat::kText;
    std::optional<unsigned> count;  // events to wait for
    unsigned panelEvents = 0;
    EventLogReader reader;
};

void Print(const EventRecord& record, EventStream& stream) {
    std::puts(FormatEvent(record, stream.format).c_str());
    std::fflush(stdout);  // a pipe reader sees each line as it comes
    if (record.kind == EventKind::kPanel) ++stream.panelEvents;
}

void PrintPortReport(const std::string& text, EventStream& stream) {
    Print(EventRecord{NowText().substr(11), EventKind::kPort, {}, text}, stream);
}

bool Done(const EventStream& stream) { return stream.count && stream.panelEvents >= *stream.count; }

}  // namespace

CLI::App* AddEventsCommand(CLI::App& app, EventsOptions& options) {
    auto* command = app.add_subcommand("events", "the panel's events, its other lines (late replies, stray "
                                                 "acknowledgements) and the driver's failures as they come, one line "
                                                 "each (text, --csv or --json), until Ctrl-C");
    command->add_option("-c,--count", options.count, "stop after N events from the panel")->check(AtLeast(1))->type_name("N");
    auto* json = command->add_flag("-j,--json", options.json, "one JSON object per line");
    command->add_flag("--csv", options.csv, "comma-separated values with a heading line")->excludes(json);
    AddPortOptions(*command, options.port);
    return command;
}

int RunEvents(const EventsOptions& options) {
    EventStream stream;
    stream.format = options.json ? EventFormat::kJson : options.csv ? EventFormat::kCsv : EventFormat::kText;
    stream.count = options.count;
    Connection connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    // The simulated panel sends events now and then, so that there is something to see.
    if (const int status = OpenForCommand(connection, options.port, OpenMode{true, true}); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }
    if (const auto heading = EventHeading(stream.format)) {
        std::puts(heading->c_str());
        std::fflush(stdout);
    }
    LinkKeeper keeper;
    bool interrupted = false;
    while (!Done(stream)) {
        if (StopRequested(kLookEvery)) {
            interrupted = true;
            break;
        }
        if (keeper.lost) {
            if (const auto report = TryReopen(connection, keeper, SteadyClock::now())) PrintPortReport(*report, stream);
            continue;
        }
        const std::vector<std::string> lines = DrainLog(connection.log);
        for (const std::string& line : lines) {
            for (const EventRecord& record : EventsFromLogLine(stream.reader, line)) {
                if (!Done(stream)) Print(record, stream);
            }
        }
        // The listener cannot drive the port's lines: the device went away.
        if (FindClues(lines).portFailed) {
            if (const auto report = AfterFailure(connection, keeper)) PrintPortReport(*report, stream);
        }
    }
    CloseConnection(connection);
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace kesmzn::tool
