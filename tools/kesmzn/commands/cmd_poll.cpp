// kesmzn poll: repeated reads, one line each with a timestamp, and a line of statistics at the end.
#include <cstdio>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "port/port_argument.h"
#include "session/connection.h"
#include "session/link_keeper.h"
#include "session/panel_io.h"
#include "session/signals.h"
#include "text/address_text.h"
#include "text/exit_status.h"
#include "text/json.h"
#include "text/poll_statistics.h"
#include "text/time_text.h"

namespace kesmzn::tool {
namespace {

// Port events go to standard error, so that standard output holds only the reads.
// A port event: on standard error, and in the --log file's audit.
void Report(Connection& connection, const std::string& text) {
    PrintError(NowText() + " " + text);
    LogAction(connection.log, text);
}

void PrintRead(const Connection& connection, const Tag& tag, const ReadOutcome& outcome, bool json) {
    if (json) {
        JsonObject object;
        object.Add("time", NowText(true)).Add("address", tag.address).Add("kind", tag.kind).Add("number", tag.number);
        if (outcome.ok) object.Add("value", *outcome.value);
        else object.AddNull("value").Add("error", ShortFailure(connection, outcome.clues));
        std::puts(object.Done().c_str());
    } else if (outcome.ok) {
        std::printf("%s  %s\n", NowText().c_str(), ValueText(tag, outcome.value).c_str());
    } else {
        std::printf("%s  %s: %s\n", NowText().c_str(), TagLabel(tag).c_str(), ShortFailure(connection, outcome.clues).c_str());
    }
    std::fflush(stdout);
}

void PrintStatistics(const Connection& connection, const PollStatistics& statistics, bool json) {
    if (json) {
        JsonObject object;
        object.AddRaw("statistics", StatisticsJson(statistics));
        std::puts(object.Done().c_str());
    } else {
        std::printf("--- %s poll statistics ---\n%s", PortLabel(connection).c_str(), StatisticsText(statistics).c_str());
    }
    std::fflush(stdout);
}

// Ended by a signal: 130, as every command; the statistics tell what happened until then. Else the
// rounds asked for decide: the port gone at the end, a read that failed, or all answered.
int PollStatus(const LinkKeeper& keeper, const PollStatistics& statistics) {
    if (StopRequested()) return kExitInterrupted;
    if (keeper.lost) return kExitPortNotOpened;
    return statistics.failed == 0 ? kExitOk : kExitNoAnswer;
}

// With --json the port's loss and return are lines of standard output too, for a log that keeps only
// it: the shape of events' port lines.
void PrintPortEvent(const Connection& connection, const LinkKeeper& keeper, const char* event, const std::string& text) {
    JsonObject object;
    object.Add("time", NowText(true));
    AddPortEvent(object, connection, keeper, event, text);
    std::puts(object.Done().c_str());
    std::fflush(stdout);
}

}  // namespace

CLI::App* AddPollCommand(CLI::App& app, PollOptions& options) {
    auto* command = app.add_subcommand("poll", "read addresses again and again, one line each with a timestamp; "
                                               "Ctrl-C ends with statistics");
    command->add_option("address", options.addresses, "S, S01..S19 (S1..S9 too), or zones 001..999")->required();
    command->add_option("-i,--interval", options.intervalMs, "time from one round of reads to the next")
        ->check(Between(0, 3600000))
        ->capture_default_str()
        ->type_name("MS");
    command->add_option("-c,--count", options.count, "stop after N rounds (default: until Ctrl-C, which exits 130)")
        ->check(AtLeast(1))
        ->type_name("N");
    command->add_option("--mode", options.mode, "the mode number for the address S")->check(Between(1, 19));
    command->add_flag("-j,--json", options.json, "one JSON object per line instead of text");
    AddPortOptions(*command, options.port);
    return command;
}

int RunPoll(const PollOptions& options) {
    Connection connection;
    if (const int status = LoadForCommand(connection, options.port); status != kExitOk) return status;
    std::vector<Tag> tags(options.addresses.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (const int status = MakeTag(connection.driver, options.addresses[i], std::nullopt, options.mode, tags[i]);
            status != kExitOk) {
            return status;
        }
    }
    const OpenMode mode{.listener = true, .waitForPort = true, .progress = true, .sharing = true};
    if (const int status = OpenForCommand(connection, options.port, mode); status != kExitOk) {
        CloseConnection(connection);
        return status;
    }

    PollStatistics statistics;
    statistics.countsAttempts = true;
    LinkKeeper keeper;
    if (connection.notOpened.empty()) {
        KeepDevice(connection, keeper);
    } else {
        const std::string report = WaitForMissingPort(connection, keeper);
        Report(connection, report);
        if (options.json) PrintPortEvent(connection, keeper, "port missing", report);
    }
    const auto interval = std::chrono::milliseconds(options.intervalMs);
    auto nextRound = SteadyClock::now();
    // With --count a round that finds the port missing or lost counts as one too, so that the run ends
    // whatever the port does: such a round is an attempt to open it, made when the round and that
    // attempt are both due, and sends nothing.
    auto roundDue = nextRound;
    unsigned roundsWithoutPort = 0;
    for (unsigned round = 0; !options.count || round < *options.count;) {
        if (StopRequested(std::chrono::duration_cast<std::chrono::milliseconds>(nextRound - SteadyClock::now()))) break;
        if (keeper.lost) {
            const bool missingAtStart = keeper.missingAtStart;
            const auto now = SteadyClock::now();
            const bool tried = now >= keeper.nextTry;
            if (const auto report = TryReopen(connection, keeper, now)) {
                Report(connection, *report);
                if (options.json) PrintPortEvent(connection, keeper, missingAtStart ? "port opened" : "port back", *report);
            }
            if (keeper.lost) {
                if (options.count && tried && now >= roundDue) {
                    ++round;
                    ++roundsWithoutPort;
                    roundDue = now + interval;
                }
                // Only a try to open it can end a round without the port: nothing to do before the next.
                nextRound = options.count ? keeper.nextTry : std::min(keeper.nextTry, SteadyClock::now() + interval);
                continue;
            }
        }
        nextRound = roundDue = SteadyClock::now() + interval;
        for (const Tag& tag : tags) {
            const auto start = SteadyClock::now();
            const ReadOutcome outcome = ReadTag(connection, tag);
            CountRead(statistics, outcome.ok, start, SteadyClock::now());
            AddAttempts(statistics, outcome.attempts);
            PrintRead(connection, tag, outcome, options.json);
            if (!outcome.ok) {
                if (const auto report = AfterFailure(connection, keeper)) {
                    Report(connection, *report);
                    if (options.json) PrintPortEvent(connection, keeper, "port lost", *report);
                }
                if (keeper.lost) break;
            }
            if (StopRequested()) break;
        }
        ++round;
    }
    if (keeper.lost && !StopRequested() && roundsWithoutPort > 0) {
        Report(connection, "ending after " + std::to_string(*options.count) + (*options.count == 1 ? " round" : " rounds") +
                               " (--count), " + std::to_string(roundsWithoutPort) + " of them without the port: port " +
                               connection.portName + (keeper.missingAtStart ? " never opened" : " still lost"));
    }
    CloseSilentSpan(statistics, SteadyClock::now());
    statistics.reconnects = keeper.reconnects;
    PrintStatistics(connection, statistics, options.json);
    CloseConnection(connection);
    return PollStatus(keeper, statistics);
}

}  // namespace kesmzn::tool
