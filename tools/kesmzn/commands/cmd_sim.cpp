// kesmzn sim: plays the panel on a pseudo-terminal or a serial device until Ctrl-C (or --duration),
// like the kesmzn-panel program, through the same simulator library and option parsers.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "commands/commands.h"
#include "commands/sim_options.h"
#include "kesmzn_sim/control.h"
#include "kesmzn_sim/escape.h"
#include "kesmzn_sim/panel_options.h"
#include "session/connection.h"
#include "session/signals.h"
#include "text/exit_status.h"

namespace kesmzn::tool {
namespace {

// The options sit in one file-level object because AddSimCommand binds each CLI11 option to a
// field of it by reference, and RunSim reads those same fields after parsing; RunSim is only
// meaningful once the command built here has been parsed.
SimOptions gOptions;

struct FaultOption {
    const char* name;
    sim::Fault fault;
    const char* help;
};

// The position in this table is the index into options.faults, and RunSim maps each position to
// config.faults through the fault member, so a new fault is added here once and both loops pick it
// up.
constexpr FaultOption kFaultOptions[] = {
    {"--drop-ack", sim::Fault::DropAck, "send the reply without its acknowledgement"},
    {"--bad-lrc", sim::Fault::BadLrc, "send the reply with a wrong LRC"},
    {"--silent", sim::Fault::Silent, "ignore the command: no acknowledgement, no reply, no change"},
    {"--unsolicited-before-ack", sim::Fault::UnsolicitedBeforeAck,
     "send an event line first and answer once it is acknowledged"},
};

// Shared by reference with the onLog callback set in RunSim; start is also handed to the control
// socket, so log times and control times count from the same moment.
struct LineLog {
    std::FILE* file = nullptr;
    bool trace = true;
    sim::Clock::time_point start = sim::Clock::now();
};

// Each line prints as seconds since start with six decimals, RX or TX, then the escaped bytes; a
// line received 1.5 s after start begins "1.500000 RX". The file is flushed after every entry, so
// it holds every line up to the process's end.
void WriteLogEntry(const LineLog& log, const sim::LogEntry& entry) {
    const double seconds = std::chrono::duration<double>(entry.when - log.start).count();
    const char* direction = entry.direction == sim::Direction::Received ? "RX" : "TX";
    const std::string text = sim::EscapeBytes(entry.bytes);
    if (log.file != nullptr) {
        std::fprintf(log.file, "%.6f %s %s\n", seconds, direction, text.c_str());
        std::fflush(log.file);
    }
    if (log.trace) std::fprintf(stderr, "%.6f %s %s\n", seconds, direction, text.c_str());
}

}  // namespace

CLI::App* AddSimCommand(CLI::App& app) {
    SimOptions& options = gOptions;
    auto* command = app.add_subcommand("sim", "a simulated panel on a pseudo-terminal or a serial device: prints the "
                                              "device to open, runs until Ctrl-C (or --duration), then a summary");
    sim::PanelConfig& config = options.config;
    // Set before the option is registered, so capture_default_str shows 5 as the default and a
    // value given by the user replaces it.
    config.unrecognisedEvery = 5;  // as kesmzn-panel: a panel also says things the driver does not know
    command->add_option("--device", options.device, "play the panel on this serial device (or socat pty end) "
                                                    "instead of a pseudo-terminal of its own");
    command->add_option("--link", options.link, "put a symbolic link to the pseudo-terminal here (removed at exit); "
                                                "a link in the KESMZN_DEVICES folder gives it a port name; replaces "
                                                "only a link, and none that another running panel holds")
        ->excludes("--device");
    command->add_option("--zones", config.zones, "number of zones")->check(CLI::Range(1u, sim::kMaxZones))->capture_default_str();
    // Every value from 0 to 65535 is a valid password, so no value of options.password can mean
    // "not given"; passwordGiven records that the option appeared, and RunSim copies the password
    // into config only then.
    command->add_option("--password", options.password, "accept only this password (default: any)")
        ->check(CLI::Range(0u, 65535u))
        ->each([&options](const std::string&) { options.passwordGiven = true; });
    // The check only validates; RunSim parses the text again, and can dereference the result there
    // because this check already passed.
    command->add_option("--modes", options.modes, "initial values of modes 1, 2, ... (comma-separated, 0-255)")
        ->check([](const std::string& text) { return sim::ParseModes(text) ? std::string() : "expected up to 19 values 0-255"; });
    command->add_flag("--d5", config.d5, "answer queries in the D5 status shapes");
    command->add_option("--events", config.eventIntervalSeconds,
                        "send a spontaneous event line every SECONDS (fractions allowed); each is sent again until "
                        "acknowledged")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--pending", config.maxPendingEvents, "events awaiting acknowledgement at once")
        ->check(CLI::Range(1u, 17u))
        ->capture_default_str();
    command->add_option("--unrecognised-every", config.unrecognisedEvery,
                        "every Nth event line carries the unrecognised code 5F (0: never)")
        ->capture_default_str();
    command->add_option("--baud", config.baud, "line speed (device settings and pacing)")->capture_default_str();
    command->add_flag("--pace", config.pace, "hold each byte for its time on the wire at --baud");
    command->add_option("--seed", config.seed, "seed of the fault dice")->capture_default_str();
    // Each fault's option stores its text at the same index as its table entry; the check makes
    // ParseFaultRate succeed on it, which RunSim relies on when it dereferences the result.
    for (std::size_t i = 0; i < std::size(kFaultOptions); ++i) {
        command->add_option(kFaultOptions[i].name, options.faults[i],
                            std::string(kFaultOptions[i].help) + "; P: with probability P (0-1), nN: for the next N commands")
            ->type_name("P|nN")
            ->check([](const std::string& text) {
                return sim::ParseFaultRate(text) ? std::string() : "expected a probability 0-1 or nN";
            });
    }
    command->add_option("--log", options.logPath, "write every line received and sent to FILE, escaped");
    command->add_option("--control", options.controlPath,
                        std::string("take commands on a Unix stream socket made at SOCKET (removed at exit), one a line, "
                                    "each answered by one line, \"ok ...\" or \"error: ...\":\n") +
                            sim::kControlCommandsHelp)
        ->type_name("SOCKET");
    command->add_option("--duration", options.duration, "stop after SECONDS")->check(CLI::NonNegativeNumber);
    command->add_flag("--quiet", options.quiet, "no trace of lines on standard error");
    return command;
}

int RunSim() {
    SimOptions& options = gOptions;
    sim::PanelConfig& config = options.config;
    if (options.passwordGiven) config.password = options.password;
    if (!options.modes.empty()) config.modes = *sim::ParseModes(options.modes);
    // Only faults given on the command line are set; the others keep whatever config.faults
    // already holds.
    for (std::size_t i = 0; i < std::size(kFaultOptions); ++i) {
        if (!options.faults[i].empty()) {
            config.faults[static_cast<std::size_t>(kFaultOptions[i].fault)] = *sim::ParseFaultRate(options.faults[i]);
        }
    }
    LineLog log;
    log.trace = !options.quiet;
    if (!options.logPath.empty()) {
        log.file = std::fopen(options.logPath.c_str(), "w");
        if (log.file == nullptr) {
            PrintError("cannot write " + options.logPath + ": " + std::strerror(errno));
            return kExitFailure;
        }
    }
    // With both the file and the trace off no callback is set, so no line is formatted for nobody.
    // The lambda holds log by reference, so the panel and the control socket are stopped before
    // this function returns.
    if (log.file != nullptr || log.trace) config.onLog = [&log](const sim::LogEntry& entry) { WriteLogEntry(log, entry); };

    std::unique_ptr<sim::Panel> panel;
    try {
        // Without --device the panel makes its own pseudo-terminal, with the --link symbolic link
        // if one was given; the parser already refuses --link together with --device.
        panel = options.device.empty() ? sim::StartOnPty(config, options.link) : sim::StartOnDevice(options.device, config);
    } catch (const std::exception& error) {
        PrintError(std::string("cannot start the simulated panel: ") + error.what());
        if (log.file != nullptr) std::fclose(log.file);
        return kExitFailure;
    }
    std::unique_ptr<sim::ControlSocket> control;
    if (!options.controlPath.empty()) {
        try {
            control = sim::StartControlSocket(*panel, options.controlPath, log.start);
        } catch (const std::exception& error) {
            PrintError(std::string("cannot take commands: ") + error.what());
            // The panel is already running when the control socket fails, so it is stopped before
            // returning, and the log file is closed only after that.
            panel->Stop();
            if (log.file != nullptr) std::fclose(log.file);
            return kExitFailure;
        }
    }
    // The device path is the first line on standard output, flushed at once so that a script
    // reading it can open the device while the panel runs; the summary follows at the end.
    std::printf("%s\n", panel->DevicePath().c_str());
    std::fflush(stdout);

    // With --duration 0 (the check forbids negatives) end is never used and the loop waits for a
    // stop. With --duration 2.5, end is now plus 2.5 s and each wait is the time left, so the loop
    // ends then unless a stop comes first.
    const auto end = sim::Clock::now() + std::chrono::duration_cast<sim::Clock::duration>(std::chrono::duration<double>(options.duration));
    bool interrupted = false;
    while (options.duration <= 0 || sim::Clock::now() < end) {
        // Without a duration the wait is one second at a time, only so that the loop goes round; a
        // stop request ends it at any point.
        const auto left = options.duration <= 0 ? std::chrono::milliseconds(1000)
                                                 : std::chrono::duration_cast<std::chrono::milliseconds>(end - sim::Clock::now());
        interrupted = StopRequested(left);
        if (interrupted) break;
    }
    // The control socket was started on *panel, so it is stopped first; the stats are read after
    // panel->Stop so the summary counts are final.
    if (control) control->Stop();
    panel->Stop();
    const sim::Stats stats = panel->Stats();
    std::printf("kesmzn sim: commands received %llu, answered %llu; events emitted %llu, acknowledged %llu, repeated %llu; "
                "unrecognised lines %llu\n",
                static_cast<unsigned long long>(stats.commandsReceived), static_cast<unsigned long long>(stats.commandsAnswered),
                static_cast<unsigned long long>(stats.eventsEmitted), static_cast<unsigned long long>(stats.eventsAcknowledged),
                static_cast<unsigned long long>(stats.eventRepeats), static_cast<unsigned long long>(stats.unrecognisedEmitted));
    std::fflush(stdout);
    // Closed last, once nothing can call the log callback any more.
    if (log.file != nullptr) std::fclose(log.file);
    // Like every command: ended by a signal, 130 (after the summary); at the end of --duration, 0.
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace kesmzn::tool
