// kesmzn-panel: a simulated "MINTZ - EAGEL system" panel on a pseudo-terminal or a serial device.
#include "kesmzn_sim/control.h"
#include "kesmzn_sim/escape.h"
#include "kesmzn_sim/panel.h"
#include "kesmzn_sim/panel_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

namespace {

using namespace kesmzn::sim;

// Pairs a command-line flag with the Fault it sets and its help text. The registration loop and
// the copy into config.faults after parsing both walk this table, so an entry added here needs no
// other change in main.
struct FaultOption {
    const char* name;
    Fault fault;
    const char* help;
};

// faultTexts below has one slot per entry, in the same order; slot i holds the text given for
// kFaultOptions[i], or stays empty when the flag is absent.
constexpr FaultOption kFaultOptions[] = {
    {"--drop-ack", Fault::DropAck, "send the reply without its acknowledgement"},
    {"--bad-lrc", Fault::BadLrc, "send the reply with a wrong LRC"},
    {"--silent", Fault::Silent, "ignore the command: no acknowledgement, no reply, no change"},
    {"--unsolicited-before-ack", Fault::UnsolicitedBeforeAck,
     "send an event line first and answer once it is acknowledged"},
    {"--foreign-reply", Fault::ForeignReply,
     "send another panel's reply to a mode or point query (another password and value) before the reply"},
};

// Formats each log entry as seconds since start, RX or TX, and the escaped bytes, and writes it to
// the file and/or standard error.
struct LogSink {
    std::FILE* file = nullptr;
    bool trace = true;
    // Set when the sink is built. The same time point is handed to the control socket, so its
    // times and the log's share one origin.
    Clock::time_point start = Clock::now();

    void Write(const LogEntry& entry) const {
        // An entry taken 1.5 s after start prints as "1.500000 RX ...".
        const double seconds = std::chrono::duration<double>(entry.when - start).count();
        const char* direction = entry.direction == Direction::Received ? "RX" : "TX";
        const std::string text = EscapeBytes(entry.bytes);
        if (file) {
            std::fprintf(file, "%.6f %s %s\n", seconds, direction, text.c_str());
            // Flushed per line so that another process reading the file sees each line as soon as
            // it is logged.
            std::fflush(file);
        }
        if (trace) std::fprintf(stderr, "%.6f %s %s\n", seconds, direction, text.c_str());
    }
};

// Waits for SIGINT or SIGTERM (blocked in every thread), or for the duration when it is positive.
void WaitForEnd(const sigset_t& signals, double duration) {
    // With no positive duration only a signal ends the wait; sigwait returns non-zero on error,
    // and the loop simply waits again.
    if (duration <= 0) {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        return;
    }
    // The duration becomes an absolute end once, so a wait cut short by EINTR resumes with only
    // the time left. For example, 2.5 s gives end = now + 2.5 s.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    while (true) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) return;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // The remaining nanoseconds are split into seconds and nanoseconds: 1'500'000'000 ns gives
        // {1, 500'000'000}.
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        // sigtimedwait returns the signal number when one arrives. On timeout it returns -1 with
        // EAGAIN, and the next turn finds no time left and returns.
        if (sigtimedwait(&signals, nullptr, &timeout) >= 0) return;
        // Any other error ends the wait rather than spinning on it.
        if (errno != EINTR && errno != EAGAIN) return;
    }
}

}  // namespace

// Parses the options into a PanelConfig, opens the log, blocks the stop signals, then starts the
// panel and the optional control socket. It prints the device path, waits, stops both, and prints
// the counts.
int main(int argc, char** argv) {
    CLI::App app{"Simulated MINTZ - EAGEL system panel. Prints the device to open on its first line, "
                 "runs until SIGINT or SIGTERM (or --duration), then prints a summary."};
    PanelConfig config;
    // Set before registration so that capture_default_str shows 5 as the default, and
    // --unrecognised-every can still replace it.
    config.unrecognisedEvery = 5;  // a panel also says things the driver does not know
    std::string device;
    std::string link;
    std::string logPath;
    std::string controlPath;
    std::string modes;
    // config.password is optional, so the parsed number lands here and is copied only when the
    // option was given.
    unsigned password = 0;
    double duration = 0;
    bool quiet = false;
    std::string faultTexts[std::size(kFaultOptions)];

    app.add_option("--device", device, "play the panel on this serial device (or socat pty end) "
                                       "instead of a pseudo-terminal of its own");
    app.add_option("--link", link, "put a symbolic link to the pseudo-terminal here (removed at exit); "
                               "replaces only a link, and none that another running panel holds")
        ->excludes("--device");
    app.add_option("--zones", config.zones, "number of zones")->check(CLI::Range(1u, kMaxZones))->capture_default_str();
    auto* passwordOption =
        app.add_option("--password", password, "accept only this password (default: any)")->check(CLI::Range(0u, 65535u));
    app.add_option("--modes", modes, "initial values of modes 1, 2, ... (comma-separated, 0-255)")
        ->check([](const std::string& text) { return ParseModes(text) ? std::string() : "expected up to 19 values 0-255"; });
    app.add_flag("--d5", config.d5, "answer queries in the D5 status shapes");
    std::string ackLead = "colon";
    app.add_option("--ack-lead", ackLead, "first byte of an acknowledgement: colon (':') or ack (ASCII ACK, 0x06)")
        ->check(CLI::IsMember({"colon", "ack"}))
        ->capture_default_str();
    app.add_flag("--echo", config.echo,
                 "send back every byte heard, at once, as a two-wire RS-485 line does (the driver hears its own frames)");
    app.add_option("--split", config.splitProbability,
                   "split each line sent with probability P at 1 to 3 random points, with a pause after each")
        ->type_name("P")
        ->check(CLI::Range(0.0, 1.0));
    // Seeded from the config's default so the help shows it; converted back to a duration after
    // parsing.
    int splitGapMs = static_cast<int>(config.splitMaxGap.count());
    app.add_option("--split-gap", splitGapMs, "longest pause inside a split line, in milliseconds")
        ->check(CLI::Range(1, 10000))
        ->capture_default_str();
    app.add_option("--events", config.eventIntervalSeconds,
                   "send a spontaneous event line every SECONDS (fractions allowed); each is sent again "
                   "until acknowledged")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--pending", config.maxPendingEvents, "events awaiting acknowledgement at once")
        ->check(CLI::Range(1u, 17u))->capture_default_str();
    app.add_option("--unrecognised-every", config.unrecognisedEvery,
                   "every Nth event line carries the unrecognised code 5F (0: never)")
        ->capture_default_str();
    app.add_option("--baud", config.baud, "line speed (device settings and pacing)")->capture_default_str();
    app.add_flag("--pace", config.pace, "hold each byte for its time on the wire at --baud");
    app.add_option("--seed", config.seed, "seed of the fault dice")->capture_default_str();
    for (std::size_t i = 0; i < std::size(kFaultOptions); ++i) {
        app.add_option(kFaultOptions[i].name, faultTexts[i],
                       std::string(kFaultOptions[i].help) + "; P: with probability P (0-1), nN: for the next N commands")
            ->type_name("P|nN")
            ->check([](const std::string& text) {
                return ParseFaultRate(text) ? std::string() : "expected a probability 0-1 or nN";
            });
    }
    app.add_option("--log", logPath, "write every line received and sent to FILE, escaped");
    app.add_option("--control", controlPath,
                   std::string("take commands on a Unix stream socket made at SOCKET (removed at exit), one a line, "
                               "each answered by one line, \"ok ...\" or \"error: ...\":\n") +
                       kControlCommandsHelp)
        ->type_name("SOCKET");
    app.add_option("--duration", duration, "stop after SECONDS")->check(CLI::NonNegativeNumber);
    app.add_flag("--quiet", quiet, "no trace of lines on standard error");
    // On --help or bad input this returns from main with CLI11's exit code before anything is
    // started.
    CLI11_PARSE(app, argc, argv);

    // The option object tests true only when --password appeared, so without it config.password
    // keeps its default, which the help describes as any password.
    if (*passwordOption) config.password = password;
    // IsMember allows only "colon" or "ack", so any text other than "ack" means the colon lead.
    config.ackLead = ackLead == "ack" ? kAckLeadAscii : kAckLeadColon;
    config.splitMaxGap = std::chrono::milliseconds(splitGapMs);
    // The --modes check already accepted this text, so ParseModes yields a value here.
    if (!modes.empty()) config.modes = *ParseModes(modes);
    for (std::size_t i = 0; i < std::size(kFaultOptions); ++i) {
        // Only faults given on the command line overwrite config.faults; the others keep the
        // config's defaults.
        if (!faultTexts[i].empty()) config.faults[static_cast<std::size_t>(kFaultOptions[i].fault)] = *ParseFaultRate(faultTexts[i]);
    }

    LogSink sink;
    sink.trace = !quiet;
    if (!logPath.empty()) {
        // Mode "w" truncates an existing log file.
        sink.file = std::fopen(logPath.c_str(), "w");
        if (!sink.file) {
            std::fprintf(stderr, "kesmzn-panel: cannot write %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // Installed only when a line has somewhere to go. The lambda holds sink by reference, and sink
    // is declared before panel, so it outlives the panel's thread.
    if (sink.file || sink.trace) config.onLog = [&sink](const LogEntry& entry) { sink.Write(entry); };

    // Blocked before the panel's thread starts, so that only sigwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads created after this inherit the mask, so SIGINT and SIGTERM stay pending for sigwait
    // instead of killing the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<Panel> panel;
    try {
        // With an empty link, StartOnPty places no symbolic link.
        panel = device.empty() ? StartOnPty(config, link) : StartOnDevice(device, config);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kesmzn-panel: %s\n", error.what());
        return 1;
    }
    std::unique_ptr<ControlSocket> control;
    if (!controlPath.empty()) {
        try {
            control = StartControlSocket(*panel, controlPath, sink.start);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "kesmzn-panel: %s\n", error.what());
            // Stopping the panel before returning joins its thread and removes any link it placed.
            panel->Stop();
            return 1;
        }
    }
    // The first line of standard output is the device to open. It is flushed because standard
    // output is fully buffered when it is a pipe, and a parent waiting for the line would
    // otherwise block.
    std::printf("%s\n", panel->DevicePath().c_str());
    std::fflush(stdout);

    WaitForEnd(signals, duration);
    // The control socket, which was given the panel, is stopped before the panel is.
    if (control) control->Stop();
    panel->Stop();
    // Read after Stop has joined the thread, whose last turn publishes its counts, so these are
    // the final figures.
    const Stats stats = panel->Stats();
    std::printf("kesmzn-panel: commands received %llu, answered %llu; events emitted %llu, acknowledged %llu, "
                "repeated %llu; unrecognised lines %llu\n",
                static_cast<unsigned long long>(stats.commandsReceived),
                static_cast<unsigned long long>(stats.commandsAnswered),
                static_cast<unsigned long long>(stats.eventsEmitted),
                static_cast<unsigned long long>(stats.eventsAcknowledged),
                static_cast<unsigned long long>(stats.eventRepeats),
                static_cast<unsigned long long>(stats.unrecognisedEmitted));
    std::fflush(stdout);
    // Closed only after the panel's thread has ended, so no onLog call can reach the file
    // afterwards.
    if (sink.file) std::fclose(sink.file);
    return 0;
}
